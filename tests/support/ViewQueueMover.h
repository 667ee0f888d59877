// Moves frames from an open device's output queues into the view model's
// view queues the way a running stream's frame pump routes them, one pass
// per call on the caller's thread (a test calls pass() once per UI frame;
// no thread to join). Per pass, at most one frame per source queue:
//
//   depth:  registration switch on -> registration outputs 0 and 2 into
//           registration queues 0 and 2; else Color3D switch on -> the
//           Color3D output into color3d_queue; else the depth output into
//           depth_queue
//   colour: registration switch on -> registration outputs 1 and 3 into
//           registration queues 1 and 3; else the colour output into
//           color_queue
//   IR:     only while the view mode is neither 1 nor 2, the left/right IR
//           output into its queue
//
// The switches are the capture wrapper's pair, read afresh every pass.
// Header-only; only programs that link the device layer include it.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "CallbackData.h"
#include "QXImageCache.h"
#include "Queue.h"
#include "post_processing_filters.h"
#include "qx_device.h"

namespace vxtest {

class ViewQueueMover {
public:
    // Which streams run, as the panel's stream types would say.
    struct Streams {
        bool depth = false;
        bool color = false;
        bool ir_left = false;
        bool ir_right = false;
    };

    // View modes in which the IR pumps stand still.
    static constexpr int kRegistrationMode = 1;
    static constexpr int kPointCloudMode = 2;

    ViewQueueMover(OrvantisDevice& device, orvantis::post_processing_filters& handoff,
                   const std::atomic<int>& view_mode, Streams streams)
        : m_device(device), m_handoff(handoff), m_viewMode(view_mode), m_streams(streams) {}

    // One pass of every running stream; the number of frames moved.
    int pass() {
        int moved = 0;
        const bool registration = m_device.cam_wrapper.rgbd_registration.load();
        const bool color3d = m_device.cam_wrapper.color3d.load();
        if (m_streams.depth) {
            if (registration) {
                moved += move(QUEUE_REGISTRATION_OUTPUT_0, m_handoff.registration_queues[0]);
                moved += move(QUEUE_REGISTRATION_OUTPUT_2, m_handoff.registration_queues[2]);
            } else if (color3d) {
                moved += move(QUEUE_COLOR3D_OUTPUT, m_handoff.color3d_queue);
            } else {
                moved += move(QUEUE_DEPTH_OUTPUT, m_handoff.depth_queue);
            }
        }
        if (m_streams.color) {
            if (registration) {
                moved += move(QUEUE_REGISTRATION_OUTPUT_1, m_handoff.registration_queues[1]);
                moved += move(QUEUE_REGISTRATION_OUTPUT_3, m_handoff.registration_queues[3]);
            } else {
                moved += move(QUEUE_COLOR_OUTPUT, m_handoff.color_queue);
            }
        }
        const int mode = m_viewMode.load();
        const bool ir_moves = mode != kRegistrationMode && mode != kPointCloudMode;
        if (m_streams.ir_left && ir_moves) moved += move(QUEUE_IR_LEFT_OUTPUT, m_handoff.ir_left_queue);
        if (m_streams.ir_right && ir_moves) moved += move(QUEUE_IR_RIGHT_OUTPUT, m_handoff.ir_right_queue);
        m_total += moved;
        return moved;
    }

    // Frames moved by every pass so far.
    long total() const { return m_total; }
    // Width and height of the last frame moved (0, 0 before the first).
    std::pair<int, int> lastSize() const { return {m_frame.width, m_frame.height}; }

private:
    // One frame, when the source holds one; a closed destination drops it.
    int move(int source, Queue<QX_IMAGE_CACHE>& destination) {
        Queue<QX_IMAGE_CACHE>* queue = m_device.frame_queues[source].get();
        if (queue == nullptr || !queue->try_pop(m_frame)) return 0;
        destination.push(m_frame);
        return 1;
    }

    OrvantisDevice& m_device;
    orvantis::post_processing_filters& m_handoff;
    const std::atomic<int>& m_viewMode;
    Streams m_streams;
    QX_IMAGE_CACHE m_frame;  // storage kept between passes
    long m_total = 0;
};

}  // namespace vxtest

// The view model's frame hand-off record: what the device panel's frame
// pumps and the UI thread share. The pumps push processed frames into the
// nine view queues and read the view mode; the UI thread takes at most one
// frame per queue per UI frame. The streaming flags tell the views which
// kinds of stream the panel runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "QXImageCache.h"
#include "Queue.h"

namespace orvantis {

struct post_processing_filters {
    static constexpr uint64_t kRegistrationCapacity = 2;
    static constexpr uint64_t kColor3dCapacity = 2;
    static constexpr uint64_t kStreamCapacity = 3;
    static constexpr int kRegistrationQueues = 4;
    static constexpr int kViewQueues = 9;

    using frame_queue = Queue<QX_IMAGE_CACHE>;

    // Set while the device panel runs a stream of that kind.
    std::atomic<bool> depth_streaming{false};
    std::atomic<bool> color_streaming{false};
    std::atomic<bool> ir_left_streaming{false};
    std::atomic<bool> ir_right_streaming{false};

    // Outputs 0 to 3 of the registration stage: 0 and 2 from the depth
    // stream, 1 and 3 from the colour stream.
    std::array<frame_queue, kRegistrationQueues> registration_queues{
        {frame_queue(kRegistrationCapacity), frame_queue(kRegistrationCapacity), frame_queue(kRegistrationCapacity),
         frame_queue(kRegistrationCapacity)}};
    frame_queue color3d_queue{kColor3dCapacity};
    frame_queue depth_queue{kStreamCapacity};
    frame_queue color_queue{kStreamCapacity};
    frame_queue ir_left_queue{kStreamCapacity};
    frame_queue ir_right_queue{kStreamCapacity};

    // The nine queues in declaration order, for clearing or readying them
    // all.
    std::array<frame_queue*, kViewQueues> view_queues() {
        return {&registration_queues[0],
                &registration_queues[1],
                &registration_queues[2],
                &registration_queues[3],
                &color3d_queue,
                &depth_queue,
                &color_queue,
                &ir_left_queue,
                &ir_right_queue};
    }
};

}  // namespace orvantis

// Turning a stream on and off, and its frame pump: the thread that carries
// the device's processed frames into the view model's view queues, routed
// by the capture wrapper's registration and Color3D switches and, for the
// IR streams, by the view mode.
#include <QXApi.h>

#include <array>
#include <mutex>
#include <string>
#include <thread>

#include "QXApiAdapter.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// The device's output queues a started stream's pump empties when it ends,
// in this order.
constexpr std::array<int, 9> kDeviceOutputQueues = {
    QUEUE_COLOR_OUTPUT,          QUEUE_DEPTH_OUTPUT,          QUEUE_IR_LEFT_OUTPUT,
    QUEUE_IR_RIGHT_OUTPUT,       QUEUE_COLOR3D_OUTPUT,        QUEUE_REGISTRATION_OUTPUT_0,
    QUEUE_REGISTRATION_OUTPUT_1, QUEUE_REGISTRATION_OUTPUT_2, QUEUE_REGISTRATION_OUTPUT_3,
};

// Packed frame size: width in bits 12 to 23, height in bits 0 to 11.
constexpr int kSizeShift = 12;

bool is_image_type(int stream_type) {
    return stream_type >= subdevice_model::kDepthType && stream_type <= subdevice_model::kIrRightType;
}

// The four stream view queues a start closes while it sets the stream up.
std::array<post_processing_filters::frame_queue*, 4> stream_queues(viewer_model& viewer) {
    post_processing_filters& h = viewer.handoff;
    return {&h.depth_queue, &h.color_queue, &h.ir_left_queue, &h.ir_right_queue};
}

post_processing_filters::frame_queue* view_queue_of(viewer_model& viewer, int stream_type) {
    post_processing_filters& h = viewer.handoff;
    switch (stream_type) {
    case subdevice_model::kDepthType:
        return &h.depth_queue;
    case subdevice_model::kColorType:
        return &h.color_queue;
    case subdevice_model::kIrLeftType:
        return &h.ir_left_queue;
    case subdevice_model::kIrRightType:
        return &h.ir_right_queue;
    default:
        return nullptr;
    }
}

std::atomic<bool>* view_flag_of(viewer_model& viewer, int stream_type) {
    post_processing_filters& h = viewer.handoff;
    switch (stream_type) {
    case subdevice_model::kDepthType:
        return &h.depth_streaming;
    case subdevice_model::kColorType:
        return &h.color_streaming;
    case subdevice_model::kIrLeftType:
        return &h.ir_left_streaming;
    case subdevice_model::kIrRightType:
        return &h.ir_right_streaming;
    default:
        return nullptr;
    }
}

// Back to the 2D view with both switches off on both wrappers.
void leave_combined_views(viewer_model& viewer, OrvantisDevice* device) {
    viewer.view_mode = viewer_model::kMode2d;
    if (device == nullptr) return;
    device->cam_wrapper.enable_RGBD_Registration(false);
    device->cam_wrapper.enable_Color3D(false);
    device->rec_file_wrapper.enable_RGBD_Registration(false);
    device->rec_file_wrapper.enable_Color3D(false);
}

// One pass of a pump of `sub`: at most one frame from each source queue
// the current switches and view mode route, into its view queue. With
// `ready_destination` a view queue is readied before a frame is moved into
// it, so a queue a stop quit takes frames again. The number of frames moved.
int route_frames(subdevice_model& sub, viewer_model& viewer, bool ready_destination) {
    OrvantisDevice* device = sub.device;
    if (device == nullptr) return 0;
    post_processing_filters& h = viewer.handoff;
    int moved = 0;
    // At most one frame from the source; the pump is the only reader of its
    // source queues, and a closed destination drops the frame.
    QX_IMAGE_CACHE frame;
    auto move = [&](int source, post_processing_filters::frame_queue& destination) {
        Queue<QX_IMAGE_CACHE>* queue = device->frame_queues[static_cast<size_t>(source)].get();
        if (queue == nullptr || queue->length() <= 0) return;
        if (ready_destination) destination.ready();
        if (!queue->try_pop(frame)) return;
        sub.last_resolution = frame.width << kSizeShift | frame.height;
        destination.push(frame);
        ++moved;
    };
    const bool registration = device->cam_wrapper.rgbd_registration.load();
    const int mode = viewer.view_mode.load();
    const bool ir_shown = mode != viewer_model::kModeRegistration && mode != viewer_model::kMode3d;
    switch (sub.stream_type) {
    case subdevice_model::kDepthType:
        if (registration) {
            move(QUEUE_REGISTRATION_OUTPUT_0, h.registration_queues[0]);
            move(QUEUE_REGISTRATION_OUTPUT_2, h.registration_queues[2]);
        } else if (device->cam_wrapper.color3d.load()) {
            move(QUEUE_COLOR3D_OUTPUT, h.color3d_queue);
        } else {
            move(QUEUE_DEPTH_OUTPUT, h.depth_queue);
        }
        break;
    case subdevice_model::kColorType:
        if (registration) {
            move(QUEUE_REGISTRATION_OUTPUT_1, h.registration_queues[1]);
            move(QUEUE_REGISTRATION_OUTPUT_3, h.registration_queues[3]);
        } else {
            move(QUEUE_COLOR_OUTPUT, h.color_queue);
        }
        break;
    case subdevice_model::kIrLeftType:
        if (ir_shown) move(QUEUE_IR_LEFT_OUTPUT, h.ir_left_queue);
        break;
    case subdevice_model::kIrRightType:
        if (ir_shown) move(QUEUE_IR_RIGHT_OUTPUT, h.ir_right_queue);
        break;
    default:
        break;
    }
    return moved;
}

}  // namespace

void subdevice_model::set_view_flag(viewer_model& viewer, bool on) const {
    if (std::atomic<bool>* flag = view_flag_of(viewer, stream_type)) flag->store(on);
}

void subdevice_model::quit_view_queue(viewer_model& viewer) const {
    if (post_processing_filters::frame_queue* queue = view_queue_of(viewer, stream_type)) queue->quit();
}

int subdevice_model::pump_pass(viewer_model& viewer) { return route_frames(*this, viewer, false); }

void subdevice_model::run_pump(viewer_model& viewer) {
    try {
        last_resolution = 0;
        while (streaming.load()) {
            pump_pass(viewer);
            pump_clock->sleep_for(kPumpPeriod);
        }
        // Frames waiting for any stream of the device go with the stream.
        if (device != nullptr) {
            for (int slot : kDeviceOutputQueues) {
                if (Queue<QX_IMAGE_CACHE>* queue = device->frame_queues[static_cast<size_t>(slot)].get()) {
                    queue->clear();
                }
            }
        }
        LOG_DEBUG("== sub device model thread exit ");
    } catch (const std::exception& e) {
        LOG_ERROR("frame pump of " << OrvantisDevice::get_stream_name(stream_type) << " ended: " << e.what());
    } catch (...) {
        LOG_ERROR("frame pump of " << OrvantisDevice::get_stream_name(stream_type) << " ended");
    }
}

void subdevice_model::start_cam_device(viewer_model& viewer, bool start_device) {
    const std::string name = OrvantisDevice::get_stream_name(stream_type);
    if (pump_thread.joinable()) {
        // Never reached from the panel: every stop joins the pump.
        LOG_ERROR("start_cam_device: the frame pump of " << name << " is still running");
        viewer.notifications.add_log("Failed to start " + name + ": its frame pump is still running");
        return;
    }
    std::string message = "Starting streaming of ";
    roi_points.clear();

    {
        std::lock_guard<std::mutex> lock(viewer.streams_mutex);
        for (post_processing_filters::frame_queue* queue : stream_queues(viewer)) queue->quit();
        streaming = true;
        set_view_flag(viewer, true);
        pump_thread = std::thread([this, &viewer] { run_pump(viewer); });
    }

    // The device calls wait on the camera: no lock is held across them. Only
    // the UI thread takes streams_mutex, and it is here.
    int32_t status = QX_SUCCESS;
    if (is_image_type(stream_type)) {
        message += name;
        if (device != nullptr) {
            const uint32_t component = component_of(stream_type);
            const int index = selection.resolution_index;
            if (!resolutions.empty() && index >= 0 && index < static_cast<int>(resolutions.size())) {
                device->set_image_mode(component, resolutions[static_cast<size_t>(index)]);
            }
            if (start_device) status = device->device_start(component, true);
        }
    }

    // A refused start leaves the component in the device's active set: take
    // it out again (a record-file device never gets here from the panel).
    if (status != QX_SUCCESS && device != nullptr && !device->is_file_stream_device()) {
        device->device_stop(component_of(stream_type));
    }

    std::lock_guard<std::mutex> lock(viewer.streams_mutex);
    if (status != QX_SUCCESS) {
        streaming = false;
        set_view_flag(viewer, false);
        pump_thread.join();
        for (post_processing_filters::frame_queue* queue : stream_queues(viewer)) queue->ready();
        const char* text = QXAdapterErrorString(status);
        viewer.notifications.add_log("Failed to start " + name + ": " +
                                     (text != nullptr ? std::string(text) : std::to_string(status)));
        return;
    }
    for (post_processing_filters::frame_queue* queue : stream_queues(viewer)) queue->ready();
    viewer.notifications.add_log(message + " ...");
}

void subdevice_model::stop_cam_device(viewer_model& viewer) {
    std::string message = "Stopping streaming of ";
    streaming = false;
    set_view_flag(viewer, false);
    const int mode = viewer.view_mode.load();
    if (stream_type == kDepthType && mode != viewer_model::kMode2d) leave_combined_views(viewer, device);
    if (stream_type == kColorType && (mode == viewer_model::kModeRegistration || mode == viewer_model::kModeColor3d)) {
        leave_combined_views(viewer, device);
    }

    // The device stop waits on the camera: no lock is held across it.
    if (is_image_type(stream_type)) {
        message += OrvantisDevice::get_stream_name(stream_type);
        if (device != nullptr) device->device_stop(component_of(stream_type));
    }

    std::lock_guard<std::mutex> lock(viewer.streams_mutex);
    quit_view_queue(viewer);
    // The pump never takes streams_mutex: joining under it cannot deadlock.
    if (pump_thread.joinable()) pump_thread.join();
    viewer.notifications.add_log(message);
}

}  // namespace orvantis

namespace orvantis {

void subdevice_model::start_play_pump(const std::shared_ptr<subdevice_model>& self, viewer_model& viewer) {
    if (!self) return;
    if (self->pump_thread.joinable()) {
        // Never reached from the panel: play_defaults runs once per model.
        LOG_ERROR("start_play_pump: the frame pump of " << OrvantisDevice::get_stream_name(self->stream_type)
                                                        << " is still running");
        return;
    }
    self->pump_thread = std::thread(&subdevice_model::run_play_pump, self, std::ref(viewer));
}

void subdevice_model::run_play_pump(std::shared_ptr<subdevice_model> self, viewer_model& viewer) {
    try {
        // The frame size of the last frame stays until a new one arrives;
        // the device's queues keep what they hold when the stream ends.
        while (self->streaming.load()) {
            route_frames(*self, viewer, true);
            self->pump_clock->sleep_for(kPumpPeriod);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("frame pump of " << OrvantisDevice::get_stream_name(self->stream_type) << " ended: " << e.what());
    } catch (...) {
        LOG_ERROR("frame pump of " << OrvantisDevice::get_stream_name(self->stream_type) << " ended");
    }
}

}  // namespace orvantis

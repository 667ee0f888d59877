// Stream start and stop of a device, and its teardown. All of them run on
// the UI thread; they join the capture threads (through the capture
// wrapper) before they touch the frame buffers, the callback block or the
// queues, so no frame is parsed while these change.
#include <exception>
#include <ios>

#include "QXApiAdapter.h"
#include "color_isp_setup.h"
#include "frame_callback.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "qx_device_ids.h"

namespace {

using namespace orvantis::dev;

// One image stream: its component, its flag, its two queues and its bit in
// aec_roi_support.
struct StreamSlots {
    QX_COMPONENT_ID component;
    bool OrvantisDevice::*streaming;
    int source;
    int output;
    uint32_t aec_roi_bit;
};

constexpr StreamSlots kStreams[] = {
    {QX_COMPONENT_DEPTH, &OrvantisDevice::depth_streaming, QUEUE_DEPTH_SOURCE, QUEUE_DEPTH_OUTPUT, 1u << 0},
    {QX_COMPONENT_COLOR, &OrvantisDevice::color_streaming, QUEUE_COLOR_SOURCE, QUEUE_COLOR_OUTPUT, 1u << 1},
    {QX_COMPONENT_LEFT_IR, &OrvantisDevice::left_ir_streaming, QUEUE_IR_LEFT_SOURCE, QUEUE_IR_LEFT_OUTPUT, 1u << 2},
    {QX_COMPONENT_RIGHT_IR, &OrvantisDevice::right_ir_streaming, QUEUE_IR_RIGHT_SOURCE, QUEUE_IR_RIGHT_OUTPUT, 1u << 3},
};

// The image components a start enables or disables, in this order.
constexpr QX_COMPONENT_ID kImageComponents[] = {QX_COMPONENT_DEPTH, QX_COMPONENT_LEFT_IR, QX_COMPONENT_RIGHT_IR,
                                                QX_COMPONENT_COLOR};
constexpr QX_COMPONENT_ID kAllImageComponents =
    QX_COMPONENT_DEPTH | QX_COMPONENT_LEFT_IR | QX_COMPONENT_RIGHT_IR | QX_COMPONENT_COLOR;

// Laser power written when only IR streams start and none is known yet.
constexpr int32_t kDefaultLaserPower = 90;
// Trigger modes that restore packet resend after a one-stream stop.
constexpr int32_t kTriggerModeSoft = 2;
constexpr int32_t kTriggerModeSoftTimed = 3;
// Queue slots the full stop closes: the four sources and four outputs.
constexpr int kStreamQueueSlots = 8;

bool any_streaming(const OrvantisDevice& device) {
    return device.depth_streaming || device.color_streaming || device.left_ir_streaming || device.right_ir_streaming;
}

void clear_stream_flags(OrvantisDevice& device) {
    for (const StreamSlots& stream : kStreams) device.*stream.streaming = false;
}

// Switches packet resend on when the camera has it.
void open_resend(QX_DEV_HANDLE handle) {
    bool has_resend = false;
    if (QXAdapterHasFeature(handle, QX_COMPONENT_DEVICE, kFeatGvspResend, &has_resend) == QX_SUCCESS && has_resend) {
        LOG_DEBUG("=== Open resend");
        QXAdapterSetBool(handle, QX_COMPONENT_DEVICE, kFeatGvspResend, true);
    } else {
        LOG_DEBUG("=== Not support feature QX_BOOL_GVSP_RESEND");
    }
}

// The full stop's capture stop: its debug line, and the idle status
// (capture had already stopped) logged as expected.
QX_STATUS stop_capture_logged(QX_DEV_HANDLE handle) {
    const QX_STATUS status = QXAdapterStopCapture(handle);
    LOG_DEBUG("OrvantisDevice, device_stop: " << status);
    if (status == QX_ERR_IDLE) LOG_DEBUG("OrvantisDevice System Idle");
    return status;
}

// What both stops begin with: the record-file player, or the capture
// threads, are stopped; a live device that can no longer be used only has
// its capture stopped. True when that was all there is to do.
bool stop_engines(OrvantisDevice& device) {
    if (device.file_stream_flag) {
        device.rec_file_wrapper.stop_request.store(true);
        device.rec_file_wrapper.QXUnregisterPlayback();
        return true;
    }

    device.cam_wrapper.QXUnregisterCallback();
    device.cam_wrapper.fetch_enabled.store(false);

    if (device.handle == nullptr || device.device_offline.load()) {
        if (any_streaming(device)) {
            clear_stream_flags(device);
            device.capturing = false;
            if (QXAdapterStopCapture(device.handle) == QX_ERR_IDLE) LOG_DEBUG("OrvantisDevice System Idle");
        }
        return true;
    }
    return false;
}

}  // namespace

int32_t OrvantisDevice::device_start(uint32_t component, bool laser) {
    if (handle == nullptr || device_offline.load()) return -1;

    rec_file_wrapper.QXUnregisterPlayback();
    // The capture threads start again once the capture runs; until then no
    // thread reads the callback block, the buffers or the queues.
    cam_wrapper.QXUnregisterCallback();
    cam_wrapper.fetch_enabled.store(false);

    if (capturing) {
        const QX_STATUS status = QXAdapterStopCapture(handle);
        if (status != QX_SUCCESS) LOG_ERROR("QXStopCapture ret = " << status);
        QXAdapterClearBufferQueue(handle);
    } else {
        callback_data.frame_count = 0;
        callback_data.handle = handle;
        callback_data.owner = this;
        for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) callback_data.queues[slot] = frame_queues[slot].get();
    }

    callback_data.fps.store(0.0f);
    started_components |= component;
    for (QX_COMPONENT_ID image : kImageComponents) {
        if (started_components & image) {
            QXAdapterEnableComponents(handle, image);
        } else {
            QXAdapterDisableComponents(handle, image);
        }
    }

    if (component & QX_COMPONENT_COLOR) {
        LOG_DEBUG("Color ISP Enabled");
        const QX_STATUS isp = ColorIspInitSetting(*this);
        // The panel's event log is not reachable from the device yet: the
        // failure goes to the log, and the stream starts either way.
        if (isp != QX_SUCCESS) LOG_ERROR("ColorIspInitSetting failed(" << isp << ")");
        if (QXAdapterHasFeature(handle, QX_COMPONENT_COLOR, kFeatIrRectify, &color_has_undistort_switch) !=
            QX_SUCCESS) {
            color_has_undistort_switch = false;
            LOG_DEBUG("Get undistort switch failed");
        }
        if (QXAdapterHasFeature(handle, QX_COMPONENT_COLOR, kFeatDistortionCoef, &color_has_distortion_coef) !=
            QX_SUCCESS) {
            color_has_distortion_coef = false;
            LOG_DEBUG("Get distortion coef failed");
        }
    }
    for (const StreamSlots& stream : kStreams) {
        if ((component & stream.component) == 0) continue;
        frame_queues[stream.source]->ready();
        frame_queues[stream.output]->ready();
        this->*stream.streaming = true;
    }

    QXAdapterClearBufferQueue(handle);
    uint32_t buffer_size = 0;
    QXAdapterGetFrameBufferSize(handle, &buffer_size);
    LOG_DEBUG("     - Get size of framebuffer, " << buffer_size);
    LOG_DEBUG("     - Allocate & enqueue buffers");
    for (std::vector<uint8_t>& buffer : frame_buffers) {
        std::vector<uint8_t>().swap(buffer);
        buffer.resize(buffer_size);
    }
    for (std::vector<uint8_t>& buffer : frame_buffers) {
        LOG_DEBUG("     - Enqueue buffer (" << static_cast<void*>(buffer.data()) << ", " << buffer_size << ")");
        QXAdapterEnqueueBuffer(handle, buffer.data(), buffer_size);
    }

    if (laser) {
        QXAdapterSetBool(handle, QX_COMPONENT_LASER, kFeatLaserAuto, laser_auto_copy);
        if (!depth_streaming && (left_ir_streaming || right_ir_streaming)) {
            if (laser_power_copy < 0) laser_power_copy = kDefaultLaserPower;
            QXAdapterSetInt(handle, QX_COMPONENT_LASER, kFeatLaserPower, laser_power_copy);
        }
    }

    open_resend(handle);

    float scale = 1.0f;
    if (QXAdapterGetFloat(handle, QX_COMPONENT_DEPTH, kFeatDepthScale, &scale) != QX_SUCCESS) scale = 1.0f;
    depth_scale = scale;
    cam_wrapper.set_depth_scale(scale);
    rec_file_wrapper.set_depth_scale(scale);

    set_trigger_mode(trigger_mode);

    for (const StreamSlots& stream : kStreams) {
        if (component & stream.component) aec_roi_support &= ~stream.aec_roi_bit;
    }

    const QX_STATUS status = QXAdapterStartCapture(handle);
    if (status != QX_SUCCESS) {
        // Nothing flows: the capture threads stay down and the panel is told
        // through the result.
        LOG_ERROR("QXStartCapture ret = " << status);
        cam_wrapper.empty_passes = 0;
        capturing = false;
    } else {
        cam_wrapper.empty_passes = 0;
        cam_wrapper.QXRegisterCallback(handle, frameCallback, &callback_data);
        capturing = true;
        cam_wrapper.fetch_enabled.store(true);
    }

    dump_all_features();
    return status;
}

int32_t OrvantisDevice::device_stop(uint32_t mask) {
    LOG_INFO("OrvantisDevice, device_stop, comp: 0x" << std::hex << mask << std::dec);
    callback_data.fps.store(0.0f);
    started_components &= ~mask;

    if (stop_engines(*this)) return 0;

    for (const StreamSlots& stream : kStreams) {
        if ((mask & stream.component) == 0) continue;
        this->*stream.streaming = false;
        frame_queues[stream.source]->quit();
        frame_queues[stream.output]->quit();
    }

    bool flashlight_on = false;
    int32_t flashlight_level = 0;
    bool has_flashlight = false;
    if (QXAdapterHasFeature(handle, QX_COMPONENT_DEVICE, kFeatIrFlashlight, &has_flashlight) == QX_SUCCESS &&
        has_flashlight) {
        bool on = false;
        if (QXAdapterGetBool(handle, QX_COMPONENT_DEVICE, kFeatIrFlashlight, &on) == QX_SUCCESS && on) {
            flashlight_on =
                QXAdapterGetInt(handle, QX_COMPONENT_DEVICE, kFeatIrFlashlightLevel, &flashlight_level) == QX_SUCCESS;
        }
    }

    if (any_streaming(*this)) {
        // Other streams keep running: restart the capture with them.
        const QX_STATUS stopped = QXAdapterStopCapture(handle);
        LOG_DEBUG("OrvantisDevice, device_stop: " << stopped);
        if (stopped == QX_ERR_IDLE) LOG_ERROR("OrvantisDevice System Idle");
        if (stopped != QX_SUCCESS) LOG_ERROR("QXStopCapture ret = " << stopped);
        set_trigger_mode(trigger_mode);
        QXAdapterDisableComponents(handle, mask);
        QXAdapterSetBool(handle, QX_COMPONENT_LASER, kFeatLaserAuto, laser_auto_copy);
        if (!depth_streaming && !color_streaming) {
            int32_t power = 0;
            if (QXAdapterGetInt(handle, QX_COMPONENT_LASER, kFeatLaserPower, &power) == QX_SUCCESS) {
                QXAdapterSetInt(handle, QX_COMPONENT_LASER, kFeatLaserPower, power);
                laser_power_copy = power;
            }
        }
        if (flashlight_on) {
            QXAdapterSetBool(handle, QX_COMPONENT_DEVICE, kFeatIrFlashlight, true);
            QXAdapterSetInt(handle, QX_COMPONENT_DEVICE, kFeatIrFlashlightLevel, flashlight_level);
        }
        if (trigger_mode == kTriggerModeSoft || trigger_mode == kTriggerModeSoftTimed) open_resend(handle);
        cam_wrapper.empty_passes = 0;
        cam_wrapper.QXRegisterCallback(handle, frameCallback, &callback_data);
        const QX_STATUS started = QXAdapterStartCapture(handle);
        if (started != QX_SUCCESS) LOG_ERROR("QXStartCapture ret = " << started);
        capturing = started == QX_SUCCESS;
        cam_wrapper.fetch_enabled.store(true);
    } else {
        if (capturing) {
            const QX_STATUS stopped = QXAdapterStopCapture(handle);
            if (stopped == QX_ERR_IDLE) LOG_ERROR("OrvantisDevice System Idle");
            if (stopped != QX_SUCCESS) LOG_ERROR("QXStopCapture err = " << stopped);
        }
        set_trigger_mode(trigger_mode);
        QXAdapterClearBufferQueue(handle);
        capturing = false;
        QXAdapterDisableComponents(handle, mask);
    }

    dump_all_features();
    return 0;
}

int32_t OrvantisDevice::device_stop() {
    callback_data.fps.store(0.0f);
    started_components = 0;

    if (stop_engines(*this)) return 0;

    LOG_DEBUG("OrvantisDevice, device_stop 1");
    clear_stream_flags(*this);
    stop_capture_logged(handle);
    set_trigger_mode(trigger_mode);
    QXAdapterClearBufferQueue(handle);
    for (int slot = 0; slot < kStreamQueueSlots; ++slot) frame_queues[slot]->quit();
    capturing = false;
    QXAdapterDisableComponents(handle, kAllImageComponents);
    return 0;
}

OrvantisDevice::~OrvantisDevice() {
    try {
        if (recording.load()) {
            // A device that goes while it records keeps what was recorded.
            const std::string saved = finalise_record_file();
            if (!saved.empty()) LOG_INFO("Recording stopped (device removed); saved to " << saved);
        }
        try_images_post_processing_exit();

        if (internal_func != nullptr) ReleaseQXInternalFunc(&internal_func);
        internal_func = nullptr;

        if (file_stream_flag) {
            rec_file_wrapper.QXUnregisterPlayback();
        } else {
            LOG_DEBUG("OrvantisDevice diconstructor, id: " << base_info.id << ", interface: " << iface
                                                           << ", handle: " << handle);
            device_stop(started_components);
            cam_wrapper.QXUnregisterCallback();
            if (handle != nullptr) {
                const QX_STATUS closed = QXAdapterCloseDevice(handle, reboot_on_close);
                LOG_DEBUG("QXCloseDevice ret:" << closed);
                if (closed == QX_ERR_IDLE) LOG_DEBUG("OrvantisDevice System Idle");
                handle = nullptr;
            }
            if (iface != nullptr) QXAdapterCloseInterface(iface);
            iface = nullptr;
        }
        // No frame comes any more: the record writer ends.
        record_queue.stop();
    } catch (const std::exception& error) {
        LOG_ERROR("OrvantisDevice teardown: " << error.what());
    }

    if (isp_handle != nullptr) QXISPRelease(&isp_handle);
    isp_handle = nullptr;
    for (std::vector<uint8_t>& buffer : frame_buffers) std::vector<uint8_t>().swap(buffer);
    for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) {
        callback_data.queues[slot] = nullptr;
        frame_queues[slot].reset();
    }
    if (!file_stream_flag) LOG_DEBUG("OrvantisDevice diconstructor end");
}

// The device model's construction, its sub-device lookup, the record-file
// pumps, and ending a recording when the device goes.
#include "device_model.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <string>

#include "imgui_ext.h"
#include "liborvantis.h"
#include "os.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "recording_hooks.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

bool b_load_parameters = true;

namespace orvantis {

namespace {

using liborvantis::field_text;
using liborvantis::format;

// The parameter action that applies the parameters stored in the camera.
constexpr int kLoadStoredParameters = DEV_PARAMETERS_LOAD_FROM_STORAGE;

// The toast of a recording that ends because its device goes: the severity
// and category of every finished recording's toast.

// The stream sub-devices in creation order: type, component bit, and the
// record file's flag that it holds the stream.
struct stream_kind {
    int type;
    uint32_t component;
    bool OrvantisDevice::*recorded;
};
constexpr stream_kind kStreamKinds[] = {
    {subdevice_model::kDepthType, QX_COMPONENT_DEPTH, &OrvantisDevice::file_depth_streaming},
    {subdevice_model::kColorType, QX_COMPONENT_COLOR, &OrvantisDevice::file_color_streaming},
    {subdevice_model::kIrLeftType, QX_COMPONENT_LEFT_IR, &OrvantisDevice::file_left_ir_streaming},
    {subdevice_model::kIrRightType, QX_COMPONENT_RIGHT_IR, &OrvantisDevice::file_right_ir_streaming},
};

// The text with every line break ("\r\n" or "\n") taken out.
std::string without_line_breaks(std::string text) {
    for (const char* brk : {"\r\n", "\n"}) {
        const std::string b(brk);
        for (size_t at = text.find(b); at != std::string::npos; at = text.find(b, at)) text.erase(at, b.size());
    }
    return text;
}

}  // namespace

device_model::device_model(OrvantisDevice* dev, std::string& error_message, viewer_model& v, bool is_live)
    : device(dev), viewer(&v), id(dev ? field_text(dev->get_info().id) : std::string()), live(is_live) {
    if (device == nullptr) return;
    color_scheme = live ? device->cam_wrapper.render_mode.load() : device->rec_file_wrapper.color_scheme.load();
    color_isp = device->get_color_isp();
    color_undistort = device->get_color_undistort_status();
    fill_hole = device->get_fill_hole_status();
    remove_outlier = device->get_remove_outlier_status();
    time_domain_filter = device->get_time_domain_process_status();
    median_filter = device->get_median_process_status();
    save_folder = get_folder_path(special_folder::user_pictures);
    // The texture needs the UI thread's GL context; a model made without one
    // holds none.
    if (glfwGetCurrentContext() != nullptr) {
        GLuint name = 0;
        glGenTextures(1, &name);
        panel_texture = name;
    }

    viewer->notifications.add_log("qxcam version: " + device->get_lib_version() + ".");

    device->owner_model = this;
    device->parameter_hooks.refresh_panel = [](void* model, std::string& message) {
        static_cast<device_model*>(model)->refresh_options(message);
    };
    install_recording_hooks(*this);
    if (live && b_load_parameters) {
        std::string message;
        const int result = device->parameters_config(this, kLoadStoredParameters, message);
        viewer->notifications.add_log(result == 0 ? std::string("Loading configuration parameters completed.")
                                                  : message);
    }

    uint32_t mask = 0;
    if (device->get_device_streams(&mask) < 0) {
        LOG_ERROR(format("device_model constructor failed, allComps: 0x%x", mask));
        return;
    }
    component_mask = mask;

    if (live) {
        for (int type : {subdevice_model::kDeviceType, subdevice_model::kLightSourceType}) {
            subdevices.push_back(std::make_shared<subdevice_model>(device, type, error_message));
        }
    }
    for (const stream_kind& kind : kStreamKinds) {
        if ((component_mask & kind.component) == 0) continue;
        if (!live && !(device->*kind.recorded)) continue;
        subdevices.push_back(std::make_shared<subdevice_model>(device, kind.type, error_message));
        switch (kind.type) {
        case subdevice_model::kDepthType:
            has_depth = true;
            break;
        case subdevice_model::kColorType:
            has_color = true;
            break;
        case subdevice_model::kIrLeftType:
            has_left_ir = true;
            break;
        default:
            has_right_ir = true;
            break;
        }
    }

    info_rows = device_info_rows(*device);
    id = field_text(device->get_info().id);

    // Both wrappers render with the same scheme.
    device->cam_wrapper.render_mode.store(color_scheme);
    device->rec_file_wrapper.color_scheme.store(color_scheme);

    if (live) return;
    record_file = device->file_path;
    // A record file plays its streams from the moment its panel is built.
    for (post_processing_filters_v2* filters : {&device->cam_wrapper.filters, &device->rec_file_wrapper.filters}) {
        if (device->isTof()) filters->tof_undistort = true;
        filters->depth_calib = device->get_depth_calib();
        filters->depth_lens_type = device->get_depth_lens_type();
        filters->color_calib = device->get_color_calib();
        filters->color_lens_type = device->get_color_lens_type();
    }
    for (const std::shared_ptr<subdevice_model>& sub : subdevices) viewer->orvantis_begin_stream(sub);
    for (const std::shared_ptr<subdevice_model>& sub : subdevices) {
        for (const stream_kind& kind : kStreamKinds) {
            if (kind.type == sub->stream_type && device->*kind.recorded) sub->streaming = true;
        }
    }
    play_defaults(*viewer);
    for (const std::shared_ptr<subdevice_model>& sub : subdevices) {
        LOG_INFO(format("sub->streaming: %d", static_cast<int>(sub->streaming.load())));
    }
}

device_model::~device_model() {
    // A record-file stream's pump holds its sub-device: owners stop the
    // streams first, and should one not, the pump ends here, never as the
    // sub-device's last holder.
    for (const std::shared_ptr<subdevice_model>& sub : subdevices) {
        sub->streaming = false;
        if (sub->pump_thread.joinable()) sub->pump_thread.join();
    }
    if (form.owner == this) form = recording_form_state{};
    if (panel_texture != 0 && glfwGetCurrentContext() != nullptr) {
        const GLuint name = panel_texture;
        glDeleteTextures(1, &name);
    }
    if (device != nullptr) {
        // A sequence still being post-processed calls back into this model:
        // it ends before the model goes.
        device->try_images_post_processing_exit();
        if (device->owner_model == this) device->owner_model = nullptr;
        device->parameter_hooks.refresh_panel = nullptr;
        device->record_hooks = {};
    }
}

recording_form_state device_model::form;

std::shared_ptr<subdevice_model> device_model::get_subdevice_ptr_by_compID(uint32_t component) const {
    int type = -1;
    for (int t = subdevice_model::kDeviceType; t <= subdevice_model::kIrRightType; ++t) {
        if (subdevice_model::component_of(t) == component) type = t;
    }
    if (type < 0) return {};
    for (const std::shared_ptr<subdevice_model>& sub : subdevices) {
        if (sub->stream_type == type) return sub;
    }
    return {};
}

void device_model::play_defaults(viewer_model& v) {
    for (const std::shared_ptr<subdevice_model>& sub : subdevices) {
        if (sub->stream_type == subdevice_model::kDepthType) v.handoff.depth_streaming = has_depth;
        if (sub->stream_type == subdevice_model::kColorType) v.handoff.color_streaming = has_color;
        if (sub->streaming) subdevice_model::start_play_pump(sub, v);
    }
}

std::vector<std::pair<std::string, std::string>> device_info_rows(const OrvantisDevice& device) {
    const QX_DEVICE_BASE_INFO info = device.get_info();
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Interface Name", field_text(info.iface.name)}, {"Serial Number", field_text(info.id)},
        {"Vendor", field_text(info.vendorName)},         {"Model", field_text(info.modelName)},
        {"Tech Model", device.get_device_tech_model()},
    };
    if (info.iface.type == QX_INTERFACE_TYPE_ETHERNET) {
        rows.emplace_back("Mac Address", field_text(info.netInfo.mac));
        rows.emplace_back("IP Address", field_text(info.netInfo.ip));
    }
    rows.emplace_back("Firmware Version", without_line_breaks(field_text(info.buildHash)));
    rows.emplace_back("Config Version", field_text(info.configVersion));
    return rows;
}

void device_model::remove_recording_file() {
    if (device != nullptr && device->recording) {
        if (device->save_mode == STREAM_SAVE_BAG) {
            // The recording made so far is kept, complete with its stop time,
            // whatever its length: the device is going.
            const std::string saved = device->finalise_record_file();
            if (!saved.empty() && viewer != nullptr) {
                post_recording_end(*viewer, "Recording stopped (device removed); saved to ", saved);
            }
        } else {
            device->stop_record();
        }
    }
    is_recording = false;
}

}  // namespace orvantis

// The sub-device model: its image modes and the chosen one, the region the
// user draws on the stream tile with the auto-exposure request made from it,
// the frame state the views show, and stopping the viewer side of a stream.
#include "subdevice_model.h"

#include <QXApi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "liborvantis.h"
#include "qx_device.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// Device component of each stream type, by type.
constexpr std::array<uint32_t, 6> kComponentOfType = {
    QX_COMPONENT_DEVICE,    // 0 device
    QX_COMPONENT_LASER,     // 1 light source
    QX_COMPONENT_DEPTH,     // 2
    QX_COMPONENT_COLOR,     // 3
    QX_COMPONENT_LEFT_IR,   // 4
    QX_COMPONENT_RIGHT_IR,  // 5
};

// Alpha of the region overlay on a depth tile and on any other tile.
constexpr float kDepthRoiAlpha = 0.55f;
constexpr float kOtherRoiAlpha = 0.9f;

// What a sub-device without a device reports as its frame rate.
constexpr float kFpsNotMeasured = -1.0f;

// Packed frame size: width in bits 12 to 23, height in bits 0 to 11.
constexpr int kSizeShift = 12;
constexpr uint32_t kSizeMask = 0xFFF;

bool is_image_type(int stream_type) {
    return stream_type >= subdevice_model::kDepthType && stream_type <= subdevice_model::kIrRightType;
}

// A non-negative pixel count of a normalised length: truncated toward zero.
uint32_t to_pixels(float value) { return value > 0.0f ? static_cast<uint32_t>(value) : 0u; }

}  // namespace

subdevice_model::subdevice_model(OrvantisDevice* dev, int type, std::string& error_text)
    : device(dev), stream_type(type) {
    const uint32_t component = component_of(stream_type);
    LOG_DEBUG(liborvantis::format("subdevice_model::subdevice_model, compID: 0x%x", component));
    if (device != nullptr) {
        for (const std::string& text : device->getImageModeList(component)) {
            if (std::find(resolutions.begin(), resolutions.end(), text) == resolutions.end()) {
                resolutions.push_back(text);
            }
        }
    }
    update_resolution();

    auto table = std::make_shared<qx_options>();
    table->device = device;
    table->component = component;
    option_id_text_ = option_id_text(OrvantisDevice::get_stream_name(stream_type), this);
    orvantis_populate_options(options, device, option_id_text_, this, table, &options_flag, error_text);
}

uint32_t subdevice_model::component_of(int type) {
    if (type < 0 || type >= static_cast<int>(kComponentOfType.size())) return 0;
    return kComponentOfType[static_cast<size_t>(type)];
}

int subdevice_model::set_depth_frame_analytical_model(int mode) {
    depth_analytical_model = mode;
    return 0;
}

int subdevice_model::get_depth_frame_analytical_model() const { return depth_analytical_model; }

int subdevice_model::support_depth_roi_show() const { return stream_type == kDepthType ? depth_analytical_model : 0; }

bool subdevice_model::support_aec_roi_show() const {
    if (device == nullptr) return false;
    // The device and its light source have no image: no component to ask.
    return device->qx_is_support_roi_aec(is_image_type(stream_type) ? component_of(stream_type) : 0);
}

void subdevice_model::set_roi_draw_flag(bool on) { roi_draw_flag = on; }

bool subdevice_model::get_roi_draw_flag() const { return roi_draw_flag; }

void subdevice_model::update_roi_info() { roi_points.clear(); }

void subdevice_model::update_roi_info(float2 a, float2 b) {
    roi_points.clear();
    if (std::fabs(b.x - a.x) <= kMinRoiSide && std::fabs(b.y - a.y) <= kMinRoiSide) return;
    roi_points.push_back(a);
    roi_points.push_back(b);
}

void subdevice_model::get_roi_info(std::vector<float2>& out) const { out = roi_points; }

void subdevice_model::update_roi_draw_type(int type) { roi_draw_type = type; }

int subdevice_model::get_roi_fraw_type() const { return roi_draw_type; }

float subdevice_model::get_draw_color_alpha() const {
    return stream_type == kDepthType ? kDepthRoiAlpha : kOtherRoiAlpha;
}

bool subdevice_model::set_aec_roi(std::string& message) {
    if (roi_points.size() >= 2) {
        const uint32_t packed = static_cast<uint32_t>(last_resolution.load());
        const float width = static_cast<float>((packed >> kSizeShift) & kSizeMask);
        const float height = static_cast<float>(packed & kSizeMask);
        const float2 a = roi_points[0];
        const float2 b = roi_points[1];
        QX_AEC_ROI_PARAM roi{};
        roi.x = to_pixels(std::min(a.x, b.x) * width);
        roi.y = to_pixels(std::min(a.y, b.y) * height);
        roi.w = to_pixels((std::max(a.x, b.x) - std::min(a.x, b.x)) * width);
        roi.h = to_pixels((std::max(a.y, b.y) - std::min(a.y, b.y)) * height);
        if (roi.w != 0 && roi.h != 0) {
            if (!is_image_type(stream_type) || device == nullptr) return false;
            if (!device->set_exp_roi(component_of(stream_type), roi)) return false;
            message = "aec roi select : " + std::to_string(roi.x) + ", " + std::to_string(roi.y) + ", " +
                      std::to_string(roi.w) + ", " + std::to_string(roi.h) + "\n";
            return true;
        }
    }
    std::puts("invalid roi size!");
    return false;
}

float subdevice_model::fps() const { return device != nullptr ? device->callback_data.fps.load() : kFpsNotMeasured; }

int subdevice_model::frame_times() const { return device != nullptr ? device->callback_data.latency_ms.load() : 0; }

int subdevice_model::resolution() const { return last_resolution; }

bool subdevice_model::isRuning() const { return device != nullptr && device->capturing; }

bool subdevice_model::update_resolution() {
    if (!is_image_type(stream_type) || device == nullptr) return false;
    QX_ENUM_ENTRY entry{};
    if (device->get_current_image_mode_info(component_of(stream_type), entry) != QX_SUCCESS) return false;
    if (resolutions.empty()) return false;
    const std::string current = liborvantis::field_text(entry.description);
    const auto found = std::find(resolutions.begin(), resolutions.end(), current);
    if (found == resolutions.end()) return false;
    selection.resolution_index = static_cast<int>(found - resolutions.begin());
    return true;
}

subdevice_model::~subdevice_model() {
    // Owners stop the stream first; should one not, the pump still ends.
    streaming = false;
    if (pump_thread.joinable()) pump_thread.join();
}

void subdevice_model::stop_cam_viewer(viewer_model& viewer) {
    std::string message = "Stopping streaming of ";
    {
        std::lock_guard<std::mutex> lock(viewer.streams_mutex);
        streaming = false;
        set_view_flag(viewer, false);
        // The pump ends once it sees `streaming` clear; it never takes
        // streams_mutex.
        if (pump_thread.joinable()) pump_thread.join();
        message += OrvantisDevice::get_stream_name(stream_type);
        quit_view_queue(viewer);
        viewer.notifications.add_log(message);
    }
}

}  // namespace orvantis

// The view model's construction, the frame hand-off from the view queues to
// the tiles' textures, the viewport of the current view mode with the pause
// key, and the error popup.
#include "viewer_model.h"

#include <imgui.h>
#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "liborvantis.h"
#include "qx_device.h"
#include "qx_model_dlg.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"

namespace orvantis {

namespace {

// Notification of an error the user chose not to see as a popup again.
constexpr int kErrorSeverity = 3;
constexpr int kErrorCategory = 4;

// Error popup.
constexpr float kPopupPadding = 3.0f;
constexpr float kPopupRounding = 1.0f;
constexpr float kErrorBoxWidth = 500.0f;
constexpr float kErrorBoxHeight = 100.0f;
constexpr float kOkButtonWidth = 120.0f;
constexpr const char* kErrorPopupTitle = "Oops, something went wrong!";

void clear_record(QX_IMAGE_CACHE& r) {
    r.size = r.width = r.height = r.componentID = r.pixelFormat = r.reserved = 0;
    r.data.clear();
    r.points.clear();
    r.depth_raw.clear();
    r.aux.clear();
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

double wall_ms() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The paused or recording icon's place: this far right of the control panel
// and below the top of the stream area.
constexpr float kStatusIconInsetX = 15;
constexpr float kStatusIconInsetY = 15 + 32;
constexpr float kRecordingIconAlpha = 1.0f;

static_assert(sizeof(QX_VECT_3F) == 3 * sizeof(float), "a frame's points are three packed floats each");

// Tile slot of a frame's component; -1 for a component without a tile.
int slot_of_component(int32_t component) {
    switch (static_cast<uint32_t>(component)) {
    case QX_COMPONENT_DEPTH:
        return viewer_model::kDepthSlot;
    case QX_COMPONENT_COLOR:
        return viewer_model::kColorSlot;
    case QX_COMPONENT_LEFT_IR:
        return viewer_model::kIrLeftSlot;
    case QX_COMPONENT_RIGHT_IR:
        return viewer_model::kIrRightSlot;
    default:
        return -1;
    }
}

// Tile slot of a panel stream type; -1 for a type that does not stream.
int slot_of_stream_type(int type) {
    switch (type) {
    case subdevice_model::kDepthType:
        return viewer_model::kDepthSlot;
    case subdevice_model::kColorType:
        return viewer_model::kColorSlot;
    case subdevice_model::kIrLeftType:
        return viewer_model::kIrLeftSlot;
    case subdevice_model::kIrRightType:
        return viewer_model::kIrRightSlot;
    default:
        return -1;
    }
}

// Moves the queue's oldest frame into `record`, never waiting; false when
// the queue holds none.
bool take(post_processing_filters::frame_queue& queue, QX_IMAGE_CACHE& record) {
    return queue.length() != 0 && queue.try_pop(record);
}

// `points` becomes one point per pixel of the frame; the frame's points are
// copied only when its array holds them all, otherwise the previous points
// stay (cut or zero-extended to the new count).
void copy_points(const QX_IMAGE_CACHE& frame, std::vector<QX_VECT_3F>& points) {
    const size_t n =
        frame.width > 0 && frame.height > 0 ? static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) : 0;
    if (points.size() != n) points.resize(n, QX_VECT_3F{0, 0, 0});
    if (n != 0 && frame.points.size() >= n * sizeof(QX_VECT_3F))
        std::memcpy(points.data(), frame.points.data(), n * sizeof(QX_VECT_3F));
}

// The viewport (UI units) in framebuffer pixels; empty while the window has
// no size.
rect in_framebuffer_pixels(const rect& viewport, const ux_window& window) {
    if (window.width <= 0 || window.height <= 0) return rect{0, 0, 0, 0};
    const float w = static_cast<float>(window.width);
    const float h = static_cast<float>(window.height);
    const rect normalized{viewport.x / w, viewport.y / h, viewport.w / w, viewport.h / h};
    return normalized.unnormalize(
        rect{0, 0, static_cast<float>(window.fb_width), static_cast<float>(window.fb_height)});
}

void show_status_icon(viewer_model& viewer, ux_window& window) {
    const int x = static_cast<int>(viewer.panel_width + kStatusIconInsetX);
    const int y = static_cast<int>(viewer.panel_y + viewer.top_bar_y + kStatusIconInsetY);
    if (viewer.paused)
        viewer.show_paused_icon(window.font_18, x, y, 0);
    else if (viewer.is_device_recording())
        viewer.show_recording_icon(window.font_18, x, y, 0, kRecordingIconAlpha);
}

}  // namespace

viewer_cache viewer_model::data_cache;

void viewer_cache::reset() {
    for (auto& r : records) clear_record(r);
}

viewer_model::viewer_model(ui_clock& ui_clock) : last_texture(std::make_shared<texture_buffer>()), clock(ui_clock) {
    reset_camera({0, 0, -1});
    LOG_DEBUG("viewer_model construct - orvantis_image_streams size: " << orvantis_image_streams.size());
}

viewer_model::~viewer_model() {
    exports.wait_all();
    orvantis_image_streams.clear();
}

void viewer_model::set_device_list(std::vector<std::unique_ptr<OrvantisDevice>>* list) { device_list = list; }

void viewer_model::handle_ready_frames(const rect& viewport, ux_window& window, int device_count,
                                       std::string& error_message, QX_IMAGE_CACHE& left_ir, QX_IMAGE_CACHE& right_ir,
                                       QX_IMAGE_CACHE& depth, QX_IMAGE_CACHE& color) {
    const int mode = view_mode;
    if (mode == viewer_model::kModeRegistration) {
        // The registration view takes its own four frames.
        LOG_INFO("is registration view");
    } else {
        std::lock_guard<std::mutex> lock(streams_mutex);
        auto& records = data_cache.records;
        if (!paused) {
            if (mode == viewer_model::kMode2d) {
                if (take(handoff.ir_left_queue, records[kIrLeftRecord])) {
                    last_texture = orvantis_viewer_upload_frame(records[kIrLeftRecord]);
                    left_ir = records[kIrLeftRecord];
                }
                if (take(handoff.ir_right_queue, records[kIrRightRecord])) {
                    last_texture = orvantis_viewer_upload_frame(records[kIrRightRecord]);
                    right_ir = records[kIrRightRecord];
                }
            }
            if (take(handoff.color_queue, records[kColorRecord])) {
                last_texture = orvantis_viewer_upload_frame(records[kColorRecord]);
                color = records[kColorRecord];
            }
        }
        // The 3D views show the depth or Color 3D frame's texture only.
        if (mode == viewer_model::kMode3d || mode == viewer_model::kModeColor3d) last_texture.reset();
        if (!paused) {
            QX_IMAGE_CACHE& record = records[kDepthRecord];
            if (mode == viewer_model::kModeColor3d && take(handoff.color3d_queue, record)) {
                std::shared_ptr<texture_buffer> texture = orvantis_viewer_upload_frame(record);
                if (record.width > 0 && record.height > 0) {
                    last_texture = std::move(texture);
                    copy_points(record, point3d);
                    depth = record;
                }
            }
            if ((mode == viewer_model::kMode2d || mode == viewer_model::kMode3d) && take(handoff.depth_queue, record)) {
                last_texture = orvantis_viewer_upload_frame(record);
                // Only the 3D view draws the points, and a change into it
                // empties them first: the 2D view skips the copy.
                if (mode == viewer_model::kMode3d) copy_points(record, point3d);
                depth = record;
            }
        }
    }

    if (view_changed) point3d.clear();
    window.begin_viewport();
    draw_viewport(viewport, window, device_count, error_message, last_texture, point3d, depth, color, view_changed);
    notifications.draw(window.cjk_font_20, window.width, window.height);
    LOG_INFO("viewer_model::handle_ready_frames end");
}

std::shared_ptr<texture_buffer> viewer_model::orvantis_viewer_upload_frame(QX_IMAGE_CACHE& frame, int) {
    const int slot = slot_of_component(frame.componentID);
    if (slot < 0) return {};
    stream_model& tile = orvantis_image_streams[slot];
    tile.stream_reload();
    return tile.orvantis_upload_frame(frame);
}

void viewer_model::orvantis_begin_stream(std::shared_ptr<subdevice_model> sub) {
    LOG_DEBUG("viewer_model::orvantis_begin_stream, orvantis_image_streams size: " << orvantis_image_streams.size());
    const int slot = sub ? slot_of_stream_type(sub->stream_type) : -1;
    if (slot < 0) return;
    orvantis_image_streams[slot].begin_stream(std::move(sub));
    LOG_DEBUG("viewer_model::orvantis_begin_stream,    orvantis_image_streams size: " << orvantis_image_streams.size());
}

void viewer_model::reset_streams() {
    std::lock_guard<std::mutex> lock(streams_mutex);
    for (auto& [slot, tile] : orvantis_image_streams) tile.stream_reset();
    for (post_processing_filters::frame_queue* queue : handoff.view_queues()) queue->clear();
    data_cache.reset();
    view_changed = true;
}

void viewer_model::draw_viewport(const rect& viewport, ux_window& window, int device_count, std::string& error_message,
                                 std::shared_ptr<texture_buffer> texture, std::vector<QX_VECT_3F>& points,
                                 QX_IMAGE_CACHE& depth, QX_IMAGE_CACHE& color, bool& changed) {
    if (changed) {
        points.clear();
        first_display = true;
        first_3d_display = true;
    }
    if (first_display) {
        if (!model_dlg.shown) update_3d_camera(window, viewport, true);
        first_display = false;
    }

    const int mode = view_mode;
    if (mode == viewer_model::kMode3d || mode == viewer_model::kModeColor3d) {
        if (first_3d_display) {
            if (!model_dlg.shown) update_3d_camera(window, viewport, true);
            first_3d_display = false;
        }
        show_status_icon(*this, window);
        show_3dviewer_header(window.font_14, viewport, paused, error_message);
        if (!model_dlg.shown) update_3d_camera(window, viewport, false);
        const rect pixels = in_framebuffer_pixels(viewport, window);
        if (changed) {
            points.clear();
            reset_streams();
            render_3d_view(pixels, texture, window.font_14, points, true);
            b_3d_first_display = true;
        } else if (b_3d_first_display) {
            // No points are drawn until the first frame with points.
            const bool skip = points.empty();
            render_3d_view(pixels, texture, window.font_14, points, skip);
            if (!skip) b_3d_first_display = false;
        } else {
            render_3d_view(pixels, texture, window.font_14, points, false);
        }
    } else if (mode == viewer_model::kModeRegistration) {
        show_status_icon(*this, window);
        if (changed)
            reset_streams();
        else
            render_registration_view(viewport, window, texture, window.font_14, window.mouse, error_message);
    } else if (mode == viewer_model::kMode2d) {
        show_status_icon(*this, window);
        if (changed) {
            // Nothing is drawn in the frame of a view change.
            b_2d_first_display = true;
        } else {
            // The first 2D frame hides every tile until its next frame.
            if (b_2d_first_display) reset_streams();
            const int log_height =
                event_log_expanded ? static_cast<int>(event_log_height) : static_cast<int>(kCollapsedEventLogHeight);
            render_2d_view(viewport, window, log_height, window.font_14, window.font_18,
                           static_cast<size_t>(device_count), window.mouse, error_message, depth, color);
            b_2d_first_display = false;
        }
    }

    // Space toggles the pause (key repeat allowed); not into a pause while a
    // shown stream's device records.
    if (ImGui::IsKeyPressed(GLFW_KEY_SPACE)) {
        if (!paused && is_device_recording()) {
            notifications.add_log("Unable to pause data stream during recording");
        } else {
            paused = !paused;
            for (auto& [slot, tile] : orvantis_image_streams) {
                OrvantisDevice* device = tile.dev ? tile.dev->device : nullptr;
                if (device == nullptr) continue;
                if (paused)
                    device->paused_playback();
                else
                    device->resume_playback();
            }
        }
    }

    if (changed) {
        points.clear();
        changed = false;
    }
}

bool viewer_model::is_device_recording() {
    for (auto& [slot, tile] : orvantis_image_streams) {
        const subdevice_model* sub = tile.dev.get();
        if (sub != nullptr && sub->streaming && sub->device != nullptr && sub->device->recording) return true;
    }
    return false;
}

void viewer_model::popup_if_error(ImFont* font, std::string& error_message) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);
    ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPopupPadding, kPopupPadding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kPopupRounding);

    // For the whole run: keys of the errors the user asked not to see again.
    static std::set<std::string> errors_not_to_show;
    static bool dont_show_this_error = false;

    if (!error_message.empty()) {
        if (errors_not_to_show.count(error_popup_key(error_message)) != 0) {
            notifications.add_notification(notification_data(error_message, wall_ms(), kErrorSeverity, kErrorCategory));
            error_message.clear();
        } else {
            ImGui::OpenPopup(kErrorPopupTitle);
            if (ImGui::BeginPopupModal(kErrorPopupTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::TextUnformatted("Orvantis error calling:");
                ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, regular_blue);
                std::vector<char> text(error_message.begin(), error_message.end());
                text.push_back('\0');
                ImGui::InputTextMultiline("error", text.data(), text.size(), ImVec2(kErrorBoxWidth, kErrorBoxHeight),
                                          ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
                ImGui::PopStyleColor();
                if (ImGui::Button("OK", ImVec2(kOkButtonWidth, 0))) {
                    if (dont_show_this_error) errors_not_to_show.insert(error_popup_key(error_message));
                    error_message.clear();
                    ImGui::CloseCurrentPopup();
                    dont_show_this_error = false;
                }
                ImGui::SameLine();
                ImGui::Checkbox("Don't show this error again", &dont_show_this_error);
                ImGui::EndPopup();
            }
        }
    }

    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
}

// A scanner rather than a regular expression: the library's matcher recurses
// per character, and a long token in an error text could exhaust the stack.
std::string error_popup_key(const std::string& text) {
    static constexpr char kHexPrefix[] = "0x";
    static constexpr char kAddress[] = "address";
    std::string key;
    key.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const bool at_boundary = i == 0 || !is_word_char(text[i - 1]);
        if (at_boundary && text.compare(i, 2, kHexPrefix) == 0) {
            key += kAddress;
            i += 2;
            while (i < text.size() && text[i] != ' ' && text[i] != ',') ++i;
            continue;
        }
        key += text[i++];
    }
    return key;
}

}  // namespace orvantis

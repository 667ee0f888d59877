// The "Control Panel" window: every device panel, the health check of the
// shown device, a removal a panel asked for, then the actions the panels
// queued while drawing.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "device_list.h"
#include "device_model.h"
#include "frame_loop.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

using orvantis::operator==;

namespace {

constexpr const char* kPanelWindow = "Control Panel";
constexpr float kBottomGap = 10;  // between the panel and the window's bottom edge
constexpr int kHintOffset = 50;   // the no-device hint, from the panel's corner
constexpr float kSeparatorThickness = 1;
constexpr size_t kDeviceIdMax = 31;

// The pass sets the panel's place and size itself on each call, so moving, resizing and saved
// settings are off. NoBringToFrontOnFocus keeps a click from raising the panel over other windows.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysVerticalScrollbar |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

// Fills the window's free content region from the cursor down.
void fill_free_region(const ImVec4& colour) {
    const ImVec2 from = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::GetWindowDrawList()->AddRectFilled(from, {from.x + avail.x, from.y + avail.y},
                                              ImGui::ColorConvertFloat4ToU32(colour));
}

// Drops every entry of device_names naming `info`, from the detector's
// current list too, so that the next discovery cycle reports it again.
void forget_device(viewer_app& app, const QX_DEVICE_BASE_INFO& info, const char* log_line) {
    // `info` must not refer to an entry of device_names, because erasing would invalidate it in
    // mid-loop. The loop runs to the end, so duplicates go too.
    auto& names = app.device_names;
    for (auto it = names.begin(); it != names.end();) {
        if (it->base_info == info) {
            if (log_line != nullptr) LOG_DEBUG(log_line);
            // Must come before the erase, which destroys the entry that `it` points to.
            app.detector.remove_from_current_list(it->base_info);
            // erase returns the next entry, so only the other branch advances.
            it = names.erase(it);
        } else {
            ++it;
        }
    }
}

// The shown device reported itself offline: it goes with every model while
// the discovery thread starts no cycle.
void drop_offline_device(viewer_app& app, int32_t code) {
    // Raised first and lowered as the last step, so the whole teardown lies between the two calls.
    app.detector.set_results_ready(true);
    char line[96];
    std::snprintf(line, sizeof line, "get device status error, code: %d", code);
    LOG_DEBUG(line);
    if (code != 0) {
        app.viewer.notifications.add_log("Frame acquisition failure, error code(" + std::to_string(code) +
                                         "), remove device.");
    }
    // Reads the front device, so it has to run before devices is cleared; the caller has checked
    // that there is one.
    forget_device(app, app.devices.front()->get_info(), "device offline, remove from device_names and current list");
    for (auto& model : app.device_models) {
        // Stopping needs the live model, hence before the reset.
        stop_device_model(*model, app.viewer);
        LOG_INFO("device offline, remove from device_models");
        model.reset();
    }
    app.device_models.clear();
    app.devices.clear();
    app.detector.set_results_ready(false);
}

void remove_device(viewer_app& app, orvantis::device_model& removed) {
    // A copy, so nothing has to be read from `removed` once drop_all_devices has run.
    const QX_DEVICE_BASE_INFO info = removed.device->get_info();
    forget_device(app, info, nullptr);
    // Stops at the terminator or after 31 characters, so an unterminated id is not read past that
    // bound.
    const std::string id(info.id, strnlen(info.id, kDeviceIdMax));
    drop_all_devices(app);
    app.detector.set_last_remove_device(id);
}

// A std::exception from one action doesn't stop the rest. If the first and third of three throw,
// the third's message is the one kept. An action must not append to draw_later, as that could
// invalidate the running loop.
void run_queued(std::vector<orvantis::device_model::action>& draw_later, std::string& error_message) {
    for (auto& action : draw_later) {
        try {
            action();
        } catch (const std::exception& e) {
            error_message = e.what();
        }
    }
    draw_later.clear();
}

}  // namespace

void control_panel_pass(viewer_app& app) {
    orvantis::viewer_model& viewer = app.viewer;
    orvantis::ux_window& window = app.window;

    ImGui::SetNextWindowPos({0, viewer.top_bar_y + viewer.panel_y});
    // With a window height of 800, panel_y 50 and top_bar_y 30, the panel starts at 80 and is 710
    // high, ending at 790, kBottomGap above the edge.
    ImGui::SetNextWindowSize(
        {viewer.panel_width, static_cast<float>(window.height) - viewer.panel_y - viewer.top_bar_y - kBottomGap});
    // Both pushes need their pops after End, so neither branch below may return early.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, orvantis::sensor_bg);
    ImGui::Begin(kPanelWindow, nullptr, kPanelFlags);

    if (app.device_models.empty()) {
        fill_free_region(orvantis::dark_window_background);
        viewer.show_no_device_overlay(window.font_21, kHintOffset, static_cast<int>(viewer.panel_y) + kHintOffset);
    } else {
        std::vector<orvantis::device_model::action> draw_later;
        // Panels only record the removal here; it is carried out after the loop, which is still
        // indexing device_models.
        orvantis::device_model* device_to_remove = nullptr;
        const float windows_width = ImGui::GetContentRegionMax().x;
        const auto run_at_once = [](orvantis::device_model::action action) { action(); };

        for (size_t i = 0; i < app.device_models.size(); ++i) {
            app.device_models[i]->draw_controls(viewer.panel_width, viewer.panel_y, viewer.top_bar_y, window,
                                                app.error_message, device_to_remove, viewer, windows_width, draw_later,
                                                false, run_at_once, true);
        }

        int32_t code = 0;
        // The empty test must come first, since front() on an empty container is undefined. A true
        // result is taken as offline.
        if (!app.devices.empty() && app.devices.front()->get_device_status(&code)) {
            drop_offline_device(app, code);
            // Queued actions and the removal pointer may refer to models that were just destroyed,
            // so both are discarded.
            draw_later.clear();
            device_to_remove = nullptr;
        }

        if (device_to_remove != nullptr) {
            draw_later.clear();
            remove_device(app, *device_to_remove);
            device_to_remove = nullptr;
        }

        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        // With a height of 710 and panel_y 50, a cursor at y 400 gives 350 and the rest is filled;
        // at 800 it gives 750 and nothing is drawn.
        if (ImGui::GetWindowHeight() > cursor.y - viewer.panel_y) {
            ImGui::GetWindowDrawList()->AddLine(cursor, {cursor.x + viewer.panel_width, cursor.y},
                                                ImGui::ColorConvertFloat4ToU32(orvantis::black), kSeparatorThickness);
            // Steps below the line so that the fill, drawn later, doesn't cover it.
            ImGui::SetCursorScreenPos({cursor.x, cursor.y + kSeparatorThickness});
            fill_free_region(orvantis::dark_window_background);
        }

        run_queued(draw_later, app.error_message);
    }

    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

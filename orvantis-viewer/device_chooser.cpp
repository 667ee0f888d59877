// The device bar ("Add Device Panel") with its chooser pop-up "select": the
// found devices, "Load Recorded Sequence" and "Refresh Source".
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "QXApiAdapter.h"
#include "device_list.h"
#include "device_model.h"
#include "frame_loop.h"
#include "liborvantis.h"
#include "menu_bar.h"
#include "os.h"
#include "parameter_dialogs.h"
#include "qx_device.h"
#include "shell_style.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

using orvantis::operator==;

namespace {

// Draws the bar and its pop-up every frame and turns a picked row into a change of the shown
// device. draw_device_bar samples the recording and streaming state, opens the pop-up by id and
// calls draw_chooser, whose rows lead to choose_row, load_recorded_sequence or refresh_source. A
// picked camera or file replaces what is shown: drop_all_devices empties both lists, then the new
// device and its model are added. A model works on a raw pointer to a device owned by app.devices,
// so models must go before devices.
constexpr const char* kChooserPopup = "select";
constexpr int kFixedRows = 3;        // "Load Recorded Sequence", "Refresh Source" and the separator
constexpr int kMaxVisibleRows = 12;  // taller lists scroll
constexpr int kSeparatorRows = 2;    // a separator above the fixed rows beyond this many rows
constexpr int kButtonTabs = 11;
constexpr float kButtonWidthInset = 1;
constexpr float kPopupPadding = 5;
// The open dialog's filter list: name and pattern, each NUL-terminated, then
// an empty text (the literal's own NUL).
constexpr const char* kRecordFileFilter = "orvantis-bag\0*.bag\0";
constexpr const char* kNoFileDialog = "Cannot show the file dialog: zenity is missing or did not start.";
constexpr int kViewMode2D = 0;

constexpr ImGuiWindowFlags kBarFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

bool any_recording(const orvantis::device_models_list& models) {
    return std::any_of(models.begin(), models.end(), [](const auto& m) { return m->is_recording.load(); });
}

// A model whose first stream model's device captures.
bool any_streaming(const orvantis::device_models_list& models) {
    return std::any_of(models.begin(), models.end(), [](const auto& m) {
        // Looks only at the first stream of each model; a model without streams, or with an empty
        // first slot, counts as not streaming.
        return !m->subdevices.empty() && m->subdevices.front() && m->subdevices.front()->device != nullptr &&
               m->subdevices.front()->device->capturing;
    });
}

// The entry's device is shown as a live camera.
bool shown_live(const viewer_app& app, const orvantis::QX_DEVICE_INFO& entry) {
    // Playback devices are skipped, so a camera stays listed while a recording that carries the
    // same device info is open.
    return std::any_of(app.device_models.begin(), app.device_models.end(), [&](const auto& m) {
        return m->device != nullptr && !m->device->is_file_stream_device() && m->device->get_info() == entry.base_info;
    });
}

void handle_open_failure(viewer_app& app, const std::exception& e) {
    LOG_WARNING("select exception");
    app.error_message = e.what();
    std::fprintf(stderr, "%s\n", e.what());
    drop_all_devices(app);
}

void choose_row(viewer_app& app, orvantis::QX_DEVICE_INFO& entry) {
    if (b_ip_setting) {
        app.viewer.notifications.add_log("All devices are in busy status.");
        return;
    }
    // A nonzero status refuses the row before anything is dropped, so the current device stays up.
    if (entry.open_status != 0) {
        char line[256];
        std::snprintf(line, sizeof line, "Device status err(%d):%s.", entry.open_status,
                      QXAdapterErrorString(entry.open_status));
        app.viewer.notifications.add_log(line);
        return;
    }
    try {
        // The old device is already gone when the new one is constructed, so an exception here
        // ends with nothing shown.
        open_chosen_device(app, entry);
    } catch (const std::exception& e) {
        handle_open_failure(app, e);
    }
}

void refresh_source(viewer_app& app, bool streaming) {
    if (b_ip_setting) {
        app.viewer.notifications.add_log("Close the device IP setting page.");
    } else if (streaming) {
        app.viewer.notifications.add_log("Please stop all streams first.");
    } else {
        app.detector.orvantis_device_refresh_notify();
        app.viewer.notifications.add_log("Refresh source.");
    }
}

// A row spanning both columns; true when chosen.
bool chooser_row(const char* label) {
    const bool chosen = ImGui::Selectable(label, false, ImGuiSelectableFlags_SpanAllColumns);
    // Two steps pass both columns, which puts the next row back in the first one.
    ImGui::NextColumn();
    ImGui::NextColumn();
    return chosen;
}

void draw_chooser(viewer_app& app, bool streaming) {
    orvantis::viewer_model& viewer = app.viewer;
    const int rows = chooser_row_count(app);
    ImGui::SetNextWindowPos({0, viewer.top_bar_y + viewer.panel_y});
    // The height follows the row count up to 12 lines: 6 rows give 6 lines, while 20 rows are cut
    // to 12 and scroll.
    ImGui::SetNextWindowSize({viewer.panel_width, ImGui::GetTextLineHeightWithSpacing() *
                                                      static_cast<float>(std::min(rows, kMaxVisibleRows))});
    ImGui::SetNextWindowContentSize({ImGui::GetFontSize() * viewer.panel_width, 0});
    // Nothing has been pushed yet, so a closed pop-up leaves ImGui's stacks balanced; EndPopup
    // belongs only to a true result.
    if (!ImGui::BeginPopup(kChooserPopup)) return;

    ImGui::PushFont(app.window.font_18);
    ImGui::PushStyleColor(ImGuiCol_Text, orvantis::dark_grey);
    ImGui::Columns(2, "DevicesList", false);

    for (auto& entry : app.device_names) {
        if (shown_live(app, entry)) continue;
        const std::string label = chooser_row_label(entry);
        // The pick is handled inside the loop, so whatever choose_row calls must not add or erase
        // device_names entries: the iterator and the entry reference could dangle.
        if (chooser_row(label.c_str())) choose_row(app, entry);
    }

    if (rows > kSeparatorRows) ImGui::Separator();
    if (chooser_row("Load Recorded Sequence")) load_recorded_sequence(app);
    if (chooser_row("Refresh Source")) refresh_source(app, streaming);

    ImGui::Columns(1);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::EndPopup();
}

}  // namespace

void load_recorded_sequence(viewer_app& app) {
    LOG_DEBUG("load recorded sequence");
    if (b_ip_setting) {
        app.viewer.notifications.add_log("Close the device IP setting page.");
        return;
    }
    const char* chosen = orvantis::file_dialog_open(orvantis::open_file, kRecordFileFilter, nullptr, nullptr);
    // Null covers both a cancelled dialog and one that could not run; just the second is logged.
    if (chosen == nullptr) {
        if (orvantis::file_dialog_unavailable()) app.viewer.notifications.add_log(kNoFileDialog);
        return;
    }
    const std::string path = chosen;
    // Checked while the current device is still up, so an invalid pick changes nothing. A file
    // that add_playback_device rejects later leaves no device shown.
    if (!OrvantisDevice::IsValidOrvantisFileDevice(path)) {
        app.viewer.notifications.add_log("Invalid stream file: " + path + ".");
        return;
    }
    LOG_DEBUG("select orvantis-bag dialog");
    drop_all_devices(app);
    orvantis::viewer_model::data_cache.reset();
    app.viewer.view_mode = kViewMode2D;
    app.viewer.view_changed = true;
    app.viewer.paused = false;
    add_playback_device(app.devices, app.device_models, app.error_message, app.viewer, path);
}

void drop_all_devices(viewer_app& app) {
    for (auto& model : app.device_models) {
        // Stopping comes first because it reaches the device through the model's pointer; the
        // devices themselves are destroyed after the last model.
        stop_device_model(*model, app.viewer);
        model.reset();
    }
    app.device_models.clear();
    app.devices.clear();
}

// Gives the line count that sizes the pop-up. Each found entry that matches an open device is
// subtracted, and an open playback file adds one back, since shown_live leaves its entry listed.
// With 4 found cameras and a recording of one of them open: 4 + 3 - 1 + 1 = 7.
int chooser_row_count(const viewer_app& app) {
    int rows = static_cast<int>(app.device_names.size()) + kFixedRows;
    for (const auto& device : app.devices) {
        if (device == nullptr) continue;
        const QX_DEVICE_BASE_INFO info = device->get_info();
        for (const auto& entry : app.device_names) {
            if (entry.base_info == info) --rows;
        }
        if (device->is_file_stream_device()) ++rows;
    }
    return rows;
}

std::string chooser_row_label(const orvantis::QX_DEVICE_INFO& entry) {
    // Longer text is cut to 95 characters and a NUL. An id A1 with status 3 and code 0x1f reads
    // "A1(3, 0x0000001f)".
    char label[96];
    if (entry.open_status == 0) {
        std::snprintf(label, sizeof label, "%s", entry.base_info.id);
    } else {
        std::snprintf(label, sizeof label, "%s(%d, 0x%08x)", entry.base_info.id, entry.open_status,
                      entry.fw_error_code);
    }
    return label;
}

void open_chosen_device(viewer_app& app, orvantis::QX_DEVICE_INFO& entry) {
    drop_all_devices(app);
    orvantis::viewer_model::data_cache.reset();

    app.devices.push_back(std::make_unique<OrvantisDevice>(entry.base_info));
    orvantis::attach_parameter_dialogs(*app.devices.back());
    app.device_models.push_back(
        std::make_unique<orvantis::device_model>(app.devices.back().get(), app.error_message, app.viewer, true));
    // Reached only when both the device and its model were built, so a failed open is not reported
    // as showing.
    app.detector.set_device_showing(entry.base_info.id);
}

void draw_device_bar(viewer_app& app) {
    orvantis::viewer_model& viewer = app.viewer;
    ImGui::SetNextWindowPos({0, viewer.top_bar_y});
    ImGui::SetNextWindowSize({viewer.panel_width, viewer.panel_y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("Add Device Panel", nullptr, kBarFlags);
    ImGui::PushFont(app.window.font_21);
    push_light_popup_colors();
    // The zero padding above was for the bar's own Begin; this second push is for the pop-up. That
    // is why one pop comes before End and one after it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kPopupPadding, kPopupPadding});

    const bool recording = any_recording(app.device_models);
    const bool streaming = any_streaming(app.device_models);

    std::string label =
        std::string(" ") + orvantis::textual_icons::plus_circle + "  Preferences" + std::string(kButtonTabs, '\t');
    if (ImGui::Button(label.c_str(), {viewer.panel_width - kButtonWidthInset, viewer.panel_y})) {
        if (recording) {
            viewer.notifications.add_log("Please stop recording.");
        } else {
            ImGui::OpenPopup(kChooserPopup);
        }
    }

    // Must run inside the bar's window, where OpenPopup was called: ImGui derives a pop-up's id
    // from the current id stack and would not find it after End.
    draw_chooser(app, streaming);

    ImGui::PopStyleVar();
    ImGui::PopStyleColor(kLightPopupColors);
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleVar();
}

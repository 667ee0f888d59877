// The device's control panel as draw_controls draws it every frame: the
// title band with the remove button and the reboot window, the device row
// or the playback row, the information rows, one section per sub-device
// with its controls and processing switches, and the stream on/off toggles
// queued for after every panel.
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cam_configure.h"
#include "device_model.h"
#include "imgui_ext.h"
#include "liborvantis.h"
#include "orvantis_option_model.h"
#include "os.h"
#include "playback_panel.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "qx_option.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// Title band layout (UI units, from the band's top left).
constexpr float kBandStripHeight = 3.0f;
constexpr float kBandOutlineHeight = 1.0f;
// Added to the band height for a record file, whose band also holds the file line. Half of it
// lowers the remove button: 7.5 units when panel_height equals v.panel_y.
constexpr float kRecordFileBandExtra = 15.0f;
constexpr float kTitleX = 9.0f;
constexpr float kTitleY = 17.0f;
// Counted back from the band's right edge: a button 33 wide that starts 47 before the edge leaves
// a margin of 14.
constexpr float kRemoveFromRight = 47.0f;
constexpr float kRemoveY = 9.0f;
constexpr float kRemoveWidth = 33.0f;
constexpr float kRemoveHeight = 35.0f;

constexpr const char* kRemoveHint =
    "Remove selected device from current view\n(can be restored by clicking Refresh Source)";

// Reboot window.
constexpr float kRebootWidth = 220.0f;
constexpr float kRebootHeight = 100.0f;
constexpr float kRebootButtonWidth = 80.0f;
constexpr float kRebootButtonHeight = 25.0f;
constexpr float kAcceptX = 20.0f;
constexpr float kCancelX = 120.0f;

// Record file line.
constexpr float kFileLineX = 10.0f;
constexpr float kFileLineAboveBand = 9.0f;

// Below the band: the device row and the playback row.
constexpr float kDevicePanelX = 3.0f;
constexpr float kDevicePanelY = 10.0f;
constexpr float kPlaybackX = 10.0f;
constexpr float kPlaybackY = 18.0f;
constexpr float kInfoIconSide = 28.0f;

// Information rows.
constexpr const char* kHiddenInfoRow = "Tech Model";
// This name and the hidden one above must match the labels that device_info_rows gives its rows,
// or the row loses its special treatment.
constexpr const char* kFirmwareRow = "Firmware Version";
constexpr float kInfoLabelX = 12.0f;
constexpr float kInfoLabelY = 4.0f;
constexpr float kInfoValueX = 145.0f;
constexpr float kFirmwareFieldWidth = 200.0f;
constexpr float kInfoRowPitch = 26.0f;

// Sections.
constexpr float kSectionsGap = 10.0f;
constexpr float kContentRightMargin = 36.0f;
constexpr float kSectionGap = 2.0f;
constexpr float kChoiceX = 170.0f;
constexpr float kEnhanceChoiceX = 160.0f;
constexpr float kChoiceWidth = 147.0f;

// Stream toggle, from the content region's right edge and the section's top.
constexpr float kToggleFromRight = 41.0f;
constexpr float kToggleY = 3.0f;
constexpr float kToggleSide = 40.0f;
// Vertical frame padding of a stream's row, which holds the toggle.
constexpr float kStreamRowPadding = 12.0f;

// The picked index itself is stored as the color scheme, so reordering these names changes what an
// already stored number means.
constexpr const char* kColorSchemes[] = {"Classic", "Autumn", "Turbo", "Gray"};
constexpr const char* kAnalyticalTypes[] = {"single pixel", "rectangle area"};
constexpr const char* kEnhanceModels[] = {"LinearStretch", "LinearStretch Multi", "LinearStretch STD",
                                          "LinearStretch LOG2", "LinearStretch Hist"};
// These three counts are passed to the combos as the array lengths and have to change together
// with the arrays above.
constexpr int kSchemeCount = 4;
constexpr int kAnalyticalCount = 2;
constexpr int kEnhanceModelCount = 5;

// The gain option each enhance model shows (none for the others).
qx_option enhance_gain_option(int mode) {
    // The mode is an index into kEnhanceModels: 1, "LinearStretch Multi", gives option 59, while 0
    // and 4 have no gain and give kNoOption.
    switch (mode) {
    case 1:
        return 59;  // tof ir enhance digital gain
    case 2:
        return 60;  // tof ir enhance standard deviation gain
    case 3:
        return 61;  // tof ir enhance logarithm gain
    default:
        return kNoOption;
    }
}

// Option numbers drawn under a filter's check box while the filter is on; Fill Hole, for example,
// shows 53 and 54.
constexpr qx_option kFillHoleOptions[] = {53, 54};
constexpr qx_option kRemoveOutlierOptions[] = {55, 56};
constexpr qx_option kTimeDomainOptions[] = {57};
constexpr qx_option kMedianOptions[] = {58};

constexpr const char* kRecordingRefusal = "Please stop record.";
constexpr const char* kToggleRefusal = "Do not turn streaming on/off while recording.";
constexpr const char* kUndistortRefusal = "Do not change the undistorted Settings during recording.";

// Leaves three colours on ImGui's style stack, which the caller has to take off with
// PopStyleColor(3). Using one colour for the idle, hovered and held states keeps a header from
// changing under the mouse.
void push_header_colors() {
    ImGui::PushStyleColor(ImGuiCol_Header, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, sensor_bg);
}

// A section's node, closed at first; true while open (then TreePop after).
bool section_node(const std::string& label) {
    push_header_colors();
    const bool open = ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_None);
    // Popped before the caller draws the section's contents, so the header colours reach neither
    // them nor nested nodes.
    ImGui::PopStyleColor(3);
    return open;
}

// A stream's own node: its row is as tall as the stream's toggle beside it.
bool stream_node(const std::string& label) {
    push_header_colors();
    // An unframed node ignores vertical frame padding unless the FramePadding flag is passed
    // below. With it, 12 units above and below make the row 24 units taller than its text.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, kStreamRowPadding));
    const bool open = ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_FramePadding);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    return open;
}

// Text, then a combo of `choices` at `x` on the same line; true on a pick.
bool labelled_choice(const char* text, float x, const std::string& label, int* index, const char* const* choices,
                     int count) {
    ImGui::TextUnformatted(text);
    ImGui::SameLine();
    ImGui::SetCursorPosX(x);
    ImGui::PushItemWidth(kChoiceWidth);
    // The combo writes the pick into *index. Callers that must compare or forward the value pass a
    // local copy and store it themselves.
    const bool picked = gui::combo(label.c_str(), index, choices, count, -1, true);
    ImGui::PopItemWidth();
    return picked;
}

// Called on every frame; the window stays up while reboot_requested is set and goes once Accept or
// Cancel clears it. Nothing is rebooted here: Accept marks the device and hands the model to the
// caller through device_to_remove, the same way the remove button does.
void draw_reboot_window(device_model& m, ux_window& window, device_model*& device_to_remove, viewer_model& v) {
    if (!m.reboot_requested) return;
    // A recording cancels the request instead of postponing it, so the window does not pop up by
    // itself when the recording ends.
    if (m.is_recording) {
        m.reboot_requested = false;
        v.notifications.add_log(kRecordingRefusal);
        return;
    }
    // Centres the window: a main window 1220 wide gives x = (1220 - 220) / 2 = 500. One no larger
    // than the reboot window gives 0, which keeps the position from going negative.
    const float x = window.width > kRebootWidth ? (static_cast<float>(window.width) - kRebootWidth) / 2 : 0.0f;
    const float y = window.height > kRebootHeight ? (static_cast<float>(window.height) - kRebootHeight) / 2 : 0.0f;
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(kRebootWidth, kRebootHeight));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, header_window_bg);
    ImGui::PushStyleColor(ImGuiCol_Text, almost_white_bg);
    // ImGui identifies a window by its title, so including the device id keeps the reboot windows
    // of two devices apart.
    const std::string title = std::string(" ") + textual_icons::plug_circle_bolt + " Reboot : " + m.id;
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    // An empty text line that leaves space above the buttons.
    ImGui::TextUnformatted("");
    ImGui::SetCursorPosX(kAcceptX);
    if (ImGui::Button("Accept", ImVec2(kRebootButtonWidth, kRebootButtonHeight))) {
        m.reboot_requested = false;
        // The mark is set on the device before the model is handed over for removal, so it is
        // already there when the caller acts on device_to_remove.
        if (m.device != nullptr) m.device->reboot_on_close = true;
        device_to_remove = &m;
        v.paused = false;
        v.notifications.add_log("Device : " + m.id + " reboot.");
    }
    ImGui::SameLine();
    ImGui::SetCursorPosX(kCancelX);
    if (ImGui::Button("Cancel", ImVec2(kRebootButtonWidth, kRebootButtonHeight))) {
        m.reboot_requested = false;
        v.notifications.add_log("Device : " + m.id + " reboot canceled.");
    }
    // End has to be called once for each Begin, whatever Begin returned, and the two colours are
    // popped after it.
    ImGui::End();
    ImGui::PopStyleColor(2);
}

void draw_info_rows(device_model& m) {
    for (const auto& [name, value] : m.info_rows) {
        if (name == kHiddenInfoRow) continue;
        // Label and field both move the cursor, so the row's start is kept: the label, the field
        // and the next row, 26 units down, are all placed from it.
        const ImVec2 row = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(row.x + kInfoLabelX, row.y + kInfoLabelY));
        ImGui::Text("%s:", name.c_str());
        ImGui::SetCursorPos(ImVec2(row.x + kInfoValueX, row.y));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, sensor_bg);
        // Everything after "##" is hidden but still counts towards the widget's ID; device id plus
        // row name keeps fields of different rows and devices distinct.
        const std::string field = "##" + m.id + " " + name;
        const bool firmware = name == kFirmwareRow;
        if (firmware) ImGui::SetNextItemWidth(kFirmwareFieldWidth);
        // InputText takes a writable buffer, so it gets a copy of the value. The size includes the
        // terminating null that std::string keeps after its characters, which also makes an empty
        // value a valid one-byte buffer. A read-only field still lets the user select and copy the
        // text.
        std::string text = value;
        ImGui::InputText(field.c_str(), text.data(), text.size() + 1,
                         ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
        // IsItemHovered refers to the last item drawn, so this check has to stay directly behind
        // the field.
        if (firmware && ImGui::IsItemHovered()) gui::tooltip("%s", value.c_str());
        ImGui::PopStyleColor();
        ImGui::SetCursorPos(ImVec2(row.x, row.y + kInfoRowPitch));
    }
}

// Brings the panel up to date after one option changed. Options bound to the changed one are
// flushed first, each on the sub-device that owns it; then all features are dumped and every
// sub-device flushes its whole set.
void refresh_after_change(device_model& m, subdevice_model& sub, qx_option option, std::string& error_message) {
    std::vector<QX_FEAT_INFO> bound;
    m.device->search_bind_feat(QX_FEAT_INFO{subdevice_model::component_of(sub.stream_type), opt2Feature(option)},
                               bound);
    for (const QX_FEAT_INFO& feature : bound) {
        const qx_option bound_option = Feature2opt(feature.feature);
        // A bound feature may have no option of its own, or may belong to a component for which
        // this model created no sub-device; both are skipped.
        if (bound_option == kNoOption) continue;
        if (const std::shared_ptr<subdevice_model> owner = m.get_subdevice_ptr_by_compID(feature.component)) {
            owner->orvantis_flush_option(bound_option, error_message);
        }
    }
    // Dumping comes before the loop so that the sub-devices flush over fresh values.
    m.device->dump_all_features();
    for (const std::shared_ptr<subdevice_model>& each : m.subdevices)
        each->orvantis_flush_options(error_message, false);
}

void draw_camera_options(device_model& m, subdevice_model& sub, std::string& error_message, viewer_model& v) {
    // Declared outside the loop on purpose: a sub-option does not assign it and so sees the result
    // of the option before it. If option n reports a change and n + 1 is its sub-option, the
    // refresh runs for both. This relies on paired options having neighbouring numbers.
    bool changed = false;
    for (qx_option option = 0; option < kCameraOptionCount; ++option) {
        orvantis_option_model& model = sub.options[option];
        // The second option of a pair is drawn in its first option's row and
        // repeats that row's report.
        if (!model.is_sub_option()) changed = model.draw_option(error_message, v.notifications, false);
        if (changed) refresh_after_change(m, sub, option, error_message);
    }
}

// The suffix holds the stream name and device id, which gives equally titled sections of other
// streams and devices their own open or closed state.
void draw_depth_sections(device_model& m, subdevice_model& sub, std::string& error_message, viewer_model& v,
                         const std::string& suffix) {
    if (section_node("Depth Visualization ##" + suffix)) {
        int scheme = m.color_scheme;
        if (labelled_choice("Color Scheme:", kChoiceX, "##Color Scheme: ", &scheme, kColorSchemes, kSchemeCount)) {
            m.color_scheme = scheme;
            // Both wrappers get the scheme, as in the constructor, so live and record-file
            // rendering never differ in it after a pick.
            m.device->cam_wrapper.render_mode = scheme;
            m.device->rec_file_wrapper.color_scheme = scheme;
        }
        ImGui::TreePop();
    }

    if (section_node("Analytical/Optimize ##" + suffix)) {
        int mode = sub.get_depth_frame_analytical_model();
        // The combo call stands first in the condition because it also does the drawing; the
        // comparison then drops a pick of the type already in force.
        if (labelled_choice("Analytical Type:", kChoiceX, "## " + m.id, &mode, kAnalyticalTypes, kAnalyticalCount) &&
            mode != sub.get_depth_frame_analytical_model()) {
            // Runs while the old analytical type is still set; the new type follows on the next
            // line.
            sub.update_roi_info();
            sub.set_depth_frame_analytical_model(mode);
        }
        // One row of the table below describes a filter: its label, the model's bool that the
        // check box edits, the device setter, and the options to show while it is on. A further
        // filter needs just another row and its option array.
        struct filter_switch {
            const char* label;
            bool* state;
            int (OrvantisDevice::*set)(bool);
            const qx_option* options;
            size_t count;
        };
        const filter_switch switches[] = {
            {"Fill Hole", &m.fill_hole, &OrvantisDevice::set_fill_hole, kFillHoleOptions, std::size(kFillHoleOptions)},
            {"Remove Outlier", &m.remove_outlier, &OrvantisDevice::set_remove_outlier, kRemoveOutlierOptions,
             std::size(kRemoveOutlierOptions)},
            {"Time Domain Filtering", &m.time_domain_filter, &OrvantisDevice::set_time_domain_process,
             kTimeDomainOptions, std::size(kTimeDomainOptions)},
            {"Median Filtering", &m.median_filter, &OrvantisDevice::set_median_process, kMedianOptions,
             std::size(kMedianOptions)},
        };
        for (const filter_switch& s : switches) {
            // Checkbox has already flipped *s.state when it returns true, so the setter receives
            // the new value.
            if (ImGui::Checkbox(s.label, s.state)) (m.device->*s.set)(*s.state);
            // Tested after the check box, so switching a filter on or off shows or hides its
            // options within the same frame.
            if (!*s.state) continue;
            for (size_t i = 0; i < s.count; ++i) sub.orvantis_draw_option(s.options[i], error_message, v.notifications);
        }
        ImGui::TreePop();
    }
}

void draw_ir_optimize(device_model& m, subdevice_model& sub, std::string& error_message, viewer_model& v) {
    // Testing m.live first means that a record file does not draw this check box at all.
    if (m.live && ImGui::Checkbox("Undistort EN", &m.ir_undistort)) {
        if (m.is_recording) {
            v.notifications.add_log(kUndistortRefusal);
            // The check box has already changed the stored value, so a refused change is flipped
            // back to keep the display in step with the device.
            m.ir_undistort = !m.ir_undistort;
        } else {
            m.device->set_ir_undistory(m.ir_undistort);
        }
    }
    if (ImGui::Checkbox("Enhancement", &m.ir_enhancement)) m.device->set_enhancement_process(m.ir_enhancement);
    if (!m.ir_enhancement) return;
    // The mode is read from the device on each frame rather than kept in the model, and the setter
    // is called just when the pick differs from it.
    const int current = m.device->get_enhance_mode();
    int mode = current;
    if (labelled_choice("Enhance Model:", kEnhanceChoiceX, "## " + m.id, &mode, kEnhanceModels, kEnhanceModelCount) &&
        mode != current) {
        m.device->set_enhance_mode(mode);
    }
    // Asked again instead of reusing the local value, so the gain shown belongs to the mode the
    // device reports after a pick.
    const qx_option gain = enhance_gain_option(m.device->get_enhance_mode());
    if (gain != kNoOption) sub.orvantis_draw_option(gain, error_message, v.notifications);
}

// Draws one sub-device's node: stream selection and camera options are common to all types, and
// the switch adds the parts that depend on the type.
void draw_section(device_model& m, subdevice_model& sub, std::string& error_message, viewer_model& v) {
    const std::string name = OrvantisDevice::get_stream_name(sub.stream_type);
    // A closed node pushes nothing onto ImGui's tree stack, so this return needs no TreePop; an
    // open one is matched by the TreePop at the end.
    if (!stream_node(name + "##" + m.id)) return;
    const std::string suffix = name + "," + m.id;

    sub.draw_stream_selection();

    if (sub.num_supported_non_default_options() > 0 && section_node("Controls ##" + suffix)) {
        // A record file still gets the section, but its camera options are not drawn.
        if (!m.device->is_file_stream_device()) draw_camera_options(m, sub, error_message, v);
        ImGui::TreePop();
    }

    switch (sub.stream_type) {
    case subdevice_model::kDepthType:
        draw_depth_sections(m, sub, error_message, v, suffix);
        break;
    case subdevice_model::kColorType:
        if (section_node("Post-Processing ##" + suffix)) {
            if (m.live && m.device->is_support_color_isp() && ImGui::Checkbox("Auto ISP", &m.color_isp)) {
                m.device->set_color_isp(m.color_isp);
            }
            if (ImGui::Checkbox("Undistort EN", &m.color_undistort)) {
                if (m.is_recording) {
                    v.notifications.add_log(kUndistortRefusal);
                    // Undoes the flip the check box made, as the change is refused while
                    // recording.
                    m.color_undistort = !m.color_undistort;
                } else {
                    m.device->set_color_undistory(m.color_undistort);
                }
            }
            ImGui::TreePop();
        }
        break;
    case subdevice_model::kIrLeftType:
    case subdevice_model::kIrRightType:
        // isTof() is tested first, so other devices do not get an empty "Optimize" header.
        if (m.device->isTof() && section_node("Optimize ##" + suffix)) {
            draw_ir_optimize(m, sub, error_message, v);
            ImGui::TreePop();
        }
        break;
    default:
        break;
    }
    ImGui::TreePop();
}

// Runs from draw_later, after every panel was drawn, with the screen position its section had. It
// takes the shared pointer because orvantis_begin_stream needs it, and it carries out a click at
// once, including the camera's start or stop.
void draw_stream_toggle(device_model& m, const std::shared_ptr<subdevice_model>& shared, ImVec2 pos,
                        float windows_width, ux_window& window, std::string& error_message, viewer_model& v) {
    subdevice_model& sub = *shared;
    char line[128];
    std::snprintf(line, sizeof line, "draw_later.push_back 0, sub->streaming: %d, pos.x: %f pos.y: %f",
                  sub.streaming ? 1 : 0, pos.x, pos.y);
    LOG_DEBUG(line);
    // Relies on the order of the type numbers: the device and light source types lie at or below
    // this one and have no stream to toggle.
    if (sub.stream_type <= subdevice_model::kLightSourceType) return;

    // The x follows the window's right edge, not the section's indentation: with the window at 0
    // and a width of 340, the toggle starts at 340 - 41 = 299.
    const ImVec2 at(ImGui::GetWindowPos().x + windows_width - kToggleFromRight, pos.y + kToggleY);
    const std::string name = OrvantisDevice::get_stream_name(sub.stream_type);
    // Where a scripted click finds the toggle, in screen units.
    std::snprintf(line, sizeof line, "stream toggle of %s, centre x: %f y: %f", name.c_str(), at.x + kToggleSide / 2,
                  at.y + kToggleSide / 2);
    LOG_DEBUG(line);
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleColor(ImGuiCol_Button, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, sensor_bg);
    // A snapshot, because starting or stopping changes sub.streaming, and the click has to be
    // handled according to the state that was drawn.
    const bool on = sub.streaming;
    // Stays false when the stream is off and its selected combination is unsupported, since then
    // neither button is drawn.
    bool clicked = false;
    if (on) {
        // The line break puts the word under the icon, and the hidden part after "##" separates
        // the toggles of different devices and streams.
        const std::string label = std::string("  ") + textual_icons::toggle_on + "\n    on##" + m.id + "," + name;
        ImGui::PushStyleColor(ImGuiCol_Text, light_blue);
        clicked = ImGui::Button(label.c_str(), ImVec2(kToggleSide, kToggleSide));
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            gui::tooltip("%s", "Stop streaming data from selected sub-device");
            window.link_hovered();
        }
    } else if (sub.is_selected_combination_supported()) {
        const std::string label = std::string("  ") + textual_icons::toggle_off + "\noff   ##" + m.id + "," + name;
        ImGui::PushStyleColor(ImGuiCol_Text, redish);
        clicked = ImGui::Button(label.c_str(), ImVec2(kToggleSide, kToggleSide));
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            gui::tooltip("%s", "Start streaming data from this sensor");
            window.link_hovered();
        }
    }
    // Popped ahead of the returns below, so the style stack is balanced on every path.
    ImGui::PopStyleColor(3);

    // A record file's toggle shows the state of its stream, but clicking it does nothing.
    if (!clicked || m.device == nullptr || m.device->is_file_stream_device()) return;
    if (m.is_recording) {
        v.notifications.add_log(kToggleRefusal);
        return;
    }
    if (!on) {
        LOG_DEBUG("draw_later.push_back");
        // Streams are reset before a start but after a stop, so the reset does not touch a stream
        // that was just begun.
        v.reset_streams();
        v.paused = false;
        sub.start_cam_device(v, true);
        for (const std::shared_ptr<subdevice_model>& each : m.subdevices)
            each->orvantis_flush_options(error_message, true);
        // A start the camera refused was rolled back: no tile for it.
        if (sub.streaming) v.orvantis_begin_stream(shared);
    } else {
        // The camera is stopped first, then the options are flushed and the view is reset.
        sub.stop_cam_device(v);
        for (const std::shared_ptr<subdevice_model>& each : m.subdevices)
            each->orvantis_flush_options(error_message, true);
        v.reset_streams();
        v.paused = false;
    }
}

}  // namespace

// Lays the panel out from top to bottom, placing the band, the rows and the sections by explicit
// cursor positions. Removal and reboot are reported through device_to_remove, and the toggles go
// into draw_later, so neither takes effect inside this call. The two unnamed parameters are
// ignored.
void device_model::draw_controls(float panel_width, float panel_height, float top_bar_y, ux_window& window,
                                 std::string& error_message, device_model*& device_to_remove, viewer_model& v,
                                 float windows_width, std::vector<action>& draw_later, bool, json_loading_func,
                                 bool draw_device_outline) {
    const bool file_device = device != nullptr && device->is_file_stream_device();
    const float band_height = panel_height + (file_device ? kRecordFileBandExtra : 0.0f);
    // Two forms of the same corner: window coordinates for placing widgets, screen coordinates for
    // the draw list.
    const ImVec2 band = ImGui::GetCursorPos();
    const ImVec2 screen = ImGui::GetCursorScreenPos();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(screen, ImVec2(screen.x + panel_width, screen.y + kBandStripHeight),
                        ImGui::ColorConvertFloat4ToU32(black));
    // The title fill starts below the strip, at 3 units; with an outline, a line of 1 unit comes
    // between and the fill starts at 4.
    float fill_top = screen.y + kBandStripHeight;
    if (draw_device_outline) {
        draw->AddRectFilled(ImVec2(screen.x, fill_top), ImVec2(screen.x + panel_width, fill_top + kBandOutlineHeight),
                            ImGui::ColorConvertFloat4ToU32(header_color));
        fill_top += kBandOutlineHeight;
    }
    draw->AddRectFilled(ImVec2(screen.x, fill_top), ImVec2(screen.x + panel_width, screen.y + band_height),
                        ImGui::ColorConvertFloat4ToU32(title_color));

    // Serial number and connection.
    ImGui::PushFont(window.font_18);
    ImGui::SetCursorPos(ImVec2(band.x + kTitleX, band.y + kTitleY));
    ImGui::Text(" %s", id.c_str());
    // A null device yields type 0, and the device is dereferenced further down just for a matching
    // icon.
    const int iface = device != nullptr ? device->get_info().iface.type : 0;
    const char* icon = iface == dev::kIfaceUsb   ? textual_icons::usb_type
                       : iface == dev::kIfaceNet ? textual_icons::net_type
                                                 : nullptr;
    if (icon != nullptr) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
        ImGui::Text("   %s %s", icon, device->get_device_type().c_str());
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            orvantis::gui::tooltip("%s",
                                   iface == dev::kIfaceUsb
                                       ? "The system has detected that the camera is connected to the USB interface."
                                       : "The system has detected that the camera is connected to the network.");
        }
    }
    ImGui::PopFont();

    ImGui::PushFont(window.font_14);

    // Remove button.
    ImGui::SetCursorPos(
        ImVec2(band.x + panel_width - kRemoveFromRight, band.y + kRemoveY + (band_height - v.panel_y) / 2));
    // The icon is the same for every device, so the hidden id keeps their remove buttons apart.
    const std::string label = std::string(textual_icons::xmark) + "##" + id;
    if (ImGui::Button(label.c_str(), ImVec2(kRemoveWidth, kRemoveHeight))) {
        if (is_recording) {
            v.notifications.add_log(kRecordingRefusal);
        } else {
            // Just names the model for the caller, which has to do the removal; the model remains
            // in use for the rest of this call.
            device_to_remove = this;
            v.paused = false;
        }
    }
    if (ImGui::IsItemHovered()) {
        orvantis::gui::tooltip("%s", kRemoveHint);
        window.link_hovered();
    }

    draw_reboot_window(*this, window, device_to_remove, v);

    if (file_device) {
        ImGui::SetCursorPos(ImVec2(band.x + kFileLineX, band.y + v.panel_y - kFileLineAboveBand));
        ImGui::Text(" %s", textual_icons::file_movie);
        ImGui::SameLine();
        const std::string& path = record_file;
        ImGui::Text("File: \"%s\"", get_file_name(path).c_str());
        if (ImGui::IsItemHovered()) ImGui::TextUnformatted(path.c_str());
    }

    // Device row of a camera, playback row of a record file.
    ImGui::SetCursorPos(ImVec2(band.x, band.y + band_height));
    // Starting point of the row below the band. The cursor is later set from it and the height the
    // row returns, wherever the row's own widgets left the cursor: a camera row of height 60 ends
    // at 10 + 60 = 70 units below.
    const ImVec2 below = ImGui::GetCursorPos();
    if (!file_device) {
        ImGui::SetCursorPos(ImVec2(below.x + kDevicePanelX, below.y + kDevicePanelY));
        const float used = draw_device_panel(panel_width, top_bar_y, window, error_message, v);
        ImGui::SetCursorPos(ImVec2(below.x, below.y + kDevicePanelY + used));
    } else {
        ImGui::SetCursorPos(ImVec2(below.x + kPlaybackX, below.y + kPlaybackY));
        // Dereferencing device is valid here because file_device is true just for a non-null
        // device. The info button is passed as a callback, so the playback row can draw it among
        // its own controls.
        const playback_panel_context playback_ctx{*device,
                                                  playback,
                                                  id,
                                                  window.font_14,
                                                  v.paused,
                                                  [this, &window] { draw_info_icon(window, window.font_14, ImVec2(kInfoIconSide, kInfoIconSide)); }};
        const int used = draw_playback_panel(playback_ctx);
        ImGui::SetCursorPos(ImVec2(below.x, below.y + kPlaybackY + static_cast<float>(used)));
    }

    if (show_device_details) draw_info_rows(*this);

    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kSectionsGap);
    // Applies to the widgets of all sections until the matching pop after the loop; the choice
    // combos push a width of their own.
    ImGui::PushItemWidth(windows_width - kContentRightMargin);

    for (const std::shared_ptr<subdevice_model>& sub : subdevices) {
        // Device and light source entries without options are left out, while a stream gets a
        // section even with none, since its toggle belongs there.
        if (sub->num_supported_non_default_options() == 0 && sub->stream_type <= subdevice_model::kLightSourceType) {
            continue;
        }
        // Taken before the section is drawn, so the toggle lines up with the header however far
        // the open section extends.
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        // The sub-device and position are captured by value, so the sub-device stays alive until
        // the action runs. The model, window, viewer and error text are held by pointer or
        // reference and must outlive the queue.
        draw_later.push_back([this, &error_message, windows_width, &window, sub, pos, &v] {
            draw_stream_toggle(*this, sub, pos, windows_width, window, error_message, v);
        });
        draw_section(*this, *sub, error_message, v);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kSectionGap);
    }

    ImGui::PopItemWidth();
    ImGui::PopFont();

    // The frame comes last because its bottom edge is known once every section has been laid out.
    if (draw_device_outline) {
        const float bottom = ImGui::GetCursorScreenPos().y;
        ImGui::GetWindowDrawList()->AddRect(screen, ImVec2(screen.x + panel_width, bottom),
                                            ImGui::ColorConvertFloat4ToU32(header_color));
    }
    LOG_DEBUG("device_model::draw_controls end");
}

}  // namespace orvantis

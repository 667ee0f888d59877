// The device row at the top of a live camera's panel (record, trigger, info
// and menu buttons), the recording form, and the start and stop of
// recordings.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>

#include "device_model.h"
#include "imgui_ext.h"
#include "liborvantis.h"
#include "os.h"
#include "qx_device.h"
#include "qx_model_dlg.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// Device row.
constexpr float kRowHeight = 60.0f;
// Icon buttons and the labels beneath them share this size, which is what keeps each label centred
// under its icon.
const ImVec2 kRowButton{78.0f, 25.0f};
const ImVec2 kRowPadding{5.0f, 5.0f};
// These are compared with what the device reports as its trigger mode. Recording is offered in
// modes 0 and 2, the software trigger button in mode 3; any other value leaves both disabled.
constexpr int kTriggerContinuous = 0;
constexpr int kTriggerHardware = 2;
constexpr int kTriggerSoftware = 3;

// Recording form.
constexpr const char* kFormName = "Option";
constexpr float kFormInset = 3.0f;
constexpr float kFormWidthMargin = 18.0f;
// This is the whole height for a bag recording. An image sequence adds kImagesExtraHeight and one
// text line per counted check box line.
constexpr float kFormHeight = 160.0f;
constexpr float kImagesExtraHeight = 80.0f;
constexpr float kFrameInputWidth = 100.0f;
constexpr float kCheckBoxX = 12.0f;
// Stream boxes stand at 12, 82, 152 and 222. The fixed positions of RGB2D (82) and Color3D (152)
// match the second and third of these columns, so change them together.
constexpr float kCheckBoxStep = 70.0f;
constexpr float kColorToDepthX = 82.0f;
constexpr float kColor3dX = 152.0f;
constexpr float kFolderWidth = 238.0f;
constexpr std::size_t kFolderPadding = 200;
const ImVec2 kIconButton{25.0f, 25.0f};
const ImVec2 kFormButton{100.0f, 25.0f};
constexpr float kFormBorder = 1.0f;

constexpr const char* kRecordFileExtension = ".bag";

// Toast of a finished recording.
constexpr int kToastSeverityInfo = 1;
constexpr int kToastCategoryRecording = 6;

constexpr const char* kNotAllowedHint = "Start streaming in continuous mode to enable recording";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whole milliseconds since the wall clock's epoch; the cast drops the fraction.
int64_t wall_ms(ui_clock::wall::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Subdevices with a type below kDepthType are ignored, so one of those streaming alone does not
// enable recording or keep the form open.
bool any_stream_running(const device_model& model) {
    return std::any_of(model.subdevices.begin(), model.subdevices.end(), [](const auto& sub) {
        return sub->stream_type >= subdevice_model::kDepthType && sub->streaming.load();
    });
}

// Tells whether the model has such a stream at all, streaming or not. Whether it runs is checked
// separately when its box is drawn.
bool has_stream(const device_model& model, int type) {
    return std::any_of(model.subdevices.begin(), model.subdevices.end(),
                       [type](const auto& sub) { return sub->stream_type == type; });
}

// The pointer leads into the shared form, so a check box drawn with it edits the form directly.
// Null marks a stream type that has no box, and the caller must skip it.
bool* check_box_of(recording_form_state& form, int stream_type) {
    switch (stream_type) {
    case subdevice_model::kDepthType:
        return &form.depth_Checkstate;
    case subdevice_model::kColorType:
        return &form.color_checkstatus;
    case subdevice_model::kIrLeftType:
        return &form.left_ir_checkstatus;
    case subdevice_model::kIrRightType:
        return &form.right_ir_checkstatus;
    default:
        return nullptr;
    }
}

// Every type not named here comes out as "Right-IR", so call this only for a type that
// check_box_of has accepted.
const char* check_box_label(int stream_type) {
    switch (stream_type) {
    case subdevice_model::kDepthType:
        return "Depth";
    case subdevice_model::kColorType:
        return "Color";
    case subdevice_model::kIrLeftType:
        return "Left-IR";
    default:
        return "Right-IR";
    }
}

// Used when the form opens, so everything starts ticked. Boxes the device cannot serve are cleared
// again by draw_data_type_boxes, which runs on each frame that shows the image options.
void set_all_check_boxes(recording_form_state& form, bool on) {
    form.depth_Checkstate = form.color_checkstatus = form.left_ir_checkstatus = form.right_ir_checkstatus = on;
    form.point3d_Checkstate = form.map_depth2color = form.map_color2depth = form.color3d_Checkstatus = on;
}

// Reads the boxes as they stand, hidden ones included. That is why draw_data_type_boxes clears
// each box it does not draw: a leftover tick would otherwise end up in the mask. Zero means
// nothing is ticked, and save_form refuses it.
int data_type_mask(const recording_form_state& form) {
    int mask = 0;
    if (form.depth_Checkstate) mask |= kSaveDepth;
    if (form.color_checkstatus) mask |= kSaveColor;
    if (form.left_ir_checkstatus) mask |= kSaveLeftIr;
    if (form.right_ir_checkstatus) mask |= kSaveRightIr;
    if (form.point3d_Checkstate) mask |= kSavePoint3d;
    if (form.map_depth2color) mask |= kSaveDepthToColor;
    if (form.map_color2depth) mask |= kSaveColorToDepth;
    if (form.color3d_Checkstatus) mask |= kSaveColor3d;
    return mask;
}

// Both steps are needed. With the flag still set, draw_recording_form would find the popup closed
// on the next frame and open it again.
void close_form() {
    device_model::form.b_show_stream_save_page = false;
    model_dlg.close();
}

// The data-type check boxes of an image sequence: one box per streaming
// stream, then the boxes of the derived data the drawn ones allow.
void draw_data_type_boxes(device_model& model) {
    recording_form_state& form = device_model::form;
    // The form is static and shared by all models, and it opens with every box ticked, so ticks
    // for streams this model lacks are removed first. Data derived from depth or color goes with
    // its source: without color, both mappings and Color3D fall away, while Point3D needs depth
    // alone.
    if (!has_stream(model, subdevice_model::kDepthType)) {
        form.depth_Checkstate = form.point3d_Checkstate = false;
        form.map_depth2color = form.map_color2depth = form.color3d_Checkstatus = false;
    }
    if (!has_stream(model, subdevice_model::kColorType)) {
        form.color_checkstatus = false;
        form.map_depth2color = form.map_color2depth = form.color3d_Checkstatus = false;
    }
    if (!has_stream(model, subdevice_model::kIrLeftType)) form.left_ir_checkstatus = false;
    if (!has_stream(model, subdevice_model::kIrRightType)) form.right_ir_checkstatus = false;

    int drawn = 0;
    bool depth_drawn = false;
    bool color_drawn = false;
    for (const auto& sub : model.subdevices) {
        bool* box = check_box_of(form, sub->stream_type);
        if (box == nullptr) continue;
        if (!sub->streaming) {
            *box = false;
            continue;
        }
        // The column follows the number of boxes drawn so far, not the stream type, so a stopped
        // stream leaves no gap. With depth stopped and color running, color is drawn at 12 and the
        // next box at 82.
        const float x = kCheckBoxX + kCheckBoxStep * static_cast<float>(drawn);
        // The first box starts a new row; the later ones must be pulled back onto it with
        // SameLine.
        if (drawn == 0) {
            ImGui::SetCursorPosX(x);
        } else {
            ImGui::SameLine(x);
        }
        const std::string label = std::string(check_box_label(sub->stream_type)) + "##" + model.id;
        ImGui::Checkbox(label.c_str(), box);
        ++drawn;
        depth_drawn = depth_drawn || sub->stream_type == subdevice_model::kDepthType;
        color_drawn = color_drawn || sub->stream_type == subdevice_model::kColorType;
    }
    // The count sets the height of the form on the next frame. With depth and color running it
    // ends at 1 + 1 + 2 = 4.
    if (drawn > 0) ++form.m_check_box_lines;

    // Covers a depth stream that exists but is not running; the check at the top only catches a
    // missing one. All derived data needs depth, so nothing more is drawn.
    if (!depth_drawn) {
        form.point3d_Checkstate = form.map_depth2color = form.map_color2depth = form.color3d_Checkstatus = false;
        return;
    }
    ImGui::SetCursorPosX(kCheckBoxX);
    ImGui::Checkbox(("Point3D##" + model.id).c_str(), &form.point3d_Checkstate);
    ++form.m_check_box_lines;
    if (!color_drawn) {
        form.map_depth2color = form.map_color2depth = form.color3d_Checkstatus = false;
        return;
    }
    ImGui::SetCursorPosX(kCheckBoxX);
    ImGui::Checkbox(("D2RGB##" + model.id).c_str(), &form.map_depth2color);
    ImGui::SameLine(kColorToDepthX);
    ImGui::Checkbox(("RGB2D##" + model.id).c_str(), &form.map_color2depth);
    // Color3D is offered only while at least one mapping is ticked. Unticking both hides the box
    // and clears it, so it cannot stay selected unseen.
    if (form.map_depth2color || form.map_color2depth) {
        ImGui::SameLine(kColor3dX);
        ImGui::Checkbox(("Color3D##" + model.id).c_str(), &form.color3d_Checkstatus);
    } else {
        form.color3d_Checkstatus = false;
    }
    form.m_check_box_lines += 2;
}

// "Save": checks the form and starts the recording; whether the form closes.
bool save_form(device_model& model, std::string& error_message) {
    notifications_model& log = model.viewer->notifications;
    // Only a result of 1 is accepted. On any refusal the function returns false, and the form
    // stays open for the user to correct the entry.
    if (isFileOrDir(model.save_folder) != 1) {
        log.add_log("The path is incorrect. Please check the spelling of the path name.");
        return false;
    }
    // A bag takes neither a data type mask nor a frame count, so both are passed as 0 and the
    // checks below are skipped. The form closes even if the start fails, because start_recording
    // reports that in the log itself.
    if (model.record_type == STREAM_SAVE_BAG) {
        const std::string path =
            record_file_path(model.save_folder, get_timestamped_file_name() + kRecordFileExtension);
        if (!path.empty()) model.start_recording(path, STREAM_SAVE_BAG, 0, 0, error_message);
        return true;
    }
    // The input field accepts any integer, negative ones too, so the range of 1 to
    // kMaxSequenceFrames is enforced here.
    if (model.frame_count < 1) {
        log.add_log("The number of frames must be greater than 0.");
        return false;
    }
    if (model.frame_count > kMaxSequenceFrames) {
        // The limit is written out in this text, so it has to be edited along with
        // kMaxSequenceFrames.
        log.add_log("The maximum number of frames cannot exceed 100.");
        return false;
    }
    const int mask = data_type_mask(device_model::form);
    if (mask == 0) {
        log.add_log("Save at least one data type.");
        return false;
    }
    // The separator is added to the model's own folder and therefore stays visible in the form
    // later: "/data/rec" becomes "/data/rec/". A folder already ending in either kind of slash is
    // left alone.
    if (!model.save_folder.empty() && !is_separator(model.save_folder.back())) model.save_folder += '/';
    if (!model.save_folder.empty()) {
        model.start_recording(model.save_folder, STREAM_SAVE_IMAGES, mask, model.frame_count, error_message);
    }
    return true;
}

// The path is shown on a disabled button, so it cannot be typed; only the folder button beside it
// changes it. The tooltip gives the full path, and needs the flag that allows hovering over a
// disabled item.
void draw_folder_row(device_model& model) {
    ImGui::AlignTextToFramePadding();
    ImGui::Text("Path:");
    ImGui::SameLine();
    const std::string shown = padString(model.save_folder, kFolderPadding, ' ', true) + "##folder" + model.id;
    gui::button(shown.c_str(), ImVec2(kFolderWidth, kIconButton.y), true);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) gui::tooltip("%s", model.save_folder.c_str());
    ImGui::SameLine();
    const std::string choose = std::string(textual_icons::folder_open) + "##" + model.id;
    if (ImGui::Button(choose.c_str(), kIconButton)) {
        std::optional<std::string> chosen;
        // A chooser set on the model takes precedence over the system dialog. An empty optional or
        // a null pointer means no choice was made, and the folder keeps its value.
        if (model.choose_folder) {
            chosen = model.choose_folder(model.save_folder);
        } else if (const char* picked = folder_dialog_open(model.save_folder.c_str())) {
            chosen = std::string(picked);
        }
        if (chosen) model.save_folder = *chosen;
    }
}

// Draws the form as a popup over the panel, once per frame while the form flag is set. The record
// type is read once at the start, so a click on a radio button changes the layout and height
// together on the next frame.
void draw_recording_form(device_model& model, float panel_width, std::string& error_message) {
    recording_form_state& form = device_model::form;
    const bool images = model.record_type == STREAM_SAVE_IMAGES;
    float height = kFormHeight;
    // The line count comes from the previous drawing, since the window size must be set before the
    // boxes are drawn. It is then reset so that draw_data_type_boxes can count afresh; without the
    // reset the form would grow with every frame.
    if (images) height += static_cast<float>(form.m_check_box_lines) * ImGui::GetTextLineHeight() + kImagesExtraHeight;
    form.m_check_box_lines = 0;

    const ImVec2 at = ImGui::GetWindowPos();
    // Position and size apply to the next window begun, so they have to be set before the popup is
    // created.
    ImGui::SetNextWindowPos(ImVec2(at.x + kFormInset, at.y + kFormInset));
    ImGui::SetNextWindowSize(ImVec2(panel_width - kFormWidthMargin, height));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, header_window_bg);
    ImGui::PushStyleColor(ImGuiCol_Button, dark_sensor_bg);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, kFormBorder);
    // The short call opens the popup if it is not open yet; the call with flags below begins it,
    // and only its true result is matched by EndPopup.
    if (!ImGui::IsPopupOpen(kFormName)) model_dlg.create(kFormName);
    const int flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize;
    if (model_dlg.create(kFormName, nullptr, flags)) {
        ImGui::GetIO().MouseDrawCursor = true;
        ImGui::AlignTextToFramePadding();
        ImGui::Text("Type:");
        ImGui::SameLine();
        if (ImGui::RadioButton(("Bag##" + model.id).c_str(), !images)) model.record_type = STREAM_SAVE_BAG;
        ImGui::SameLine();
        if (ImGui::RadioButton(("Images##" + model.id).c_str(), images)) model.record_type = STREAM_SAVE_IMAGES;

        if (images) {
            ImGui::AlignTextToFramePadding();
            ImGui::Text("frame cnt: ");
            ImGui::SameLine();
            ImGui::PushItemWidth(kFrameInputWidth);
            ImGui::InputInt("##frame", &model.frame_count, 0, 0);
            ImGui::PopItemWidth();
            draw_data_type_boxes(model);
        }

        // A live camera needs a running stream, while a model that is not live only needs to have
        // subdevices. The form therefore closes by itself if the last stream stops while it is
        // open.
        const bool nothing_runs = model.live ? !any_stream_running(model) : model.subdevices.empty();
        if (nothing_runs) {
            close_form();
        } else {
            draw_folder_row(model);
            bool done = false;
            // A refused save leaves done false and the form open; Cancel always closes it.
            if (ImGui::Button(("Save##" + model.id).c_str(), kFormButton)) done = save_form(model, error_message);
            ImGui::SameLine();
            if (ImGui::Button(("Cancel##" + model.id).c_str(), kFormButton)) done = true;
            if (done) close_form();
        }
        ImGui::EndPopup();
    }
    // These pops stand outside the popup block because the pushes happen whether or not the popup
    // was begun.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
}

}  // namespace

// Joins folder and name with exactly one added slash where none is present, and adds the extension
// if it is missing. "/data" and "a" give "/data/a.bag"; "/data/" and "a.BAG" give "/data/a.BAG",
// since the comparison ignores case. An empty folder yields a path starting with "/".
std::string record_file_path(const std::string& folder, const std::string& file_name) {
    std::string path = folder;
    if (path.empty() || !is_separator(path.back())) path += '/';
    path += file_name;
    // The lowercase copy serves only the comparison; the returned path keeps its case. The lambda
    // takes unsigned char because std::tolower is undefined for negative values other than EOF.
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!ends_with(lower, kRecordFileExtension)) path += kRecordFileExtension;
    return path;
}

// Draws the row in two passes, icons first and labels below, and handles the presses in between.
// The state is read once at the top, so icon, tooltip and label agree within a frame even when a
// press changes it. The returned height is fixed, also without a device, and that exit comes
// before any style is pushed.
float device_model::draw_device_panel(float panel_width, float, ux_window& window, std::string& error_message,
                                      viewer_model& v) {
    if (device == nullptr) return kRowHeight;
    trigger_mode = device->get_trigger_mode();
    const bool streaming = any_stream_running(*this);
    const bool allowed = (trigger_mode == kTriggerContinuous || trigger_mode == kTriggerHardware) && streaming;
    const bool trigger_shown = trigger_mode == kTriggerSoftware && streaming;
    const bool recording = is_recording.load();

    ImGui::PushFont(window.font_18);
    ImGui::PushStyleColor(ImGuiCol_Button, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kRowPadding);

    ImGui::PushStyleColor(ImGuiCol_Text, recording ? light_blue : light_grey);
    const std::string record_label = std::string(recording ? textual_icons::stop : textual_icons::circle) + "##" + id;
    const bool record_pressed = gui::button(record_label.c_str(), kRowButton, !allowed);
    ImGui::PopStyleColor();
    LOG_DEBUG(liborvantis::format(
        "draw_device_panel, recording: %d, record button pos.x: %f pos.y: %f, window pos.x: %f pos.y: %f",
        recording ? 1 : 0, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetWindowPos().x,
        ImGui::GetWindowPos().y));
    // Hovering must also work on the disabled button, because that is when the hint on how to
    // enable recording is needed.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        gui::tooltip("%s", !allowed ? kNotAllowedHint : recording ? "Stop Recording" : "Start Recording");
    }
    if (record_pressed) {
        if (recording) {
            stop_recording(v);
        } else if (v.paused) {
            v.notifications.add_log("Camera paused.");
        } else {
            // The press only opens the form; the recording itself starts from save_form. Since the
            // form is shared, the owner decides which panel draws it, and without it every panel
            // would see the flag and draw its own.
            form.b_show_stream_save_page = true;
            form.owner = this;
            set_all_check_boxes(form, true);
        }
    }
    if (form.b_show_stream_save_page && form.owner == this) {
        // The form is written in the panel's own font.
        ImGui::PopFont();
        draw_recording_form(*this, panel_width, error_message);
        // Restores the row font for the buttons that follow and balances the PopFont at the end of
        // the function.
        ImGui::PushFont(window.font_18);
    }

    ImGui::SameLine();
    if (trigger_shown) {
        const std::string label = std::string(textual_icons::refresh) + "##" + id;
        if (ImGui::Button(label.c_str(), kRowButton)) {
            // Sending a trigger also ends a pause of the viewer.
            v.paused = false;
            v.notifications.add_log("Send a software trigger signal.");
            device->send_soft_trigger_signal();
        }
        if (ImGui::IsItemHovered()) gui::tooltip("Send one soft trigger signal");
    } else {
        // An empty disabled button holds the place, so the info and menu buttons do not shift when
        // the trigger button disappears.
        gui::button(("##trigger" + id).c_str(), kRowButton, true);
    }

    ImGui::SameLine();
    draw_info_icon(window, window.font_18, kRowButton);

    ImGui::SameLine();
    // The id makes the popup name distinct for each device, so opening one panel's menu does not
    // open another's.
    const std::string menu = "device_menu" + id;
    if (ImGui::Button((std::string(textual_icons::bars) + "##" + id).c_str(), kRowButton))
        model_dlg.create(menu.c_str());
    if (ImGui::IsItemHovered()) gui::tooltip("Click for more");
    if (ImGui::BeginPopup(menu.c_str())) {
        if (ImGui::BeginMenu("API Level")) {
            const char* levels[] = {"Beginner", "Expert", "Guru"};
            for (int level = 0; level < static_cast<int>(std::size(levels)); ++level) {
                // The position in the array is the stored level: Beginner is 0, Expert 1 and Guru
                // 2. Reordering the names would change what is written to the device.
                if (ImGui::MenuItem(levels[level], nullptr, device->visibility_level.load() == level)) {
                    device->visibility_level = level;
                }
            }
            ImGui::EndMenu();
        }
        ImGui::Separator();
        // Only raises a flag; the row itself does not reboot anything.
        if (ImGui::MenuItem("Reboot device")) reboot_requested = true;
        ImGui::EndPopup();
    } else if (model_dlg.isPopupBusy() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        // Only the menu of some panel is pending; it was closed by a click
        // beside it.
        model_dlg.close();
    }

    // The labels under the icons.
    ImGui::PushStyleColor(ImGuiCol_Button, transparent);
    // With all three button colors transparent the labels look like plain text, yet keep the width
    // of the icons above. The PopStyleColor(3) further down matches these pushes.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, transparent);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, transparent);
    // The results of the label buttons are ignored, so clicking a label does nothing. The
    // "##label" part keeps their ids apart from those of the icons.
    gui::button(((recording ? "Stop##label" : "Record##label") + id).c_str(), kRowButton, !allowed);
    ImGui::SameLine();
    if (trigger_shown) {
        ImGui::Button(("Trigger##label" + id).c_str(), kRowButton);
    } else {
        gui::button(("    ##label" + id).c_str(), kRowButton, true);
    }
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, show_device_details ? light_blue : light_grey);
    ImGui::Button(("Info##label" + id).c_str(), kRowButton);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::Button(("More##label" + id).c_str(), kRowButton);
    ImGui::PopStyleColor(3);

    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    return kRowHeight;
}

// Toggles the details flag. The color is pushed before the click is handled and changes on the
// next frame, while the tooltip is chosen afterwards and already names the new action.
void device_model::draw_info_icon(ux_window&, ImFont* font, const ImVec2& size) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, show_device_details ? light_blue : light_grey);
    const std::string label = std::string(textual_icons::info_circle) + "##" + id;
    if (ImGui::Button(label.c_str(), size)) show_device_details = !show_device_details;
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) gui::tooltip(show_device_details ? "Hide Device Details" : "Show Device Details");
    ImGui::PopFont();
}

// Needs a device and a viewer. The recording state changes only after the device has accepted the
// start, so a refusal leaves is_recording untouched. The reason goes to the notifications, and the
// last parameter is not used.
void device_model::start_recording(const std::string& path, int mode, int types, int count, std::string&) {
    std::string reason;
    if (!device->start_record(this, path, mode, types, count, reason)) {
        viewer->notifications.add_log("Failed to create record file " + path + ": " + reason);
        return;
    }
    record_start_ms = wall_ms(viewer->clock.wall_now());
    // The second start time comes from the viewer's other clock and is what stop_recording
    // measures the duration against; the wall time above is kept as a timestamp.
    record_start_steady = viewer->clock.now();
    is_recording = true;
}

// Call this after stop_record, as the write failure flag is read here. A failed bag adds a log
// line, but the toast is posted either way.
void device_model::post_recording_end(viewer_model& v, const std::string& text, const std::string& path) {
    // The appender no longer runs once the recording stopped: its failure
    // flag is settled.
    if (device != nullptr && device->save_mode == STREAM_SAVE_BAG && device->record_write_failed) {
        v.notifications.add_log("Recording to " + path + " ended early: writing it failed.");
    }
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(v.clock.wall_now().time_since_epoch());
    v.notifications.add_notification(notification_data(text + path, static_cast<double>(now_ns.count()),
                                                       kToastSeverityInfo, kToastCategoryRecording));
}

// Ends a recording in a fixed order: check the duration, stop the device, report, clear the flag,
// then wind down the image post-processing.
void device_model::stop_recording(viewer_model& v) {
    const bool record_file = record_type == STREAM_SAVE_BAG;
    if (record_file) {
        record_stop_ms = wall_ms(v.clock.wall_now());
        // Applies to bags only. A stop that comes too early returns before anything is stopped, so
        // the recording goes on, is_recording stays set and the user has to press again later. A
        // duration exactly equal to the minimum passes.
        if (v.clock.now() - record_start_steady < kMinRecordDuration) {
            v.notifications.add_log("The duration is too short.");
            return;
        }
    }
    // Copied before the device is stopped, so the message does not depend on what stop_record
    // leaves in these fields.
    const std::string saved = record_file ? device->record_path : device->image_folder;
    device->stop_record();
    post_recording_end(v, "Saved recording to: ", saved);
    is_recording = false;
    // The post-processing thread ends a sequence through here: it must not
    // wait for itself.
    if (device->on_post_thread()) {
        device->request_post_exit();
    } else {
        device->try_images_post_processing_exit();
    }
}

}  // namespace orvantis

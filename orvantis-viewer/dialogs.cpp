// The dialogs of the menu bar: About, the camera parameters, the network
// camera list and the IP setting page. Each is a modal of the shared dialog
// controller and re-centres in the pass in which the main window changed
// size.
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_model.h"
#include "imgui_ext.h"
#include "menu_bar.h"
#include "qx_device.h"
#include "qx_ip_setting.h"
#include "qx_model_dlg.h"
#include "shell_style.h"
#include "theme.h"
#include "window_size_tracking.h"

namespace {

// Draws the dialogs whose open flag is set, once per frame, and carries out what their buttons ask
// for. draw_dialogs tests the shared flags in a fixed order, begin_modal opens a modal that is not
// open yet, and leaving a dialog clears its flag. The camera list and the IP page hand over to
// each other through these flags and m_ip_manual_setting_mode, and share ifaces and idevice_list.
// The parameter buttons all go through run_parameter_action, which checks the chosen device again
// before acting.
constexpr const char* kAboutTitle = "About";
constexpr const char* kParametersTitle = "Camera parameters configuration";
constexpr const char* kIpListTitle = "Device IP Settings";
// The same text as kIpListTitle, so within one id scope ImGui gives both modals the same id;
// open_ip_page closes the list's modal before it asks for the page.
constexpr const char* kIpPageTitle = "Device IP Settings";

constexpr std::size_t kLicensePieceLength = 256;

const ImVec2 kAboutSize(900, 600);
constexpr float kParametersWidth = 500;
constexpr int kParametersLines = 25;
constexpr float kParametersExtraHeight = 20;
const ImVec2 kIpListSize(500, 620);

const ImVec2 kDialogFramePadding(8, 8);
const ImVec2 kIpListFramePadding(6, 6);

// Parameters dialog layout.
constexpr float kLabelX = 20;
constexpr float kControlX = 120;
constexpr float kActionX = 360;
const ImVec2 kActionSize(100, 30);
constexpr float kDeviceComboWidth = 180;
// A choice combo ends at 120 + 230 = 350, ten short of the action button, which ends at 460 inside
// the 500 wide dialog.
constexpr float kChoiceComboWidth = 230;
const ImVec2 kEraseSize(200, 35);
// Centres the button in the dialog: (500 - 100) / 2 = 200.
constexpr float kExitX = 200;
const ImVec2 kExitSize(100, 25);

// Network camera list layout.
const ImVec2 kAdvancedPos(10, 40);
const ImVec2 kRefreshPos(100, 40);
const ImVec2 kListButtonSize(80, 25);
const ImVec2 kChildPos(0, 70);
// Starting at y 70, a height of 550 reaches the list's full 620; the buttons above end at 40 + 25
// = 65.
const ImVec2 kChildSize(500, 550);
constexpr float kRowPitch = 100;
constexpr float kRowBase = 63;
const ImVec2 kRowButtonOffset(5, -53);
const ImVec2 kRowButtonSize(475, 80);
const ImVec2 kRowTitleOffset(20, -43);
const ImVec2 kRowModelOffset(300, -33);
constexpr float kRowNetX = 20;

const char* const save_chars[] = {"Storage", "Local file"};
const char* const load_chars[] = {"Storage", "Local file"};
const char* const copy_chars[] = {"Storage To Local file", "Local file To Storage"};
constexpr int kChoices = 2;

// The action of each combo choice.
constexpr int kSaveActions[kChoices] = {parameter_action::write_to_storage, parameter_action::save_to_file};
// Must keep the order of load_chars, because one combo index selects from both: choice 1, "Local
// file", runs load_from_file. The save and copy tables follow the same rule.
constexpr int kLoadActions[kChoices] = {parameter_action::apply_from_storage, parameter_action::load_from_file};
constexpr int kCopyActions[kChoices] = {parameter_action::copy_storage_to_file, parameter_action::copy_file_to_storage};

// A text field of an SDK record, which may fill its array unterminated.
template <std::size_t N>
std::string field(const char (&text)[N]) {
    // strnlen stops at N, so a full array without a NUL is not read past its end.
    return std::string(text, ::strnlen(text, N));
}

// The top left corner of a `size` window centred in the main window (0
// along an axis in which the main window is not larger).
ImVec2 centred(const menu_context& ctx, const ImVec2& size) {
    return ImVec2(centred_offset(ctx.window_width, size.x), centred_offset(ctx.window_height, size.y));
}

// Opens the modal `title` when it is not open and begins it.
bool begin_modal(const char* title, bool* open) {
    // This runs every frame, so the opening call is made only while the modal is closed; the
    // second call begins it. EndPopup is due just when the result is true.
    if (!ImGui::IsPopupOpen(title)) model_dlg.create(title);
    return model_dlg.create(title, open, ImGuiWindowFlags_NoResize);
}

void push_dialog_colours() {
    ImGui::PushStyleColor(ImGuiCol_Text, orvantis::almost_white_bg);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, orvantis::white);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, orvantis::header_window_bg);
}
// Must equal the number of pushes in push_dialog_colours; a different count would unbalance
// ImGui's colour stack.
constexpr int kDialogColours = 3;

// Dear ImGui draws its own pointer while a dialog body is drawn.
class drawn_cursor {
public:
    drawn_cursor() : m_previous(ImGui::GetIO().MouseDrawCursor) { ImGui::GetIO().MouseDrawCursor = true; }
    ~drawn_cursor() { ImGui::GetIO().MouseDrawCursor = m_previous; }
    // The destructor writes the saved flag back on every way out of the scope; a copy would write
    // it back a second time, at its own end.
    drawn_cursor(const drawn_cursor&) = delete;
    drawn_cursor& operator=(const drawn_cursor&) = delete;

private:
    bool m_previous;
};

void draw_about_dialog(const menu_context& ctx) {
    // Split once, at the first drawing; later frames reuse the pieces.
    static const std::vector<std::string> pieces = split_license_text(orvantis_viewer_license_text_data);

    ImGui::PushFont(ctx.serif_font_20);
    ImGui::SetNextWindowPos(centred(ctx, kAboutSize), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(kAboutSize, ImGuiCond_FirstUseEver);
    ImGui::PushStyleColor(ImGuiCol_Text, orvantis::almost_white_bg);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, orvantis::white);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, orvantis::header_window_bg);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, orvantis::button_color);
    bool open = true;
    if (begin_modal(kAboutTitle, &open)) {
        // The FirstUseEver position applies only once, so a resized main window needs this
        // explicit move.
        if (m_win_size_flush) ImGui::SetWindowPos(centred(ctx, kAboutSize));
        for (const std::string& piece : pieces) ImGui::TextWrapped("%s", piece.c_str());
        ImGui::EndPopup();
    }
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    // The flag has to go together with the modal, or begin_modal would open it again on the next
    // frame.
    if (!open) {
        b_open_license_dlg = false;
        model_dlg.close();
    }
}

// The "Device" row: the device models' ids, or an empty disabled field.
void draw_device_row(const menu_context& ctx, int& device_index) {
    ImGui::SetCursorPosX(kLabelX);
    ImGui::Text("Device");
    ImGui::SameLine(kControlX);
    if (ctx.device_models.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Button, orvantis::dark_window_background);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, orvantis::dark_window_background);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, orvantis::dark_window_background);
        orvantis::gui::button("##no_device", ImVec2(kDeviceComboWidth, 0), true);
        ImGui::PopStyleColor(3);
        return;
    }
    std::vector<std::string> ids;
    for (const auto& model : ctx.device_models) {
        // A missing model or device still takes a slot, so the combo's index stays an index into
        // device_models.
        ids.push_back(model && model->device ? field(model->device->get_info().id) : std::string());
    }
    // items holds bare character pointers, so ids has to live until the combo has been drawn.
    const std::vector<const char*> items = orvantis::get_string_pointers(ids);
    ImGui::PushItemWidth(kDeviceComboWidth);
    orvantis::gui::combo("##device_index", &device_index, items.data(), static_cast<int>(items.size()));
    ImGui::PopItemWidth();
}

// One "label  combo  button" row; the button's action by the choice.
void draw_action_row(const menu_context& ctx, int device_index, bool disabled, const char* label, const char* combo_id,
                     const char* const choices[], int& choice, const char* button, const int (&actions)[kChoices]) {
    ImGui::SetCursorPosX(kLabelX);
    ImGui::Text("%s", label);
    ImGui::SameLine(kControlX);
    ImGui::PushItemWidth(kChoiceComboWidth);
    orvantis::gui::combo(combo_id, &choice, choices, kChoices);
    ImGui::PopItemWidth();
    ImGui::SameLine(kActionX);
    // The range test guards actions[choice], which has just kChoices entries.
    if (orvantis::gui::button(button, kActionSize, disabled) && choice >= 0 && choice < kChoices) {
        run_parameter_action(ctx, device_index, actions[choice]);
    }
}

void draw_parameters_dialog(const menu_context& ctx) {
    static int m_device_index = 0;
    static int m_save_target_index = 0;
    static int m_load_target_index = 0;
    static int m_copy_index = 0;
    static float f_next_window_height = 0;
    // Zero means not measured yet. The height is then kept from the first drawing, with the font
    // of that moment: a line height of 18 gives 25 * 18 + 20 = 470.
    if (f_next_window_height == 0) {
        f_next_window_height = kParametersLines * ImGui::GetTextLineHeight() + kParametersExtraHeight;
    }
    const ImVec2 size(kParametersWidth, f_next_window_height);

    push_dialog_colours();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kDialogFramePadding);
    ImGui::SetNextWindowPos(centred(ctx, size), ImGuiCond_FirstUseEver);
    bool open = true;
    if (begin_modal(kParametersTitle, &open)) {
        drawn_cursor cursor;
        ImGui::SetWindowSize(size, ImGuiCond_FirstUseEver);
        if (m_win_size_flush) ImGui::SetWindowPos(centred(ctx, size));

        // Models can go away between frames while the static index stays, so it falls back to 0.
        // With no models at all, parameter_actions_enabled refuses 0 too and the action buttons
        // are disabled.
        if (m_device_index < 0 || m_device_index >= static_cast<int>(ctx.device_models.size())) m_device_index = 0;
        // Taken before draw_device_row can change the index, so in the frame of a new selection it
        // still describes the earlier device; run_parameter_action checks the new one itself.
        const bool disabled = !parameter_actions_enabled(ctx.device_models, m_device_index);

        draw_device_row(ctx, m_device_index);
        ImGui::NewLine();
        ImGui::Separator();
        ImGui::NewLine();
        draw_action_row(ctx, m_device_index, disabled, "Target", "##save_index", save_chars, m_save_target_index,
                        "Save", kSaveActions);
        draw_action_row(ctx, m_device_index, disabled, "Source", "##load_index", load_chars, m_load_target_index,
                        "Load", kLoadActions);
        draw_action_row(ctx, m_device_index, disabled, "Direction", "##copy_index", copy_chars, m_copy_index, "Copy",
                        kCopyActions);
        ImGui::SetCursorPosX(kControlX);
        // The trailing space makes the two labels different ImGui ids, so the disabled and the
        // enabled button count as separate items.
        if (orvantis::gui::button(disabled ? "Erase camera storage data" : "Erase camera storage data ", kEraseSize,
                                  disabled)) {
            run_parameter_action(ctx, m_device_index, parameter_action::erase_storage);
        }
        ImGui::NewLine();
        ImGui::Separator();
        ImGui::NewLine();
        ImGui::SetCursorPosX(kExitX);
        if (orvantis::gui::button("Exit", kExitSize)) {
            b_open_paramters_dlg = false;
            model_dlg.close();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(kDialogColours);
    if (!open) {
        b_open_paramters_dlg = false;
        model_dlg.close();
    }
}

// One camera of the network camera list; true when its button was pressed.
bool draw_camera_row(const menu_context& ctx, int index, const QX_DEVICE_BASE_INFO& camera) {
    // Rows are placed by absolute offsets from y. Row 2 has y = 63 + 100 * 2 = 263: its button
    // spans 210 to 290, the title sits at 220, the model at 230 and the network line at 263. Row
    // 3's button starts at 310.
    const float y = kRowBase + kRowPitch * index;
    const std::string id = field(camera.id);
    ImGui::SetCursorPos(ImVec2(kRowButtonOffset.x, y + kRowButtonOffset.y));
    // Submitted first so that the texts are drawn over it. The "##" hides the label, while the id
    // after it still tells the rows apart.
    const bool pressed = ImGui::Button(("##" + id).c_str(), kRowButtonSize);

    ImGui::PushFont(ctx.font_28);
    ImGui::SetCursorPos(ImVec2(kRowTitleOffset.x, y + kRowTitleOffset.y));
    ImGui::Text("%s %s", orvantis::textual_icons::camera, id.c_str());
    ImGui::PopFont();

    ImGui::PushFont(ctx.font_18);
    ImGui::SetCursorPos(ImVec2(kRowModelOffset.x, y + kRowModelOffset.y));
    ImGui::Text("model:%s", field(camera.modelName).c_str());
    ImGui::SetCursorPos(ImVec2(kRowNetX, y));
    const std::string net = field(camera.netInfo.mac) + " | " + field(camera.netInfo.ip) + " | " +
                            field(camera.netInfo.gateway) + " | " + field(camera.netInfo.netmask);
    ImGui::Text("%s", net.c_str());
    ImGui::PopFont();
    return pressed;
}

// Leaves the camera list for the IP page (from inside the list's modal).
void open_ip_page(int mode) {
    model_dlg.close();
    open_menu_dialog(menu_dialog::ip_page);
    // draw_ip_page picks its call by this value: 1 passes all interfaces and cameras, anything
    // else relies on the single camera given to update before.
    m_ip_manual_setting_mode = mode;
}

void draw_ip_list_dialog(const menu_context& ctx) {
    // Fetched anew in each pass, so a row index is good only within that pass. In mode 1 the IP
    // page reads this same list.
    idevice_list = ctx.detector.orvantis_get_net_device_info();
    ctx.ip_setting.update(ifaces, idevice_list);
    // This exit stands before the first push, so there is nothing to pop.
    if (ifaces.empty()) {
        // Logged once: the list is left, or the line would repeat every frame.
        ctx.viewer.notifications.add_log("No network interface found.");
        b_ip_setting = false;
        return;
    }

    push_dialog_colours();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kDialogFramePadding);
    ImGui::SetNextWindowPos(centred(ctx, kIpListSize), ImGuiCond_FirstUseEver);
    bool open = true;
    if (begin_modal(kIpListTitle, &open)) {
        ImGui::SetWindowSize(kIpListSize, ImGuiCond_FirstUseEver);
        if (m_win_size_flush) ImGui::SetWindowPos(centred(ctx, kIpListSize));
        ImGui::PushFont(ctx.font_21);
        push_light_popup_colors();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kIpListFramePadding);

        ImGui::PushStyleColor(ImGuiCol_Border, orvantis::black);
        ImGui::PushStyleColor(ImGuiCol_Text, orvantis::light_blue);
        ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, orvantis::light_blue);
        ImGui::SetCursorPos(kAdvancedPos);
        const bool advanced = orvantis::gui::button("Advanced", kListButtonSize);
        ImGui::SetCursorPos(kRefreshPos);
        if (orvantis::gui::button("Refresh", kListButtonSize)) {
            ctx.detector.orvantis_device_refresh_notify();
            ctx.viewer.notifications.add_log("Refresh source.");
        }
        ImGui::PopStyleColor(3);

        // The pick is held back until the child has ended and the inner styles are popped, because
        // open_ip_page closes the modal being drawn. -1 means that no row was pressed.
        int chosen = -1;
        ImGui::SetCursorPos(kChildPos);
        {
            // The extra braces end this object's life with the child window.
            drawn_cursor cursor;
            ImGui::BeginChild("Child Window", kChildSize, true,
                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysVerticalScrollbar);
            for (int i = 0; i < static_cast<int>(idevice_list.size()); ++i) {
                if (draw_camera_row(ctx, i, idevice_list[i])) chosen = i;
            }
            ImGui::EndChild();
        }

        ImGui::PopStyleVar();
        ImGui::PopStyleColor(kLightPopupColors);
        ImGui::PopFont();

        // "Advanced" is tested before a picked row. It hands over all interfaces and cameras with
        // mode 1; a row hands over one camera and its interface with mode 0.
        if (advanced) {
            ctx.ip_setting.update(ifaces, idevice_list);
            open_ip_page(1);
        } else if (chosen >= 0) {
            const QX_DEVICE_BASE_INFO camera = idevice_list[chosen];
            ctx.ip_setting.update(camera.iface, camera);
            open_ip_page(0);
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(kDialogColours);
    if (!open) {
        b_ip_setting = false;
        model_dlg.close();
    }
}

// A result other than leaving or done keeps the page open. leaving sets b_ip_setting after
// draw_dialogs has tested it, so the camera list comes back in the next pass.
void draw_ip_page(const menu_context& ctx) {
    const int result = m_ip_manual_setting_mode == 1
                           ? ctx.ip_setting.show(kIpPageTitle, ctx.viewer, ctx.detector, ifaces, idevice_list)
                           : ctx.ip_setting.show(kIpPageTitle, ctx.viewer, ctx.detector);
    if (result == qx_ip_setting::leaving) {
        b_ip_manual_setting = false;
        b_ip_setting = true;
    } else if (result == qx_ip_setting::done) {
        b_ip_manual_setting = false;
        b_ip_setting = false;
    }
}

}  // namespace

// Cuts at the first newline at least 255 characters after a piece's start, so only the last piece
// can be shorter, and earlier newlines stay inside. With newlines at 80, 160 and 300, the first
// piece is characters 0 to 299 and the next starts at 301. The newline at the cut is dropped
// because each piece is drawn as its own text item, which starts a new line anyway.
std::vector<std::string> split_license_text(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t cut = text.find('\n', start + kLicensePieceLength - 1);
        if (cut == std::string::npos) break;
        pieces.push_back(text.substr(start, cut - start));
        start = cut + 1;
    }
    // Takes the rest when no further cut is found. Text that ends right at a cut adds no empty
    // piece, and empty text gives an empty vector.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

bool parameter_actions_enabled(const orvantis::device_models_list& models, int index) {
    // Covers an index left over from a longer list, and an empty list, before the element is
    // touched.
    if (index < 0 || index >= static_cast<int>(models.size())) return false;
    const auto& model = models[index];
    // A playback file is refused because these actions work on a camera's storage and settings.
    return model && model->device && !model->device->is_file_stream_device();
}

void run_parameter_action(const menu_context& ctx, int index, int action) {
    // Repeated here although the buttons are disabled, since the index may have changed after they
    // were judged; the dereferences below depend on it.
    if (!parameter_actions_enabled(ctx.device_models, index)) return;
    orvantis::device_model& model = *ctx.device_models[index];
    std::string message;
    const int result = model.device->parameters_config(&model, action, message);
    if (result == kParameterActionDone) {
        ctx.viewer.notifications.add_log("The operation was successfully completed.");
    } else if (result == kParameterActionFailed) {
        // A result that is neither done nor failed is passed over without a log line.
        ctx.viewer.notifications.add_log("Operation failed with error message: " + message);
    }
}

void draw_dialogs(viewer_app& app) { draw_dialogs(menu_context_of(app)); }

// The flags are tested one after another, not as alternatives, so a flag set by an earlier dialog
// takes effect in the same pass if its own test is still to come.
void draw_dialogs(const menu_context& ctx) {
    if (b_open_license_dlg) draw_about_dialog(ctx);
    if (b_open_paramters_dlg) draw_parameters_dialog(ctx);
    if (b_ip_setting) draw_ip_list_dialog(ctx);
    if (b_ip_manual_setting) draw_ip_page(ctx);
}

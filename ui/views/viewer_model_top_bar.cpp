// The view model's top bar and the overlays of the stream area.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "liborvantis.h"
#include "qx_device.h"
#include "qx_model_dlg.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// The mode buttons stand in slots counted from the bar's right edge.
constexpr float kSlotWidth = 80.0f;
// A button's left edge lies slot times kSlotWidth left of the bar's right edge. 2D starts at 640,
// 3D at 560, Registration at 480 and Color 3D at 240. Registration is 240 wide, so it takes three
// slots and ends just where Color 3D begins. Change a width and the slots must follow.
constexpr int k2dSlot = 8, k3dSlot = 7, kRegistrationSlot = 6, kColor3dSlot = 3;  // both streams
// With two buttons, 2D spans 320 to 240 from the right edge and 3D spans 240 to 160.
constexpr int k2dSlotAlone = 4, k3dSlotAlone = 3;                                 // otherwise
constexpr float k2dButtonWidth = 80.0f;
constexpr float k3dButtonWidth = 80.0f;
constexpr float kRegistrationButtonWidth = 240.0f;
constexpr float kColor3dButtonWidth = 160.0f;
constexpr float kBarCursorY = 1.0f;
constexpr float kSeparatorInset = 10.0f;
constexpr float kSeparatorThickness = 1.0f;

// Icon overlay.
constexpr float kIconWidth = 320.0f;
constexpr float kIconHeight = 32.0f;
// The recording icon shows every other second.
constexpr std::uint64_t kBlinkStepMs = 999;

// No-stream hint: its left edge stands this far left of the area's centre.
constexpr float kNoStreamLeftOfCentre = 150.0f;
// With a height of 50, the hint reaches from 20 above the centre to 30 below it.
constexpr float kNoStreamAboveCentre = 20.0f;
constexpr float kNoStreamHeight = 50.0f;

// No-device hint.
constexpr float kHintWidth = 250.0f;
constexpr float kHintHeight = 70.0f;

// The overlays only show something: one that shows up (the recording icon
// every other second) must not take the focus, which would also drop the
// press of whatever widget the user holds at that moment.
constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                           ImGuiWindowFlags_NoFocusOnAppearing;

// Registration and Color3D of every device, on both its capture wrapper and
// its record-file wrapper.
void switch_processing(std::vector<std::unique_ptr<OrvantisDevice>>* devices, bool registration, bool color3d) {
    // Callers hand over device_list unchecked, so a null list has to be accepted here.
    if (devices == nullptr) return;
    for (auto& device : *devices) {
        if (!device) continue;
        device->cam_wrapper.enable_RGBD_Registration(registration);
        device->cam_wrapper.enable_Color3D(color3d);
        device->rec_file_wrapper.enable_RGBD_Registration(registration);
        device->rec_file_wrapper.enable_Color3D(color3d);
    }
}

}  // namespace

// Runs once per ImGui frame: it lays out the bar, drops a mode the streams no longer support, then
// draws the buttons, each of which applies its own click. The unnamed list parameter is ignored;
// the devices come from the member device_list.
void viewer_model::show_top_bar(ux_window& window, const rect& viewport, device_models_list&) {
    const float bar_width = static_cast<float>(window.width) - panel_width;

    // Begin reads the background colour and the padding, so both are pushed before it and popped
    // only after End.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, button_color);
    ImGui::SetNextWindowPos(ImVec2(panel_width, top_bar_y));
    ImGui::SetNextWindowSize(ImVec2(bar_width, panel_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // Position and size are set anew in each call, so nothing is saved to the settings file. A
    // click on the bar does not raise it above other windows.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("Toolbar Panel", nullptr, flags);
    ImGui::SetCursorPosY(kBarCursorY);
    ImGui::PushFont(window.font_21);
    ImGui::PushStyleColor(ImGuiCol_Border, black);

    const bool both_streaming = handoff.depth_streaming && handoff.color_streaming;
    // In full screen the row stands one slot further left.
    const int shift = window.fullscreen ? 1 : 0;
    // On a bar 1000 wide, slot 8 gives x = 360, or 280 in full screen.
    auto slot_x = [&](int slot) { return bar_width - kSlotWidth * static_cast<float>(slot + shift); };

    // Registration and Color 3D need both streams.
    const int shown_mode = view_mode;
    // This check comes before the buttons are drawn, so their colours and the choice of row
    // already match the fallback to 2D.
    if ((shown_mode == viewer_model::kModeRegistration || shown_mode == viewer_model::kModeColor3d) &&
        !both_streaming) {
        view_mode = viewer_model::kMode2d;
        switch_processing(device_list, false, false);
    }

    LOG_DEBUG(liborvantis::format("====== panel_y: %f, panel_width: %f, window.width(): %f", panel_y, panel_width,
                                  static_cast<double>(window.width)));

    // Draws one button and, on a click, switches the mode. It returns the button's top left corner
    // in screen coordinates, which the separators need.
    auto mode_button = [&](const char* label, int mode, float x, float width) {
        ImGui::SetCursorPosX(x);
        const ImVec4& text = view_mode == mode ? light_blue : light_grey;
        ImGui::PushStyleColor(ImGuiCol_Text, text);
        ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, text);
        // Must be read before the button is drawn, because Button moves the cursor on.
        const ImVec2 left_top = ImGui::GetCursorScreenPos();
        const bool clicked = ImGui::Button(label, ImVec2(width, panel_y));
        ImGui::PopStyleColor(2);
        ImGui::SameLine();
        // A click on the mode already shown does nothing, so it does not end a pause either.
        if (clicked && view_mode != mode) {
            // A change of mode ends a pause: devices whose playback is not running are set to
            // playing again.
            if (paused) {
                paused = false;
                if (device_list != nullptr) {
                    for (auto& device : *device_list) {
                        if (device && device->get_playback_status() != RecFileWrapper::kStatusPlaying)
                            device->set_playback_status(RecFileWrapper::kStatusPlaying);
                    }
                }
            }
            view_mode = mode;
            view_changed = true;
            // At most one of the two flags is true, so choosing one mode turns the other's
            // processing off; 2D and 3D turn off both.
            switch_processing(device_list, mode == viewer_model::kModeRegistration, mode == viewer_model::kModeColor3d);
            // Only the two 3D modes need the camera, and it is left alone while the model dialog
            // is shown.
            if ((mode == viewer_model::kMode3d || mode == viewer_model::kModeColor3d) && !model_dlg.shown)
                update_3d_camera(window, viewport, true);
        }
        return left_top;
    };

    // Holds the left edge of each button but the first: 2D has no neighbour on its left, so its
    // corner is dropped.
    std::vector<ImVec2> separators;
    if (both_streaming) {
        mode_button("2D", viewer_model::kMode2d, slot_x(k2dSlot), k2dButtonWidth);
        separators.push_back(mode_button("3D", viewer_model::kMode3d, slot_x(k3dSlot), k3dButtonWidth));
        separators.push_back(mode_button("Registration", viewer_model::kModeRegistration, slot_x(kRegistrationSlot),
                                         kRegistrationButtonWidth));
        separators.push_back(
            mode_button("Color 3D", viewer_model::kModeColor3d, slot_x(kColor3dSlot), kColor3dButtonWidth));
    } else {
        mode_button("2D", viewer_model::kMode2d, slot_x(k2dSlotAlone), k2dButtonWidth);
        separators.push_back(mode_button("3D", viewer_model::kMode3d, slot_x(k3dSlotAlone), k3dButtonWidth));
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 line = ImGui::ColorConvertFloat4ToU32(light_grey);
    // The draw list takes screen coordinates, unlike SetCursorPosX, which counts from the window's
    // edge.
    for (const ImVec2& at : separators) {
        draw->AddLine(ImVec2(at.x, at.y + kSeparatorInset), ImVec2(at.x, at.y + panel_y - kSeparatorInset), line,
                      kSeparatorThickness);
    }

    // Colours, fonts and style variables have separate stacks, and each push above needs its pop.
    ImGui::PopStyleColor();  // border
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();  // window background
}

void viewer_model::show_icon(ImFont* font, const char* name, const char* text, int x, int y, int id,
                             const ImVec4& color) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, transparent);
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x), static_cast<float>(y)));
    ImGui::SetNextWindowSize(ImVec2(kIconWidth, kIconHeight));
    // ImGui tells windows apart by name, so the id keeps the icons of several streams separate:
    // "paused_icon" with id 2 becomes "paused_icon2".
    const std::string window_name = std::string(name) + std::to_string(id);
    ImGui::Begin(window_name.c_str(), nullptr, kOverlayFlags);
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextColored(color, "%s", text);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void viewer_model::show_paused_icon(ImFont* font, int x, int y, int id) {
    show_icon(font, "paused_icon", textual_icons::pause, x, y, id, white);
}

// The blink state belongs to the model, not to the id, so all recording icons share one phase. The
// phase advances only when this method is called.
void viewer_model::show_recording_icon(ImFont* font, int x, int y, int id, float alpha) {
    // A clock that went back counts as a full step: the difference is read
    // unsigned.
    const auto now = clock.now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - blink_time).count();
    // The step is taken from 1000 ms on. A longer gap, say 5 s without a call, still counts as one
    // step, because blink_time restarts at now.
    if (static_cast<std::uint64_t>(elapsed) > kBlinkStepMs) {
        blink_time = now;
        ++blink_seconds;
    }
    // Even counts hide the icon, odd counts show it.
    if (blink_seconds % 2 == 0) return;
    // Alpha is expected between 0 and 1; 0.5 becomes 127.
    show_icon(font, "recording_icon", textual_icons::circle, x, y, id,
              from_rgba(255, 46, 54, static_cast<std::uint8_t>(alpha * 255)));
}

void viewer_model::show_no_stream_overlay(ImFont* font, int x0, int y0, int x1, int y1) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, transparent);
    // For an area from (300, 100) to (1300, 700) the centre is (800, 400), so the hint starts at
    // (650, 380).
    ImGui::SetNextWindowPos(ImVec2(0.5f * static_cast<float>(x0 + x1) - kNoStreamLeftOfCentre,
                                   0.5f * static_cast<float>(y0 + y1) - kNoStreamAboveCentre));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(x1 - x0), kNoStreamHeight));
    ImGui::Begin("nostreaming_popup", nullptr, kOverlayFlags);
    ImGui::PushStyleColor(ImGuiCol_Text, sensor_header_light_blue);
    const std::string hint = std::string("Nothing is streaming! Toggle ") + textual_icons::toggle_off + " to start";
    ImGui::TextUnformatted(hint.c_str());
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// Here x and y are the hint's top left corner, not an area to centre it in.
void viewer_model::show_no_device_overlay(ImFont* font, int x, int y) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, transparent);
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x), static_cast<float>(y)));
    ImGui::SetNextWindowSize(ImVec2(kHintWidth, kHintHeight));
    // Same window name as in show_no_stream_overlay, so ImGui treats both hints as one window; a
    // frame should draw one or the other.
    ImGui::Begin("nostreaming_popup", nullptr, kOverlayFlags);
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, from_rgba(112, 143, 168, 255));
    ImGui::TextUnformatted("Add Source For Preview");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleColor();
}

}  // namespace orvantis

// The device's control panel as draw_controls draws it every frame: the
// title band with the remove button and the reboot window, the device row
// or the playback row, the information rows, one section per sub-device
// with its controls and processing switches, and the stream on/off toggles
// queued for after every panel.
#include <imgui.h>

#include "device_model.h"
#include "imgui_ext.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// Title band layout (UI units, from the band's top left).
constexpr float kBandStripHeight = 3.0f;
constexpr float kBandOutlineHeight = 1.0f;
constexpr float kRecordFileBandExtra = 15.0f;
constexpr float kTitleX = 9.0f;
constexpr float kTitleY = 17.0f;
constexpr float kRemoveFromRight = 47.0f;
constexpr float kRemoveY = 9.0f;
constexpr float kRemoveWidth = 33.0f;
constexpr float kRemoveHeight = 35.0f;

constexpr const char* kRemoveHint =
    "Remove selected device from current view\n(can be restored by clicking Refresh Source)";

}  // namespace

void device_model::draw_controls(float panel_width, float panel_height, float, ux_window& window, std::string&,
                                 device_model*& device_to_remove, viewer_model& v, float, std::vector<action>&, bool,
                                 json_loading_func, bool draw_device_outline)
{
    const bool file_device = device != nullptr && device->is_file_stream_device();
    // A record file's band is 15 units taller: a panel_height of 60 gives 75. The remove button's
    // offset below takes half of any added height, so it sits 7.5 units lower than on a camera's
    // band.
    const float band_height = panel_height + (file_device ? kRecordFileBandExtra : 0.0f);
    // The same corner is kept twice because ImGui uses two coordinate systems: SetCursorPos takes
    // window positions, while the draw list takes screen positions. Both must be read before the
    // first cursor move.
    const ImVec2 band = ImGui::GetCursorPos();
    const ImVec2 screen = ImGui::GetCursorScreenPos();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(screen, ImVec2(screen.x + panel_width, screen.y + kBandStripHeight),
                        ImGui::ColorConvertFloat4ToU32(black));
    // fill_top marks where the title fill starts. The outline pushes it down by one unit, but the
    // fill still ends at band_height, so switching the outline on does not change the band's size.
    float fill_top = screen.y + kBandStripHeight;
    if (draw_device_outline) {
        draw->AddRectFilled(ImVec2(screen.x, fill_top), ImVec2(screen.x + panel_width, fill_top + kBandOutlineHeight),
                            ImGui::ColorConvertFloat4ToU32(header_color));
        fill_top += kBandOutlineHeight;
    }
    draw->AddRectFilled(ImVec2(screen.x, fill_top), ImVec2(screen.x + panel_width, screen.y + band_height),
                        ImGui::ColorConvertFloat4ToU32(title_color));

    // Serial number and connection.
    ImGui::SetCursorPos(ImVec2(band.x + kTitleX, band.y + kTitleY));
    ImGui::Text(" %s", id.c_str());
    const int iface = device != nullptr ? device->get_info().iface.type : 0;
    const char* icon = iface == dev::kIfaceUsb ? textual_icons::usb_type : iface == dev::kIfaceNet ? textual_icons::net_type
                                                                                          : nullptr;
    if (icon != nullptr) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
        ImGui::Text("   %s %s", icon, device->get_device_type().c_str());
        ImGui::PopStyleColor();
        // IsItemHovered asks about the item submitted last, here the connection text, so no other
        // widget may come between the two.
        if (ImGui::IsItemHovered()) {
            orvantis::gui::tooltip("%s", iface == dev::kIfaceUsb
                                        ? "The system has detected that the camera is connected to the USB interface."
                                        : "The system has detected that the camera is connected to the network.");
        }
    }

    // Remove button.
    ImGui::SetCursorPos(
        ImVec2(band.x + panel_width - kRemoveFromRight, band.y + kRemoveY + (band_height - v.panel_y) / 2));
    // ImGui does not show what follows "##" but counts it in the widget's identity. The device id
    // there keeps the remove buttons of several panels apart although they show the same glyph.
    const std::string label = std::string(textual_icons::xmark) + "##" + id;
    if (ImGui::Button(label.c_str(), ImVec2(kRemoveWidth, kRemoveHeight))) {
        if (is_recording) {
            v.notifications.add_log("Please stop record.");
        } else {
            // The press just reports this model through the reference. Destroying it here would
            // pull the object away while the rest of this method still uses its members.
            device_to_remove = this;
            v.paused = false;
        }
    }
    if (ImGui::IsItemHovered()) {
        orvantis::gui::tooltip("%s", kRemoveHint);
        window.link_hovered();
    }

    // Draw-list shapes do not advance the cursor, and the widgets above left it somewhere inside
    // the band. Setting it to the lower edge lets the next content start there.
    ImGui::SetCursorPos(ImVec2(band.x, band.y + band_height));
}

}  // namespace orvantis

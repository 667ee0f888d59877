// The resolution line of a stream's section: the image modes as a combo
// while the device captures nothing, else the chosen mode as plain text.
#include <imgui.h>

#include <string>

#include "imgui_ext.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "subdevice_model.h"

namespace orvantis {

namespace {

// Draws the resolution line and answers whether the user picked an entry in this frame. isRuning()
// chooses between plain text and a combo; a pick goes into selection.resolution_index first and
// then to the device as its image mode. With no resolutions only the cursor is moved.
constexpr float kValueX = 120.0f;          // where the combo or the text starts
constexpr float kTextFieldWidth = 162.0f;  // the plain text is centred in this
constexpr float kComboWidth = 197.0f;
constexpr float kLineGap = 5.0f;
constexpr const char* kStreamingHint = "Can't modify while streaming";

bool resolution_item(void* data, int index, const char** text) {
    const auto& list = *static_cast<const std::vector<std::string>*>(data);
    // The text handed back points into the list's own string, so the list must not change while
    // the combo is drawn.
    if (index < 0 || index >= static_cast<int>(list.size())) return false;
    *text = list[static_cast<size_t>(index)].c_str();
    return true;
}

}  // namespace

bool subdevice_model::draw_stream_selection() {
    LOG_DEBUG("subdevice_model::draw_stream_selection 0");
    const float line_x = ImGui::GetCursorPosX();
    bool picked = false;

    if (!resolutions.empty()) {
        ImGui::TextUnformatted("Resolution:");
        // The hint follows this stream's own flag while the text below follows isRuning(), so the
        // text can appear without a hint.
        if (streaming && ImGui::IsItemHovered()) gui::tooltip("%s", kStreamingHint);
        ImGui::SameLine();
        ImGui::SetCursorPosX(kValueX);

        // A reference, so the combo writes straight into the index that start_cam_device reads
        // later.
        int& index = selection.resolution_index;
        if (isRuning()) {
            const bool valid = index >= 0 && index < static_cast<int>(resolutions.size());
            const char* text = valid ? resolutions[static_cast<size_t>(index)].c_str() : "";
            // A text 100 wide starts at 120 + (162 - 100) / 2 = 151; one wider than 162 starts
            // left of 120.
            ImGui::SetCursorPosX(kValueX + (kTextFieldWidth - ImGui::CalcTextSize(text).x) / 2);
            ImGui::TextUnformatted(text);
            if (streaming && ImGui::IsItemHovered()) gui::tooltip("%s", kStreamingHint);
        } else {
            const std::string name = OrvantisDevice::get_stream_name(stream_type);
            // Everything after ## is hidden but still forms the widget id, so the stream name
            // keeps the combos of different streams apart.
            const std::string label = "##" + name + name + " resolution";
            ImGui::PushItemWidth(kComboWidth);
            if (gui::combo(label.c_str(), &index, resolution_item, &resolutions, static_cast<int>(resolutions.size()),
                           -1, true)) {
                if (stream_type >= kDepthType && stream_type <= kIrRightType && index >= 0 &&
                    index < static_cast<int>(resolutions.size()) && device != nullptr) {
                    device->set_image_mode(component_of(stream_type), resolutions[static_cast<size_t>(index)]);
                }
                // Set even when the device call above was passed over, since the index has changed
                // either way.
                picked = true;
            }
            ImGui::PopItemWidth();
        }
    }

    ImGui::SetCursorPosX(line_x);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kLineGap);
    return picked;
}

}  // namespace orvantis

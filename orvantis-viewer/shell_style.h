// The light pop-up look the shell's bars and the network camera list share:
// a light grey pop-up, a blue hovered row and a white text selection.
#pragma once

#include <imgui.h>

#include "theme.h"

// Pushes the three colours; pop them with ImGui::PopStyleColor(kLightPopupColors).
inline constexpr int kLightPopupColors = 3;
inline void push_light_popup_colors() {
    ImGui::PushStyleColor(ImGuiCol_PopupBg, orvantis::from_rgba(230, 230, 230, 255));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, orvantis::from_rgba(0, 174, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, orvantis::from_rgba(255, 255, 255, 255));
}

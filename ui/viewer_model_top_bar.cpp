// The view model's top bar and the overlays of the stream area.
#include "viewer_model.h"

#include "theme.h"

namespace orvantis {

// Draws the no-device hint as a small, fixed ImGui window; the other methods here have empty
// bodies and leave the screen unchanged. The hint keeps no state, so it shows only in passes in
// which it is called.
void viewer_model::show_top_bar(ux_window&, const rect&, device_models_list&) {}
void viewer_model::show_icon(ImFont*, const char*, const char*, int, int, int, const ImVec4&) {}
void viewer_model::show_paused_icon(ImFont*, int, int, int) {}
void viewer_model::show_recording_icon(ImFont*, int, int, int, float) {}
void viewer_model::show_no_stream_overlay(ImFont*, int, int, int, int) {}

namespace {

// No-device hint.
constexpr float kHintWidth = 250.0f;
constexpr float kHintHeight = 70.0f;

}  // namespace

void viewer_model::show_no_device_overlay(ImFont* font, int x, int y)
{
    // Has to be in place before Begin, which draws the window's background, and is popped only
    // after End.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, transparent);
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x), static_cast<float>(y)));
    ImGui::SetNextWindowSize(ImVec2(kHintWidth, kHintHeight));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
    // The name is just the window's ID, since the title bar is off. The return value can be
    // ignored because ImGui requires End whatever Begin returns.
    ImGui::Begin("nostreaming_popup", nullptr, flags);
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, from_rgba(112, 143, 168, 255));
    ImGui::TextUnformatted("Add Source For Preview");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleColor();
}

}  // namespace orvantis

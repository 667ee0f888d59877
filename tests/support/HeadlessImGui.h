// A Dear ImGui context without a window or renderer, for tests whose frames
// are CPU work only (layout, widget behaviour, posts from other threads):
// the font atlas is built on the CPU and frames end without drawing.
// Header-only.
#pragma once

#include <imgui.h>

namespace vxtest {

class HeadlessImGui {
public:
    static constexpr float kWidth = 800.0f;
    static constexpr float kHeight = 600.0f;

    HeadlessImGui()
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // Input for the coming frames.
    ImVec2 mouse{-1.0f, -1.0f};
    bool left = false;

    template <class Draw> void frame(Draw draw)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
};

}  // namespace vxtest

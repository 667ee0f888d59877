// The GUI test window itself: what a frame draws is what the probes read.
#include "GlWindowFixture.h"

namespace {

using GuiFixture = vxtest::GlWindowFixture;

TEST_F(GuiFixture, AFilledWindowReadsBackAtItsPixelsAndTheClearColourOutside) {
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 0, 1);
    frames(2, [] {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("red", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
    });
    const vxtest::Rgba inside = pixel(200, 150);
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(inside[1], 0);
    const vxtest::Rgba outside = pixel(20, 20);
    EXPECT_EQ(outside[0], 0);
    screenshot("gui-fixture-red-window");
}

}  // namespace

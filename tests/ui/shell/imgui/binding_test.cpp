// The binding over the stock back ends in a real window: the UI scale
// shrinks the display and the pointer, the window's wheel replaces the back
// end's, and a forwarded button press reaches the library.
#include "GlWindowFixture.h"
#include "imgui_binding.h"

#include <imgui_internal.h>

namespace {

using vxtest::Rgba;

constexpr float kScale = 2.0f;

class ImguiBinding : public vxtest::GlWindowFixture {
protected:
    void SetUp() override {
        vxtest::GlWindowFixture::SetUp();
        // Rebind the fixture's context through the viewer's binding (the
        // fixture's tear-down shuts the same back ends down).
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::GetIO().IniFilename = "imgui.ini";
        ASSERT_TRUE(orvantis::gui::binding_init(window(), true));
    }

    // One frame through the binding at the UI scale, rendered.
    void scaledFrame(float wheel, const std::function<void()>& draw) {
        glfwPollEvents();
        orvantis::gui::binding_new_frame(window(), kScale, wheel);
        draw();
        ImGui::Render();
        int fb_w = 0, fb_h = 0;
        glfwGetFramebufferSize(window(), &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        orvantis::gui::binding_render();
        glFinish();
    }
};

TEST_F(ImguiBinding, TheUiScaleShrinksDisplayAndPointerAndTheWindowsWheelIsHandedOver) {
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.IniFilename, nullptr);
    EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);

    glfwFocusWindow(window());
    glfwSetCursorPos(window(), 300, 200);
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 0, 1);
    float wheel_seen = -1.0f;  // the library clears its wheel at the frame's end
    auto square = [&] {
        wheel_seen = ImGui::GetIO().MouseWheel;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(100, 100));
        ImGui::Begin("square", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
    };
    scaledFrame(3.0f, square);
    EXPECT_EQ(io.DisplaySize.x, kWidth / kScale);
    EXPECT_EQ(io.DisplaySize.y, kHeight / kScale);
    EXPECT_EQ(io.DisplayFramebufferScale.x, kScale);
    EXPECT_EQ(io.DisplayFramebufferScale.y, kScale);
    EXPECT_EQ(wheel_seen, 3.0f);
    // The back end reads the pointer of the focused window only.
    ASSERT_TRUE(glfwGetWindowAttrib(window(), GLFW_FOCUSED));
    EXPECT_EQ(io.MousePos.x, 300 / kScale);
    EXPECT_EQ(io.MousePos.y, 200 / kScale);
    // A 100-unit window covers 200 framebuffer pixels.
    EXPECT_EQ(pixel(190, 190), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(210, 210), (Rgba{0, 0, 0, 255}));
    screenshot("imgui-binding-scale-2");

    scaledFrame(0.0f, square);
    EXPECT_EQ(wheel_seen, 0.0f);
}

TEST_F(ImguiBinding, AForwardedPressIsSeenForOneFrame) {
    orvantis::gui::mouse_button_callback(window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    scaledFrame(0.0f, [] {});
    EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
    scaledFrame(0.0f, [] {});
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

}  // namespace

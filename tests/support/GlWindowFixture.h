// A GLFW window with an OpenGL context and a Dear ImGui context on the stock
// GLFW and OpenGL 2 back ends, for GUI tests under Xvfb: run frames with
// scripted input, probe pixels with glReadPixels, keep PNG screenshots in
// the build's test-artifacts/ folder. Header-only; only GUI test programs
// (which link the viewer's UI library) include it.
#pragma once

#include <gtest/gtest.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>
#include <stb_image_write.h>

#include "GlReadback.h"
#include "PinLoadedLibraries.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

class GlWindowFixture : public ::testing::Test {
protected:
    // The window's size in screen pixels.
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    void SetUp() override {
        ASSERT_TRUE(glfwInit()) << "no display: GUI tests run through tests/support/xvfb-launch";
        glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
        m_window = glfwCreateWindow(kWidth, kHeight, "test", nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        glfwMakeContextCurrent(m_window);
        glfwSwapInterval(0);
        pinLoadedLibraries();
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplGlfw_InitForOpenGL(m_window, true);
        ImGui_ImplOpenGL2_Init();
    }

    void TearDown() override {
        if (ImGui::GetCurrentContext()) {
            ImGui_ImplOpenGL2_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
        }
        if (m_window) glfwDestroyWindow(m_window);
        glfwTerminate();
    }

    GLFWwindow* window() const { return m_window; }

    // Input state a test sets for the coming frames: applied after the back
    // ends have read GLFW and before ImGui::NewFrame, so it wins over the
    // (idle) real pointer.
    struct Input {
        ImVec2 mouse{-1.0f, -1.0f};
        bool left = false;
    };
    Input input;

    // One frame: begin, `draw` the widgets, render into the back buffer
    // (cleared to `clear` first). Pixels can be probed until the next frame;
    // the buffers are swapped at the start of the next one.
    void frame(const std::function<void()>& draw, const ImVec4& clear = ImVec4(0, 0, 0, 1)) {
        if (m_rendered) glfwSwapBuffers(m_window);
        glfwPollEvents();
        ImGui_ImplOpenGL2_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = input.mouse;
        io.MouseDown[0] = input.left;
        ImGui::NewFrame();
        draw();
        ImGui::Render();
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(m_window, &fbw, &fbh);
        glViewport(0, 0, fbw, fbh);
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        m_rendered = true;
    }

    void frames(int count, const std::function<void()>& draw) {
        for (int i = 0; i < count; ++i) frame(draw);
    }

    // The pixel at (x, y), counted from the top left of the framebuffer.
    Rgba pixel(int x, int y) const { return readPixel(m_window, x, y); }

    // Writes the back buffer as <test-artifacts>/<name>.png and returns the
    // path.
    std::string screenshot(const std::string& name) const { return saveFramebuffer(m_window, name); }

private:
    GLFWwindow* m_window = nullptr;
    bool m_rendered = false;
};

}  // namespace vxtest

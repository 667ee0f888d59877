// Reading back what a GLFW window's GL context drew: one pixel, or the whole
// framebuffer as a PNG in the build's test-artifacts/ folder. Both read the
// back buffer: after rendering and before the swap it holds the new frame;
// Mesa's software path presents by copying, so after a swap it still holds
// the frame shown (the front buffer reads back empty under Xvfb).
// Header-only; for GUI test programs.
#pragma once

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vxtest {

// One RGBA pixel as glReadPixels gives it.
using Rgba = std::array<uint8_t, 4>;

// The pixel at (x, y), counted from the top left of the framebuffer.
inline Rgba readPixel(GLFWwindow* w, int x, int y) {
    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(w, &fbw, &fbh);
    Rgba p{};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, fbh - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

// Writes the framebuffer as <test-artifacts>/<name>.png; returns the path.
inline std::string saveFramebuffer(GLFWwindow* w, const std::string& name) {
    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(w, &fbw, &fbh);
    std::vector<uint8_t> rgba(static_cast<std::size_t>(fbw) * fbh * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fbw, fbh, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::filesystem::create_directories(VX_TEST_ARTIFACT_DIR);
    const std::string path = std::string(VX_TEST_ARTIFACT_DIR) + "/" + name + ".png";
    stbi_flip_vertically_on_write(1);
    stbi_write_png(path.c_str(), fbw, fbh, 4, rgba.data(), fbw * 4);
    return path;
}

}  // namespace vxtest

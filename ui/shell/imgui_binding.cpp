// Dear ImGui's stock GLFW and OpenGL 2 back ends with the viewer's UI scale
// applied between the back ends' frame start and the library's.
#include "imgui_binding.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>

namespace orvantis::gui {

// Joins Dear ImGui to a GLFW window and OpenGL 2 and draws it at a chosen UI scale. binding_init
// has to succeed first; after that a frame is binding_new_frame, the caller's widgets, then
// binding_render. Nothing is stored here: the calls work on the current ImGui context, which must
// exist before binding_init and outlive binding_shutdown.
bool binding_init(GLFWwindow* window, bool install_callbacks) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    if (!ImGui_ImplGlfw_InitForOpenGL(window, install_callbacks)) return false;
    if (!ImGui_ImplOpenGL2_Init()) {
        // The platform back end is already up at this point, so it is taken down again and a false
        // result leaves nothing half bound.
        ImGui_ImplGlfw_Shutdown();
        return false;
    }
    return true;
}

// A 1280 pixel wide window at scale 1.5 gives a display width of 853 and, with a 1280 pixel
// framebuffer, a framebuffer scale of about 1.5006, so the truncated size still spans the whole
// framebuffer.
scaled_geometry scale_geometry(int window_w, int window_h, int fb_w, int fb_h, float scale) {
    scaled_geometry g{static_cast<float>(window_w), static_cast<float>(window_h), 0.0f, 0.0f};
    if (scale > 0.0f) {
        g.display_w = static_cast<float>(static_cast<int>(window_w / scale));
        g.display_h = static_cast<float>(static_cast<int>(window_h / scale));
    }
    if (g.display_w > 0.0f) g.fb_scale_x = fb_w / g.display_w;
    if (g.display_h > 0.0f) g.fb_scale_y = fb_h / g.display_h;
    return g;
}

void binding_new_frame(GLFWwindow* window, float scale, float wheel) {
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGlfw_NewFrame();

    ImGuiIO& io = ImGui::GetIO();
    int w = 0, h = 0, fb_w = 0, fb_h = 0;
    glfwGetWindowSize(window, &w, &h);
    glfwGetFramebufferSize(window, &fb_w, &fb_h);
    const scaled_geometry g = scale_geometry(w, h, fb_w, fb_h, scale);
    io.DisplaySize = ImVec2(g.display_w, g.display_h);
    io.DisplayFramebufferScale = ImVec2(g.fb_scale_x, g.fb_scale_y);
    // The back end leaves the pointer in window pixels (or "no pointer").
    if (scale > 0.0f && ImGui::IsMousePosValid(&io.MousePos))
        io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    // Set before ImGui::NewFrame, which turns the wheel value into scrolling for this frame.
    io.MouseWheel = wheel;

    ImGui::NewFrame();
}

void binding_render() { ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData()); }

void binding_shutdown() {
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplGlfw_Shutdown();
}

void mouse_button_callback(GLFWwindow* window, int button, int action, int mods) {
    ImGui_ImplGlfw_MouseButtonCallback(window, button, action, mods);
}

}  // namespace orvantis::gui

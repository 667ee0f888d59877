// Dear ImGui on GLFW and OpenGL 2 (the stock back ends) with the viewer's UI
// scale: between the back ends' frame start and ImGui::NewFrame the display
// size, framebuffer scale and mouse position are divided by the scale, and
// the window hands over its own wheel steps.
#pragma once

struct GLFWwindow;
struct ImVec2;

namespace orvantis::gui {

// Binds the current ImGui context to the window (the GL context must be
// current). With install_callbacks the back end's input callbacks are
// installed; the window replaces the mouse-button and scroll ones with its
// own, which forward to mouse_button_callback.
bool binding_init(GLFWwindow* window, bool install_callbacks);
// Begins a frame at UI scale `scale` with `wheel` steps of vertical wheel.
void binding_new_frame(GLFWwindow* window, float scale, float wheel);
// Renders the frame's draw data into the current framebuffer.
void binding_render();
void binding_shutdown();
// Forwards a mouse button event to the back end.
void mouse_button_callback(GLFWwindow* window, int button, int action, int mods);

// The display and framebuffer geometry the adapter sets (pure): display size
// = window size / scale (truncated) when scale > 0, framebuffer scale =
// framebuffer size / display size per axis (0 for an empty axis).
struct scaled_geometry {
    float display_w, display_h;
    float fb_scale_x, fb_scale_y;
};
scaled_geometry scale_geometry(int window_w, int window_h, int fb_w, int fb_h, float scale);

}  // namespace orvantis::gui

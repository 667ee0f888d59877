// The viewer's one top-level window: the GLFW window and its GL context,
// the display and logging settings applied at opening, fonts and theme,
// Dear ImGui on GLFW, the pointer as the views see it, the window's place
// in the settings file, and the splash screen shown while a loader thread
// runs the start-up load.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "types.h"
#include "ui_clock.h"

struct GLFWwindow;
struct GLFWcursor;
struct ImFont;

namespace orvantis {

class texture_buffer;
class visualizer_2d;
class splash_screen_shader;

// Timings of the window (milliseconds).
namespace window_timing {
constexpr int splash_min_ms = 2000;     // the splash stays at least this long
constexpr int loader_retry_ms = 1000;   // pause after a throwing load handler
constexpr int frame_throttle_ms = 10;   // per frame with vsync on, per splash frame
constexpr int spinner_period_ms = 200;  // the splash status timer
}  // namespace window_timing

// The GLFW error callback: prints "<description><0x<code>>" and a line feed.
void error_callback(int code, const char* description);

// Always true: the UI needs no alignment check on this platform.
bool is_gui_aligned(GLFWwindow* window);

class ux_window {
public:
    // Opens the window titled "<title> v<major>.<minor>.<patch>". The clock
    // drives the splash timings, the loader's retry pause and the frame
    // throttle. Throws std::runtime_error when no usable GL context opens.
    ux_window(const char* title, int major, int minor, int patch, ui_clock& clock = ui_clock::system());
    ux_window(const char* title, const char* version, ui_clock& clock = ui_clock::system());
    ~ux_window();

    ux_window(const ux_window&) = delete;
    ux_window& operator=(const ux_window&) = delete;

    // The frame boundary: presents the previous frame and begins the next.
    // The first call runs the loader and keeps drawing the splash until the
    // load handler has returned true and the splash has lasted its minimum.
    // False once the window is closing; the loader thread has then ended.
    operator bool();

    // Viewport over the whole window, multisampling per the settings,
    // cleared to opaque black.
    void begin_viewport();
    // A hyperlink is under the pointer: this frame shows the hand cursor.
    void link_hovered();

    // Re-open the window at the next frame.
    void reload();
    // Re-read the GLSL switches from the settings.
    void refresh();
    void setup_icon();
    // Renders and presents the frame begun by the last boundary.
    void end_frame();
    void add_on_load_message(const std::string& msg);

    GLFWwindow* get_window() const { return glfw_window; }
    float get_scale_factor() const { return scale_factor; }
    const std::string& get_title_text() const { return title_text; }

    // Replaced by the program entry.
    std::function<void(std::string)> on_file_drop = [](std::string) {};
    std::function<bool()> on_load = [] { return false; };

    // Read by the views and panels.
    ImFont* font_14 = nullptr;
    ImFont* font_18 = nullptr;
    ImFont* font_21 = nullptr;
    ImFont* font_28 = nullptr;
    ImFont* cjk_font_20 = nullptr;
    ImFont* cjk_font_14 = nullptr;
    ImFont* serif_font_20 = nullptr;
    int x = 0, y = 0;           // UI units
    int width = 0, height = 0;  // UI units
    int fb_width = 0, fb_height = 0;
    mouse_info mouse;
    bool fullscreen = false;

private:
    void open_window();
    void close_window();
    void reset();
    void begin_frame();
    void render_and_present();
    void draw_splash_frame(bool& closing_at_start);
    void stop_loader();
    void loader_main();
    bool every_200ms();
    int splash_ms() const;

    static void on_cursor_pos(GLFWwindow* w, double cx, double cy);
    static void on_mouse_button(GLFWwindow* w, int button, int action, int mods);
    static void on_scroll(GLFWwindow* w, double xoffset, double yoffset);
    static void on_drop(GLFWwindow* w, int count, const char** paths);
    static void on_window_pos(GLFWwindow* w, int px, int py);
    static void on_window_size(GLFWwindow* w, int sw, int sh);

    ui_clock& clock;
    GLFWwindow* glfw_window = nullptr;
    GLFWcursor* hand_cursor = nullptr;
    bool owns_imgui_context = false;
    bool frame_open = false;

    float ui_wheel = 0;
    float scale_factor = 1;

    std::thread loader_thread;
    bool first_frame = true;
    std::atomic<bool> app_ready{false};
    std::atomic<bool> keep_alive{true};

    std::unique_ptr<texture_buffer> splash_texture;
    std::shared_ptr<splash_screen_shader> splash_shader;
    std::shared_ptr<visualizer_2d> splash_visualizer;
    ui_clock::steady::time_point start_time;
    bool spinner_started = false;
    ui_clock::steady::time_point spinner_last;

    std::string title;
    std::string version;
    std::string title_text;

    std::mutex on_load_messages_mutex;
    std::vector<std::string> on_load_messages;
    bool query_devices = true;
    int hourglass_index = 0;
    std::string status_message;

    bool show_fps = false;
    bool vsync = true;
    bool use_glsl_proc = false;
    bool use_glsl_render = false;
    bool enable_msaa = false;
    int msaa_samples = 0;
    bool check_plan_for_quality = true;
    bool only_ir_for_quality = false;

    bool reload_requested = false;
    bool link_was_hovered = false;
    bool ui_aligned = true;
};

}  // namespace orvantis

/*
 * Opens the viewer's single GLFW window with its GL context and ImGui binding, then drives it
 * frame by frame. The constructor opens the window and resets the start-up state. The caller then
 * loops on operator bool, which presents the last frame, shows the splash until the load is done,
 * and begins a new frame. The load handler runs on a second thread that shares two atomic flags
 * and the mutex-guarded message list with the drawing thread. GLFW callbacks reach the object
 * through the window's user pointer and leave pointer input for the next frame, while position and
 * size go straight into the settings.
 */
#include "ux_window.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "config_file.h"
#include "gl_api.h"
#include "icon_data.h"
#include "imgui_binding.h"
#include "imgui_ext.h"
#include "liborvantis.h"
#include "os.h"
#include "splash_screen_shader.h"
#include "texture_buffer.h"
#include "theme.h"
#include "visualizer_2d.h"

namespace orvantis {

namespace {

constexpr int default_width = 1024;
constexpr int default_height = 768;
constexpr float windowed_share = 0.7f;  // of the monitor's video mode
constexpr int offscreen_width = 640;
constexpr int offscreen_height = 480;
constexpr int default_log_severity = QX_LOG_SEVERITY_WARN;

// Splash picture.
constexpr float splash_clear[4] = {0.036f, 0.044f, 0.051f, 1.0f};
constexpr float fade_start_ms = 100, fade_length_ms = 2400;
constexpr float ray_start_ms = 200, ray_length_ms = 1700;
// ray_x_end is ray_x_from less ray_x_travel in float arithmetic, so the ray doesn't jump when
// splash_ray_x switches to the constant. Change the three together.
constexpr float ray_x_from = 0.7f, ray_x_travel = 0.4f, ray_x_end = 0.29999998f, ray_y = 0.5f;
constexpr float power_start_ms = 150, power_length_ms = 2050;
// power_end is the value the sine reaches at t = 1: 0.96 * sin(3.14) is about 0.00153. A new peak
// or half_turn needs a new power_end, or the glow steps at the end.
constexpr float power_peak = 0.96f, power_end = 0.001528846f, half_turn = 3.14f;
constexpr float banner_left_of_centre = 150, banner_below_centre = 70;
constexpr int spinner_glyphs = 5;

// Icon-font glyphs as UTF-8: the hourglass spinner (U+F250 + index, the
// index added to the last byte) and the plug (U+F287).
constexpr char spinner_glyph[4] = "\xef\x89\x90";
constexpr char plug_glyph[] = "\xef\x8a\x87";

const char* const offscreen_failed = "Could not initialize offscreen context!";
const char* const gl_too_old = "OpenGL 3.0 or ARB_vertex_array_object extension required!";
const char* const window_failed =
    "Could not open OpenGL window, please check your graphic drivers or use the textual SDK tools";

// Eases t with zero slope at both ends: 0 gives 0, 0.25 gives 0.15625, 0.5 gives 0.5, 1 gives 1.
// It doesn't clamp, so callers deal with t outside 0 to 1 first.
float smooth(float t) { return t * t * (3 - 2 * t); }

// Where t runs from 0 to 1 over [start, start + length).
float ramp(float ms, float start, float length) { return (ms - start) / length; }

// Opacity of the splash picture and banner text. At 1300 ms t is 0.5 and so is the result; it
// reaches 1 at 2500 ms. A load that ends early closes the splash at 2000 ms, when the opacity is
// about 0.89.
float splash_fade(float ms) {
    const float t = ramp(ms, fade_start_ms, fade_length_ms);
    if (t >= 1) return 1;
    if (t < 0) return 0;
    return smooth(t);
}

// Horizontal ray centre, moving from 0.7 to 0.3 between 200 and 1900 ms. Halfway, at 1050 ms, it
// is 0.5.
float splash_ray_x(float ms) {
    const float t = ramp(ms, ray_start_ms, ray_length_ms);
    if (t < 0) return ray_x_from;
    if (t >= 1) return ray_x_end;
    return ray_x_from - ray_x_travel * smooth(t);
}

// Rises and falls once between 150 and 2200 ms, with its peak of about 0.96 at 1175 ms, where the
// sine's argument is 1.57.
float splash_power(float ms) {
    const float t = ramp(ms, power_start_ms, power_length_ms);
    if (t < 0) return 0;
    if (t >= 1) return power_end;
    return power_peak * std::sin(half_turn * smooth(t));
}

// Null until open_window has set the user pointer, which is why the callbacks using it test the
// result.
ux_window* owner(GLFWwindow* w) { return static_cast<ux_window*>(glfwGetWindowUserPointer(w)); }

config_file& settings() { return config_file::instance(); }

}  // namespace

void error_callback(int code, const char* description) {
    std::printf("%s<0x%x>\n", description, static_cast<unsigned>(code));
    // Flushed at once so the message is not left in the buffer if the process ends abruptly.
    std::fflush(stdout);
}

bool is_gui_aligned(GLFWwindow*) { return true; }

ux_window::ux_window(const char* title_, int major, int minor, int patch, ui_clock& clock_)
    : ux_window(title_, (std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch)).c_str(),
                clock_) {}

// title_text has to be built before open_window, which uses it as the window caption. If
// open_window throws, the destructor doesn't run, so its give_up helper releases the GLFW state
// itself.
ux_window::ux_window(const char* title_, const char* version_, ui_clock& clock_)
    : clock(clock_), title(title_), version(version_) {
    title_text = title + " v" + version;
    open_window();
    reset();
}

// The loader is joined first because it uses on_load and other members. A frame that operator bool
// has begun is still rendered and presented before the window goes.
ux_window::~ux_window() {
    stop_loader();
    if (glfw_window && !first_frame && frame_open) {
        render_and_present();
    }
    close_window();
}

// Clearing keep_alive only stops further attempts. The join still waits for a running on_load call
// or retry pause to finish, so this can block.
void ux_window::stop_loader() {
    keep_alive = false;
    if (loader_thread.joinable()) loader_thread.join();
}

// Does nothing without a window, so open_window can call it on first opening as well as on a
// reload.
void ux_window::close_window() {
    if (!glfw_window) return;
    glfwMakeContextCurrent(glfw_window);
    // GL objects go while their context is still current.
    splash_visualizer.reset();
    splash_shader.reset();
    splash_texture.reset();
    if (ImGui::GetCurrentContext()) {
        // ImGui locks the font atlas during a frame, so an open frame must end before the fonts
        // are cleared.
        if (frame_open) ImGui::EndFrame();
        frame_open = false;
        ImGui::GetIO().Fonts->Clear();
        gui::binding_shutdown();
        // A context that existed before open_window belongs to someone else and is left alive.
        if (owns_imgui_context) {
            ImGui::DestroyContext();
            owns_imgui_context = false;
        }
    }
    glfwDestroyWindow(glfw_window);
    glfw_window = nullptr;
    if (hand_cursor) glfwDestroyCursor(hand_cursor);
    hand_cursor = nullptr;
    glfwTerminate();
}

// Used for the first opening and for reloads, so it starts by closing what is open. Settings that
// need a GL context come first, then the real window is created hidden, placed, given its
// callbacks, icon, ImGui and fonts, and only then shown. A failed glfwInit ends the process; a
// failed context or window throws.
void ux_window::open_window() {
    close_window();

    if (!glfwInit()) std::exit(1);
    hand_cursor = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    glfwSetErrorCallback(error_callback);

    // A hidden context first: the settings defaults read GL strings.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* offscreen = glfwCreateWindow(offscreen_width, offscreen_height, "Offscreen Context", nullptr, nullptr);
    // Releases what has been created so far and throws, so code after a call to it doesn't run.
    // The window goes before glfwTerminate, and w is null when creation itself failed.
    auto give_up = [this](GLFWwindow* w, const char* text) {
        if (w) glfwDestroyWindow(w);
        if (hand_cursor) glfwDestroyCursor(hand_cursor);
        hand_cursor = nullptr;
        glfwTerminate();
        throw std::runtime_error(text);
    };
    if (!offscreen) give_up(nullptr, offscreen_failed);
    glfwMakeContextCurrent(offscreen);
    if (!gl::load_entry_points()) give_up(offscreen, gl_too_old);
    prepare_config_file();
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(offscreen);

    config_file& cfg = settings();
    check_plan_for_quality = cfg.get("other.check_plan_for_quality");
    only_ir_for_quality = cfg.get("other.only_ir_for_quality");
    cfg.set("other.check_plan_for_quality", check_plan_for_quality);
    cfg.set("other.only_ir_for_quality", only_ir_for_quality);

    const bool log_console = cfg.get("viewer_model.log_to_console");
    const bool log_file = cfg.get("viewer_model.log_to_file");
    const int severity =
        cfg.contains("viewer_model.log_severity") ? int(cfg.get("viewer_model.log_severity")) : default_log_severity;
    if (log_console) liborvantis::log_to_console(static_cast<qx_log_severity>(severity));
    if (log_file) liborvantis::log_to_file(static_cast<qx_log_severity>(severity), nullptr);
    cfg.set("viewer_model.log_to_console", log_console);
    cfg.set("viewer_model.log_to_file", log_file);
    cfg.set("viewer_model.log_severity", severity);

    use_glsl_render = cfg.get("performance.glsl_for_rendering");
    use_glsl_proc = cfg.get("performance.glsl_for_processing");
    enable_msaa = cfg.get("performance.msaa");
    msaa_samples = cfg.get("performance.msaa_samples");
    fullscreen = cfg.get("window.is_fullscreen");

    // These sizes serve only when no monitor or video mode is found. Otherwise a 1920 by 1080 mode
    // gives about 1344 by 756 windowed, or the full mode in fullscreen.
    int w = default_width, h = default_height;
    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    if (primary) {
        const GLFWvidmode* mode = glfwGetVideoMode(primary);
        if (mode) {
            if (fullscreen) {
                w = mode->width;
                h = mode->height;
            } else {
                w = static_cast<int>(windowed_share * mode->width);
                h = static_cast<int>(windowed_share * mode->height);
            }
        }
    }
    // Sample count is fixed at window creation, so a changed multisampling setting takes effect
    // through reload(), not refresh().
    if (enable_msaa) glfwWindowHint(GLFW_SAMPLES, msaa_samples);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // Fullscreen needs a monitor handle; without a primary monitor the window opens windowed.
    glfw_window = glfwCreateWindow(w, h, title_text.c_str(), (fullscreen && primary) ? primary : nullptr, nullptr);
    if (!glfw_window) give_up(nullptr, window_failed);

    // The saved position is used only if it falls on a connected monitor, so a window last seen on
    // a removed screen doesn't open out of sight. Right and bottom edges are exclusive: on a
    // monitor at 0 with width 1920, x = 1919 is accepted and 1920 is not.
    if (cfg.get("window.saved_pos")) {
        const int px = cfg.get("window.position_x");
        const int py = cfg.get("window.position_y");
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            const rect r = get_monitor_rect(monitors[i]);
            if (r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h) {
                glfwSetWindowPos(glfw_window, px, py);
                break;
            }
        }
    }
    if (cfg.get("window.saved_size")) {
        glfwSetWindowSize(glfw_window, cfg.get("window.width"), cfg.get("window.height"));
        if (cfg.get("window.maximized")) glfwMaximizeWindow(glfw_window);
    }

    glfwMakeContextCurrent(glfw_window);
    // Loaded again because entry points can depend on the context, and the first load was for the
    // offscreen one that is now gone.
    if (!gl::load_entry_points()) {
        GLFWwindow* failed = glfw_window;
        // Cleared before give_up destroys the window. During a reload the object outlives the
        // exception, and close_window would otherwise destroy the same handle twice.
        glfw_window = nullptr;
        give_up(failed, gl_too_old);
    }
    glfwSetWindowUserPointer(glfw_window, this);
    glfwSetWindowPosCallback(glfw_window, on_window_pos);
    glfwSetWindowSizeCallback(glfw_window, on_window_size);

    setup_icon();

    if (!ImGui::GetCurrentContext()) {
        ImGui::CreateContext();
        owns_imgui_context = true;
    }
    gui::binding_init(glfw_window, true);

    if (!splash_texture) splash_texture = std::make_unique<texture_buffer>();
    // refresh() may switch use_glsl_render on later without creating these, so draw_splash_frame
    // also tests splash_visualizer.
    if (use_glsl_render) {
        splash_shader = std::make_shared<splash_screen_shader>();
        splash_visualizer = std::make_shared<visualizer_2d>(splash_shader);
    }

    imgui_easy_theming(font_14, font_18, font_21, font_28, cjk_font_20, cjk_font_14, serif_font_20);

    // GLFW holds one callback per event, so these replace earlier ones. That is why
    // on_mouse_button forwards to gui and on_scroll collects ui_wheel for begin_frame to hand
    // over.
    glfwSetCursorPosCallback(glfw_window, on_cursor_pos);
    glfwSetMouseButtonCallback(glfw_window, on_mouse_button);
    glfwSetScrollCallback(glfw_window, on_scroll);
    glfwSetDropCallback(glfw_window, on_drop);

    glfwShowWindow(glfw_window);
    glfwFocusWindow(glfw_window);
    show_fps = cfg.get("performance.show_fps");
    vsync = cfg.get("performance.vsync");
    // Must follow imgui_easy_theming, which fills in cjk_font_14.
    gui::set_tooltip_font(cjk_font_14);
}

void ux_window::setup_icon() {
    if (!glfw_window) return;
    int w = 0, h = 0, channels = 0;
    // The final 4 forces RGBA output, the layout GLFWimage expects. If decoding fails, the window
    // keeps its default icon.
    unsigned char* pixels = stbi_load_from_memory(icon_data, static_cast<int>(icon_data_size), &w, &h, &channels, 4);
    if (!pixels) return;
    GLFWimage image{w, h, pixels};
    glfwSetWindowIcon(glfw_window, 1, &image);
    // glfwSetWindowIcon copies the pixels, so they can be freed here.
    stbi_image_free(pixels);
}

// Returns to the state before the first frame, so the next operator bool starts a loader and shows
// the splash. A running loader is joined before app_ready is cleared, since it could set the flag
// again; keep_alive is then restored for the next one.
void ux_window::reset() {
    if (loader_thread.joinable()) {
        keep_alive = false;
        loader_thread.join();
        keep_alive = true;
    }
    query_devices = true;
    hourglass_index = 0;
    first_frame = true;
    app_ready = false;
    start_time = clock.now();
    status_message = std::string(plug_glyph) + " Please connect Orvantis device!";
    std::lock_guard<std::mutex> lock(on_load_messages_mutex);
    on_load_messages.clear();
}

// Only sets a flag. begin_frame does the reopening between frames, so the window isn't destroyed
// while the caller is drawing. The loader and splash state stay as they are.
void ux_window::reload() { reload_requested = true; }

void ux_window::refresh() {
    use_glsl_render = settings().get("performance.glsl_for_rendering");
    use_glsl_proc = settings().get("performance.glsl_for_processing");
}

// Locked because the load handler may call this on the loader thread while the splash draws the
// list.
void ux_window::add_on_load_message(const std::string& msg) {
    std::lock_guard<std::mutex> lock(on_load_messages_mutex);
    on_load_messages.push_back(msg);
}

void ux_window::link_hovered() { link_was_hovered = true; }

void ux_window::begin_viewport() {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    // DisplaySize is in UI units and glViewport takes pixels, hence the scaling: 1280 units at a
    // factor of 1.5 make 1920 pixels.
    glViewport(0, 0, static_cast<GLsizei>(size.x * scale_factor), static_cast<GLsizei>(size.y * scale_factor));
    if (enable_msaa)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void ux_window::render_and_present() {
    // ImGui::Render needs a begun frame. With none open, the buffers are still swapped.
    if (frame_open) {
        ImGui::Render();
        gui::binding_render();
        frame_open = false;
    }
    glfwSwapBuffers(glfw_window);
}

void ux_window::end_frame() {
    render_and_present();
    // Cleared after presenting, so views see a scroll step for one frame only.
    mouse.mouse_wheel = 0;
}

// Body of the loader thread. When on_load returns false it is called again at once; when it
// throws, a pause of 1000 ms comes first.
void ux_window::loader_main() {
    while (keep_alive && !app_ready) {
        try {
            app_ready = on_load();
        } catch (...) {
            // A throwing (or missing) handler is tried again after a pause.
            try {
                clock.sleep_for(std::chrono::milliseconds(window_timing::loader_retry_ms));
            } catch (...) {
            }
        }
    }
}

int ux_window::splash_ms() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start_time).count());
}

// The first call only starts the timer and returns false. After that it returns true once more
// than 200 ms have passed, and counts anew from that moment.
bool ux_window::every_200ms() {
    const auto now = clock.now();
    if (!spinner_started) {
        spinner_started = true;
        spinner_last = now;
    }
    if (now - spinner_last > std::chrono::milliseconds(window_timing::spinner_period_ms)) {
        spinner_last = now;
        return true;
    }
    return false;
}

// The order matters: the finished frame is presented before a new one begins, and the loader
// starts before the splash loop that waits for it. On later calls that loop exits at once, as
// app_ready stays set and the minimum time has passed.
ux_window::operator bool() {
    if (!first_frame) end_frame();

    if (show_fps) {
        char fps[32];
        std::snprintf(fps, sizeof fps, "%g", ImGui::GetIO().Framerate);
        glfwSetWindowTitle(glfw_window, (title_text + ", FPS: " + fps).c_str());
    }

    if (vsync) {
        clock.sleep_for(std::chrono::milliseconds(window_timing::frame_throttle_ms));
    } else {
        std::this_thread::yield();
        glfwSwapInterval(0);
    }

    const bool closing = glfwWindowShouldClose(glfw_window);

    if (first_frame && !loader_thread.joinable()) {
        keep_alive = true;
        loader_thread = std::thread([this] { loader_main(); });
    }

    bool result = !closing;
    if (result) {
        for (;;) {
            // Both conditions must hold: a load done after 500 ms still shows the splash until
            // 2000 ms, and one taking 5000 ms keeps it for that long.
            if (app_ready && splash_ms() >= window_timing::splash_min_ms) break;
            bool closing_at_start = false;
            draw_splash_frame(closing_at_start);
            if (closing_at_start) {
                result = false;
                break;
            }
        }
    }

    // The caller tears down what the load handler uses once this says false:
    // the loader has ended before that.
    if (!result) stop_loader();

    // A frame is begun even when the result is false; the destructor then renders and closes it.
    begin_frame();
    // The flag was set while the previous frame was drawn. A null cursor restores the default
    // arrow, so a link must report itself anew in each frame.
    glfwSetCursor(glfw_window, link_was_hovered ? hand_cursor : nullptr);
    link_was_hovered = false;
    return result;
}

void ux_window::begin_frame() {
    glfwPollEvents();
    // Handled before the sizes are read, so the measurements below come from the new window.
    if (reload_requested) {
        open_window();
        reload_requested = false;
    }

    int w = 0, h = 0;
    glfwGetWindowSize(glfw_window, &w, &h);
    int px = 0, py = 0;
    glfwGetWindowPos(glfw_window, &px, &py);
    glfwGetFramebufferSize(glfw_window, &fb_width, &fb_height);

    // Window size and position are divided by this factor and truncated to UI units: 1920 at 1.5
    // becomes 1280. The framebuffer size stays in pixels.
    scale_factor = static_cast<float>(pick_scale_factor(glfw_window));
    width = static_cast<int>(w / scale_factor);
    height = static_cast<int>(h / scale_factor);
    x = static_cast<int>(px / scale_factor);
    y = static_cast<int>(py / scale_factor);

    // Leaves the projection matrix selected, and draw_splash_frame relies on that for its push,
    // glOrtho and pop.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();

    // Takes the scroll steps summed since the last frame and zeroes them, so each reaches ImGui
    // once.
    const float wheel = ui_wheel;
    ui_wheel = 0;
    gui::binding_new_frame(glfw_window, scale_factor, wheel);
    frame_open = true;
}

// Draws and presents one complete splash frame, then sleeps 10 ms. The close flag is sampled
// before polling, so a close request arriving during this frame is reported by the next.
void ux_window::draw_splash_frame(bool& closing_at_start) {
    closing_at_start = glfwWindowShouldClose(glfw_window);
    glfwPollEvents();
    begin_frame();
    if (first_frame) {
        ui_aligned = is_gui_aligned(glfw_window);
        first_frame = false;
    }

    glPushMatrix();
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(splash_clear[0], splash_clear[1], splash_clear[2], splash_clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    // Puts the origin at the top left with y growing downwards, in UI units, to match ImGui's
    // coordinates.
    glOrtho(0, width, height, 0, -1, 1);

    const float ms = static_cast<float>(splash_ms());
    const float a = splash_fade(ms);
    const float2 ray{splash_ray_x(ms), ray_y};
    const float power = splash_power(ms);

    const unsigned texture = splash_texture ? splash_texture->get_gl_handle() : 0;
    if (use_glsl_render && splash_visualizer) {
        splash_shader->begin();
        splash_shader->set_power(power);
        splash_shader->set_ray_center(ray);
        splash_shader->end();
        splash_visualizer->draw_texture(texture, a);
    } else if (texture != 0) {
        // Fades the splash picture in. Without a picture there is nothing to
        // draw: an untextured quad would fade the window to white under the
        // banner.
        glEnable(GL_BLEND);
        // The factors are swapped from the usual blend and the colour's alpha is 1 - a, so an
        // opaque picture gets weight a. At a = 0.25 the alpha is 0.75, giving a quarter picture
        // and three quarters background.
        glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
        glBegin(GL_QUADS);
        // No vertices follow, so nothing is drawn here, but the colour stays current and tints the
        // textured strip below.
        glColor4f(1, 1, 1, 1 - a);
        glEnd();
        glBindTexture(GL_TEXTURE_2D, texture);
        glEnable(GL_TEXTURE_2D);
        glBegin(GL_QUAD_STRIP);
        glTexCoord2f(0, 1);
        glVertex2f(0, static_cast<float>(height));
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(1, 1);
        glVertex2f(static_cast<float>(width), static_cast<float>(height));
        glTexCoord2f(1, 0);
        glVertex2f(static_cast<float>(width), 0);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_BLEND);
    }

    std::string spinner(spinner_glyph);
    // Moves the last UTF-8 byte from 0x90 up to 0x94 for indexes 0 to 4. Staying within the low
    // continuation bytes means the other two needn't change.
    spinner.back() = static_cast<char>(spinner.back() + hourglass_index);
    if (every_200ms() && query_devices) {
        hourglass_index = (hourglass_index + 1) % spinner_glyphs;
        status_message = "Orvantis device detected.";
        query_devices = false;
    }

    ImVec4 text = light_grey;
    // The banner text fades in together with the picture.
    text.w = a;
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(5, 5));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 1);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, transparent);
    ImGui::SetNextWindowPos(ImVec2(width * 0.5f - banner_left_of_centre, height * 0.5f + banner_below_centre));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
    ImGui::Begin("Splash Screen Banner", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse);
    ImGui::PushFont(font_21);
    ImGui::Text("%s   Loading %s...", spinner.c_str(), title_text.c_str());
    {
        std::lock_guard<std::mutex> lock(on_load_messages_mutex);
        ImGui::Text("%s", status_message.c_str());
        for (const auto& line : on_load_messages) ImGui::Text("%s", line.c_str());
    }
    ImGui::PopFont();
    ImGui::End();
    // The counts must match the three colours and two style variables pushed above; change them
    // along with any push.
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);

    if (!first_frame) render_and_present();
    glPopMatrix();
    clock.sleep_for(std::chrono::milliseconds(window_timing::frame_throttle_ms));
}

// Converts to the same UI units as width and height, so views can compare the cursor with their
// layout directly.
void ux_window::on_cursor_pos(GLFWwindow* w, double cx, double cy) {
    ux_window* self = owner(w);
    if (!self) return;
    self->mouse.cursor =
        float2{static_cast<float>(cx / self->scale_factor), static_cast<float>(cy / self->scale_factor)};
}

void ux_window::on_mouse_button(GLFWwindow* w, int button, int action, int mods) {
    gui::mouse_button_callback(w, button, action, mods);
    ux_window* self = owner(w);
    if (!self) return;
    self->mouse.mouse_down = (button == GLFW_MOUSE_BUTTON_LEFT && action != GLFW_RELEASE);
}

void ux_window::on_scroll(GLFWwindow* w, double, double yoffset) {
    ux_window* self = owner(w);
    if (!self) return;
    // Truncates toward zero, so 1.8 counts as one step and 0.4 as none. The views get the last
    // event's steps, while ui_wheel adds them up for ImGui.
    const int steps = static_cast<int>(yoffset);
    self->mouse.mouse_wheel = steps;
    self->ui_wheel += static_cast<float>(steps);
}

void ux_window::on_drop(GLFWwindow* w, int count, const char** paths) {
    ux_window* self = owner(w);
    if (!self) return;
    // GLFW owns the path strings only for the length of this callback; the handler takes a
    // std::string and so gets its own copy.
    for (int i = 0; i < count; ++i) self->on_file_drop(paths[i]);
}

// Stored on each move, so a reload or the next start can put the window back where it was.
void ux_window::on_window_pos(GLFWwindow*, int px, int py) {
    config_file& cfg = settings();
    cfg.set("window.saved_pos", true);
    cfg.set("window.position_x", px);
    cfg.set("window.position_y", py);
}

void ux_window::on_window_size(GLFWwindow* w, int sw, int sh) {
    // A minimised window can report a zero size, which must not replace the saved one.
    if (sw <= 0 || sh <= 0) return;
    config_file& cfg = settings();
    cfg.set("window.saved_size", true);
    cfg.set("window.width", sw);
    cfg.set("window.height", sh);
    cfg.set("window.maximized", glfwGetWindowAttrib(w, GLFW_MAXIMIZED) == GLFW_TRUE);
}

}  // namespace orvantis

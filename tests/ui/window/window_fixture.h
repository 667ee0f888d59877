// The main window under test: one home folder for the whole program (the
// settings store takes its path at first use), a settings store emptied
// before each test, a stepped clock that lets a test act on the UI thread
// between splash frames, and probes of what the window shows.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "SteppedUiClock.h"
#include "TempDir.h"
#include "config_file.h"
#include "ux_window.h"

namespace vxtest {

// A stepped clock that tells the test about every pause of the UI thread
// (the frame throttle and the end of each splash frame, after the frame was
// presented) and records the pauses of other threads (the loader's retry).
class WindowTestClock : public SteppedUiClock {
public:
    // Called on the UI thread with the clock's time before it steps.
    std::function<void(long long ms)> on_ui_pause;

    void sleep_for(std::chrono::milliseconds d) override {
        if (std::this_thread::get_id() == m_ui_thread) {
            ++m_ui_pauses;
            if (on_ui_pause) on_ui_pause(ms());
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_other_pauses.push_back(d.count());
        }
        SteppedUiClock::sleep_for(d);
    }

    int uiPauses() const { return m_ui_pauses; }
    std::vector<long long> otherPauses() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_other_pauses;
    }

private:
    const std::thread::id m_ui_thread = std::this_thread::get_id();
    int m_ui_pauses = 0;
    mutable std::mutex m_mutex;
    std::vector<long long> m_other_pauses;
};

using Rgba = std::array<uint8_t, 4>;

// What the window showed last: the back buffer after the swap. Mesa's
// software path presents by copying, so it still holds the presented frame
// (its front buffer reads back empty under Xvfb).
inline Rgba shownPixel(GLFWwindow* w, int x, int y) {
    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(w, &fbw, &fbh);
    Rgba p{};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, fbh - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

// Writes what the window showed last as <test-artifacts>/<name>.png.
inline std::string shownScreenshot(GLFWwindow* w, const std::string& name) {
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

// Keeps every library loaded now in the process until it ends. Closing the
// window unloads the GL driver, and what the driver keeps for the life of the
// process would then be reported as leaks from an unknown module, out of
// reach of the exemptions by library name (tests/support/gui-lsan.supp).
inline void pinLoadedLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names) ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        home();
        // Mesa's software rasteriser draws on the calling thread: its worker
        // pool is not built for ThreadSanitizer, which would report the
        // pool's own bookkeeping.
        ::setenv("LP_NUM_THREADS", "0", 1);
        settings().reset();
    }

    // HOME of the whole test program, set before the store's first use.
    static const TempDir& home() {
        static TempDir dir("vx-window-home");
        static const bool set = ::setenv("HOME", dir.path().c_str(), 1) == 0;
        EXPECT_TRUE(set);
        return dir;
    }

    static orvantis::config_file& settings() { return orvantis::config_file::instance(); }

    // What the settings file holds now.
    static nlohmann::json savedSettings() {
        return nlohmann::json::parse(readFile(settings().path()), nullptr, false);
    }

    std::unique_ptr<orvantis::ux_window> open() {
        auto window = std::make_unique<orvantis::ux_window>("orvantis-viewer", 2, 6, 3, clock);
        pinLoadedLibraries();
        return window;
    }

    WindowTestClock clock;
};

}  // namespace vxtest

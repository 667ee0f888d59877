// The main window under test: one home folder for the whole program (the
// settings store takes its path at first use), a settings store emptied
// before each test, a stepped clock that lets a test act on the UI thread
// between splash frames; probes of what the window shows come from
// GlReadback.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "GlReadback.h"
#include "PinLoadedLibraries.h"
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

// The one clock of the window, the splash, the loader's retry and the toasts:
// tests hand in a stepped one so nothing waits for real time to pass.
#pragma once

#include <chrono>
#include <thread>

namespace orvantis {

class ui_clock {
public:
    using steady = std::chrono::steady_clock;
    using wall = std::chrono::system_clock;

    virtual ~ui_clock() = default;
    virtual steady::time_point now() const { return steady::now(); }
    virtual wall::time_point wall_now() const { return wall::now(); }
    // Waits (the loader's retry pause, the frame throttle).
    virtual void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

    // The process's real clock.
    static ui_clock& system() {
        static ui_clock clock;
        return clock;
    }
};

}  // namespace orvantis

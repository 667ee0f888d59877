// The steady clock and the sleep of the record-file player's reader. The
// reader paces its images on absolute deadlines read from this clock and
// waits for them through it; tests hand in a clock whose time moves only
// when something sleeps on it, so nothing waits for real time to pass.
#pragma once

#include <chrono>
#include <thread>

namespace orvantis {

class playback_clock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~playback_clock() = default;
    virtual time_point now() const { return std::chrono::steady_clock::now(); }
    // Called with spans of at most one pacing slice.
    virtual void sleep_for(std::chrono::nanoseconds span) { std::this_thread::sleep_for(span); }

    // The process's real steady clock.
    static playback_clock& system() {
        static playback_clock clock;
        return clock;
    }
};

}  // namespace orvantis

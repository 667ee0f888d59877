// A playback clock whose time moves only when the player sleeps on it: each
// sleep is recorded and advances the time by the asked span at once, so a
// player paced on it never waits for real time. A hook runs on the sleeping
// thread after every sleep. Header-only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "rec_file_player_clock.h"

namespace vxtest {

class FakePlaybackClock : public orvantis::playback_clock {
public:
    time_point now() const override { return time_point(std::chrono::nanoseconds(m_ns.load())); }

    void sleep_for(std::chrono::nanoseconds span) override {
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sleeps.push_back(span);
            count = m_sleeps.size();
        }
        m_ns += span.count();
        if (on_sleep) on_sleep(count);
    }

    // Time passing without a sleep: the work a thread does.
    void advance(std::chrono::nanoseconds span) { m_ns += span.count(); }

    // Nanoseconds since the clock's zero.
    int64_t ns() const { return m_ns.load(); }
    std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    size_t sleepCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps.size();
    }

    // Runs after sleep number n (1-based) on the sleeping thread; set before
    // the player starts.
    std::function<void(size_t n)> on_sleep;

private:
    std::atomic<int64_t> m_ns{0};
    mutable std::mutex m_mutex;
    std::vector<std::chrono::nanoseconds> m_sleeps;
};

}  // namespace vxtest

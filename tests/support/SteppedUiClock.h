// A ui_clock that moves only when a test steps it; sleep_for steps it by the
// asked time at once, so code that waits never waits.
#pragma once

#include <atomic>
#include <chrono>

#include "ui_clock.h"

namespace vxtest {

class SteppedUiClock : public orvantis::ui_clock {
public:
    steady::time_point now() const override { return steady::time_point(std::chrono::milliseconds(m_ms.load())); }
    wall::time_point wall_now() const override {
        return wall::time_point(std::chrono::milliseconds(kWallStartMs + m_ms.load()));
    }
    void sleep_for(std::chrono::milliseconds d) override { m_ms += d.count(); }

    void advance(std::chrono::milliseconds d) { m_ms += d.count(); }
    long long ms() const { return m_ms.load(); }

    // Wall time of step 0: 2026-01-01 00:00:00 UTC.
    static constexpr long long kWallStartMs = 1767225600000LL;

private:
    std::atomic<long long> m_ms{0};
};

}  // namespace vxtest

// A bounded wait for a condition the test cannot be told about: polls it
// until it holds or the time is up. Header-only.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vxtest {

// Waits until pred() holds or timeoutMs pass, asking every stepMs; the last
// pred() value.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs = 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

}  // namespace vxtest

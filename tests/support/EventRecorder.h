// Records the events a camera or transport reports through its event
// callback: how many of each kind and the last one, with bounded waits.
// Header-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "QXApi.h"

namespace vxtest {

class EventRecorder {
public:
    // The id recorded for a callback without event information.
    static constexpr int kNoInfo = -1;

    // The callback to register, with the recorder as user data.
    static void callback(QX_EVENT_INFO* info, void* user) {
        auto* self = static_cast<EventRecorder*>(user);
        const int id = info != nullptr ? static_cast<int>(info->eventId) : kNoInfo;
        {
            std::lock_guard<std::mutex> l(self->m_mutex);
            ++self->m_counts[id];
            ++self->m_count;
            self->m_lastId = id;
        }
        self->m_cond.notify_all();
    }

    // Events of every kind so far.
    int count() const {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_count;
    }
    // Events with the id so far.
    int count(int eventId) const {
        std::lock_guard<std::mutex> l(m_mutex);
        auto it = m_counts.find(eventId);
        return it == m_counts.end() ? 0 : it->second;
    }
    int lastId() const {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_lastId;
    }
    // Waits (at most timeoutMs) until n events of any kind have come.
    bool waitFor(int n, int timeoutMs) const {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_count >= n; });
    }
    // Waits (at most timeoutMs) until n events with the id have come.
    bool waitFor(int eventId, int n, int timeoutMs) const {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
            auto it = m_counts.find(eventId);
            return it != m_counts.end() && it->second >= n;
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::map<int, int> m_counts;
    int m_count = 0;
    int m_lastId = 0;
};

}  // namespace vxtest

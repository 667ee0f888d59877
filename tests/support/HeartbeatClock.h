// A clock for heartbeat tests: time moves only when a test advances it, a
// heartbeat wait is let pass (by the whole wait) or a socket wait sees no
// datagram on loopback within a short real grace (then the whole wait
// passes on this clock). Every heartbeat wait length is recorded.
#pragma once

#include <Poco/Net/Socket.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "gev/GevClock.h"

namespace gevtest {

class HeartbeatClock : public OrvantisStream::Gev::GevClock {
public:
    // Real time a socket wait gives a loopback answer before it counts as
    // silence.
    static constexpr int kLoopbackGraceMs = 50;

    int64_t nowMicros() override { return m_now.load(); }
    int64_t wallMicros() override { return m_wall.load(); }

    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        if (socket.poll(Poco::Timespan(0, kLoopbackGraceMs * 1000), Poco::Net::Socket::SELECT_READ)) return true;
        m_now += micros;
        return false;
    }

    void waitSignal(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t micros,
                    const std::function<bool()>& woken) override {
        {
            std::lock_guard<std::mutex> own(m_mutex);
            m_waits.push_back(micros);
        }
        for (;;) {
            if (woken()) return;
            condition.wait_for(lock, std::chrono::milliseconds(1));
            if (woken()) return;
            std::lock_guard<std::mutex> own(m_mutex);
            if (m_letAllPass || m_passes > 0) {
                if (m_passes > 0) --m_passes;
                m_now += micros;
                return;
            }
        }
    }

    void advance(int64_t micros) { m_now += micros; }
    void setWall(int64_t micros) { m_wall = micros; }
    void letPass(int count) {
        std::lock_guard<std::mutex> own(m_mutex);
        m_passes += count;
    }
    void letAllPass() {
        std::lock_guard<std::mutex> own(m_mutex);
        m_letAllPass = true;
    }
    std::vector<int64_t> waits() {
        std::lock_guard<std::mutex> own(m_mutex);
        return m_waits;
    }

private:
    std::atomic<int64_t> m_now{0};
    std::atomic<int64_t> m_wall{0};
    std::mutex m_mutex;
    std::vector<int64_t> m_waits;
    int m_passes = 0;
    bool m_letAllPass = false;
};

}  // namespace gevtest

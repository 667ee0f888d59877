// Keeps one open network device's control privilege alive: a thread of its
// own reads the control privilege register at a third of the heartbeat
// time-out, treats a privilege of 0 or a silence longer than the time-out
// (plus any announced pending-acknowledge time) as the loss of the device,
// then calls the offline callback once and ends. When asked it also writes
// the host's wall-clock time into the device every few seconds.
//
// The control channel reports every acknowledge through the HeartbeatLink
// side; those calls take only the heartbeater's own short lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "gev/GevClock.h"
#include "gev/GvcpControlChannel.h"

namespace OrvantisStream::Gev {

// What the heartbeat does with its device; failures are POCO exceptions.
class HeartbeatTarget {
public:
    virtual ~HeartbeatTarget() = default;
    // The control privilege register's value.
    virtual uint32_t readControlPrivilege() = 0;
    // Writes the host time record to the device's host-time register.
    virtual void writeHostTime(const uint8_t* record, uint32_t length) = 0;
};

class GevHeartBeater final : public HeartbeatLink {
public:
    using OfflineCallback = void (*)(void* user);

    static constexpr uint32_t kDefaultTimeoutMs = 3000;
    static constexpr uint32_t kReadsPerTimeout = 3;
    static constexpr int64_t kTimeSyncPeriodMicros = 6'000'000;
    static constexpr uint32_t kTimeRecordBytes = 8;

    GevHeartBeater(HeartbeatTarget& target, std::shared_ptr<GevClock> clock);
    ~GevHeartBeater() override;
    GevHeartBeater(const GevHeartBeater&) = delete;
    GevHeartBeater& operator=(const GevHeartBeater&) = delete;

    // Starts the heartbeat thread (joining one that has ended first).
    void start();
    // Sets the stop flag and wakes the thread, then joins it; on the
    // heartbeat thread itself (the offline callback closing the device) it
    // only sets the flag: the thread ends after the callback, and the next
    // start or the destructor joins it.
    void stop();

    void setOfflineCallback(OfflineCallback callback, void* user);
    void setTimeSync(bool on) { m_timeSync = on; }
    bool timeSync() const { return m_timeSync; }
    uint32_t timeoutMs() const { return m_timeoutMs; }

    // HeartbeatLink
    void SetPendingAckTime(unsigned int ms) override;
    void SetHeartbeatTimeout(uint32_t ms) override { m_timeoutMs = ms; }
    void signal() override;

    bool isTimeout();
    void SyncTime();

    // The host time record: seconds and microseconds, little-endian.
    static void encodeHostTime(int64_t wallMicros, uint8_t* record);

private:
    void run();
    bool stopRequested();
    void touch();
    void joinThread();

    HeartbeatTarget& m_target;
    std::shared_ptr<GevClock> m_clock;
    std::atomic<uint32_t> m_timeoutMs{kDefaultTimeoutMs};
    std::atomic<bool> m_timeSync{false};

    std::mutex m_mutex;  // stop flag, pending-ack time, activity, callback
    std::condition_variable m_condition;
    bool m_stop = true;
    unsigned int m_pendingAckMs = 0;
    uint64_t m_signals = 0;  // wakes counted, so no wake is missed between waits
    int64_t m_lastActivity = 0;
    int64_t m_lastTimeSync = 0;  // heartbeat thread only
    OfflineCallback m_offline = nullptr;
    void* m_offlineUser = nullptr;

    std::mutex m_threadMutex;  // start, stop and the destructor
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};  // read by stop() without the thread lock
};

}  // namespace OrvantisStream::Gev

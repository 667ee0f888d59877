/*
 * Keeps watch on a device by reading its control privilege from a thread of its own. A good read
 * renews the activity time and is followed by a wait that signal() or stop() can cut short; failed
 * reads count as a loss only once the allowed silence has passed. A loss ends the loop and calls
 * the offline callback last. m_mutex guards the state shared with that thread, while m_threadMutex
 * guards starting and joining it, so joining never holds the lock the thread needs to finish.
 */
#include "gev/GevHeartBeater.h"

#include <Poco/Exception.h>

#include <exception>
#include <utility>

#include "dpb/deferred_join.h"
#include "log/QxSpdLog.h"

namespace OrvantisStream::Gev {

namespace {

constexpr int kLogInfo = 3;
constexpr int kLogError = 5;
constexpr int64_t kMicrosPerMilli = 1000;
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr uint32_t kSecondsOffset = 0;
constexpr uint32_t kMicrosOffset = 4;

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void putLittle32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

GevHeartBeater::GevHeartBeater(HeartbeatTarget& target, std::shared_ptr<GevClock> clock)
    : m_target(target), m_clock(clock ? std::move(clock) : GevClock::system()) {
    m_lastTimeSync = m_clock->nowMicros();
}

GevHeartBeater::~GevHeartBeater() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_condition.notify_all();
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    joinThread();
}

// The caller holds m_threadMutex. A thread cannot join itself, hence the separate path for a call
// from the heartbeat thread.
void GevHeartBeater::joinThread() {
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own offline callback: the thread ends right
        // after the callback and is joined elsewhere.
        orvantis::joinOnAnotherThread(std::move(m_thread));
        return;
    }
    m_thread.join();
}

void GevHeartBeater::start() {
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    // Assigning to a std::thread that is still joinable would end the process. This does not ask a
    // running thread to stop, so stop() has to come before a second start().
    joinThread();  // a thread that gave the device up has ended by itself
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
}

void GevHeartBeater::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_condition.notify_all();
    // Checked before m_threadMutex is taken, because another thread may hold that mutex while it
    // waits for this one to end. The id is atomic so that it can be read without the mutex.
    if (std::this_thread::get_id() == m_threadId.load()) return;  // joined by start() or the destructor
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    joinThread();
}

void GevHeartBeater::setOfflineCallback(OfflineCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offline = callback;
    m_offlineUser = user;
}

void GevHeartBeater::SetPendingAckTime(unsigned int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The allowance counts from now, so setting it also renews the activity time.
    m_lastActivity = m_clock->nowMicros();
    m_pendingAckMs = ms;
}

void GevHeartBeater::signal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A counter rather than a flag: the waiting thread compares it with the value it saw earlier,
    // so nobody has to reset it.
    ++m_signals;
    m_condition.notify_all();
}

bool GevHeartBeater::isTimeout() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // For example, a 3000 ms time-out with 500 ms pending allows 3,500,000 microseconds of
    // silence, and the device is late only beyond that.
    const int64_t allowed = (int64_t{m_timeoutMs.load()} + m_pendingAckMs) * kMicrosPerMilli;
    return m_clock->nowMicros() - m_lastActivity > allowed;
}

bool GevHeartBeater::stopRequested() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

void GevHeartBeater::touch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastActivity = m_clock->nowMicros();
}

void GevHeartBeater::encodeHostTime(int64_t wallMicros, uint8_t* record) {
    // For example, 5,250,000 microseconds become 5 seconds and 250,000 microseconds.
    putLittle32(record + kSecondsOffset, static_cast<uint32_t>(wallMicros / kMicrosPerSecond));
    putLittle32(record + kMicrosOffset, static_cast<uint32_t>(wallMicros % kMicrosPerSecond));
}

void GevHeartBeater::SyncTime() {
    if (m_clock->nowMicros() - m_lastTimeSync <= kTimeSyncPeriodMicros) return;
    try {
        const int64_t t0 = m_clock->nowMicros();
        // The value is not used; the read only measures a round trip. Half of it is added to the
        // host time to allow for the way to the device, so a trip of 600 microseconds adds 300.
        m_target.readControlPrivilege();
        const int64_t t1 = m_clock->nowMicros();
        uint8_t record[kTimeRecordBytes];
        encodeHostTime(m_clock->wallMicros() + (t1 - t0) / 2, record);
        m_target.writeHostTime(record, kTimeRecordBytes);
        // Set only after a successful write, so a failure leaves the synchronisation due at the
        // next pass.
        m_lastTimeSync = m_clock->nowMicros();
    } catch (const Poco::Exception&) {
        // tried again at the next pass
    }
}

void GevHeartBeater::run() {
    try {
        // Time that passed before the thread started must not count as silence.
        touch();
        bool lost = false;
        while (!lost && !stopRequested()) {
            if (m_timeSync) SyncTime();
            bool readOk = false;
            uint32_t privilege = 0;
            try {
                privilege = m_target.readControlPrivilege();
                readOk = true;
            } catch (const Poco::Exception& e) {
                QxSpdLogPrint(kLogInfo, "heartbeat read failed: %s", e.displayText().c_str());
            }
            // A privilege of 0 in a good read means that control is gone, so the time-out is not
            // waited for.
            if (readOk && privilege == 0) {
                lost = true;
            } else if (readOk) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_lastActivity = m_clock->nowMicros();
                // Taken under the lock that signal() needs, so a signal sent before the wait
                // begins still changes the count and ends it.
                const uint64_t signals = m_signals;
                m_clock->waitSignal(m_condition, lock, int64_t{m_timeoutMs.load() / kReadsPerTimeout} * kMicrosPerMilli,
                                    [&] { return m_stop || m_signals != signals; });
            } else if (isTimeout()) {
                lost = true;
            }
        }
        // A requested stop ends here without calling the offline callback.
        if (!lost) return;
        QxSpdLogPrint(kLogError, "device heartbeat lost");
        SetPendingAckTime(0);
        OfflineCallback callback = nullptr;
        void* user = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            // Copied so that the callback runs without m_mutex, which stop() would take if called
            // from it.
            callback = m_offline;
            user = m_offlineUser;
        }
        // The callback may close the device and drop the last reference to
        // it: nothing of the heartbeater is touched after it.
        if (callback) callback(user);
    } catch (const std::exception& e) {
        // An exception leaving the thread function would end the process.
        QxSpdLogPrint(kLogError, "heartbeat thread failed: %s", e.what());
    } catch (...) {
        QxSpdLogPrint(kLogError, "heartbeat thread failed");
    }
}

}  // namespace OrvantisStream::Gev

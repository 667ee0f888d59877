// A scripted image stream (OrvantisStream::IStream) for the network frame
// receiver's tests, and a clock that only the test moves.
//
// ScriptedStream hands out the turns a test pushes, in order, the way a GVSP
// stream hands out its blocks:
//  - an image: ReceiveImage answers 1 while it is the head; GetNextImageInfo
//    and GetNextImage read it, GetNextImage and DropNextImage remove it;
//  - an unacceptable block: ReceiveImage answers -1 until it is dropped;
//  - a malformed packet: ReceiveImage throws a DataException once.
// A sync mark (MarkCheckLastFrame) drops the heads that come before it, with
// the 16-bit wrap rule of block ids, at the next receive call. Every drop is
// counted and its block id kept. ReceiveImage waits briefly for a push when
// it has nothing, as a real stream waits for a datagram.
// The double notes every block operation (info, image, drop, ready id) that comes
// while a receive call runs on another thread: the receiver must never touch
// a stream whose task is receiving.
// holdNext() makes the next GetNextImageInfo or GetNextImage wait until
// release(), so a test can act while the receiver is inside one pass or one
// copy.
#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/Socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "QXApi.h"
#include "gev/GevClock.h"
#include "gev/GevInterfaces.h"

namespace vxtest {

// One turn of a scripted stream.
struct ScriptedTurn {
    enum class Kind { Image, Unacceptable, Throw };
    Kind kind = Kind::Image;
    uint16_t id = 0;
    uint64_t timestamp = 0;
    uint32_t width = 4;
    uint32_t height = 2;
    uint32_t pixelFormat = static_cast<uint32_t>(QX_PIXEL_FORMAT_MONO);
    uint32_t dataSize = 8;          // bytes the block holds
    bool infoThrows = false;        // GetNextImageInfo throws once for it
};

// Timestamps of a 30 fps device: block n at 1 s + n x 33 ms.
inline uint64_t frameTime(uint32_t n) { return 1'000'000 + uint64_t{n} * 33'000; }

inline ScriptedTurn image(uint16_t id) {
    ScriptedTurn t;
    t.id = id;
    t.timestamp = frameTime(id);
    return t;
}
inline ScriptedTurn image(uint16_t id, uint64_t timestamp) {
    ScriptedTurn t = image(id);
    t.timestamp = timestamp;
    return t;
}
inline ScriptedTurn unacceptable(uint16_t id) {
    ScriptedTurn t = image(id);
    t.kind = ScriptedTurn::Kind::Unacceptable;
    return t;
}
inline ScriptedTurn malformed() {
    ScriptedTurn t;
    t.kind = ScriptedTurn::Kind::Throw;
    return t;
}

// Byte k of block `id`'s data.
inline uint8_t blockByte(uint16_t id, uint32_t k) { return static_cast<uint8_t>(id * 7u + k); }

class ScriptedStream : public OrvantisStream::IStream {
public:
    // Real time a receive call waits for a push before it answers 0.
    static constexpr auto kReceiveWait = std::chrono::milliseconds(1);

    void push(std::vector<ScriptedTurn> turns) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_turns.insert(m_turns.end(), turns.begin(), turns.end());
        }
        m_cond.notify_all();
    }

    void Open(bool) override {}
    void Close() override {}
    uint32_t GetPayloadSize() override { return 0; }

    int ReceiveImage(uint32_t imageSize) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_receiving;
        ++m_receiveCalls;
        m_lastPayloadSize = imageSize;
        applySyncLocked();
        if (m_turns.empty()) {
            m_cond.wait_for(lock, kReceiveWait, [this] { return !m_turns.empty(); });
            applySyncLocked();
        }
        int answer = 0;
        if (!m_turns.empty()) {
            switch (m_turns.front().kind) {
            case ScriptedTurn::Kind::Image:
                ++m_readyAnswers;
                answer = 1;
                break;
            case ScriptedTurn::Kind::Unacceptable:
                answer = -1;
                break;
            case ScriptedTurn::Kind::Throw:
                m_turns.pop_front();
                --m_receiving;
                throw Poco::DataException("scripted malformed packet");
            }
        }
        --m_receiving;
        return answer;
    }

    void GetNextImageInfo(OrvantisStream::FrameInfo& info) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        noteBlockCallLocked();
        passGateLocked(m_gates[Call::Info], lock);
        ScriptedTurn& head = imageHeadLocked();
        if (head.infoThrows) {
            head.infoThrows = false;
            throw Poco::DataException("scripted info failure");
        }
        const uint32_t size = info.size;
        fill(info, head);
        info.size = size;
    }

    void GetNextImage(uint8_t* buffer, uint32_t bufferSize, OrvantisStream::FrameInfo& info) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        noteBlockCallLocked();
        passGateLocked(m_gates[Call::Image], lock);
        const ScriptedTurn head = imageHeadLocked();
        const uint32_t copied = buffer == nullptr ? 0 : std::min(bufferSize, head.dataSize);
        for (uint32_t k = 0; k < copied; ++k) buffer[k] = blockByte(head.id, k);
        fill(info, head);
        info.size = copied;
        m_turns.pop_front();
        m_delivered.push_back(head.id);
    }

    void DropNextImage() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        noteBlockCallLocked();
        if (!m_turns.empty() && m_turns.front().kind != ScriptedTurn::Kind::Throw) {
            m_dropped.push_back(m_turns.front().id);
            m_turns.pop_front();
        } else {
            m_dropped.push_back(kNothingHeld);
        }
    }

    void DropFirstImage() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_turns.empty()) m_turns.pop_front();
    }

    void PingRemote() override { ++m_pings; }

    void MarkCheckLastFrame(int id) override {
        m_sync.store(id);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_marks.push_back(id);
    }
    void ClearCheckLastFrame() override { m_sync.store(kNoSyncId); }
    int GetLastSyncId() override { return m_sync.load(); }

    int GetLastReadyBlkId() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        noteBlockCallLocked();
        if (m_turns.empty() || m_turns.front().kind != ScriptedTurn::Kind::Image) return kNoBlock;
        return m_turns.front().id;
    }

    // Calls a test can hold.
    enum Call { Info, Image, kCalls };

    // The next call of that kind waits, once inside, until release().
    void holdNext(Call call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gates[call].armed = true;
    }
    bool held(Call call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_gates[call].held;
    }
    void release(Call call) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gates[call].held = false;
        }
        m_cond.notify_all();
    }

    // Block ids dropped (by DropNextImage or a sync mark); kNothingHeld for a
    // drop with nothing held.
    std::vector<int> dropped() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dropped;
    }
    std::vector<int> delivered() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delivered;
    }
    std::vector<int> marks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_marks;
    }
    int pings() const { return m_pings.load(); }
    int receiveCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_receiveCalls;
    }
    int readyAnswers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readyAnswers;
    }
    uint32_t lastPayloadSize() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastPayloadSize;
    }
    // Block operations that came while a receive call ran.
    int overlaps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_overlaps;
    }

    static constexpr int kNothingHeld = -1;

private:
    // The stream's rule: with sync id s, ids before s (s in the lower half:
    // also every id of the upper half) are dropped.
    static bool before(uint16_t id, uint16_t sync) {
        const bool syncInLowerHalf = sync <= 0x7FFE;
        return (syncInLowerHalf && id >= 0x8000) || id < sync;
    }

    void applySyncLocked() {
        const int sync = m_sync.load();
        if (sync <= 0) return;
        while (!m_turns.empty() && m_turns.front().kind != ScriptedTurn::Kind::Throw &&
               before(m_turns.front().id, static_cast<uint16_t>(sync))) {
            m_dropped.push_back(m_turns.front().id);
            m_turns.pop_front();
        }
    }

    struct Gate {
        bool armed = false;
        bool held = false;
    };

    void passGateLocked(Gate& gate, std::unique_lock<std::mutex>& lock) {
        if (!gate.armed) return;
        gate.armed = false;
        gate.held = true;
        m_cond.notify_all();
        m_cond.wait(lock, [&gate] { return !gate.held; });
    }

    void noteBlockCallLocked() {
        if (m_receiving > 0) ++m_overlaps;
    }

    ScriptedTurn& imageHeadLocked() {
        if (m_turns.empty() || m_turns.front().kind != ScriptedTurn::Kind::Image) {
            throw Poco::NullPointerException("no block held");
        }
        return m_turns.front();
    }

    static void fill(OrvantisStream::FrameInfo& info, const ScriptedTurn& block) {
        info.timestamp = block.timestamp;
        info.pixelFormat = block.pixelFormat;
        info.width = block.width;
        info.height = block.height;
        info.trailer = block.id;  // tells the test which block a record shows
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<ScriptedTurn> m_turns;  // guarded by m_mutex
    std::vector<int> m_dropped;        // guarded by m_mutex
    std::vector<int> m_delivered;      // guarded by m_mutex
    std::vector<int> m_marks;          // guarded by m_mutex
    int m_receiving = 0;               // guarded by m_mutex
    int m_receiveCalls = 0;            // guarded by m_mutex
    int m_readyAnswers = 0;            // guarded by m_mutex
    int m_overlaps = 0;                // guarded by m_mutex
    uint32_t m_lastPayloadSize = 0;    // guarded by m_mutex
    Gate m_gates[kCalls];              // guarded by m_mutex
    std::atomic<int> m_sync{kNoSyncId};
    std::atomic<int> m_pings{0};
};

// A clock that moves only when the test advances it. A wait of at most
// kPauseMicros (a worker's pause between receive calls) is a short real
// yield that does not move the clock; a longer wait (the receiver's wait for
// its workers) ends when woken or once the test has moved the clock past its
// end.
class SteppedReceiverClock : public OrvantisStream::Gev::GevClock {
public:
    static constexpr int64_t kPauseMicros = 1000;

    int64_t nowMicros() override { return m_now.load(); }
    bool waitReadable(Poco::Net::Socket&, int64_t) override { return false; }
    void waitSignal(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t micros,
                    const std::function<bool()>& woken) override {
        if (micros <= kPauseMicros) {
            if (!woken()) condition.wait_for(lock, std::chrono::microseconds(200));
            return;
        }
        const int64_t end = m_now.load() + micros;
        while (!woken() && m_now.load() < end) condition.wait_for(lock, std::chrono::milliseconds(1));
    }

    void advance(int64_t micros) { m_now += micros; }

private:
    std::atomic<int64_t> m_now{0};
};

}  // namespace vxtest

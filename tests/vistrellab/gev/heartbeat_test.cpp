// The heartbeat against a scripted device: read pace, what counts as loss,
// pending-acknowledge time, stop from the offline callback, and the host
// time record. Time passes only on the test clock.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HeartbeatClock.h"
#include "WaitUntil.h"
#include "gev/GevHeartBeater.h"

namespace {

using OrvantisStream::Gev::GevHeartBeater;
using OrvantisStream::Gev::HeartbeatTarget;

constexpr int kWaitMs = 10000;
constexpr int64_t kMicrosPerMilli = 1000;

// One scripted privilege read: a value, or a failure after `spentMs` of
// silence (the control channel's sends) on the test clock.
struct Read {
    // Empty stands for a failed read: readControlPrivilege then throws instead of returning.
    std::optional<uint32_t> value;
    int64_t spentMs = 0;
};

Read ok(uint32_t value = 1) { return {value, 0}; }
Read lost(int64_t spentMs) { return {std::nullopt, spentMs}; }

// Answers the heartbeat thread's reads from a queue that the test's thread fills, hence the mutex
// around script, read count and records. Once the queue is empty each further read succeeds with
// privilege 1, so a test scripts no more than the reads it cares about.
class ScriptedDevice : public HeartbeatTarget {
public:
    explicit ScriptedDevice(gevtest::HeartbeatClock& clock) : m_clock(clock) {}

    void script(std::vector<Read> reads) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replaces whatever is left of an earlier script; the read count runs on across scripts.
        m_script.assign(reads.begin(), reads.end());
    }

    uint32_t readControlPrivilege() override {
        Read read = ok();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_reads;
            if (!m_script.empty()) {
                read = m_script.front();
                m_script.pop_front();
            }
        }
        // The lock is already released here, so moving the clock and throwing do not hold up a
        // test that asks for reads().
        if (read.value) return *read.value;
        m_clock.advance(read.spentMs * kMicrosPerMilli);
        throw Poco::TimeoutException("silence");
    }

    void writeHostTime(const uint8_t* record, uint32_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.emplace_back(record, record + length);
    }

    int reads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }
    std::vector<std::vector<uint8_t>> records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

private:
    gevtest::HeartbeatClock& m_clock;
    std::mutex m_mutex;
    std::deque<Read> m_script;
    int m_reads = 0;
    std::vector<std::vector<uint8_t>> m_records;
};

class HeartbeatThreaded : public ::testing::Test {
protected:
    // Runs when the heartbeat reports loss, with the fixture as its user pointer. The increment of
    // offline comes last on purpose: a test that sees it go up can rely on readsAtOffline being
    // set and on a stop() from in here having returned.
    static void onOffline(void* user) {
        auto* self = static_cast<HeartbeatThreaded*>(user);
        self->readsAtOffline = self->device.reads();
        if (self->stopFromCallback) self->heartbeat->stop();
        ++self->offline;
    }

    void SetUp() override {
        heartbeat = std::make_unique<GevHeartBeater>(device, clock);
        heartbeat->setOfflineCallback(&HeartbeatThreaded::onOffline, this);
    }

    std::shared_ptr<gevtest::HeartbeatClock> clock = std::make_shared<gevtest::HeartbeatClock>();
    // Holds a reference to the clock, so it must be declared after it; heartbeat follows both and
    // is therefore destroyed before them.
    ScriptedDevice device{*clock};
    std::unique_ptr<GevHeartBeater> heartbeat;
    std::atomic<int> offline{0};
    std::atomic<int> readsAtOffline{0};
    std::atomic<bool> stopFromCallback{false};
};

TEST_F(HeartbeatThreaded, WaitsAThirdOfTheTimeoutAndStopsWithoutAnotherRead) {
    struct Case {
        uint32_t timeoutMs;
        int64_t waitMicros;
    };
    // The wait is counted in whole milliseconds: 500 / 3 gives 166 ms, so 166,000 and not 166,666
    // microseconds.
    for (const Case& c : {Case{GevHeartBeater::kDefaultTimeoutMs, 1'000'000}, Case{500, 166'000}}) {
        SCOPED_TRACE(c.timeoutMs);
        auto clock2 = std::make_shared<gevtest::HeartbeatClock>();
        ScriptedDevice device2{*clock2};
        GevHeartBeater beat(device2, clock2);
        beat.SetHeartbeatTimeout(c.timeoutMs);
        beat.start();
        // A recorded wait means the first read is over and the thread has come to rest on the test
        // clock. Nobody advances that clock, so the count taken next can grow only if stop() lets
        // another read through.
        ASSERT_TRUE(vxtest::waitUntil([&] { return clock2->waits().size() >= 1; }, kWaitMs));
        const int reads = device2.reads();
        beat.stop();
        EXPECT_EQ(device2.reads(), reads);
        EXPECT_EQ(clock2->waits().front(), c.waitMicros);
    }
}

TEST_F(HeartbeatThreaded, SilenceCountsAsLossOnlyAfterTheTimeout) {
    // Time-out 500 ms, waits of 166 ms between good reads, 200 ms per lost read.
    struct Case {
        const char* name;
        std::vector<Read> script;
        unsigned int pendingAckMs;
        int readsAtLoss;  // 0: never lost
    };
    // Worked through for the second case: good read at 0, wait to 166 ms, lost read to 366 ms,
    // still within 500; the next lost read ends at 566 ms or later, so loss comes at read 3. In
    // the third, five lost reads spend 5000 ms, which the pending time covers, and the sixth goes
    // beyond. Without pending time a single read of 1000 ms already exceeds 500.
    const Case cases[] = {
        {"one lost read after a good one", {ok(), lost(200), ok(), ok(), ok()}, 0, 0},
        {"lost reads beyond the time-out", {ok(), lost(200), lost(200), lost(200), lost(200)}, 0, 3},
        {"pending acknowledge holds loss off",
         {lost(1000), lost(1000), lost(1000), lost(1000), lost(1000), lost(1000), lost(1000)},
         5000,
         6},
        {"no pending acknowledge", {lost(1000), lost(1000)}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock2 = std::make_shared<gevtest::HeartbeatClock>();
        ScriptedDevice device2{*clock2};
        std::atomic<int> losses{0};
        std::atomic<int> readsAtLoss{0};
        // The callback is a plain function with a user pointer, so the lambda can capture nothing
        // and gets its state through this struct. The struct and what it points to are declared
        // before beat and so outlive its thread.
        struct Seen {
            std::atomic<int>* losses;
            std::atomic<int>* readsAtLoss;
            ScriptedDevice* device;
        } seen{&losses, &readsAtLoss, &device2};
        GevHeartBeater beat(device2, clock2);
        beat.setOfflineCallback(
            [](void* user) {
                auto* s = static_cast<Seen*>(user);
                *s->readsAtLoss = s->device->reads();
                ++*s->losses;
            },
            &seen);
        beat.SetHeartbeatTimeout(500);
        beat.SetPendingAckTime(c.pendingAckMs);
        device2.script(c.script);
        // From here no wait holds the thread, so it runs through the script without the test
        // stepping it.
        clock2->letAllPass();
        beat.start();
        // Two reads past the script's end, which succeed by default, give a wrongly reported loss
        // time to show up in the case that expects none. The other cases leave the wait through
        // losses.
        const int enough = static_cast<int>(c.script.size()) + 2;
        ASSERT_TRUE(vxtest::waitUntil([&] { return losses > 0 || device2.reads() >= enough; }, kWaitMs));
        // Stopped before the checks, so that the counts no longer move.
        beat.stop();
        if (c.readsAtLoss == 0) {
            EXPECT_EQ(losses, 0);
        } else {
            EXPECT_EQ(losses, 1);
            EXPECT_EQ(readsAtLoss, c.readsAtLoss);
            EXPECT_EQ(device2.reads(), c.readsAtLoss);  // the thread ended with the loss
        }
    }
}

TEST_F(HeartbeatThreaded, PrivilegeZeroIsLossAtOnce) {
    device.script({ok(0)});
    heartbeat->start();
    ASSERT_TRUE(vxtest::waitUntil([&] { return offline > 0; }, kWaitMs));
    heartbeat->stop();
    EXPECT_EQ(offline, 1);
    EXPECT_EQ(readsAtOffline, 1);
    // No time has passed on the test clock: a privilege of 0 is an answer, not silence, and does
    // not wait for the time-out.
    EXPECT_EQ(clock->nowMicros(), 0);
}

TEST_F(HeartbeatThreaded, StopFromTheOfflineCallbackReturns) {
    // The callback now calls stop() on the heartbeat's own thread, which cannot join itself. The
    // join is left to the next start() or to the destructor, and both ways are taken below.
    stopFromCallback = true;
    device.script({ok(0)});
    heartbeat->start();
    ASSERT_TRUE(vxtest::waitUntil([&] { return offline > 0; }, kWaitMs));
    // Started again after the loss: the ended thread is joined first.
    device.script({ok(0)});
    heartbeat->start();
    ASSERT_TRUE(vxtest::waitUntil([&] { return offline > 1; }, kWaitMs));
    heartbeat.reset();  // joins the second thread
    EXPECT_EQ(offline, 2);
}

TEST_F(HeartbeatThreaded, HostTimeIsWrittenLittleEndianOnceDue) {
    // Wall clock half a second past second 1,700,000,000.
    clock->setWall(1'700'000'000'500'000);
    heartbeat->setTimeSync(true);
    heartbeat->start();
    ASSERT_TRUE(vxtest::waitUntil([&] { return clock->waits().size() >= 1; }, kWaitMs));
    EXPECT_TRUE(device.records().empty());  // not yet 6 s since creation

    clock->advance(GevHeartBeater::kTimeSyncPeriodMicros + 1);
    // Lets the one pending wait end. The second recorded wait then shows that the thread has gone
    // round once more, with the time record written on the way.
    clock->letPass(1);
    ASSERT_TRUE(vxtest::waitUntil([&] { return clock->waits().size() >= 2; }, kWaitMs));
    heartbeat->stop();
    // Two 32-bit numbers, low byte first: seconds 1,700,000,000 = 0x6553F100, then microseconds
    // 500,000 = 0x0007A120. Advancing the test clock leaves its wall time as set, so the 6 s do
    // not appear here.
    const std::vector<std::vector<uint8_t>> expected = {{0x00, 0xF1, 0x53, 0x65, 0x20, 0xA1, 0x07, 0x00}};
    EXPECT_EQ(device.records(), expected);
}

}  // namespace

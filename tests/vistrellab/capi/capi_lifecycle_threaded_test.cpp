// Open, close, start and stop of one camera from several threads through the
// C API: a call made while another one runs is refused at once with a status
// that tells why, calls racing each other leave the camera in the state their
// statuses describe, and the device-lost event callback may stop and close
// the camera on the transport's thread while the application does the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/CapiFixture.h"

using vxtest::HookGate;
using vxtest::kDepth;
using vxtest::StreamCamera;

namespace {

constexpr int kRounds = 100;

class CapiLifecycleThreaded : public vxtest::CapiFixture {
protected:
    // A camera that has been opened once with depth 64 x 48 enabled and
    // closed again; `memory` is one frame.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CapiFixture::SetUp());
        dev = openCamera(cam);
        ASSERT_NE(nullptr, dev);
        ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth));
        ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3109, vxtest::kDepth64));
        uint32_t size = 0;
        ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &size));
        memory.assign(size, 0);
        ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    }

    QX_STATUS open() {
        QX_DEV_HANDLE handle = nullptr;
        QX_FW_ERRORCODE fw = 0;
        return QXOpenDevice(ifaceHandle, "SC0001", &handle, &fw);
    }
    QX_STATUS close() { return QXCloseDevice(dev, false); }
    QX_STATUS start() { return QXStartCapture(dev); }
    QX_STATUS stop() { return QXStopCapture(dev); }
    // Lends `memory` unless it is lent already.
    void lend() {
        const QX_STATUS st = QXEnqueueBuffer(dev, memory.data(), static_cast<uint32_t>(memory.size()));
        ASSERT_TRUE(st == QX_SUCCESS || st == QX_ERR_INVALID_PARAMETER) << st;
    }

    // Runs the calls on threads of their own, released together; their
    // statuses in the order given.
    static std::vector<QX_STATUS> race(const std::vector<std::function<QX_STATUS()>>& calls) {
        std::latch go(static_cast<std::ptrdiff_t>(calls.size()));
        std::vector<QX_STATUS> statuses(calls.size(), 1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < calls.size(); ++i) {
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                statuses[i] = calls[i]();
            });
        }
        for (auto& t : threads) t.join();
        return statuses;
    }

    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = nullptr;
    std::vector<uint8_t> memory;
};

// One lifecycle call is held inside its hook; every lifecycle call made
// meanwhile returns at once with the status of the state it meets, while
// lending, feature reads and fetches go on. The held call then completes.
TEST_F(CapiLifecycleThreaded, ACallWhileAnotherRunsIsRefusedAtOnce) {
    struct Case {
        const char* held;
        std::function<void()> prepare;  // brings the camera to the state the held call needs
        QX_STATUS open, close, start, stop;
        bool openAfter, capturingAfter;  // the state once the held call has returned
        std::function<QX_STATUS()> call;
    } cases[] = {
        {"open", [] {}, QX_ERR_BUSY, QX_ERR_IDLE, QX_ERR_BUSY, QX_ERR_IDLE, true, false, [this] { return open(); }},
        {"start", [this] { lend(); }, QX_ERR_BUSY, QX_ERR_BUSY, QX_ERR_BUSY, QX_ERR_IDLE, true, true,
         [this] { return start(); }},
        {"stop", [] {}, QX_ERR_BUSY, QX_ERR_BUSY, QX_ERR_BUSY, QX_ERR_IDLE, true, false, [this] { return stop(); }},
        {"close", [] {}, QX_ERR_BUSY, QX_ERR_IDLE, QX_ERR_BUSY, QX_ERR_IDLE, false, false, [this] { return close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        c.prepare();
        std::future<QX_STATUS> held;
        HookGate gate(*cam, c.held);
        held = std::async(std::launch::async, c.call);
        ASSERT_TRUE(gate.waitReached());
        EXPECT_TRUE(cam->isInUse());

        EXPECT_EQ(c.open, open());
        EXPECT_EQ(c.close, close());
        EXPECT_EQ(c.start, start());
        EXPECT_EQ(c.stop, stop());
        // Nothing else waits for the lifecycle call.
        std::vector<uint8_t> extra(memory.size());
        EXPECT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, extra.data(), static_cast<uint32_t>(extra.size())));
        int32_t exposure = 0;
        EXPECT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, 0x1010, &exposure));
        if (cam->isCapturing()) {
            QX_FRAME_DATA frame{};
            EXPECT_EQ(QX_ERR_TIMEOUT, QXFetchFrame(dev, &frame, 0));
        }
        EXPECT_EQ(std::future_status::timeout, held.wait_for(std::chrono::seconds(0)));

        gate.release();
        EXPECT_EQ(QX_SUCCESS, held.get());
        EXPECT_EQ(c.openAfter, cam->isOpen());
        EXPECT_EQ(c.capturingAfter, cam->isCapturing());
        EXPECT_EQ(c.openAfter, cam->isInUse());
        ASSERT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));
        if (cam->isCapturing()) {
            // The extra block is forgotten: the capture keeps no lending.
            lend();
        }
    }
    EXPECT_EQ(2, cam->opens);  // the fixture's open and the held one
    EXPECT_EQ(1, cam->starts);
    EXPECT_EQ(1, cam->stops);
    EXPECT_EQ(2, cam->closes);
}

// The same pairs of calls race each other many times: exactly the statuses a
// one-at-a-time order would give, and the camera in the state they describe.
TEST_F(CapiLifecycleThreaded, RacingCallsEndInOneConsistentState) {
    auto count = [](const std::vector<QX_STATUS>& statuses, QX_STATUS status) {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
    };
    auto toOpen = [&] {
        if (!cam->isOpen()) {
            ASSERT_EQ(QX_SUCCESS, open());
        }
        if (cam->isCapturing()) {
            ASSERT_EQ(QX_SUCCESS, stop());
        }
    };
    auto toCapturing = [&] {
        toOpen();
        lend();
        ASSERT_EQ(QX_SUCCESS, start());
    };
    auto toClosed = [&] {
        if (cam->isOpen()) {
            ASSERT_EQ(QX_SUCCESS, close());
        }
    };

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        {
            SCOPED_TRACE("four opens");
            ASSERT_NO_FATAL_FAILURE(toClosed());
            const int before = cam->opens;
            auto st =
                race({[&] { return open(); }, [&] { return open(); }, [&] { return open(); }, [&] { return open(); }});
            EXPECT_EQ(1, count(st, QX_SUCCESS));
            EXPECT_EQ(3, count(st, QX_ERR_BUSY));
            EXPECT_TRUE(cam->isOpen());
            EXPECT_EQ(before + 1, cam->opens);
        }
        {
            SCOPED_TRACE("open against close");
            ASSERT_NO_FATAL_FAILURE(toClosed());
            auto st = race({[&] { return open(); }, [&] { return close(); }});
            EXPECT_EQ(QX_SUCCESS, st[0]);
            EXPECT_TRUE(st[1] == QX_SUCCESS || st[1] == QX_ERR_IDLE) << st[1];
            EXPECT_EQ(st[1] != QX_SUCCESS, cam->isOpen());
            EXPECT_EQ(cam->isOpen(), cam->isInUse());
        }
        {
            SCOPED_TRACE("four starts");
            ASSERT_NO_FATAL_FAILURE(toOpen());
            lend();
            auto st = race(
                {[&] { return start(); }, [&] { return start(); }, [&] { return start(); }, [&] { return start(); }});
            EXPECT_EQ(1, count(st, QX_SUCCESS));
            EXPECT_EQ(3, count(st, QX_ERR_BUSY));
            EXPECT_TRUE(cam->isCapturing());
        }
        {
            SCOPED_TRACE("four stops");
            ASSERT_NO_FATAL_FAILURE(toCapturing());
            const int before = cam->stops;
            auto st =
                race({[&] { return stop(); }, [&] { return stop(); }, [&] { return stop(); }, [&] { return stop(); }});
            EXPECT_EQ(1, count(st, QX_SUCCESS));
            EXPECT_EQ(3, count(st, QX_ERR_IDLE));
            EXPECT_FALSE(cam->isCapturing());
            EXPECT_EQ(before + 1, cam->stops);
        }
        {
            SCOPED_TRACE("start against stop");
            ASSERT_NO_FATAL_FAILURE(toOpen());
            lend();
            auto st = race({[&] { return start(); }, [&] { return stop(); }});
            EXPECT_EQ(QX_SUCCESS, st[0]);
            EXPECT_TRUE(st[1] == QX_SUCCESS || st[1] == QX_ERR_IDLE) << st[1];
            EXPECT_EQ(st[1] != QX_SUCCESS, cam->isCapturing());
        }
        {
            SCOPED_TRACE("stop against close while capturing");
            ASSERT_NO_FATAL_FAILURE(toCapturing());
            auto st = race({[&] { return stop(); }, [&] { return close(); }});
            // Either call may end the capture; a close that meets the stop
            // running is refused as busy.
            EXPECT_TRUE(st[0] == QX_SUCCESS || st[0] == QX_ERR_IDLE) << st[0];
            EXPECT_TRUE(st[1] == QX_SUCCESS || st[1] == QX_ERR_BUSY) << st[1];
            EXPECT_FALSE(cam->isCapturing());
            EXPECT_EQ(st[1] != QX_SUCCESS, cam->isOpen());
        }
        {
            SCOPED_TRACE("four closes");
            ASSERT_NO_FATAL_FAILURE(toOpen());
            const int before = cam->closes;
            auto st = race(
                {[&] { return close(); }, [&] { return close(); }, [&] { return close(); }, [&] { return close(); }});
            EXPECT_EQ(1, count(st, QX_SUCCESS));
            EXPECT_EQ(3, count(st, QX_ERR_IDLE));
            EXPECT_FALSE(cam->isOpen());
            EXPECT_FALSE(cam->isInUse());
            EXPECT_EQ(before + 1, cam->closes);
        }
        ASSERT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));
        if (HasFailure()) break;
    }
}

// The device-lost event comes on the producer's thread while frames stream
// and an application thread waits in a fetch without time-out. The callback
// stops and closes the camera on that thread while another application
// thread does the same: nothing waits for anything else, exactly one stop and
// one close succeed, and the waiting fetch returns.
TEST_F(CapiLifecycleThreaded, StopAndCloseFromTheDeviceLostCallback) {
    struct Calls {
        QX_DEV_HANDLE dev = nullptr;
        std::atomic<QX_STATUS> stop{1}, close{1};
        std::atomic<bool> seen{false}, done{false};
    } inCallback;
    auto onEvent = [](QX_EVENT_INFO* info, void* user) {
        auto* calls = static_cast<Calls*>(user);
        if (info == nullptr || info->eventId != QX_EVENT_DEVICE_OFFLINE) return;
        calls->seen = true;
        calls->stop = QXStopCapture(calls->dev);
        calls->close = QXCloseDevice(calls->dev, false);
        calls->done = true;
    };

    ASSERT_EQ(QX_SUCCESS, open());
    inCallback.dev = dev;
    ASSERT_EQ(QX_SUCCESS, QXRegisterEventCallback(dev, onEvent, &inCallback));
    std::vector<std::vector<uint8_t>> blocks(3, std::vector<uint8_t>(memory.size()));
    for (auto& b : blocks) ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, b.data(), static_cast<uint32_t>(b.size())));
    cam->continuous = true;
    std::atomic<int> images{0};
    cam->afterImage = [&](int) {
        if (++images == 20) cam->notifyOffline();
    };
    ASSERT_EQ(QX_SUCCESS, start());

    auto fetcher = std::async(std::launch::async, [&] {
        QX_FRAME_DATA frame{};
        QX_STATUS st;
        while ((st = QXFetchFrame(dev, &frame, -1)) == QX_SUCCESS) {
            QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
        }
        return st;
    });
    auto application = std::async(std::launch::async, [&] {
        while (!inCallback.seen) std::this_thread::yield();
        const QX_STATUS stopped = stop();
        return std::make_pair(stopped, close());
    });
    ASSERT_EQ(std::future_status::ready, application.wait_for(std::chrono::seconds(60))) << "deadlock";
    const auto [appStop, appClose] = application.get();
    ASSERT_EQ(std::future_status::ready, fetcher.wait_for(std::chrono::seconds(60))) << "the fetch still waits";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!inCallback.done && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(inCallback.done) << "the callback still runs";
    const QX_STATUS fetchEnd = fetcher.get();
    EXPECT_TRUE(fetchEnd == QX_ERR_TIMEOUT || fetchEnd == QX_ERR_IDLE) << fetchEnd;

    const std::vector<QX_STATUS> stops = {inCallback.stop.load(), appStop};
    const std::vector<QX_STATUS> closes = {inCallback.close.load(), appClose};
    EXPECT_EQ(1, std::count(stops.begin(), stops.end(), QX_SUCCESS));
    EXPECT_EQ(1, std::count(stops.begin(), stops.end(), QX_ERR_IDLE));
    EXPECT_EQ(1, std::count(closes.begin(), closes.end(), QX_SUCCESS));
    EXPECT_FALSE(cam->isCapturing());
    EXPECT_FALSE(cam->isOpen());
    EXPECT_EQ(1, cam->stops);
}

}  // namespace

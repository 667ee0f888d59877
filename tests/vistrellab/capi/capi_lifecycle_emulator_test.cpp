// Lifecycle calls from several threads, a fetch without time-out next to a
// thread that gives buffers back, and an image mode the device fails to
// report, through the C API against the data-packet camera emulator (a child
// process on a loopback address of its own, as the USB/TCP camera tests run
// it).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "DpbCamFixture.h"
#include "dpb/dpb_commands.h"

namespace {

using vxtest::kColor;
using vxtest::kDepth;

// Runs the calls on threads of their own, released together; their statuses
// in the order given.
std::vector<QX_STATUS> race(int threads, const std::function<QX_STATUS()>& call) {
    std::latch go(threads);
    std::vector<QX_STATUS> statuses(static_cast<size_t>(threads), 1);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&, i] {
            go.arrive_and_wait();
            statuses[static_cast<size_t>(i)] = call();
        });
    }
    for (auto& t : running) t.join();
    return statuses;
}

int count(const std::vector<QX_STATUS>& statuses, QX_STATUS status) {
    return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
}

using CapiLifecycleEmulatorThreaded = vxtest::DpbCamFixture;

// Starts, stops and finally closes of one streaming camera, four threads at
// a time: one call of each group succeeds, the others are refused, frames
// arrive after every start, and the camera ends closed.
TEST_F(CapiLifecycleEmulatorThreaded, RacingCallsOnAStreamingCamera) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth | kColor));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto started = race(4, [this] { return QXStartCapture(dev); });
        EXPECT_EQ(1, count(started, QX_SUCCESS));
        EXPECT_EQ(3, count(started, QX_ERR_BUSY));
        QX_FRAME_DATA frame;
        ASSERT_EQ(QX_SUCCESS, fetchAndRelend(frame));
        EXPECT_EQ(kDepth | kColor, componentsOf(frame));
        auto stopped = race(4, [this] { return QXStopCapture(dev); });
        EXPECT_EQ(1, count(stopped, QX_SUCCESS));
        EXPECT_EQ(3, count(stopped, QX_ERR_IDLE));
    }
    auto closed = race(4, [this] { return QXCloseDevice(dev, false); });
    EXPECT_EQ(1, count(closed, QX_SUCCESS));
    // A camera closed meanwhile may already have left the device list.
    EXPECT_EQ(3, count(closed, QX_ERR_IDLE) + count(closed, QX_ERR_INVALID_HANDLE));
    dev = nullptr;
}

// One thread fetches without time-out and hands every frame's memory to a
// second thread, which lends it again; with two buffers frames keep flowing
// only if lending never waits for the fetch.
TEST_F(CapiLifecycleEmulatorThreaded, UnlimitedFetchWhileAnotherThreadReturnsBuffers) {
    constexpr int kFrames = 60;
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth, 2));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));

    std::mutex mutex;
    std::condition_variable cond;
    std::deque<void*> handed;
    bool done = false;
    auto returner = std::async(std::launch::async, [&] {
        int lent = 0;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            cond.wait(lock, [&] { return done || !handed.empty(); });
            if (handed.empty()) return lent;
            void* block = handed.front();
            handed.pop_front();
            lock.unlock();
            if (QXEnqueueBuffer(dev, block, frameSize) == QX_SUCCESS) ++lent;
        }
    });
    auto fetcher = std::async(std::launch::async, [&] {
        int frames = 0;
        QX_FRAME_DATA frame{};
        while (frames < kFrames) {
            const QX_STATUS st = QXFetchFrame(dev, &frame, -1);
            if (st == QX_ERR_TIMEOUT) continue;  // the frame that woke it was refilled first
            if (st != QX_SUCCESS) break;
            ++frames;
            std::lock_guard<std::mutex> lock(mutex);
            handed.push_back(frame.userBuffer);
            cond.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cond.notify_one();
        return frames;
    });
    if (fetcher.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        QXStopCapture(dev);  // ends the waiting fetch
        fetcher.wait();
        FAIL() << "the fetch and the returning thread wait for each other";
    }
    EXPECT_EQ(kFrames, fetcher.get());
    EXPECT_EQ(kFrames, returner.get());
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
}

// The device answers the read of the depth resolution with a failure: the
// depth image mode cannot be read, so the frame size query and the start
// fail instead of leaving depth out of the frames.
TEST_F(CapiLifecycleEmulatorThreaded, ImageModeTheDeviceFailsToReportFailsTheFrameSize) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth | kColor));
    uint32_t whole = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &whole));
    std::vector<uint8_t> memory(whole);
    ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, memory.data(), whole));
    ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
    emulator.stop();

    namespace cmd = orvantis::dpb::cmd;
    ASSERT_NO_FATAL_FAILURE(openCamera({"--fail-command", vxtest::commandArg(cmd::readWord(cmd::kDepthResolution))}));
    ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth | kColor));
    uint32_t size = 12345;
    const QX_STATUS sized = QXGetFrameBufferSize(dev, &size);
    EXPECT_NE(QX_SUCCESS, sized);
    EXPECT_EQ(12345u, size);
    ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, memory.data(), whole));
    EXPECT_EQ(sized, QXStartCapture(dev));
    QX_FRAME_DATA frame{};
    EXPECT_EQ(QX_ERR_IDLE, QXFetchFrame(dev, &frame, 0));
}

}  // namespace

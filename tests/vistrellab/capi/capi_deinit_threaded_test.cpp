// The library stop while other threads are inside the library, through the C
// API against the data-packet camera emulator: a fetch that waits without
// limit is woken and its camera let go, and a stop racing four calling
// threads leaves every call either done or refused, never inside a library
// that is being destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Components.h"
#include "EmulatorProcess.h"
#include "QXApi.h"
#include "api/QxApiFrame.h"

namespace {

using vxtest::kDepth;
constexpr uint32_t kDepthWidth = 0x1104;  // int feature of the depth component

// Set by the call hook once a fetch is inside the library (counted in, its
// checks and wait still ahead).
std::atomic<bool> gFetchInside{false};

void noteFetch(const char* name) {
    if (std::strcmp(name, "QXFetchFrame") == 0) gFetchInside = true;
}

class CapiDeinitThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emulator.start({"--fps", "100"}, error)) << error;
    }
    void TearDown() override {
        orvantis::api_test::SetCallHook(nullptr);
        QXDeinitLib();
        emulator.stop();
    }

    // Starts the library and opens the emulator's camera with depth enabled.
    void openCamera() {
        ASSERT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(7);  // the help lines of refused calls stay off the console
        ASSERT_EQ(QX_SUCCESS, QXOpenInterface("usb-dpb", &iface));
        ASSERT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
        ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth));
    }

    vxtest::EmulatorProcess emulator;
    QX_INTERFACE_HANDLE iface = nullptr;
    QX_DEV_HANDLE dev = nullptr;
};

TEST_F(CapiDeinitThreaded, AFetchWaitingWithoutLimitIsWokenAndItsCameraLetGo) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    // Capturing without a lent buffer: no frame can ever complete.
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));

    gFetchInside = false;
    orvantis::api_test::SetCallHook(noteFetch);
    std::future<QX_STATUS> fetch = std::async(std::launch::async, [this] {
        QX_FRAME_DATA frame{};
        return QXFetchFrame(dev, &frame, -1);
    });
    while (!gFetchInside.load()) std::this_thread::yield();

    ASSERT_EQ(QX_SUCCESS, QXDeinitLib());
    EXPECT_EQ(QX_ERR_NOT_INITIALIZED, fetch.get());
    orvantis::api_test::SetCallHook(nullptr);

    // The camera's connection is gone: the emulator, which serves one client
    // at a time, takes a new one.
    ASSERT_EQ(QX_SUCCESS, QXInitLib());
    QXSetLogLevel(7);
    ASSERT_EQ(QX_SUCCESS, QXOpenInterface("usb-dpb", &iface));
    QX_DEV_HANDLE again = nullptr;
    EXPECT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &again));
}

// Four threads keep calling (a fetch without limit, feature reads, list
// updates, buffer queries) until the library refuses them; the stop comes
// once each has been answered a few times.
TEST_F(CapiDeinitThreaded, AStopRacingFourCallingThreadsLeavesEveryCallDoneOrRefused) {
    constexpr int kRounds = 3;
    constexpr int kThreads = 4;
    constexpr int kWarmCalls = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(openCamera());
        uint32_t size = 0;
        ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &size));
        std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(size));
        for (auto& b : buffers) ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, b.data(), size));
        ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));

        const std::vector<std::function<QX_STATUS()>> calls = {
            [&] {
                QX_FRAME_DATA frame{};
                const QX_STATUS st = QXFetchFrame(dev, &frame, -1);
                if (st != QX_SUCCESS) return st;
                return QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
            },
            [&] {
                int32_t width = 0;
                return QXGetInt(dev, kDepth, kDepthWidth, &width);
            },
            [&] {
                const QX_STATUS st = QXUpdateDeviceList(iface);
                if (st != QX_SUCCESS) return st;
                QX_DEVICE_BASE_INFO info{};
                uint32_t filled = 0;
                return QXGetDeviceList(iface, &info, 1, &filled);
            },
            [&] {
                uint32_t bytes = 0;
                const QX_STATUS st = QXGetFrameBufferSize(dev, &bytes);
                if (st != QX_SUCCESS) return st;
                QX_DEVICE_BASE_INFO info{};
                return QXGetDeviceInfo(dev, &info);
            },
        };
        std::latch warm(kThreads);
        std::vector<std::vector<QX_STATUS>> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                int done = 0;
                for (;;) {
                    const QX_STATUS st = calls[static_cast<size_t>(t)]();
                    if (st != QX_SUCCESS) seen[static_cast<size_t>(t)].push_back(st);
                    if (++done == kWarmCalls) warm.count_down();
                    if (st == QX_ERR_NOT_INITIALIZED) break;
                }
                if (done < kWarmCalls) warm.count_down();
            });
        }
        warm.wait();
        EXPECT_EQ(QX_SUCCESS, QXDeinitLib());
        for (std::thread& t : threads) t.join();

        // Before the stop every call succeeded; from it on each was refused.
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(std::vector<QX_STATUS>{QX_ERR_NOT_INITIALIZED}, seen[static_cast<size_t>(t)]) << "thread " << t;
        }
        QX_FRAME_DATA frame{};
        int32_t width = 0;
        uint32_t n = 0;
        EXPECT_EQ(QX_ERR_NOT_INITIALIZED, QXFetchFrame(dev, &frame, 0));
        EXPECT_EQ(QX_ERR_NOT_INITIALIZED, QXGetInt(dev, kDepth, kDepthWidth, &width));
        EXPECT_EQ(QX_ERR_NOT_INITIALIZED, QXGetDeviceNumber(iface, &n));
        EXPECT_EQ(QX_ERR_NOT_INITIALIZED, QXCloseDevice(dev, false));
    }
}

}  // namespace

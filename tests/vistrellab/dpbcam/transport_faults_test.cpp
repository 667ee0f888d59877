// The USB/TCP camera when its byte stream misbehaves, against the emulator's
// fault switches: a device that starts an image and trickles its pixels, a
// device that sends junk between frames, a device lost while other threads
// poll features, and a camera torn down from inside its own device-offline
// callback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DpbCamFixture.h"
#include "WaitUntil.h"
#include "api/QxApiFrame.h"
#include "context/QxContext.h"
#include "dpb/data_packet.h"
#include "dpb/dpb_commands.h"
#include "dpb/tcp_cluster.h"
#include "dpb/tcp_stream.h"
#include "dpbcam/QxCameraDpb.h"

using namespace vxtest;

namespace {

constexpr uint32_t kKeepAliveTimeoutFeature = 0x1204;
constexpr uint32_t kExposureFeature = 0x1301;
// Read from the device every time (a volatile feature).
constexpr uint32_t kCaptureTimeFeature = 0x1210;

class DpbCamTrickleThreaded : public DpbCamFixture {
protected:
    // Opens the camera and captures depth until the emulator has started its
    // trickled image. A keep-alive time-out (ms) above 0 is set first.
    void captureUntilTheTrickleStarts(std::vector<std::string> args, int keepAliveTimeoutMs = 0) {
        ASSERT_NO_FATAL_FAILURE(openCamera(std::move(args)));
        if (keepAliveTimeoutMs > 0) {
            ASSERT_EQ(QX_SUCCESS, QXSetInt(dev, kDevice, kKeepAliveTimeoutFeature, keepAliveTimeoutMs));
        }
        ASSERT_EQ(QX_SUCCESS, QXRegisterEventCallback(dev, &EventRecorder::callback, &events));
        ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth));
        ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
        ASSERT_TRUE(emulator.waitForLogLine("trickle started", 20000, &trickleStart));
    }

    // Fetches the frames sent before the trickled image, then waits until
    // the host reads that image's payload. The emulator announces the
    // trickle before it sends the image's first byte, so the announcement
    // alone does not mean that the host is inside the image yet.
    void waitUntilTheHostReadsTheTrickledImage(int framesBefore) {
        for (int i = 0; i < framesBefore; ++i) {
            QX_FRAME_DATA frame;
            ASSERT_EQ(QX_SUCCESS, fetchAndRelend(frame, 10000)) << "frame " << i;
        }
        auto camera = std::dynamic_pointer_cast<orvantis::QxCameraDpb>(gCtx->GetCameraByHandle(dev));
        ASSERT_NE(camera, nullptr);
        const orvantis::DataPacketParser& parser = camera->videoSource().GetReceiveController().parser();
        ASSERT_TRUE(waitUntil([&] { return parser.packetTypeInProgress() == orvantis::kPacketTypeImage; }, 20000));
    }

    // True while the emulator has not sent the trickled image's last byte.
    bool trickleUnfinished() const { return emulator.logLines("trickle ended (complete)").empty(); }

    EventRecorder events;
    std::string trickleStart;
};

// A device that starts an image and then sends a byte every 2 s: stop
// gives the image up instead of waiting for it, its work-mode command still
// reaches the device, and close returns as well, both long before the image
// could have ended.
TEST_F(DpbCamTrickleThreaded, StopAndCloseReturnWhileTheImageStillTrickles) {
    ASSERT_NO_FATAL_FAILURE(captureUntilTheTrickleStarts({"--trickle-after", "3f", "--trickle-interval", "2000"}));
    ASSERT_NO_FATAL_FAILURE(waitUntilTheHostReadsTheTrickledImage(3));

    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_TRUE(trickleUnfinished());
    EXPECT_TRUE(emulator.waitFor(
        [](const LoggedPacket& p) {
            return p.type == orvantis::kPacketTypeParam && p.word == orvantis::dpb::cmd::kWorkMode && !p.args.empty() &&
                   p.args[0] == 0;
        },
        10000))
        << "work mode 0 sent";

    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
    EXPECT_TRUE(trickleUnfinished());
    // The emulator sees the connection end in the middle of its image.
    std::string end;
    ASSERT_TRUE(emulator.waitForLogLine("trickle ended", 10000, &end));
    EXPECT_NE(end.find("(session ended)"), std::string::npos) << end;
    EXPECT_EQ(events.count(QX_EVENT_DEVICE_OFFLINE), 0);
}

// Left alone, the image is given up at its deadline; keep-alives go out
// again, and the device, which answers nothing behind its image, is reported
// lost exactly once. Stop and close then return at once.
TEST_F(DpbCamTrickleThreaded, TrickledImageIsGivenUpAndTheLossReportedOnce) {
    // Lost 2 s after the last packet; the device itself never gives up.
    ASSERT_NO_FATAL_FAILURE(captureUntilTheTrickleStarts(
        {"--trickle-after", "3f", "--trickle-interval", "1000", "--no-keepalive-watchdog"}, 1000));

    ASSERT_TRUE(events.waitFor(QX_EVENT_DEVICE_OFFLINE, 1, 60000));
    EXPECT_TRUE(trickleUnfinished());
    // A keep-alive went out while the image was still trickling (well after
    // it started, so not one already on its way).
    const int64_t startedAt = EmulatorProcess::logTime(trickleStart);
    EXPECT_TRUE(emulator.waitFor(
        [&](const LoggedPacket& p) { return p.type == orvantis::kPacketTypeMgmt && p.atMs > startedAt + 1000; },
        10000));

    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
    EXPECT_TRUE(trickleUnfinished());
    EXPECT_EQ(events.count(QX_EVENT_DEVICE_OFFLINE), 1);
    EXPECT_EQ(events.count(), 1) << "no other event";
}

class DpbCamJunkThreaded : public DpbCamFixture {};

// 64 KiB of junk before every frame: frames still arrive whole and in
// order, an option round-trips while they stream, and stop and close
// complete.
TEST_F(DpbCamJunkThreaded, FramesCommandsAndStopGetThroughJunk) {
    ASSERT_NO_FATAL_FAILURE(openCamera({"--junk-between-frames", "65536", "--fps", "30"}));
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth | kColor));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));

    uint32_t lastStamp = 0;
    for (int i = 0; i < 5; ++i) {
        QX_FRAME_DATA frame;
        ASSERT_EQ(QX_SUCCESS, fetchFrame(frame, 5000)) << i;
        EXPECT_EQ(componentsOf(frame), kDepth | kColor);
        // The colour image's stamp: the default post-process clears the
        // depth image's.
        const QX_IMAGE_DATA* color = imageOf(frame, kColor);
        ASSERT_NE(color, nullptr);
        EXPECT_GT(stampOf(*color), lastStamp);
        lastStamp = stampOf(*color);
        relend(frame);
    }
    ASSERT_EQ(QX_SUCCESS, QXSetInt(dev, kColor, kExposureFeature, 2345));
    int32_t exposure = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kColor, kExposureFeature, &exposure));
    EXPECT_EQ(exposure, 2345);

    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
}

class DpbCamLossThreaded : public DpbCamFixture {};

// Two threads read an option that always asks the device, over and over,
// while the device goes away:
// every failed read reports -1014 (never a leaked transfer error), the loss
// is reported once, and nobody reads the stream while it is being closed.
TEST_F(DpbCamLossThreaded, PollersGetTimeoutsAndTheLossIsReportedOnce) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_EQ(QX_SUCCESS, QXSetInt(dev, kDevice, kKeepAliveTimeoutFeature, 1000));
    EventRecorder events;
    ASSERT_EQ(QX_SUCCESS, QXRegisterEventCallback(dev, &EventRecorder::callback, &events));
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));

    struct Poller {
        std::atomic<int> successes{0};
        std::atomic<int> timeouts{0};
        std::mutex mutex;
        std::set<int> others;  // any other status seen
    };
    Poller pollers[2];
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (Poller& p : pollers) {
        threads.emplace_back([&, handle = dev] {
            while (!stop.load()) {
                int32_t v = 0;
                const QX_STATUS st = QXGetInt(handle, kDevice, kCaptureTimeFeature, &v);
                if (st == QX_SUCCESS) {
                    ++p.successes;
                } else if (st == QX_ERR_TIMEOUT) {
                    ++p.timeouts;
                } else {
                    std::lock_guard<std::mutex> lock(p.mutex);
                    p.others.insert(st);
                }
            }
        });
    }
    constexpr int kPollersWaitMs = 30000;
    EXPECT_TRUE(waitUntil([&] { return pollers[0].successes > 2 && pollers[1].successes > 2; }, kPollersWaitMs));

    emulator.stop();
    EXPECT_TRUE(events.waitFor(QX_EVENT_DEVICE_OFFLINE, 1, 30000));
    const int before[2] = {pollers[0].timeouts.load(), pollers[1].timeouts.load()};
    EXPECT_TRUE(waitUntil([&] { return pollers[0].timeouts > before[0] + 3 && pollers[1].timeouts > before[1] + 3; },
                          kPollersWaitMs));
    stop = true;
    for (std::thread& t : threads) t.join();

    for (Poller& p : pollers) {
        std::lock_guard<std::mutex> lock(p.mutex);
        EXPECT_TRUE(p.others.empty()) << "first other status " << *p.others.begin();
    }
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
    EXPECT_EQ(events.count(QX_EVENT_DEVICE_OFFLINE), 1);
}

// A camera whose device-offline callback stops it, closes it and lets go of
// the last reference to it: the camera, its receive controller and stream
// are destroyed on the receive thread, in the middle of that thread's work.
class DpbCamTeardownThreaded : public ::testing::Test {
protected:
    void TearDown() override { emulator.stop(); }
    EmulatorProcess emulator;
};

struct Teardown {
    std::shared_ptr<orvantis::QxCameraDpb> camera;
    int stopStatus = 1;
    int closeStatus = 1;
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;

    static void onEvent(QX_EVENT_INFO* info, void* user) {
        auto* self = static_cast<Teardown*>(user);
        if (info == nullptr || info->eventId != QX_EVENT_DEVICE_OFFLINE) return;
        std::shared_ptr<orvantis::QxCameraDpb> last = std::move(self->camera);
        const int stopStatus = last->stop();
        const int closeStatus = last->close(false);
        last.reset();  // the camera goes here, on its receive thread
        std::lock_guard<std::mutex> lock(self->mutex);
        self->stopStatus = stopStatus;
        self->closeStatus = closeStatus;
        self->done = true;
        self->cond.notify_all();
    }
};

TEST_F(DpbCamTeardownThreaded, LastReferenceDroppedInsideTheOfflineCallback) {
    std::string error;
    ASSERT_TRUE(emulator.start({"--fps", "100"}, error)) << error;
    Teardown teardown;
    teardown.camera = std::make_shared<orvantis::QxCameraDpb>(
        nullptr, std::make_unique<orvantis::tcp_stream>(emulator.address().c_str(), orvantis::TcpCluster::kCameraPort));
    orvantis::QxCameraDpb& cam = *teardown.camera;
    ASSERT_EQ(QX_SUCCESS, cam.open());
    cam.setEventCallback(&Teardown::onEvent, &teardown);
    cam.setEnabledComponents(kDepth | kColor);
    uint32_t size = 0;
    ASSERT_EQ(QX_SUCCESS, cam.updateBufferLayout());
    ASSERT_EQ(QX_SUCCESS, cam.frameBufferSize(size));
    std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(size));
    for (auto& m : memory) ASSERT_EQ(QX_SUCCESS, cam.enqueueBuffer(m.data(), static_cast<int>(size)));
    ASSERT_EQ(QX_SUCCESS, cam.start());
    QX_FRAME_DATA frame;
    ASSERT_EQ(QX_SUCCESS, cam.fetchFrame(&frame, 5000));

    // The device goes away while frames stream; from here on the camera
    // belongs to its callback.
    emulator.stop();
    std::unique_lock<std::mutex> lock(teardown.mutex);
    ASSERT_TRUE(teardown.cond.wait_for(lock, std::chrono::seconds(60), [&] { return teardown.done; }));
    EXPECT_EQ(teardown.stopStatus, QX_SUCCESS);
    EXPECT_EQ(teardown.closeStatus, QX_SUCCESS);
    EXPECT_EQ(teardown.camera, nullptr);
}

}  // namespace

// The context's device calls from several threads through the C API, against
// the data-packet camera emulator: opens by IP while other threads update and
// read the device lists, and calls on an open camera while another open by IP
// waits for an address that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "DpbCamFixture.h"
#include "QXApi.h"
#include "capi_context_emulator.h"

namespace {

using vxtest::kDepth;
constexpr uint32_t kDepthWidth = 0x1104;  // int feature of the depth component
// The serial number the emulator reports (its device id once open).
constexpr const char* kEmulatorSerial = "OD1-EMU-000001";

// The started library with its USB/TCP interface open and the emulator
// running.
class CapiContextThreaded : public vxtest::DpbCamFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DpbCamFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(startEmulator());
    }
};

// An open by IP places a new camera in the device list and opens it outside
// every lock of the context; list updates running meanwhile keep it, so the
// handle of every open that succeeds works.
TEST_F(CapiContextThreaded, EveryOpenByIpThatSucceedsGivesAUsableHandleWhileListsAreUpdated) {
    std::atomic<bool> stop{false};
    std::atomic<int> updates{0};
    std::thread updater([&] {
        while (!stop.load()) {
            const QX_STATUS st = updates.load() % 2 == 0 ? QXUpdateDeviceList(iface) : QXUpdateAllDeviceList();
            EXPECT_EQ(QX_SUCCESS, st);
            ++updates;
        }
    });
    // Device records are copied while opens rewrite them.
    std::thread reader([&] {
        while (!stop.load()) {
            QX_DEVICE_BASE_INFO infos[4];
            uint32_t filled = 0;
            EXPECT_EQ(QX_SUCCESS, QXGetDeviceList(iface, infos, 4, &filled));
            bool has = false;
            EXPECT_EQ(QX_SUCCESS, QXHasDevice(iface, kEmulatorSerial, &has));
        }
    });

    constexpr int kOpens = 20;
    for (int i = 0; i < kOpens; ++i) {
        SCOPED_TRACE(i);
        // Every open overlaps list updates.
        const int before = updates.load();
        while (updates.load() == before) std::this_thread::yield();

        QX_DEV_HANDLE opened = nullptr;
        ASSERT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &opened));
        ASSERT_NE(nullptr, opened);
        QX_DEVICE_BASE_INFO info{};
        EXPECT_EQ(QX_SUCCESS, QXGetDeviceInfo(opened, &info));
        EXPECT_STREQ(kEmulatorSerial, info.id);
        int32_t width = 0;
        EXPECT_EQ(QX_SUCCESS, QXGetInt(opened, kDepth, kDepthWidth, &width));
        EXPECT_GT(width, 0);
        EXPECT_EQ(QX_SUCCESS, QXCloseDevice(opened, false));
    }
    stop = true;
    updater.join();
    reader.join();
}

// A connection to an address that never answers holds no lock that a call on
// another camera needs: B's calls return while A's open is still connecting.
TEST_F(CapiContextThreaded, CallsOnAnOpenCameraReturnWhileAnotherOpenByIpWaitsForItsConnection) {
    ASSERT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
    ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth));
    uint32_t size = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &size));
    buffers.assign(4, std::vector<uint8_t>(size));
    for (auto& b : buffers) ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, b.data(), size));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));

    ctxtest::BlackHole hole;
    std::string error;
    ASSERT_TRUE(hole.open(error)) << error;

    std::atomic<bool> openReturned{false};
    QX_STATUS openStatus = QX_SUCCESS;
    std::thread opener([&] {
        QX_DEV_HANDLE other = nullptr;
        openStatus = QXOpenDeviceWithIP(iface, hole.address().c_str(), &other);
        openReturned = true;
    });
    // A's connection has sent its SYN and waits.
    while (!ctxtest::connectPending(hole.address()) && !openReturned.load()) std::this_thread::yield();
    ASSERT_FALSE(openReturned.load()) << "the open gave up before it was seen connecting";

    int32_t width = 0;
    EXPECT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, kDepthWidth, &width));
    QX_FRAME_DATA frame{};
    EXPECT_EQ(QX_SUCCESS, QXFetchFrame(dev, &frame, 3000));
    EXPECT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize)));
    QX_DEVICE_BASE_INFO info{};
    EXPECT_EQ(QX_SUCCESS, QXGetDeviceInfo(dev, &info));
    EXPECT_EQ(QX_SUCCESS, QXUpdateDeviceList(iface));
    uint32_t filled = 0;
    EXPECT_EQ(QX_SUCCESS, QXGetDeviceList(iface, &info, 1, &filled));

    EXPECT_FALSE(openReturned.load()) << "B's calls returned only after A's connect had ended";
    EXPECT_TRUE(ctxtest::connectPending(hole.address()));

    opener.join();
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, openStatus) << "no camera answers there";
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
}

}  // namespace

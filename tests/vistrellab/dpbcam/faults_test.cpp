// The USB/TCP camera when the device misbehaves, through the C API against
// the emulator's fault switches: a firmware initialisation error, descriptor
// reads that fail, and the device going away while frames stream.
#include <gtest/gtest.h>

#include <string>

#include "DpbCamFixture.h"
#include "dpb/dpb_commands.h"

using namespace vxtest;
namespace cmd = orvantis::dpb::cmd;

namespace {

constexpr uint32_t kDescriptorRead = cmd::readWord(cmd::kDescriptor);

class DpbCamFaultsThreaded : public DpbCamFixture {};

// The device reports a firmware initialisation error: the open reports
// -1024 and leaves the camera open and usable, with the device's code among
// the open's failure bits.
TEST_F(DpbCamFaultsThreaded, FirmwareInitErrorOpensWithMinus1024) {
    ASSERT_NO_FATAL_FAILURE(startEmulator({"--fw-init-error", "0x20"}));

    // An open by IP hands out no handle for a camera that opened with errors.
    QX_DEV_HANDLE byIp = reinterpret_cast<QX_DEV_HANDLE>(0x1);
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &byIp));
    EXPECT_EQ(byIp, nullptr);

    // The camera it made stays listed under its serial number; opened by id
    // it comes back with -1024, a handle and the error code.
    QX_FW_ERRORCODE code = 0;
    ASSERT_EQ(QX_ERR_FIRMWARE_INIT, QXOpenDevice(iface, "OD1-EMU-000001", &dev, &code));
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(code & 0x20u, 0x20u);

    ASSERT_NO_FATAL_FAILURE(expectShippedModel());
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    QX_FRAME_DATA frame;
    EXPECT_EQ(QX_SUCCESS, fetchAndRelend(frame));
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
}

TEST_F(DpbCamFaultsThreaded, DescriptorReadIsRetriedOnce) {
    ASSERT_NO_FATAL_FAILURE(startEmulator({"--fail-command", commandArg(kDescriptorRead) + ":0x10:1"}));
    ASSERT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
    EXPECT_EQ(emulator.commands(kDescriptorRead).size(), 2u);
}

TEST_F(DpbCamFaultsThreaded, DescriptorThatCannotBeReadFailsTheOpen) {
    ASSERT_NO_FATAL_FAILURE(startEmulator({"--fail-command", commandArg(kDescriptorRead)}));
    EXPECT_EQ(QX_ERR_NO_DATA, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(emulator.commands(kDescriptorRead).size(), 2u);
    // The camera was closed again: the connection is given back, and an
    // open once the device answers succeeds.
    emulator.stop();
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    QX_DEV_HANDLE again = nullptr;
    EXPECT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &again));
    dev = again;
}

// The device drops the connection while frames stream: one device-offline
// event, fetches fail without a frame, stop and close succeed.
TEST_F(DpbCamFaultsThreaded, DisconnectWhileCapturingRaisesOneOfflineEvent) {
    ASSERT_NO_FATAL_FAILURE(openCamera({"--drop-after", "15f"}));
    // Keep-alive time-out 1 s: even a loss that the stream did not notice
    // is given up 2 s after the device's last sign of life.
    ASSERT_EQ(QX_SUCCESS, QXSetInt(dev, kDevice, 0x1204, 1000));
    EventRecorder events;
    ASSERT_EQ(QX_SUCCESS, QXRegisterEventCallback(dev, &EventRecorder::callback, &events));
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth | kColor));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));

    int frames = 0;
    QX_FRAME_DATA frame;
    while (frames < 100 && fetchAndRelend(frame, 1000) == QX_SUCCESS) ++frames;
    EXPECT_GE(frames, 1);
    EXPECT_LT(frames, 100) << "the stream ended";
    ASSERT_TRUE(events.waitFor(QX_EVENT_DEVICE_OFFLINE, 1, 10000));

    EXPECT_EQ(QX_ERR_TIMEOUT, QXFetchFrame(dev, &frame, 200));
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
    EXPECT_EQ(events.count(QX_EVENT_DEVICE_OFFLINE), 1);
    EXPECT_EQ(events.count(), 1) << "no other event";
}

// The same when the device process ends outright.
TEST_F(DpbCamFaultsThreaded, DeviceGoneWhileCapturingStopsAndClosesCleanly) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_EQ(QX_SUCCESS, QXSetInt(dev, kDevice, 0x1204, 1000));
    EventRecorder events;
    ASSERT_EQ(QX_SUCCESS, QXRegisterEventCallback(dev, &EventRecorder::callback, &events));
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kImageComponents));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    QX_FRAME_DATA frame;
    ASSERT_EQ(QX_SUCCESS, fetchAndRelend(frame));

    emulator.stop();
    ASSERT_TRUE(events.waitFor(QX_EVENT_DEVICE_OFFLINE, 1, 10000));
    // Frames that were whole before the device went are still handed out
    // (at most one per lent buffer); then fetches time out.
    int leftover = 0;
    QX_STATUS st = QX_SUCCESS;
    while (leftover <= 4 && (st = fetchAndRelend(frame, 200)) == QX_SUCCESS) ++leftover;
    EXPECT_LE(leftover, 4);
    EXPECT_EQ(QX_ERR_TIMEOUT, st);
    // Options that need the device fail instead of hanging.
    EXPECT_NE(QX_SUCCESS, QXSetInt(dev, kLeftIR, 0x1301, 100));
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
    EXPECT_EQ(events.count(QX_EVENT_DEVICE_OFFLINE), 1);
}

}  // namespace

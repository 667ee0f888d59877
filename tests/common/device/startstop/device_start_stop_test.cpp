// Stream start and stop of a device against the emulated camera and the
// real SDK: frames reach the output queues, a second start restarts the
// capture without resetting the frame count, one-stream stops keep the
// other streams flowing, and the failures the camera can produce.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <string>
#include <vector>

#include "EmulatedDevice.h"
#include "dpb/dpb_commands.h"

namespace {

using startstop::EmulatedDevice;
namespace cmd = orvantis::dpb::cmd;

std::string word(uint32_t w) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", w);
    return text;
}

using StartStop = EmulatedDevice;

// Depth frames taken before the frame count is compared across a start.
constexpr int kCountedFrames = 10;

TEST_F(StartStop, StreamsJoinAndLeaveTheRunningCapture) {
    ASSERT_NO_FATAL_FAILURE(open({"--depth-res", "8"}));
    OrvantisDevice& dev = *device;

    ASSERT_EQ(0, dev.device_start(QX_COMPONENT_DEPTH, true));
    EXPECT_TRUE(dev.capturing);
    EXPECT_TRUE(dev.depth_streaming);
    EXPECT_EQ(QX_COMPONENT_DEPTH, dev.started_components);
    QX_IMAGE_CACHE frame;
    ASSERT_TRUE(nextFrame(QUEUE_DEPTH_OUTPUT, frame));
    EXPECT_EQ(QX_PIXEL_FORMAT_RGB, frame.pixelFormat);
    EXPECT_EQ(320, frame.width);
    EXPECT_EQ(200, frame.height);
    EXPECT_EQ(320 * 200 * 3, frame.size);
    const size_t depth_only_buffers = dev.frame_buffers[0].size();
    for (int i = 0; i < kCountedFrames; ++i) ASSERT_TRUE(nextFrame(QUEUE_DEPTH_OUTPUT, frame));

    // Colour joins: the capture restarts with both streams, the buffers are
    // lent anew at the larger frame size, and the frame count goes on (a
    // reset count could not reach the earlier one again so soon).
    const int32_t counted = frameCount();
    ASSERT_GE(counted, kCountedFrames);
    ASSERT_EQ(0, dev.device_start(QX_COMPONENT_COLOR, true));
    EXPECT_GE(frameCount(), counted);
    EXPECT_TRUE(dev.capturing);
    EXPECT_TRUE(dev.color_streaming);
    EXPECT_EQ(QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR, dev.started_components);
    for (const std::vector<uint8_t>& buffer : dev.frame_buffers) EXPECT_GT(buffer.size(), depth_only_buffers);
    ASSERT_TRUE(freshFrame(QUEUE_COLOR_OUTPUT, frame));
    EXPECT_EQ(QX_PIXEL_FORMAT_RGB, frame.pixelFormat);
    ASSERT_TRUE(freshFrame(QUEUE_DEPTH_OUTPUT, frame));

    // Colour leaves: its queues close, depth goes on.
    ASSERT_EQ(0, dev.device_stop(QX_COMPONENT_COLOR));
    EXPECT_TRUE(dev.capturing);
    EXPECT_FALSE(dev.color_streaming);
    EXPECT_TRUE(dev.depth_streaming);
    EXPECT_EQ(QX_COMPONENT_DEPTH, dev.started_components);
    EXPECT_FALSE(queue(QUEUE_COLOR_OUTPUT).pop(frame));
    ASSERT_TRUE(freshFrame(QUEUE_DEPTH_OUTPUT, frame));
    EXPECT_EQ(QX_PIXEL_FORMAT_RGB, frame.pixelFormat);

    // The last stream leaves: nothing captures.
    ASSERT_EQ(0, dev.device_stop(QX_COMPONENT_DEPTH));
    EXPECT_FALSE(dev.capturing);
    EXPECT_FALSE(dev.depth_streaming);
    EXPECT_EQ(0u, dev.started_components);
    EXPECT_FALSE(dev.cam_wrapper.fetch_enabled.load());
    EXPECT_FALSE(queue(QUEUE_DEPTH_OUTPUT).pop(frame));
}

TEST_F(StartStop, BayerColourGoesThroughTheIspAsBgr) {
    // Index 14: 8-bit Bayer GBRG, 640 x 480.
    ASSERT_NO_FATAL_FAILURE(open({"--color-res", "14"}));
    OrvantisDevice& dev = *device;
    dev.color_isp.store(true);

    ASSERT_EQ(0, dev.device_start(QX_COMPONENT_COLOR, true));
    EXPECT_NE(nullptr, dev.isp_handle);
    // The processing thread empties the source queue too: whichever pop
    // wins, frames keep coming.
    Queue<QX_IMAGE_CACHE>& source = queue(QUEUE_COLOR_SOURCE);
    QX_IMAGE_CACHE frame;
    ASSERT_TRUE(vxtest::waitUntil([&] { return source.length() > 0; }, startstop::kFrameWaitMs));
    ASSERT_TRUE(source.pop(frame));
    EXPECT_EQ(QX_PIXEL_FORMAT_BGR, frame.pixelFormat);
    EXPECT_EQ(640, frame.width);
    EXPECT_EQ(480, frame.height);
    EXPECT_EQ(640 * 480 * 3, frame.size);
    ASSERT_TRUE(nextFrame(QUEUE_COLOR_OUTPUT, frame));
    EXPECT_EQ(QX_PIXEL_FORMAT_RGB, frame.pixelFormat);
}

TEST_F(StartStop, RefusedCaptureStartIsReturnedAndNothingFetches) {
    // The capture start is a work-mode write; the open's idle write ignores
    // the refusal.
    ASSERT_NO_FATAL_FAILURE(open({"--fail-command", word(cmd::kWorkMode)}));
    OrvantisDevice& dev = *device;

    const int32_t status = dev.device_start(QX_COMPONENT_DEPTH, true);
    EXPECT_NE(0, status);
    EXPECT_NE(-1, status);
    EXPECT_FALSE(dev.capturing);
    EXPECT_FALSE(dev.cam_wrapper.fetch_enabled.load());
    // The stream is left to the panel to switch off.
    EXPECT_EQ(0, dev.device_stop(QX_COMPONENT_DEPTH));
    EXPECT_FALSE(dev.depth_streaming);
    EXPECT_FALSE(dev.capturing);
}

TEST_F(StartStop, LeftIrAloneWritesTheDefaultLaserPower) {
    ASSERT_NO_FATAL_FAILURE(open());
    OrvantisDevice& dev = *device;
    dev.laser_power_copy = -1;
    emulator().markLog();

    ASSERT_EQ(0, dev.device_start(QX_COMPONENT_LEFT_IR, true));
    EXPECT_EQ(90, dev.laser_power_copy);
    const std::vector<vxtest::LoggedPacket> writes = emulator().commands(cmd::kLaserPower);
    ASSERT_FALSE(writes.empty());
    ASSERT_FALSE(writes.back().args.empty());
    EXPECT_EQ(90u, writes.back().args[0] & 0xFFFFu);
    ASSERT_EQ(0, dev.device_stop());
}

TEST_F(StartStop, DroppedConnectionMarksTheDeviceOffline) {
    ASSERT_NO_FATAL_FAILURE(open({"--drop-after", "2f"}));
    OrvantisDevice& dev = *device;

    ASSERT_EQ(0, dev.device_start(QX_COMPONENT_DEPTH, true));
    ASSERT_TRUE(vxtest::waitUntil([&] { return dev.device_offline.load(); }, startstop::kFrameWaitMs));
    int32_t code = 0;
    EXPECT_TRUE(dev.get_device_status(&code));
    EXPECT_EQ(-1, code);
    // Offline: a start is refused, the stops only give up the capture.
    EXPECT_EQ(-1, dev.device_start(QX_COMPONENT_COLOR, true));
    EXPECT_EQ(0, dev.device_stop());
    EXPECT_FALSE(dev.capturing);
    EXPECT_FALSE(dev.depth_streaming);
}

}  // namespace

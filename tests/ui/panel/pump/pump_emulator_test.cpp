// Stream start against the emulated camera through the real SDK: a started
// depth stream's pump fills depth_queue, and a capture start the camera
// refuses rolls the stream back with the reason in the event log.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "EmulatorProcess.h"
#include "WaitUntil.h"
#include "dpb/dpb_commands.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::subdevice_model;
using orvantis::viewer_model;

// Bound on waiting for the emulator's first frames to travel through.
constexpr int kFrameWaitMs = 20000;

// Holds one stream's whole chain: the emulator rig, the device opened on it, the viewer and the
// depth model. A test calls open() first with the emulator's arguments, then starts and stops the
// stream through depth.
class PumpOnEmulator : public ::testing::Test {
protected:
    // A failed ASSERT in here returns from open() only, not from the test that called it. The
    // callers therefore wrap it in ASSERT_NO_FATAL_FAILURE, without which they would go on to use
    // a null depth.
    void open(const std::vector<std::string>& args) {
        std::string why;
        ASSERT_TRUE(rig.start(args, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
        ASSERT_NE(device->handle, nullptr);
        std::string error;
        depth = std::make_unique<subdevice_model>(device.get(), subdevice_model::kDepthType, error);
    }
    // Runs after a failed open() too, so depth may still be null. The order matters: the stream is
    // stopped while everything it uses exists, the model goes before the device it points to, and
    // the rig stops last because the device is connected to it.
    void TearDown() override {
        if (depth && depth->streaming) depth->stop_cam_device(viewer);
        depth.reset();
        device.reset();
        rig.stop();
    }
    // Returns a copy taken under the lock, so a test can compare the lines while other threads go
    // on logging.
    std::vector<std::string> log_lines() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }

    vxtest::EmulatedOrvantisDevice rig;
    std::unique_ptr<OrvantisDevice> device;
    viewer_model viewer;
    std::unique_ptr<subdevice_model> depth;
};

TEST_F(PumpOnEmulator, StartingDepthFillsTheDepthQueue) {
    ASSERT_NO_FATAL_FAILURE(open({"--serial", "OD1-PUMP-1"}));
    depth->start_cam_device(viewer, true);
    EXPECT_TRUE(depth->streaming);
    EXPECT_TRUE(device->capturing);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Starting streaming of Depth Stream ...\n"});
    // Frames arrive from another thread, so the queue is polled. ASSERT ends the test if none
    // came, as the resolution check below needs a frame to have moved.
    ASSERT_TRUE(vxtest::waitUntil([&] { return viewer.handoff.depth_queue.length() > 0; }, kFrameWaitMs));
    EXPECT_NE(depth->resolution(), 0);

    depth->stop_cam_device(viewer);
    EXPECT_FALSE(depth->pump_thread.joinable());
    EXPECT_FALSE(device->capturing);
    EXPECT_EQ(log_lines().back(), "Stopping streaming of Depth Stream\n");
}

TEST_F(PumpOnEmulator, ARefusedCaptureStartRollsTheStreamBack) {
    // The capture start is a work-mode write.
    ASSERT_NO_FATAL_FAILURE(
        open({"--serial", "OD1-PUMP-2", "--fail-command", vxtest::commandArg(orvantis::dpb::cmd::kWorkMode)}));
    // The second argument asks for the device's own capture to be started as well, and that is the
    // step the emulator has been told to fail.
    depth->start_cam_device(viewer, true);
    EXPECT_FALSE(depth->streaming);
    EXPECT_FALSE(viewer.handoff.depth_streaming);
    EXPECT_FALSE(depth->pump_thread.joinable());
    EXPECT_FALSE(device->capturing);
    EXPECT_FALSE(device->depth_streaming) << "the component left the device's active set";
    const std::vector<std::string> lines = log_lines();
    // A single line also shows that the "Starting streaming" message is not logged for a start
    // that failed. The size is asserted first because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a prefix test. The reason
    // after the prefix is left open.
    EXPECT_EQ(lines[0].rfind("Failed to start Depth Stream: ", 0), 0u) << lines[0];
    EXPECT_TRUE(viewer.handoff.depth_queue.push(QX_IMAGE_CACHE{})) << "the view queues are ready again";
}

}  // namespace

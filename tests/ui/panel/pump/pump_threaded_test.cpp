// Stream start and stop with the real frame pump thread: a started stream
// feeds its view queue, every stop joins its pump, a pump's end empties the
// device's output queues, a start the device refuses is rolled back and
// reported, a start over a live pump is refused, and a thousand start/stop
// cycles leave no thread behind. The pump sleeps on a clock that only
// yields, so nothing waits for real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CallbackData.h"
#include "QXApiAdapter.h"
#include "QXImageCache.h"
#include "StartedSdk.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "ui_clock.h"
#include "viewer_model.h"

namespace {

using orvantis::subdevice_model;
using orvantis::viewer_model;

constexpr int kCycles = 1000;

// The pump's sleep gives the processor away and returns.
class YieldingClock : public orvantis::ui_clock {
public:
    // Ignores the requested time, so the pump's wait between passes costs no more than a
    // reschedule.
    void sleep_for(std::chrono::milliseconds) override { std::this_thread::yield(); }
};

// Linux lists one entry per live thread of the process in this directory. The count takes in the
// SDK's and the test runner's threads as well, so it means something only as a difference between
// two calls in the same test.
size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

QX_IMAGE_CACHE sized_frame(int width, int height) {
    QX_IMAGE_CACHE frame;
    frame.width = width;
    frame.height = height;
    return frame;
}

// Shares one SDK, device, viewer and clock among the tests, while each test makes its own stream
// model. That model is a local of the test body, so it is destroyed before the members it points
// to.
class PumpThreaded : public ::testing::Test {
protected:
    std::vector<std::string> log_lines() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }
    // Sets the clock before any start, so a pump thread never runs with another one. The
    // constructor's error text is dropped here.
    std::unique_ptr<subdevice_model> make_sub(int type) {
        std::string error;
        auto sub = std::make_unique<subdevice_model>(&device, type, error);
        sub->pump_clock = &clock;
        return sub;
    }

    vxtest::StartedSdk sdk;
    // A device without a camera: its queues are real, its start is refused.
    OrvantisDevice device{std::string("/nonexistent/pump-threaded.bag")};
    viewer_model viewer;
    YieldingClock clock;
};

TEST_F(PumpThreaded, AStartedStreamFeedsItsViewQueueAndItsPumpEmptiesTheDeviceOutputsOnStop) {
    auto sub = make_sub(subdevice_model::kDepthType);
    // Quits a queue the depth stream does not feed, so the later push into it can succeed only if
    // the start made it ready again.
    viewer.handoff.color_queue.quit();  // every start readies all four
    // With false the device is not asked to start capturing, which is why this start succeeds on a
    // device that has no camera. The test pushes the frames itself.
    sub->start_cam_device(viewer, false);
    EXPECT_TRUE(sub->streaming);
    EXPECT_TRUE(viewer.handoff.depth_streaming);
    EXPECT_TRUE(sub->pump_thread.joinable());
    EXPECT_TRUE(viewer.handoff.color_queue.push(QX_IMAGE_CACHE{})) << "readied by the start";
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Starting streaming of Depth Stream ...\n"});

    ASSERT_TRUE(device.frame_queues[QUEUE_DEPTH_OUTPUT]->push(sized_frame(1280, 800)));
    while (viewer.handoff.depth_queue.length() == 0) std::this_thread::yield();
    // The size is packed as width * 4096 + height: 1280 * 4096 = 5242880, plus 800 gives 5243680.
    EXPECT_EQ(sub->resolution(), 5243680);

    // Frames waiting for other streams go with this pump.
    ASSERT_TRUE(device.frame_queues[QUEUE_COLOR_OUTPUT]->push(sized_frame(640, 480)));
    ASSERT_TRUE(device.frame_queues[QUEUE_REGISTRATION_OUTPUT_3]->push(sized_frame(640, 480)));
    sub->stop_cam_viewer(viewer);
    EXPECT_FALSE(sub->streaming);
    EXPECT_FALSE(viewer.handoff.depth_streaming);
    EXPECT_FALSE(sub->pump_thread.joinable());
    EXPECT_FALSE(viewer.handoff.depth_queue.push(QX_IMAGE_CACHE{})) << "the stream's view queue is quit";
    // Looks at the whole range up to the last slot, not just the two queues filled above, since
    // the pump's end has to empty outputs that its own stream never reads.
    for (int slot = QUEUE_COLOR_OUTPUT; slot < QUEUE_SLOT_COUNT; ++slot) {
        EXPECT_EQ(device.frame_queues[slot]->length(), 0) << "output queue " << slot;
    }
    EXPECT_EQ(log_lines().back(), "Stopping streaming of Depth Stream\n");
}

TEST_F(PumpThreaded, AStartTheDeviceRefusesIsRolledBackAndReported) {
    auto sub = make_sub(subdevice_model::kColorType);
    // Taken after the fixture and the model exist, so threads they own are in both counts and only
    // a leftover pump could make a difference.
    const size_t threads_before = thread_count();
    sub->start_cam_device(viewer, true);
    EXPECT_FALSE(sub->streaming);
    EXPECT_FALSE(viewer.handoff.color_streaming);
    EXPECT_FALSE(sub->pump_thread.joinable()) << "the pump is joined";
    EXPECT_EQ(thread_count(), threads_before);
    for (auto* queue : {&viewer.handoff.depth_queue, &viewer.handoff.color_queue, &viewer.handoff.ir_left_queue,
                        &viewer.handoff.ir_right_queue}) {
        EXPECT_TRUE(queue->push(QX_IMAGE_CACHE{})) << "the view queues are ready again";
    }
    // Compares the entire log, so a "Starting streaming" line would fail it too. The reason is the
    // adapter's text for the code -1.
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "Failed to start Color Stream: " + std::string(QXAdapterErrorString(-1)) + "\n"});
}

// Assigning to a std::thread that is still joinable ends the process through std::terminate, so a
// start must refuse before it touches pump_thread. A hand-made thread plays the pump that has not
// ended, and its unchanged id shows that it was kept.
TEST_F(PumpThreaded, AStartOverAPumpStillJoinableIsRefusedAndTheOldThreadKept) {
    auto sub = make_sub(subdevice_model::kIrLeftType);
    std::atomic<bool> release{false};
    sub->pump_thread = std::thread([&] {
        while (!release) std::this_thread::yield();
    });
    const std::thread::id old_id = sub->pump_thread.get_id();
    sub->start_cam_device(viewer, false);
    // These checks are EXPECT and not ASSERT on purpose of flow: an early return here would skip
    // the join below and destroy a thread that is still running.
    EXPECT_EQ(sub->pump_thread.get_id(), old_id);
    EXPECT_FALSE(sub->streaming);
    EXPECT_FALSE(viewer.handoff.ir_left_streaming);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"Failed to start Left IR Stream: its frame pump is still running\n"});
    // Has to come before the join, because the thread loops until it sees the flag.
    release = true;
    sub->pump_thread.join();
}

TEST_F(PumpThreaded, AThousandStartStopCyclesLeaveNoThread) {
    auto sub = make_sub(subdevice_model::kDepthType);
    const size_t threads_before = thread_count();
    // Even cycles stop through stop_cam_device and odd ones through stop_cam_viewer, 500 of each,
    // so both ways of stopping must join the pump and leave the model fit for another start.
    for (int i = 0; i < kCycles; ++i) {
        sub->start_cam_device(viewer, false);
        ASSERT_TRUE(sub->pump_thread.joinable()) << "cycle " << i << ": a fresh pump";
        if (i % 2 == 0) {
            sub->stop_cam_device(viewer);
        } else {
            sub->stop_cam_viewer(viewer);
        }
        ASSERT_FALSE(sub->pump_thread.joinable()) << "cycle " << i;
    }
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(log_lines().back(), "Stopping streaming of Depth Stream\n");
}

// Which stops leave the registration and 3D views: a depth stop in every
// combined mode, a colour stop only in the Registration and Color 3D modes.
struct StopModeCase {
    const char* name;
    int stream_type;
    int mode;
    // The expected outcome: true when the stop must return view_mode to 0 and switch off both
    // Color3D and registration.
    bool back_to_2d;
    friend void PrintTo(const StopModeCase& c, std::ostream* os) { *os << c.name; }
};

// Takes WithParamInterface in place of TestWithParam, because PumpThreaded already derives from
// testing::Test and a second such base would make the fixture ambiguous.
class PumpStopModesThreaded : public PumpThreaded, public ::testing::WithParamInterface<StopModeCase> {};

TEST_P(PumpStopModesThreaded, StopCamDeviceLeavesTheCombinedViewsOnlyWhenTheirStreamStops) {
    const StopModeCase& c = GetParam();
    auto sub = make_sub(c.stream_type);
    sub->start_cam_device(viewer, false);
    // The mode and the switches are set after the start, so what the checks below find is the work
    // of the stop alone.
    viewer.view_mode = c.mode;
    // Each switch is turned on in a different wrapper, one for the camera and one for the record
    // file, so a stop that leaves the combined views has to reach both.
    device.cam_wrapper.enable_Color3D(true);
    device.rec_file_wrapper.enable_RGBD_Registration(true);

    sub->stop_cam_device(viewer);
    EXPECT_FALSE(sub->pump_thread.joinable());
    // For DepthRegistration the mode goes from 1 to 0 and both switches end up off. For Color3d
    // the mode stays 2 and both stay on.
    EXPECT_EQ(viewer.view_mode, c.back_to_2d ? 0 : c.mode);
    EXPECT_EQ(device.cam_wrapper.color3d.load(), !c.back_to_2d);
    EXPECT_EQ(device.rec_file_wrapper.rgbd_registration.load(), !c.back_to_2d);
    EXPECT_FALSE(viewer.handoff.depth_streaming);
    EXPECT_FALSE(viewer.handoff.color_streaming);
    EXPECT_EQ(log_lines().back(), "Stopping streaming of " + OrvantisDevice::get_stream_name(c.stream_type) + "\n");
}

// Mode 2 tells the streams apart: a depth stop leaves it, while a colour or left IR stop does not.
// Depth2d starts in mode 0 with both switches on and expects them untouched, which catches a stop
// that clears them whatever the mode.
INSTANTIATE_TEST_SUITE_P(Modes, PumpStopModesThreaded,
                         testing::Values(StopModeCase{"Depth2d", subdevice_model::kDepthType, 0, false},
                                         StopModeCase{"DepthRegistration", subdevice_model::kDepthType, 1, true},
                                         StopModeCase{"Depth3d", subdevice_model::kDepthType, 2, true},
                                         StopModeCase{"DepthColor3d", subdevice_model::kDepthType, 3, true},
                                         StopModeCase{"ColorRegistration", subdevice_model::kColorType, 1, true},
                                         StopModeCase{"Color3d", subdevice_model::kColorType, 2, false},
                                         StopModeCase{"ColorColor3d", subdevice_model::kColorType, 3, true},
                                         StopModeCase{"LeftIr3d", subdevice_model::kIrLeftType, 2, false}),
                         [](const testing::TestParamInfo<StopModeCase>& info) { return info.param.name; });

}  // namespace

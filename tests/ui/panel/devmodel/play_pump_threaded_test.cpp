// The frame pump of a record-file stream on its own thread: it delivers
// even into a view queue a stop quit, keeps the frame size it last saw,
// leaves the device's output queues as they are when it ends (a started
// stream's pump empties them), holds its sub-device, and a second start
// over a running pump is refused. The pumps sleep on a stepped clock, so
// nothing waits for real time.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <memory>
#include <string>
#include <thread>

#include "QXImageCache.h"
#include "StartedSdk.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "ViewerLogLines.h"
#include "WaitUntil.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::subdevice_model;
using orvantis::viewer_model;

// Bound on waiting for a pump thread to make its passes.
constexpr int kPassWaitMs = 20000;

QX_IMAGE_CACHE sized_frame(int width, int height) {
    QX_IMAGE_CACHE frame;
    frame.width = width;
    frame.height = height;
    return frame;
}

class PlayPumpThreaded : public ::testing::Test {
protected:
    std::shared_ptr<subdevice_model> make_streaming(int type) {
        std::string error;
        auto sub = std::make_shared<subdevice_model>(&device, type, error);
        sub->pump_clock = &clock;
        sub->streaming = true;
        return sub;
    }
    Queue<QX_IMAGE_CACHE>& output(int slot) { return *device.frame_queues[static_cast<size_t>(slot)]; }
    // Waits until the pumps slept `passes` more periods.
    bool passes(int n) {
        const long long until = clock.ms() + n * subdevice_model::kPumpPeriod.count();
        return vxtest::waitUntil([&] { return clock.ms() >= until; }, kPassWaitMs, 1);
    }

    vxtest::StartedSdk sdk;
    vxtest::TempDir dir;
    OrvantisDevice device{dir.file("missing.bag")};
    viewer_model viewer;
    vxtest::SteppedUiClock clock;
};

TEST_F(PlayPumpThreaded, DeliversIntoAQuitViewQueueAndKeepsTheLastFrameSize) {
    auto depth = make_streaming(subdevice_model::kDepthType);
    depth->last_resolution = 123;
    viewer.handoff.depth_queue.quit();  // as a stop leaves it
    subdevice_model::start_play_pump(depth, viewer);
    ASSERT_TRUE(passes(3));
    EXPECT_EQ(depth->resolution(), 123) << "no frame yet: the size stays";

    ASSERT_TRUE(output(QUEUE_DEPTH_OUTPUT).push(sized_frame(1280, 800)));
    ASSERT_TRUE(vxtest::waitUntil([&] { return viewer.handoff.depth_queue.length() == 1; }, kPassWaitMs, 1));
    EXPECT_EQ(depth->resolution(), 5243680);

    depth->stop_cam_viewer(viewer);
    EXPECT_FALSE(depth->pump_thread.joinable());
}

// A pump's end: a started stream's pump empties every device output queue,
// also those of the other streams; a record-file stream's pump empties none.
TEST_F(PlayPumpThreaded, OnlyAStartedStreamsPumpEmptiesTheDeviceOutputsWhenItEnds) {
    struct Row {
        const char* name;
        bool play;
        int left;  // frames left in the colour output
    };
    const Row rows[] = {{"started stream", false, 0}, {"record-file stream", true, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto depth = make_streaming(subdevice_model::kDepthType);
        ASSERT_TRUE(output(QUEUE_COLOR_OUTPUT).push(sized_frame(8, 8)));
        if (row.play) {
            subdevice_model::start_play_pump(depth, viewer);
        } else {
            depth->streaming = false;
            depth->start_cam_device(viewer, false);
            ASSERT_TRUE(depth->streaming);
        }
        ASSERT_TRUE(passes(2));
        depth->stop_cam_viewer(viewer);
        ASSERT_FALSE(depth->pump_thread.joinable());
        EXPECT_EQ(output(QUEUE_COLOR_OUTPUT).length(), row.left);
        output(QUEUE_COLOR_OUTPUT).clear();
    }
}

TEST_F(PlayPumpThreaded, HoldsItsSubDeviceUntilItEnds) {
    auto colour = make_streaming(subdevice_model::kColorType);
    std::weak_ptr<subdevice_model> watch = colour;
    subdevice_model::start_play_pump(colour, viewer);
    colour.reset();
    ASSERT_TRUE(passes(2));
    std::shared_ptr<subdevice_model> held = watch.lock();
    ASSERT_NE(held, nullptr) << "the pump keeps the sub-device";
    held->stop_cam_viewer(viewer);
    EXPECT_EQ(held.use_count(), 1) << "the ended pump let it go";
}

TEST_F(PlayPumpThreaded, ASecondStartOverARunningPumpIsRefused) {
    vxtest::ViewerLogLines log;
    vxtest::ViewerLogLines::clear();
    auto ir = make_streaming(subdevice_model::kIrLeftType);
    subdevice_model::start_play_pump(ir, viewer);
    const std::thread::id first = ir->pump_thread.get_id();
    subdevice_model::start_play_pump(ir, viewer);
    EXPECT_EQ(ir->pump_thread.get_id(), first) << "the running pump is kept";
    EXPECT_EQ(vxtest::ViewerLogLines::count("start_play_pump: the frame pump of Left IR Stream is still running"), 1);
    ir->stop_cam_viewer(viewer);
    EXPECT_FALSE(ir->pump_thread.joinable());
}

}  // namespace

// The sub-device model: the viewer-side stop of a stream (the frame pump
// sees the stream end, is joined before the stop returns, and the stop is
// logged); what a sub-device without a camera answers; the region corners;
// the auto-exposure region in pixels of the last frame; the image modes and
// the current one, against a device record and against the emulated camera.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ColorAecRegion.h"
#include "EmulatedOrvantisDevice.h"
#include "QXApiAdapter.h"
#include "StartedSdk.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::float2;
using orvantis::subdevice_model;
using orvantis::viewer_model;

// Width << 12 | height of a frame.
constexpr int packed_size(int width, int height) { return width << 12 | height; }

// The entry is zeroed first and strncpy copies at most one byte less than the array holds, so the
// description stays null-terminated; a longer text is cut, not overrun.
QX_ENUM_ENTRY mode_entry(const char* text, int32_t value) {
    QX_ENUM_ENTRY entry{};
    std::strncpy(entry.description, text, sizeof entry.description - 1);
    entry.value = value;
    return entry;
}

// Stream types and their names in the stop line.
struct StopCase {
    // Becomes the test's name suffix through the generator below, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    int stream_type;
    // Held without the line break; the test appends it before comparing with the log.
    const char* line;
    // GoogleTest finds this friend by argument-dependent lookup and prints the name in place of
    // the struct's raw bytes.
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class SubdeviceStopThreaded : public ::testing::TestWithParam<StopCase> {};

// The lambda plays the frame pump: it spins until the stop clears the streaming flag, then tries
// the view model's lock from its own thread. The main thread is inside the stop at that moment, so
// a failed try shows that the stop holds the lock across the join.
TEST_P(SubdeviceStopThreaded, StopCamViewerEndsAndJoinsThePumpUnderTheStreamsLock) {
    viewer_model viewer;
    std::string error;
    subdevice_model sub(nullptr, GetParam().stream_type, error);
    // These three are shared between the pump and the main thread, so they are atomic. The lambda
    // captures them by reference, which is sound because the stop joins the thread before they go
    // out of scope.
    std::atomic<bool> pump_running{false};
    std::atomic<int> ended{0};
    std::atomic<bool> lock_held_at_end{false};
    // Must be set before the thread starts, or the pump's loop would end at once and the lock
    // would be free.
    sub.streaming = true;
    sub.pump_thread = std::thread([&] {
        pump_running = true;
        while (sub.streaming) std::this_thread::yield();
        // The stop holds the view model's lock while it joins this thread.
        if (viewer.streams_mutex.try_lock()) {
            // Getting the lock means the stop was not holding it. It is given back, and the
            // untouched flag makes the check below fail.
            viewer.streams_mutex.unlock();
        } else {
            lock_held_at_end = true;
        }
        // Counted last, so a value of 1 right after the stop shows that the pump ran to its end
        // before the stop returned.
        ++ended;
    });
    while (!pump_running) std::this_thread::yield();

    // The order inside the stop matters here: the flag has to drop before the join, or the pump
    // would spin forever, and the lock has to be held before the flag drops, or the pump could
    // still find it free.
    sub.stop_cam_viewer(viewer);
    EXPECT_FALSE(sub.streaming);
    EXPECT_FALSE(sub.pump_thread.joinable()) << "joined before the stop returned";
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(lock_held_at_end);
    // The log lines are guarded by the notifications' own mutex, separate from the streams' lock
    // used above.
    std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
    ASSERT_EQ(viewer.notifications.log_lines.size(), 1u);
    EXPECT_EQ(viewer.notifications.log_lines[0], std::string(GetParam().line) + "\n");
}

// Types 2 and 5 are logged with the word Stream after their name, type 0 as plain Device.
INSTANTIATE_TEST_SUITE_P(Streams, SubdeviceStopThreaded,
                         testing::Values(StopCase{"Depth", 2, "Stopping streaming of Depth Stream"},
                                         StopCase{"RightIr", 5, "Stopping streaming of Right IR Stream"},
                                         StopCase{"Device", 0, "Stopping streaming of Device"}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A thread object that was never started is not joinable, and joining it would throw
// std::system_error, so the stop has to check before it joins.
TEST(SubdeviceModel, StopWithoutAPumpOnlyClearsTheFlag) {
    viewer_model viewer;
    std::string error;
    subdevice_model sub(nullptr, 3, error);
    sub.streaming = true;
    sub.stop_cam_viewer(viewer);
    EXPECT_FALSE(sub.streaming);
    EXPECT_FALSE(sub.pump_thread.joinable());
}

// A tile built without a camera (as the views' tests build them) answers
// for every stream type without touching a device.
TEST(SubdeviceModel, WithoutADeviceEveryStreamTypeAnswersAsNotRunning) {
    // Types 6 and -1 lie outside the known range on both sides: they map to component 0 and get
    // the common alpha 0.9. Type 2, depth, is the one row with a different alpha, 0.55.
    const struct {
        int type;
        uint32_t component;
        float alpha;
    } cases[] = {
        {0, QX_COMPONENT_DEVICE, 0.9f},
        {1, QX_COMPONENT_LASER, 0.9f},
        {2, QX_COMPONENT_DEPTH, 0.55f},
        {3, QX_COMPONENT_COLOR, 0.9f},
        {4, QX_COMPONENT_LEFT_IR, 0.9f},
        {5, QX_COMPONENT_RIGHT_IR, 0.9f},
        {6, 0u, 0.9f},
        {-1, 0u, 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(subdevice_model::component_of(c.type), c.component);
        std::string error;
        subdevice_model sub(nullptr, c.type, error);
        EXPECT_TRUE(sub.resolutions.empty());
        EXPECT_EQ(sub.selection.resolution_index, 0);
        EXPECT_FALSE(sub.update_resolution());
        EXPECT_FALSE(sub.support_aec_roi_show());
        // An unknown rate reads as -1, while the latency and the resolution read as 0.
        EXPECT_EQ(sub.fps(), -1.0f);
        EXPECT_EQ(sub.frame_times(), 0);
        EXPECT_EQ(sub.resolution(), 0);
        EXPECT_FALSE(sub.isRuning());
        EXPECT_FLOAT_EQ(sub.get_draw_color_alpha(), c.alpha);
        // Packs to 640 * 4096 + 480 = 2621920. With the corners below, the region would be 320 by
        // 120 pixels, so its size gives no reason for the refusal.
        sub.last_resolution = packed_size(640, 480);
        sub.update_roi_info(float2{0.25f, 0.25f}, float2{0.75f, 0.5f});
        std::string message = "untouched";
        EXPECT_FALSE(sub.set_aec_roi(message));
        // The caller's text is left alone on this path, so a caller must look at the return value
        // and not at the message.
        EXPECT_EQ(message, "untouched");
    }
}

// The rectangle measurement shows on depth tiles only, and only in mode 1.
TEST(SubdeviceModel, DepthRegionShowsOnlyOnADepthTileInTheRectangleMode) {
    std::string error;
    subdevice_model depth(nullptr, subdevice_model::kDepthType, error);
    subdevice_model color(nullptr, subdevice_model::kColorType, error);
    // Checked before any mode is set: a new depth tile does not start in the rectangle mode.
    EXPECT_EQ(depth.support_depth_roi_show(), 0);
    EXPECT_EQ(depth.set_depth_frame_analytical_model(1), 0);
    // The colour tile accepts and stores the mode like the depth tile does, as the last check
    // reads back. It is the stream type that keeps its region hidden.
    EXPECT_EQ(color.set_depth_frame_analytical_model(1), 0);
    EXPECT_NE(depth.support_depth_roi_show(), 0);
    EXPECT_EQ(color.support_depth_roi_show(), 0);
    EXPECT_EQ(color.get_depth_frame_analytical_model(), 1);
}

// Two corners are kept unless they lie within 0.001 of each other in both
// directions; the previous region goes either way.
TEST(SubdeviceModel, RegionCornersCloserThanTheMinimumInBothDirectionsMakeNoRegion) {
    // Taking the first row: x differs by 0.0005, under the limit, but y differs by 0.3, so the
    // region stays. The reversed row gives negative differences, which a comparison without
    // absolute values would get wrong in the kept rows too.
    const struct {
        const char* name;
        float2 a, b;
        bool kept;
    } cases[] = {
        {"y apart", {0.5f, 0.5f}, {0.5005f, 0.8f}, true},
        {"x apart", {0.5f, 0.5f}, {0.9f, 0.5004f}, true},
        {"close in both", {0.5f, 0.5f}, {0.5005f, 0.5008f}, false},
        {"close, reversed", {0.5005f, 0.5008f}, {0.5f, 0.5f}, false},
        {"dragged up and left", {0.75f, 0.5f}, {0.25f, 0.25f}, true},
        {"one point", {0.3f, 0.3f}, {0.3f, 0.3f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        subdevice_model sub(nullptr, subdevice_model::kDepthType, error);
        // Stores a valid region first, so that a rejected pair has something to clear; without it
        // an empty result would prove nothing.
        sub.update_roi_info(float2{0.1f, 0.1f}, float2{0.2f, 0.2f});
        sub.update_roi_info(c.a, c.b);
        // Starts with a stray point to show that the getter replaces the contents of the caller's
        // vector and does not append to them.
        std::vector<float2> corners{float2{9, 9}};
        sub.get_roi_info(corners);
        if (c.kept) {
            ASSERT_EQ(corners.size(), 2u);
            // Compared exactly and in the given order: the corners are stored as drawn, not sorted
            // into top left and bottom right.
            EXPECT_EQ(corners[0].x, c.a.x);
            EXPECT_EQ(corners[0].y, c.a.y);
            EXPECT_EQ(corners[1].x, c.b.x);
            EXPECT_EQ(corners[1].y, c.b.y);
        } else {
            EXPECT_TRUE(corners.empty());
        }
        // Without arguments the call drops the region.
        sub.update_roi_info();
        sub.get_roi_info(corners);
        EXPECT_TRUE(corners.empty());
    }
}

// No region, no frame yet, or a region under one pixel: nothing is sent and
// the refusal goes to the standard output.
TEST(SubdeviceModel, AnAecRegionWithoutPixelsIsRefusedAsInvalid) {
    // On a 640 x 480 frame a width of 0.0012 covers 0.768 of a pixel and a height of 0.0015 covers
    // 0.72, while the other side is hundreds of pixels long. One side under a pixel is enough for
    // a refusal. A packed size of 0 leaves no pixels for any corners.
    const struct {
        const char* name;
        int packed;
        std::vector<float2> corners;
    } cases[] = {
        {"no region", packed_size(640, 480), {}},
        {"before the first frame", 0, {{0.75f, 0.5f}, {0.25f, 0.25f}}},
        {"under a pixel wide", packed_size(640, 480), {{0.5f, 0.1f}, {0.5012f, 0.9f}}},
        {"under a pixel high", packed_size(640, 480), {{0.1f, 0.5f}, {0.9f, 0.5015f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        subdevice_model sub(nullptr, subdevice_model::kColorType, error);
        sub.last_resolution = c.packed;
        // Written straight to the field, so the pixel check is tested apart from the 0.001 limit
        // on corners.
        sub.roi_points = c.corners;
        std::string message;
        // The capture has to be ended by GetCapturedStdout before the next round can start another
        // one.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(sub.set_aec_roi(message));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid roi size!\n");
        EXPECT_TRUE(message.empty());
    }
}

// A device record that plays no file: its mode lists, rate, latency and
// capture flag are the sub-device's.
class SubdeviceOnDeviceRecord : public ::testing::Test {
protected:
    // Declared before the device, so it is constructed first and destroyed last.
    vxtest::StartedSdk sdk;
    OrvantisDevice device{std::string("/nonexistent/subdevice-model-test.qxr")};
    std::string error;
};

TEST_F(SubdeviceOnDeviceRecord, ModeTextsAppearOnceInTheDevicesOrder) {
    // The lists are filled before the models are built, because the constructor reads them. Five
    // entries with three distinct texts give three resolutions, each at the place of its first
    // occurrence; the differing values 1 and 3 do not keep the repeated text apart.
    device.color_modes = {mode_entry("1280x960 RGB", 1), mode_entry("640x480 RGB", 2), mode_entry("1280x960 RGB", 3),
                          mode_entry("320x240 MONO", 4), mode_entry("640x480 RGB", 5)};
    device.depth_modes = {mode_entry("640x400 DEPTH16", 7)};
    subdevice_model color(&device, subdevice_model::kColorType, error);
    EXPECT_EQ(color.resolutions, (std::vector<std::string>{"1280x960 RGB", "640x480 RGB", "320x240 MONO"}));
    subdevice_model depth(&device, subdevice_model::kDepthType, error);
    EXPECT_EQ(depth.resolutions, (std::vector<std::string>{"640x400 DEPTH16"}));
    subdevice_model laser(&device, subdevice_model::kLightSourceType, error);
    EXPECT_TRUE(laser.resolutions.empty());
    // Without a camera the current mode cannot be read: the index stays.
    EXPECT_FALSE(color.update_resolution());
    EXPECT_EQ(color.selection.resolution_index, 0);
}

TEST_F(SubdeviceOnDeviceRecord, RateLatencyAndCaptureFlagAreTheDevices) {
    subdevice_model sub(&device, subdevice_model::kIrLeftType, error);
    // Set after the model was built, so the getters must read the device at the time of the call
    // and not a copy taken at construction.
    device.callback_data.fps = 29.75f;
    device.callback_data.latency_ms = 12;
    device.capturing = true;
    // 29.75 has an exact float representation, so plain equality is enough.
    EXPECT_EQ(sub.fps(), 29.75f);
    EXPECT_EQ(sub.frame_times(), 12);
    EXPECT_TRUE(sub.isRuning());
    device.capturing = false;
    EXPECT_FALSE(sub.isRuning());
}

// The emulated camera through the device layer (inside the private network
// namespace).
class SubdeviceOnCamera : public ::testing::Test {
protected:
    // The device is built from the running rig's info, so the rig has to start first. If the start
    // fails, the fatal assertion leaves the device null and GoogleTest skips the test body.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(rig.start({"--serial", "OD1-SUB-1"}, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
    }
    // Drops the device while the rig is still there for it.
    void TearDown() override { device.reset(); }

    vxtest::EmulatedOrvantisDevice rig;
    std::unique_ptr<OrvantisDevice> device;
    std::string error;
};

TEST_F(SubdeviceOnCamera, TheChosenIndexFollowsTheCamerasCurrentMode) {
    subdevice_model color(device.get(), subdevice_model::kColorType, error);
    // Two modes are needed, since the test switches to another index below.
    ASSERT_GE(color.resolutions.size(), 2u);
    QX_ENUM_ENTRY current{};
    ASSERT_EQ(device->get_current_image_mode_info(QX_COMPONENT_COLOR, current), QX_SUCCESS);
    EXPECT_EQ(color.resolutions[static_cast<size_t>(color.selection.resolution_index)], current.description);

    const int other = color.selection.resolution_index == 0 ? 1 : 0;
    // Changed through the device, behind the model's back; the model's index is stale until
    // update_resolution reads the mode again.
    ASSERT_TRUE(device->set_image_mode(QX_COMPONENT_COLOR, color.resolutions[static_cast<size_t>(other)]));
    EXPECT_TRUE(color.update_resolution());
    EXPECT_EQ(color.selection.resolution_index, other);

    subdevice_model dev(device.get(), subdevice_model::kDeviceType, error);
    EXPECT_FALSE(dev.update_resolution()) << "the device itself has no image mode";
}

TEST_F(SubdeviceOnCamera, AnAecRegionIsSentInPixelsOfTheLastFrame) {
    subdevice_model color(device.get(), subdevice_model::kColorType, error);
    color.last_resolution = packed_size(640, 480);
    // The corners are given bottom right first. In pixels the left edge is 0.25 * 640 = 160, the
    // top 0.25 * 480 = 120, the width 0.5 * 640 = 320 and the height 0.25 * 480 = 120, so the
    // origin comes from the smaller corner.
    color.update_roi_info(float2{0.75f, 0.5f}, float2{0.25f, 0.25f});
    std::string message;
    ASSERT_TRUE(color.set_aec_roi(message));
    EXPECT_EQ(message, "aec roi select : 160, 120, 320, 120\n");

    // Read back from the device, so the check covers what it holds and not just the message text.
    const QX_AEC_ROI_PARAM held = vxtest::heldColorAecRegion(*device);
    EXPECT_EQ(held.x, 160u);
    EXPECT_EQ(held.y, 120u);
    EXPECT_EQ(held.w, 320u);
    EXPECT_EQ(held.h, 120u);

    // The device itself takes no region, whatever is drawn.
    subdevice_model dev(device.get(), subdevice_model::kDeviceType, error);
    // The region measures 64 by 48 pixels, so it is not refused for its size.
    dev.last_resolution = packed_size(640, 480);
    dev.update_roi_info(float2{0.1f, 0.1f}, float2{0.2f, 0.2f});
    std::string refused = "untouched";
    EXPECT_FALSE(dev.set_aec_roi(refused));
    EXPECT_EQ(refused, "untouched");
}

TEST_F(SubdeviceOnCamera, AecRegionSupportIsAskedForTheStreamsComponent) {
    device->dump_all_features();
    subdevice_model color(device.get(), subdevice_model::kColorType, error);
    subdevice_model depth(device.get(), subdevice_model::kDepthType, error);
    subdevice_model dev(device.get(), subdevice_model::kDeviceType, error);
    EXPECT_FALSE(color.support_aec_roi_show());

    // The same model object answers differently after the switch, so support has to be asked on
    // each call and not remembered from construction.
    vxtest::switchColorAecRegionOn(*device);
    EXPECT_TRUE(color.support_aec_roi_show());
    EXPECT_FALSE(depth.support_aec_roi_show());
    EXPECT_FALSE(dev.support_aec_roi_show());
}

}  // namespace

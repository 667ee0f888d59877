// Record, then play, against the emulated camera: depth 1280 x 800 and colour
// stream while the device writes a record file for 30 frames; the file's head
// describes the camera, its records are the fetched images (a tap on the
// parse functions lists them) with no frame lost; opened as a record-file
// device with its panel model, the player hands the same images to the parse
// functions, its frames reach the view queues through the panel's pumps, the
// registration and Color3D switches route to their queues, and the playback
// duration is the recorded span.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "ImageTap.h"
#include "StartedSdk.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "device_model.h"
#include "qx_device.h"
#include "record_file.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::device_model;
using orvantis::post_processing_filters;
using orvantis::viewer_model;
using vxtest::TappedImage;

constexpr const char* kSerial = "OD1-RECPLAY-1";
// 30 frames at 10 frames per second: three seconds of recording, about
// 80 MB of file.
constexpr const char* kFps = "10";
constexpr size_t kFrames = 30;
constexpr int kDepthWidth = 1280, kDepthHeight = 800;
constexpr int kColorWidth = 640, kColorHeight = 480;
constexpr int32_t kDepth = QX_COMPONENT_DEPTH;
constexpr int32_t kColor = QX_COMPONENT_COLOR;
constexpr size_t kStreams = 2;

// Bounds on waiting for frames to travel (never a measure of speed).
constexpr int kFlowWaitMs = 30000;
constexpr int kPlayWaitMs = 60000;
// Played at twice the recorded pace.
constexpr float kPlaySpeed = 2.0f;
constexpr int64_t kMinSpanMs = 2000;
constexpr uint64_t kNsPerMs = 1000000;

// Record-file head offsets.
constexpr size_t kSerialAt = 332;
constexpr size_t kModelNameAt = 428;
constexpr size_t kStreamingFlagsAt = 1516;  // depth, colour, left IR, right IR
constexpr size_t kMaskAt = 1532;
constexpr size_t kLibVersionAt = 1848;
constexpr size_t kStartAt = 1880;
constexpr size_t kStopAt = 1888;
constexpr size_t kDepthScaleAt = 1896;
constexpr size_t kSizesAt = 1900;  // width, height of depth, colour, left IR, right IR
constexpr size_t kTechModelAt = 1936;
constexpr size_t kTechModelBytes = 128;
constexpr size_t kRecordsAt = 4096;

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int32_t i32At(const std::string& bytes, size_t at) {
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
int64_t i64At(const std::string& bytes, size_t at) {
    int64_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
std::string textAt(const std::string& bytes, size_t at, size_t max) {
    return std::string(bytes.data() + at, strnlen(bytes.data() + at, max));
}

// The first mode of `modes` of that size.
const QX_ENUM_ENTRY* modeOfSize(const std::vector<QX_ENUM_ENTRY>& modes, int width, int height) {
    constexpr int kSizeBits = 12;
    constexpr int kSizeMask = 0xFFF;
    for (const QX_ENUM_ENTRY& mode : modes) {
        if (((mode.value >> kSizeBits) & kSizeMask) == width && (mode.value & kSizeMask) == height) return &mode;
    }
    return nullptr;
}

// What one recording left behind: the file, the images the live parse
// functions saw, wall-clock brackets around start and stop, and what the
// camera told.
struct Take {
    std::string failure;  // empty when the recording was made
    std::string path;
    std::vector<TappedImage> live;
    int64_t beforeStart = 0, afterStart = 0, beforeStop = 0, afterStop = 0;
    std::string modelName, techModel, libVersion;
    uint32_t mask = 0;
    float depthScale = 0.0f;
    // The IR streams did not run but have their current modes.
    int32_t leftIrWidth = 0, leftIrHeight = 0, rightIrWidth = 0, rightIrHeight = 0;
};

// Records once per test program; the later tests read the same file.
const Take& take() {
    static vxtest::TempDir dir{"vx-recplay"};
    static Take t = [] {
        Take r;
        r.path = dir.file("take.bag");
        vxtest::EmulatedOrvantisDevice rig;
        if (!rig.start({"--serial", kSerial, "--fps", kFps}, r.failure)) return r;
        auto device = std::make_unique<OrvantisDevice>(rig.info());
        const QX_ENUM_ENTRY* depthMode = modeOfSize(device->depth_modes, kDepthWidth, kDepthHeight);
        const QX_ENUM_ENTRY* colorMode = modeOfSize(device->color_modes, kColorWidth, kColorHeight);
        if (depthMode == nullptr || colorMode == nullptr) {
            r.failure = "the emulated camera offers no 1280x800 depth or 640x480 colour mode";
            return r;
        }
        if (!device->set_image_mode(kDepth, depthMode->description) ||
            !device->set_image_mode(kColor, colorMode->description)) {
            r.failure = "the image modes were refused";
            return r;
        }
        vxtest::ImageTap tap(device->callback_data);
        if (device->device_start(kDepth, true) != 0 || device->device_start(kColor, true) != 0) {
            r.failure = "the streams did not start";
            return r;
        }
        const bool flowing =
            vxtest::waitUntil([&] { return tap.count(kDepth) > 2 && tap.count(kColor) > 2; }, kFlowWaitMs);
        if (flowing) {
            std::string reason;
            r.beforeStart = wallMs();
            const bool started = device->start_record(nullptr, r.path, STREAM_SAVE_BAG, 0, 0, reason);
            r.afterStart = wallMs();
            const size_t at = tap.count(kDepth);
            if (!started) {
                r.failure = "start_record failed: " + reason;
            } else if (!vxtest::waitUntil([&] { return tap.count(kDepth) >= at + kFrames; }, kFlowWaitMs)) {
                r.failure = "the frames stopped coming while recording";
            }
            r.beforeStop = wallMs();
            device->stop_record();
            r.afterStop = wallMs();
        } else {
            r.failure = "no frames came";
        }
        device->device_stop();
        r.live = tap.images();
        r.modelName = device->base_info.modelName;
        r.techModel = device->tech_model;
        r.libVersion = device->get_lib_version();
        r.mask = device->component_ids;
        r.depthScale = device->depth_scale;
        r.leftIrWidth = device->get_stream_width(QX_COMPONENT_LEFT_IR);
        r.leftIrHeight = device->get_stream_height(QX_COMPONENT_LEFT_IR);
        r.rightIrWidth = device->get_stream_width(QX_COMPONENT_RIGHT_IR);
        r.rightIrHeight = device->get_stream_height(QX_COMPONENT_RIGHT_IR);
        tap.forget();
        device.reset();
        return r;
    }();
    return t;
}

// The records of a file in order, as the tap lists images.
std::vector<TappedImage> recordsOf(const std::string& path, orvantis::record::RecordFault& fault) {
    orvantis::record::RecordReader reader;
    std::vector<TappedImage> records;
    if (!reader.open(path)) return records;
    orvantis::record::ImageHeader header;
    std::vector<uint8_t> bytes;
    while (reader.next(header, bytes)) {
        records.push_back(vxtest::tapped(header.component, header.width, header.height, header.pixel_format,
                                         bytes.data(), header.size));
    }
    fault = reader.fault();
    return records;
}

TEST(RecordOnEmulator, TheHeadDescribesTheRecordedCamera) {
    const Take& t = take();
    ASSERT_EQ(t.failure, "");
    const std::string bytes = vxtest::readFile(t.path);
    ASSERT_GT(bytes.size(), kRecordsAt);

    EXPECT_EQ(i32At(bytes, 0), 2) << "version";
    EXPECT_EQ(textAt(bytes, kSerialAt, 32), kSerial);
    EXPECT_EQ(textAt(bytes, kModelNameAt, 32), t.modelName);
    const int32_t flags[] = {1, 1, 0, 0};  // depth, colour, left IR, right IR
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(i32At(bytes, kStreamingFlagsAt + 4 * i), flags[i]) << "flag " << i;
    EXPECT_EQ(static_cast<uint32_t>(i32At(bytes, kMaskAt)), t.mask);
    EXPECT_NE(t.mask & kDepth, 0u);
    EXPECT_NE(t.mask & kColor, 0u);
    EXPECT_EQ(textAt(bytes, kLibVersionAt, 32), t.libVersion);

    float scale = 0.0f;
    std::memcpy(&scale, bytes.data() + kDepthScaleAt, sizeof scale);
    EXPECT_EQ(scale, t.depthScale);
    const int32_t sizes[] = {kDepthWidth,   kDepthHeight,   kColorWidth,    kColorHeight,
                             t.leftIrWidth, t.leftIrHeight, t.rightIrWidth, t.rightIrHeight};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(i32At(bytes, kSizesAt + 4 * i), sizes[i]) << "size field " << i;

    std::string techModel = t.techModel.substr(0, kTechModelBytes);
    techModel.resize(kTechModelBytes, '\0');
    EXPECT_EQ(bytes.substr(kTechModelAt, kTechModelBytes), techModel);

    // The stamps lie within the wall-clock brackets of start and stop.
    const int64_t start = i64At(bytes, kStartAt);
    const int64_t stop = i64At(bytes, kStopAt);
    EXPECT_GE(start, t.beforeStart);
    EXPECT_LE(start, t.afterStart);
    EXPECT_GE(stop, t.beforeStop);
    EXPECT_LE(stop, t.afterStop);
    EXPECT_GT(stop, start);
    if (t.beforeStop - t.afterStart >= kMinSpanMs) EXPECT_GE(stop - start, kMinSpanMs);
}

TEST(RecordOnEmulator, TheRecordsAreTheFetchedImagesFrameByFrameWithoutAGap) {
    const Take& t = take();
    ASSERT_EQ(t.failure, "");
    orvantis::record::RecordFault fault = orvantis::record::RecordFault::none;
    const std::vector<TappedImage> records = recordsOf(t.path, fault);
    EXPECT_EQ(fault, orvantis::record::RecordFault::none) << "the file ends after a whole record";
    ASSERT_EQ(records.size() % kStreams, 0u) << "records = streams x frames";
    const size_t frames = records.size() / kStreams;
    EXPECT_GE(frames, kFrames - 1) << "a frame appended just before the start may have been counted";

    // Each frame: a depth and a colour image, in the order the frames list
    // them; the frame stamps run on as the fetched frames' did (the emulator
    // numbers its frames; the camera's speckle filter clears the stamp of
    // the depth images, so the colour images tell). A starved machine may
    // lose a frame before the device fetches it; the recording must not
    // lose one it fetched.
    std::vector<uint32_t> liveColorStamps;
    for (const TappedImage& image : t.live) {
        if (image.component == kColor) liveColorStamps.push_back(image.stamp);
    }
    const int32_t firstComponent = records.front().component;
    auto live = liveColorStamps.end();
    for (size_t f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        const TappedImage& a = records[kStreams * f];
        const TappedImage& b = records[kStreams * f + 1];
        EXPECT_EQ(a.component, firstComponent) << "the same order in every frame";
        const TappedImage& depth = a.component == kDepth ? a : b;
        const TappedImage& color = a.component == kDepth ? b : a;
        EXPECT_EQ(depth.component, kDepth);
        EXPECT_EQ(depth.width, kDepthWidth);
        EXPECT_EQ(depth.height, kDepthHeight);
        EXPECT_EQ(color.component, kColor);
        EXPECT_EQ(color.width, kColorWidth);
        EXPECT_EQ(color.height, kColorHeight);
        live = f == 0 ? std::find(liveColorStamps.begin(), liveColorStamps.end(), color.stamp) : live + 1;
        ASSERT_NE(live, liveColorStamps.end()) << "not a fetched frame, or a fetched frame was lost";
        ASSERT_EQ(color.stamp, *live) << "a fetched frame was lost";
    }

    // Byte for byte a run of what the live parse functions were handed.
    const auto run = std::search(t.live.begin(), t.live.end(), records.begin(), records.end());
    EXPECT_NE(run, t.live.end()) << "the records are not the fetched images";
}

// The record file opened as the shell opens it: a record-file device and its
// panel model, whose play_defaults pumps carry the played frames into the
// view queues.
class PlayOnRecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Recorded first: the emulator rig starts and stops the SDK itself.
        ASSERT_EQ(take().failure, "");
        sdk = std::make_unique<vxtest::StartedSdk>();
        device = std::make_unique<OrvantisDevice>(take().path);
        ASSERT_TRUE(device->is_file_stream_device());
        ASSERT_EQ(device->callback_data.stream_count, static_cast<int32_t>(kStreams));
        // The player starts in the constructor: stop it, tap the parse
        // functions while no thread runs, and play again from the first
        // record as the constructor does.
        device->rec_file_wrapper.QXUnregisterPlayback();
        tap = std::make_unique<vxtest::ImageTap>(device->callback_data);
        device->rec_file_wrapper.check_create_new_calib_data(device->file_new_calib, device->file_depth_width,
                                                             device->file_depth_height, device->file_color_width,
                                                             device->file_color_height);
        ASSERT_EQ(device->rec_file_wrapper.QXRegisterPlayback(framePlayback, device.get(), take().path), 0);
        device->set_playback_speed(kPlaySpeed);
        std::string error;
        model = std::make_unique<device_model>(device.get(), error, viewer, false);
    }
    void TearDown() override {
        if (model) {
            for (const auto& sub : model->subdevices) sub->stop_cam_viewer(viewer);
        }
        if (device) device->rec_file_wrapper.QXUnregisterPlayback();
        tap.reset();
        model.reset();
        device.reset();
        sdk.reset();
    }

    // Switches as the top bar's view buttons do, on both wrappers.
    void switchProcessing(bool registration, bool color3d) {
        device->cam_wrapper.enable_RGBD_Registration(registration);
        device->cam_wrapper.enable_Color3D(color3d);
        device->rec_file_wrapper.enable_RGBD_Registration(registration);
        device->rec_file_wrapper.enable_Color3D(color3d);
    }

    std::unique_ptr<vxtest::StartedSdk> sdk;
    viewer_model viewer;
    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<vxtest::ImageTap> tap;
    std::unique_ptr<device_model> model;
};

TEST_F(PlayOnRecordFile, PlaysTheRecordedImagesInOrderAndOverAgain) {
    orvantis::record::RecordFault fault = orvantis::record::RecordFault::none;
    const std::vector<TappedImage> records = recordsOf(take().path, fault);
    ASSERT_FALSE(records.empty());
    // A whole pass and the start of the next.
    ASSERT_TRUE(vxtest::waitUntil([&] { return tap->images().size() > records.size() + kStreams; }, kPlayWaitMs));
    const std::vector<TappedImage> played = tap->images();
    ASSERT_EQ(played.front(), records.front()) << "playback starts at the first record";
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_EQ(played[i], records[i % records.size()]) << "played image " << i;
    }

    const std::string bytes = vxtest::readFile(take().path);
    const auto span = static_cast<uint64_t>(i64At(bytes, kStopAt) - i64At(bytes, kStartAt));
    EXPECT_EQ(device->get_playback_duration(), span * kNsPerMs) << "the playback row's duration";
}

TEST_F(PlayOnRecordFile, PlayedFramesReachTheViewQueuesTheSwitchesChoose) {
    post_processing_filters& h = viewer.handoff;
    EXPECT_TRUE(h.depth_streaming);
    EXPECT_TRUE(h.color_streaming);
    struct Expected {
        const char* name;
        post_processing_filters::frame_queue* queue;
        int width, height;
    };
    struct Row {
        const char* name;
        bool registration, color3d;
        std::vector<Expected> queues;
    };
    const Row rows[] = {
        {"plain",
         false,
         false,
         {{"depth", &h.depth_queue, kDepthWidth, kDepthHeight}, {"colour", &h.color_queue, kColorWidth, kColorHeight}}},
        {"registration",
         true,
         false,
         {{"registration 0", &h.registration_queues[0], 0, 0},
          {"registration 1", &h.registration_queues[1], 0, 0},
          {"registration 2", &h.registration_queues[2], 0, 0},
          {"registration 3", &h.registration_queues[3], 0, 0}}},
        {"Color3D", false, true, {{"Color3D", &h.color3d_queue, 0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        switchProcessing(row.registration, row.color3d);
        for (const Expected& e : row.queues) e.queue->clear();
        for (const Expected& e : row.queues) {
            SCOPED_TRACE(e.name);
            ASSERT_TRUE(vxtest::waitUntil([&] { return e.queue->length() > 0; }, kPlayWaitMs));
            QX_IMAGE_CACHE frame;
            ASSERT_TRUE(e.queue->try_pop(frame));
            EXPECT_GT(frame.size, 0);
            if (e.width != 0) {
                EXPECT_EQ(frame.width, e.width);
                EXPECT_EQ(frame.height, e.height);
            }
        }
    }
    switchProcessing(false, false);
    for (const auto& sub : model->subdevices) {
        if (sub->stream_type == orvantis::subdevice_model::kDepthType) {
            EXPECT_EQ(sub->resolution(), kDepthWidth << 12 | kDepthHeight) << "the pump saw 1280 x 800 frames";
        }
    }
}

}  // namespace

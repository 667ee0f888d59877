// A stream tile's snapshot: what a stopped stream or an empty frame gives,
// which files the tile's stream kind writes, the one summary toast (and the
// failure lines in it), an unsupported colour format, and where the depth
// scale and the calibration of the metadata file come from.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ImageFrame.h"
#include "StartedSdk.h"
#include "TempDir.h"
#include "qx_device.h"
#include "stream_model.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::stream_model;
using orvantis::subdevice_model;
using orvantis::viewer_model;

constexpr int kWidth = 4;
constexpr int kHeight = 2;
constexpr int kPixels = kWidth * kHeight;
// The category number expected on the summary toasts, for saved files and for a refused format
// alike.
constexpr int kSummaryCategory = 3;

// The arguments go in the same order as imageFrame's, component before format. Every byte is 7,
// since these tests look at which files appear and not at their pixels. With 3 bytes a pixel the
// array has 4 * 2 * 3 = 24 bytes.
QX_IMAGE_CACHE frame_of(int32_t component, int32_t format, int bytes_per_pixel) {
    return vxtest::imageFrame(component, format, kWidth, kHeight,
                              std::vector<uint8_t>(static_cast<size_t>(kPixels * bytes_per_pixel), 7));
}

// Adds the 16-bit depth values to the rendered RGB picture: 8 pixels give 16 bytes, and two bytes
// of 1 make each value 257. Without them the depth PNG has nothing to be written from.
QX_IMAGE_CACHE depth_frame() {
    QX_IMAGE_CACHE frame = frame_of(QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_RGB, 3);
    frame.depth_raw.assign(static_cast<size_t>(kPixels * 2), 1);
    return frame;
}

// A file that cannot be opened gives an empty string rather than an exception, so a missing file
// shows up as a text mismatch in the caller.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One streaming tile of the given stream type over `device` (may be null).
class SnapshotFrame : public ::testing::Test {
protected:
    // Sets streaming by hand, as no real stream is opened, then hands the subdevice to the tile. A
    // test may call it again to turn the same tile to another stream type; the toasts posted so
    // far remain.
    void link(int stream_type, OrvantisDevice* device = nullptr) {
        sub = std::make_shared<subdevice_model>(device, stream_type, error);
        sub->streaming = true;
        tile.begin_stream(sub);
    }

    struct toast {
        std::string text;
        int category;
    };
    // Copies the text and category while holding the notifications' mutex, so the result can be
    // read after the lock is gone. The list covers everything posted since the test began, oldest
    // first.
    std::vector<toast> toasts() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        std::vector<toast> out;
        for (const auto& t : viewer.notifications.toasts) out.push_back({t.text, t.category});
        return out;
    }

    std::string prefix(const std::string& name) const { return dir.file(name); }

    vxtest::TempDir dir{"snapshot-frame"};
    viewer_model viewer;
    stream_model tile;
    std::shared_ptr<subdevice_model> sub;
    std::string error;
};

TEST_F(SnapshotFrame, AStoppedStreamOrAnEmptyFrameWritesNothing) {
    // Each row spoils one condition and leaves the others good, so every condition has to refuse
    // the snapshot on its own.
    const struct {
        const char* name;
        bool streaming;
        int width, height, size;
    } cases[] = {
        {"stopped", false, kWidth, kHeight, kPixels * 3},
        {"no width", true, 0, kHeight, kPixels * 3},
        {"no height", true, kWidth, 0, kPixels * 3},
        {"no frame yet", true, kWidth, kHeight, 0},
    };
    link(subdevice_model::kColorType);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in every row, or the stream stopped by the first row would hide what the later
        // rows test.
        sub->streaming = c.streaming;
        // The pixel array stays complete at 24 bytes; only the header fields change below, so the
        // refusal must come from them.
        QX_IMAGE_CACHE frame = frame_of(QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, 3);
        frame.width = c.width;
        frame.height = c.height;
        frame.size = c.size;
        EXPECT_FALSE(tile.snapshot_frame(prefix("shot").c_str(), viewer, frame));
    }
    // Checked once after the loop, because a file or toast left by any row would still be there.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(toasts().empty());
}

// The tile's stream type picks the file; the toast names it.
TEST_F(SnapshotFrame, EachStreamKindWritesItsPngAndPostsOneToast) {
    const struct {
        int type;
        int32_t component, format, bytes;
        const char* suffix;
    } cases[] = {
        {subdevice_model::kColorType, QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, 3, "_color.png"},
        {subdevice_model::kColorType, QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_MONO, 1, "_color.png"},
        {subdevice_model::kIrLeftType, QX_COMPONENT_LEFT_IR, QX_PIXEL_FORMAT_MONO16, 2, "_ir_left.png"},
        {subdevice_model::kIrRightType, QX_COMPONENT_RIGHT_IR, QX_PIXEL_FORMAT_MONO, 1, "_ir_right.png"},
    };
    // Does two jobs: it gives each row its own prefix, since both colour rows end in "_color.png",
    // and it counts the toasts. The first row writes "shot0" and then expects one toast.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        link(c.type);
        const std::string p = prefix("shot" + std::to_string(n++));
        QX_IMAGE_CACHE frame = frame_of(c.component, c.format, c.bytes);
        EXPECT_TRUE(tile.snapshot_frame(p.c_str(), viewer, frame));
        EXPECT_TRUE(std::filesystem::exists(p + c.suffix));
        const auto posted = toasts();
        // Must stop the test on a mismatch, because back() on an empty list is undefined.
        ASSERT_EQ(posted.size(), static_cast<size_t>(n));
        EXPECT_EQ(posted.back().text, "PNG snapshot was saved to " + p + c.suffix + "\n");
        EXPECT_EQ(posted.back().category, kSummaryCategory);
    }
}

TEST_F(SnapshotFrame, AYuyvColourFrameIsRefusedWithItsFormatNumber) {
    link(subdevice_model::kColorType);
    QX_IMAGE_CACHE frame = frame_of(QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_YUYV, 2);
    // Returns false like a stopped stream does, but the user still gets a toast that says why.
    EXPECT_FALSE(tile.snapshot_frame(prefix("yuyv").c_str(), viewer, frame));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    const auto posted = toasts();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text, "This format color image is not support:  570425344\n");
    EXPECT_EQ(posted[0].category, kSummaryCategory);
}

TEST_F(SnapshotFrame, ADepthSnapshotPostsOneToastOfThreeLines) {
    link(subdevice_model::kDepthType);
    const std::string p = prefix("depth");
    QX_IMAGE_CACHE frame = depth_frame();
    EXPECT_TRUE(tile.snapshot_frame(p.c_str(), viewer, frame));
    const auto posted = toasts();
    ASSERT_EQ(posted.size(), 1u);
    // The summary of all three files arrives as one text in one toast, in the order PNG, BMP,
    // metadata.
    EXPECT_EQ(posted[0].text, "PNG snapshot was saved to " + p + "_depth.png\n" + "BMP snapshot was saved to " + p +
                                  "_depth.bmp\n" + "The frame attributes are saved into " + p + "_depth_metadata.csv");
    EXPECT_TRUE(std::filesystem::exists(p + "_depth.png"));
    EXPECT_TRUE(std::filesystem::exists(p + "_depth.bmp"));
    // Without a device: scale 1 and no calibration, so the frame lines only.
    EXPECT_EQ(read_text(p + "_depth_metadata.csv"),
              "Frame Info: \nType,Depth\nFormat,RGB\nResolution x,4\nResolution y,2\nBytes per pixel,2\n"
              "scale unit,1\n");
}

TEST_F(SnapshotFrame, WritesIntoAMissingFolderAreReportedAsFailed) {
    const std::string p = prefix("missing/shot");
    link(subdevice_model::kColorType);
    QX_IMAGE_CACHE color = frame_of(QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, 3);
    // The result is true though no file is written: it tells that a snapshot was tried, and only
    // the toast tells how it ended.
    EXPECT_TRUE(tile.snapshot_frame(p.c_str(), viewer, color));
    link(subdevice_model::kDepthType);
    QX_IMAGE_CACHE depth = depth_frame();
    EXPECT_TRUE(tile.snapshot_frame(p.c_str(), viewer, depth));

    const auto posted = toasts();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].text, "Failed to save PNG snapshot to " + p + "_color.png\n");
    EXPECT_EQ(posted[1].text, "Failed to save PNG snapshot to " + p + "_depth.png\n" +
                                  "Failed to save BMP snapshot to " + p + "_depth.bmp\n" +
                                  "Failed to save the frame attributes to " + p + "_depth_metadata.csv");
    // The snapshot must not create the folder it was pointed at.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// The metadata file takes the device's depth scale and the depth calibration
// of the pipeline that feeds the stream: the player's for a record file, the
// live capture's otherwise.
TEST_F(SnapshotFrame, MetadataTakesTheScaleAndCalibrationOfTheFeedingPipeline) {
    // Declared before the device, so it is destroyed after it.
    vxtest::StartedSdk sdk;
    // The path names no recording to read; the test fills in by hand the fields it needs.
    OrvantisDevice device{std::string("/nonexistent/snapshot-frame-test.qxr")};
    // The two calibrations differ in width, 1280 against 640, so the width line in the file tells
    // which pipeline was asked.
    QX_CAMERA_CALIB_INFO played{};
    played.intrinsicWidth = 1280;
    played.intrinsicHeight = 800;
    QX_CAMERA_CALIB_INFO live{};
    live.intrinsicWidth = 640;
    live.intrinsicHeight = 400;
    device.rec_file_wrapper.filters.depth_calib = &played;
    device.cam_wrapper.filters.depth_calib = &live;
    // Differs from the scale of 1 used without a device, so a fallback to that value would show.
    device.depth_scale = 0.125f;
    link(subdevice_model::kDepthType, &device);

    const struct {
        const char* name;
        int32_t source_kind;
        const char* width_line;
    } cases[] = {
        {"record file", 100, "IntrinsicWidth,1280\n"},
        {"live camera", 0, "IntrinsicWidth,640\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the source kind changes between the rows, with the same tile and link, so the
        // pipeline has to be chosen when the snapshot is taken and not when the stream begins.
        device.source_kind = c.source_kind;
        const std::string p = prefix(c.name);
        QX_IMAGE_CACHE frame = depth_frame();
        ASSERT_TRUE(tile.snapshot_frame(p.c_str(), viewer, frame));
        const std::string text = read_text(p + "_depth_metadata.csv");
        EXPECT_NE(text.find("scale unit,0.125\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.width_line), std::string::npos) << text;
    }
    // The calibrations are locals declared after the device and so are destroyed before it.
    // Clearing the pointers keeps the device from holding dangling ones while it is torn down.
    device.rec_file_wrapper.filters.depth_calib = nullptr;
    device.cam_wrapper.filters.depth_calib = nullptr;
}

}  // namespace

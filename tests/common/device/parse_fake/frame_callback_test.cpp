// The frame callback on a device of the fake camera: every frame's buffer
// goes back to the SDK, also when a parse function throws, and an
// image-sequence recording writes its numbered shots and starts its
// post-processing once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ParseDevice.h"
#include "TempDir.h"

namespace {

using parsetest::imageOver;
using parsetest::ramp;
using parsetest::words;

// A frame of a depth and a colour image over the test's bytes.
struct TwoImageFrame {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(64);  // the lent frame buffer
    std::vector<uint8_t> depth = words(std::vector<uint16_t>(4 * 4, 1500));
    std::vector<uint8_t> color = ramp(4 * 4 * 3);
    QX_FRAME_DATA frame{};

    TwoImageFrame() {
        frame.userBuffer = buffer.data();
        frame.bufferSize = static_cast<int32_t>(buffer.size());
        frame.validCount = 2;
        frame.image[0] = imageOver(depth, QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_DEPTH16, 4, 4);
        frame.image[1] = imageOver(color, QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, 4, 4);
    }
};

void throwingParse(CallbackData*, QX_IMAGE_DATA&, QX_IMAGE_CACHE&) { throw std::runtime_error("parse failed"); }

class FrameCallback : public parsetest::ParseDevice {};

TEST_F(FrameCallback, TheBufferGoesBackOnceAlsoWhenAParseFunctionThrows) {
    struct Case {
        const char* name;
        ImageParseFn depth_parse;
        int colour_queued;  // the colour image follows the depth image
    };
    const Case cases[] = {
        {"parsed", DepthImageParse, 1},
        {"depth parse throws", throwingParse, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_qx::camera().clearCalls();
        clearSources();
        device->callback_data.parse_depth = c.depth_parse;
        const int32_t before = device->callback_data.frame_count;
        TwoImageFrame frame;
        frameCallback(&frame.frame, data());
        EXPECT_EQ(device->callback_data.frame_count, before + 1);
        EXPECT_EQ(queue(QUEUE_COLOR_SOURCE).length(), c.colour_queued);
        const std::vector<fake_qx::Call> enqueued = fake_qx::camera().calls("QXAdapterEnqueueBuffer");
        ASSERT_EQ(enqueued.size(), 1u);
        EXPECT_EQ(enqueued.front().status, QX_SUCCESS);
        const auto buffers = fake_qx::camera().enqueuedBuffers();
        ASSERT_FALSE(buffers.empty());
        EXPECT_EQ(buffers.back().first, frame.buffer.data());
        EXPECT_EQ(buffers.back().second, frame.buffer.size());
    }
}

// The numbers of the files in the folder that start with the prefix and
// end with the extension, sorted.
std::vector<int> shotNumbers(const vxtest::TempDir& folder, const std::string& prefix, const std::string& extension) {
    const std::regex name(prefix + R"(_\d{8}_\d{6}_\d{1,3}_(\d+)\.)" + extension);
    std::vector<int> numbers;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        std::smatch match;
        const std::string file = entry.path().filename().string();
        if (std::regex_match(file, match, name)) numbers.push_back(std::stoi(match[1].str()));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

TEST_F(FrameCallback, ThreeShotsAreNumberedAndStartThePostProcessingOnce) {
    vxtest::TempDir folder("vx-shots");
    device->start_record_images(folder.path().string(), 0x1 | 0x2, 3);  // Depth and Color, 3 shots
    TwoImageFrame frame;
    for (int shot = 0; shot < 3; ++shot) {
        SCOPED_TRACE(shot);
        clearSources();
        // The second frame meets a full depth queue: no depth shot, but it
        // counts.
        if (shot == 1) fill(QUEUE_DEPTH_SOURCE, 2);
        frameCallback(&frame.frame, data());
        std::lock_guard<std::mutex> lock(device->post_mutex);
        EXPECT_EQ(device->post_joinable, shot == 2) << "started after the last shot only";
    }
    EXPECT_EQ(device->image_index, 3);
    EXPECT_EQ(shotNumbers(folder, "color", "png"), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(shotNumbers(folder, "depth", "png"), (std::vector<int>{0, 2}));
    EXPECT_EQ(shotNumbers(folder, "depth", "jpg"), (std::vector<int>{0, 2}));
    EXPECT_EQ(device->color_png_files.size(), 3u);
    EXPECT_EQ(device->depth_png_files.size(), 2u);
    EXPECT_EQ(device->depth_jpg_files.size(), 2u);
    for (const std::string& file : device->depth_png_files) EXPECT_TRUE(std::filesystem::exists(file)) << file;

    device->try_images_post_processing_exit();
    EXPECT_FALSE(device->post_joinable);
    EXPECT_FALSE(device->recording.load()) << "the post-processing ended the sequence";

    // A frame after the sequence writes nothing.
    const auto files =
        std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator());
    clearSources();
    frameCallback(&frame.frame, data());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
              files);
}

TEST_F(FrameCallback, AnXyzShotWritesItsUndistortedDepthRenderingAndPointsOutsideTheNameLists) {
    vxtest::TempDir folder("vx-xyz-shot");
    // A calibration makes the XYZ shot; without undistortion tables the
    // depth is taken as it is.
    device->cam_wrapper.filters.depth_calib = &device->depth_calib;
    device->start_record_images(folder.path().string(), 0x10, 1);  // Point3D, one shot
    // x, y, z per pixel; the second pixel has no depth.
    const std::vector<int16_t> xyz = {-5, 7, 1000, 1, 2, 0, 30, -40, 1234, 3, 4, 2000};
    std::vector<uint8_t> bytes(xyz.size() * sizeof(int16_t));
    std::memcpy(bytes.data(), xyz.data(), bytes.size());
    std::vector<uint8_t> buffer(16);
    QX_FRAME_DATA frame{};
    frame.userBuffer = buffer.data();
    frame.bufferSize = static_cast<int32_t>(buffer.size());
    frame.validCount = 1;
    frame.image[0] = imageOver(bytes, QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_XYZ48, 2, 2);
    frameCallback(&frame, data());
    device->try_images_post_processing_exit();

    EXPECT_EQ(shotNumbers(folder, "depth", "png"), (std::vector<int>{0}));
    EXPECT_EQ(shotNumbers(folder, "depth", "jpg"), (std::vector<int>{0}));
    ASSERT_EQ(shotNumbers(folder, "Point3D", "xyz"), (std::vector<int>{0}));
    EXPECT_TRUE(device->depth_png_files.empty());
    EXPECT_TRUE(device->depth_jpg_files.empty());

    std::string points;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().extension() == ".xyz") points = folder.read(entry.path().filename().string());
    }
    // One line per pixel with depth: the point, then the rendered colour.
    const std::regex line(R"((-?\d+\.\d{6}) (-?\d+\.\d{6}) (-?\d+\.\d{6}) \d+ \d+ \d+\n)");
    std::vector<std::string> zs;
    for (auto it = std::sregex_iterator(points.begin(), points.end(), line); it != std::sregex_iterator(); ++it) {
        zs.push_back((*it)[3].str());
    }
    EXPECT_EQ(zs, (std::vector<std::string>{"1000.500000", "1234.500000", "2000.500000"})) << points;
    EXPECT_EQ(points.rfind("-4.500000 7.500000 1000.500000 ", 0), 0u) << points;
}

}  // namespace

// The frame pipeline's own steps: pairing the newest depth frame with the
// newest colour frame, the in-place ToF depth undistortion and its maps,
// release_data, and the cache copy.
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "SyntheticCalib.h"
#include "post_processing_filters_v2.h"

namespace {

using orvantis::post_processing_filters_v2;

QX_IMAGE_CACHE frame(int width, int height, int format, uint8_t tag) {
    QX_IMAGE_CACHE cache;
    cache.width = width;
    cache.height = height;
    cache.pixelFormat = format;
    cache.size = width * height * 2;
    cache.data.assign(static_cast<size_t>(cache.size), tag);
    return cache;
}

// A depth ramp: every pixel differs, so a wrong map shows in the bytes.
QX_IMAGE_CACHE depthRamp(int width, int height, int format = QX_PIXEL_FORMAT_DEPTH16) {
    QX_IMAGE_CACHE cache = frame(width, height, format, 0);
    auto* pixels = reinterpret_cast<uint16_t*>(cache.data.data());
    for (int i = 0; i < width * height; ++i) pixels[i] = static_cast<uint16_t>(500 + i % 4000);
    return cache;
}

// The undistorted ramp as OpenCV computes it: the calibration's matrix scaled
// by the width ratio in both rows, nearest neighbour, border 0.
std::vector<uint8_t> undistortedReference(const QX_CAMERA_CALIB_INFO& calib, const QX_IMAGE_CACHE& input,
                                          int lens = SyntheticCalib::kStandardLens) {
    const float s = static_cast<float>(input.width) / static_cast<float>(calib.intrinsicWidth);
    cv::Mat k = cv::Mat::zeros(3, 3, CV_32F);
    k.at<float>(0, 0) = s * calib.intrinsic.data[0];
    k.at<float>(0, 2) = s * calib.intrinsic.data[2];
    k.at<float>(1, 1) = s * calib.intrinsic.data[4];
    k.at<float>(1, 2) = s * calib.intrinsic.data[5];
    k.at<float>(2, 2) = 1.0f;
    cv::Mat mx;
    cv::Mat my;
    const cv::Size size(input.width, input.height);
    if (lens == SyntheticCalib::kFisheyeLens) {
        cv::Mat d(4, 1, CV_32F, const_cast<float*>(calib.distortion));
        cv::fisheye::initUndistortRectifyMap(k, d, cv::Mat::eye(3, 3, CV_32F), k, size, CV_32FC1, mx, my);
    } else {
        cv::Mat d(12, 1, CV_32F, const_cast<float*>(calib.distortion));
        cv::initUndistortRectifyMap(k, d, cv::Mat::eye(3, 3, CV_32F), k, size, CV_32FC1, mx, my);
    }
    cv::Mat source(input.height, input.width, CV_16UC1, const_cast<uint8_t*>(input.data.data()));
    cv::Mat out;
    cv::remap(source, out, mx, my, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    return std::vector<uint8_t>(out.data, out.data + out.total() * out.elemSize());
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        pipe.depth_calib = &depth;
        pipe.color_calib = &color;
    }

    // Queues one frame of each kind given ('d' depth, 'c' colour) and takes
    // the pairing step after each, as the registration intake does; returns
    // the step's answers.
    std::vector<bool> feed(const char* kinds) {
        std::vector<bool> answers;
        uint8_t tag = 1;
        for (const char* k = kinds; *k != '\0'; ++k, ++tag) {
            if (*k == 'd') pipe.depth_pair_queue->push(frame(4, 2, QX_PIXEL_FORMAT_DEPTH16, tag));
            if (*k == 'c') pipe.color_pair_queue->push(frame(4, 2, QX_PIXEL_FORMAT_RGB, tag));
            answers.push_back(pipe.get_new_rgbd_frame());
        }
        return answers;
    }

    QX_CAMERA_CALIB_INFO depth = SyntheticCalib::standardLens(640, 480, 500.0f);
    QX_CAMERA_CALIB_INFO color = SyntheticCalib::pinhole(640, 480, 500.0f);
    post_processing_filters_v2 pipe;
};

// A pair completes once a new frame of each kind has arrived; each side is
// the newest of its kind (a depth frame replaced before its partner arrives
// is never used), and after the pair is cleared the next needs both again.
TEST_F(Pipeline, PairsNewestDepthWithNewestColour) {
    struct Case {
        const char* kinds;
        std::vector<bool> answers;
        uint8_t depthTag;  // tag = position in kinds, from 1
        uint8_t colorTag;
    } const cases[] = {
        {"ddc", {false, false, true}, 2, 3},
        {"cd", {false, true}, 2, 1},
        {"ccdd", {false, false, true, true}, 4, 2},
        {"dcd", {false, true, true}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        pipe.release_data();
        EXPECT_EQ(feed(c.kinds), c.answers);
        EXPECT_EQ(pipe.depth_slot.data.front(), c.depthTag);
        EXPECT_EQ(pipe.color_slot.data.front(), c.colorTag);
    }
    pipe.clear_new_frame_status();
    EXPECT_FALSE(pipe.new_depth_frame);
    EXPECT_FALSE(pipe.new_color_frame);
    EXPECT_EQ(feed("d"), std::vector<bool>{false});
    // One side alone is never cleared.
    pipe.clear_new_frame_status();
    EXPECT_TRUE(pipe.new_depth_frame);
    EXPECT_EQ(feed("c"), std::vector<bool>{true});
}

// The single-side takers fill the slot without touching the flags.
TEST_F(Pipeline, SingleSideTakersLeaveFlags) {
    EXPECT_FALSE(pipe.get_new_depth_frame());
    EXPECT_FALSE(pipe.get_new_color_frame());
    pipe.depth_pair_queue->push(frame(4, 2, QX_PIXEL_FORMAT_DEPTH16, 7));
    pipe.color_pair_queue->push(frame(4, 2, QX_PIXEL_FORMAT_RGB, 9));
    EXPECT_TRUE(pipe.get_new_depth_frame());
    EXPECT_TRUE(pipe.get_new_color_frame());
    EXPECT_EQ(pipe.depth_slot.data.front(), 7);
    EXPECT_EQ(pipe.color_slot.data.front(), 9);
    EXPECT_FALSE(pipe.new_depth_frame);
    EXPECT_FALSE(pipe.new_color_frame);
}

// With the ToF switch on a DEPTH16 frame is undistorted in place exactly as
// OpenCV's maps give it; the maps follow every change of width or height.
// A fisheye depth lens reads its four coefficients. Other formats, and any
// frame with the switch off, pass unchanged.
TEST_F(Pipeline, TofUndistortionFollowsFrameSize) {
    struct Case {
        bool on;
        int width, height, format;
        bool undistorted;
        int lens = SyntheticCalib::kStandardLens;
    } const cases[] = {
        {true, 640, 480, QX_PIXEL_FORMAT_DEPTH16, true},
        {true, 320, 240, QX_PIXEL_FORMAT_DEPTH16, true},
        {true, 320, 120, QX_PIXEL_FORMAT_DEPTH16, true},  // height alone changes
        {true, 320, 120, QX_PIXEL_FORMAT_MONO16, false},
        {true, 320, 120, QX_PIXEL_FORMAT_XYZ48, false},
        {false, 640, 480, QX_PIXEL_FORMAT_DEPTH16, false},
        {true, 200, 150, QX_PIXEL_FORMAT_DEPTH16, true, SyntheticCalib::kFisheyeLens},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " format " << std::hex << c.format
                                          << " on " << c.on);
        pipe.tof_undistort = c.on;
        pipe.depth_lens_type = c.lens;
        QX_IMAGE_CACHE input = depthRamp(c.width, c.height, c.format);
        const std::vector<uint8_t> original = input.data;
        EXPECT_EQ(pipe.doTofDepthImageUndistort(input), c.undistorted);
        if (c.undistorted) {
            EXPECT_EQ(pipe.tof_map_x.cols, c.width);
            EXPECT_EQ(pipe.tof_map_x.rows, c.height);
            EXPECT_EQ(input.data, undistortedReference(depth, depthRamp(c.width, c.height), c.lens));
            EXPECT_NE(input.data, original) << "the lens must move pixels";
        } else {
            EXPECT_EQ(input.data, original);
        }
    }
}

// release_data restores the device's depth calibration and leaves nothing to
// pair from before: queues, slots and flags are empty; the ToF maps stay.
TEST_F(Pipeline, ReleaseDataLeavesNoFrameToPair) {
    pipe.tof_undistort = true;
    QX_IMAGE_CACHE input = depthRamp(64, 48);
    ASSERT_TRUE(pipe.doTofDepthImageUndistort(input));
    ASSERT_TRUE(pipe.orvantis_image_create_new_depth_calib(640, 480));
    EXPECT_EQ(feed("dcd"), (std::vector<bool>{false, true, true}));
    pipe.depth_pair_queue->push(frame(4, 2, QX_PIXEL_FORMAT_DEPTH16, 1));
    pipe.color_pair_queue->push(frame(4, 2, QX_PIXEL_FORMAT_RGB, 2));

    pipe.release_data();
    EXPECT_EQ(pipe.get_current_depth_calib_data(), &depth);
    EXPECT_FALSE(pipe.new_depth_frame);
    EXPECT_FALSE(pipe.new_color_frame);
    EXPECT_TRUE(pipe.depth_slot.data.empty());
    EXPECT_TRUE(pipe.color_slot.data.empty());
    EXPECT_EQ(pipe.depth_pair_queue->length(), 0);
    EXPECT_EQ(pipe.color_pair_queue->length(), 0);
    EXPECT_FALSE(pipe.get_new_rgbd_frame());
    EXPECT_EQ(pipe.tof_map_x.cols, 64);
    // The queues stay open for the next capture.
    EXPECT_EQ(feed("cd"), (std::vector<bool>{false, true}));
}

// The cache copy takes the header (not reserved) and every non-empty array;
// an empty source array leaves the destination's as it was.
TEST(CacheCopy, KeepsDestinationArrayWhereSourceIsEmpty) {
    QX_IMAGE_CACHE source;
    source.size = 6;
    source.width = 3;
    source.height = 1;
    source.componentID = QX_COMPONENT_DEPTH;
    source.pixelFormat = QX_PIXEL_FORMAT_RGB;
    source.reserved = 5;
    source.data = {1, 2, 3, 4, 5, 6};
    source.depth_raw = {7, 8};

    QX_IMAGE_CACHE destination;
    destination.reserved = 9;
    destination.data = std::vector<uint8_t>(20, 0xEE);
    destination.points = {10, 11, 12};
    destination.aux = {13};

    orvantis::qx_imagecache_copy(source, destination);
    EXPECT_EQ(destination.size, 6);
    EXPECT_EQ(destination.width, 3);
    EXPECT_EQ(destination.height, 1);
    EXPECT_EQ(destination.componentID, static_cast<int32_t>(QX_COMPONENT_DEPTH));
    EXPECT_EQ(destination.pixelFormat, QX_PIXEL_FORMAT_RGB);
    EXPECT_EQ(destination.reserved, 9);
    EXPECT_EQ(destination.data, source.data);  // resized to the source's length
    EXPECT_EQ(destination.points, (std::vector<uint8_t>{10, 11, 12}));
    EXPECT_EQ(destination.depth_raw, source.depth_raw);
    EXPECT_EQ(destination.aux, (std::vector<uint8_t>{13}));
}

class PipelineThreaded : public Pipeline {};

// The fetch thread (image-sequence shots) and the processing thread reach
// the ToF maps at once with frames of different sizes: every frame still
// comes out as the single-thread reference of its size.
TEST_F(PipelineThreaded, TofMapsSharedByTwoThreads) {
    pipe.tof_undistort = true;
    const QX_IMAGE_CACHE small = depthRamp(80, 60);
    const QX_IMAGE_CACHE large = depthRamp(160, 120);
    const std::vector<uint8_t> smallExpected = undistortedReference(depth, small);
    const std::vector<uint8_t> largeExpected = undistortedReference(depth, large);
    constexpr int kRounds = 40;
    auto run = [&](const QX_IMAGE_CACHE& input, const std::vector<uint8_t>& expected, int& mismatches) {
        for (int i = 0; i < kRounds; ++i) {
            QX_IMAGE_CACHE work = input;
            if (!pipe.doTofDepthImageUndistort(work) || work.data != expected) ++mismatches;
        }
    };
    int smallMismatches = 0;
    int largeMismatches = 0;
    std::thread fetch(run, std::cref(small), std::cref(smallExpected), std::ref(smallMismatches));
    std::thread process(run, std::cref(large), std::cref(largeExpected), std::ref(largeMismatches));
    fetch.join();
    process.join();
    EXPECT_EQ(smallMismatches, 0);
    EXPECT_EQ(largeMismatches, 0);
}

}  // namespace

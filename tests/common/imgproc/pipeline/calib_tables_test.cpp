// Calibrations regenerated for the delivered resolution and the undistortion
// tables built from them: the focal reduction for wide lenses, the scaling
// to the delivered size, tables equal to OpenCV's own undistortion maps, and
// the build-once rule until release_data.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "SyntheticCalib.h"
#include "post_processing_filters_v2.h"

namespace {

using orvantis::post_processing_filters_v2;

// OpenCV's undistortion maps for a camera matrix, a new camera matrix and a
// lens: the reference every table must equal.
struct ReferenceMaps {
    std::vector<float> x;
    std::vector<float> y;
};

cv::Mat matrix3(const std::vector<float>& nine) {
    return cv::Mat(3, 3, CV_32F, const_cast<float*>(nine.data())).clone();
}

ReferenceMaps reference(const QX_CAMERA_CALIB_INFO& calib, int lens, const std::vector<float>& k,
                        const std::vector<float>& n, int width, int height) {
    cv::Mat mx;
    cv::Mat my;
    const cv::Mat eye = cv::Mat::eye(3, 3, CV_32F);
    if (lens == SyntheticCalib::kFisheyeLens) {
        cv::Mat d(4, 1, CV_32F, const_cast<float*>(calib.distortion));
        cv::fisheye::initUndistortRectifyMap(matrix3(k), d, eye, matrix3(n), cv::Size(width, height), CV_32FC1, mx,
                                             my);
    } else {
        cv::Mat d(12, 1, CV_32F, const_cast<float*>(calib.distortion));
        cv::initUndistortRectifyMap(matrix3(k), d, eye, matrix3(n), cv::Size(width, height), CV_32FC1, mx, my);
    }
    return {std::vector<float>(mx.begin<float>(), mx.end<float>()),
            std::vector<float>(my.begin<float>(), my.end<float>())};
}

std::vector<float> intrinsic9(float fx, float cx, float fy, float cy) {
    return {fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f};
}

// The two calibrations in the fixture stand for the device's; the pipeline
// only points at them.
class CalibTables : public ::testing::Test {
protected:
    void SetUp() override {
        pipe.depth_calib = &depth;
        pipe.color_calib = &color;
        pipe.left_ir_calib = &left;
        pipe.right_ir_calib = &right;
    }

    QX_CAMERA_CALIB_INFO depth = SyntheticCalib::standardLens(640, 480, 400.0f);
    QX_CAMERA_CALIB_INFO color = SyntheticCalib::shifted(SyntheticCalib::standardLens(1280, 960, 1000.0f), 25, 0, 0);
    QX_CAMERA_CALIB_INFO left = SyntheticCalib::fisheyeLens(640, 480, 300.0f);
    QX_CAMERA_CALIB_INFO right = SyntheticCalib::standardLens(640, 480, 500.0f);
    post_processing_filters_v2 pipe;
};

// Field of view (π taken as 3.14) against the focal factor: wide above 90
// degrees, medium above 70, strictly. The boundary focals give exactly 90.0
// and 70.0 in the float sum; one float step shorter is just wider.
TEST_F(CalibTables, ReducedIntrinsicShrinksFocalByFieldOfView) {
    const float exact90 = 0x1.40414p+8f;   // 320.2549
    const float exact70 = 0x1.c94f04p+8f;  // 457.3087
    struct Case {
        float fx;
        float factor;
    } const cases[] = {
        {200.0f, 0.7f},                             // 116.05 degrees
        {400.0f, 0.85f},                            // 77.36
        {600.0f, 1.0f},                             // 56.17
        {exact90, 0.85f},                           // exactly 90
        {std::nextafter(exact90, 0.0f), 0.7f},      // just above 90
        {exact70, 1.0f},                            // exactly 70
        {std::nextafter(exact70, 0.0f), 0.85f},     // just above 70
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fx);
        depth = SyntheticCalib::pinhole(640, 480, c.fx, 320.0f, 240.0f);
        depth.intrinsic.data[4] = c.fx + 10.0f;  // fy follows the same factor
        std::vector<float> n;
        ASSERT_TRUE(pipe.orvantis_image_gen_new_depth_cam_intr(640, 480, n));
        EXPECT_EQ(n, intrinsic9(c.fx * c.factor, 320.0f, (c.fx + 10.0f) * c.factor, 240.0f));
    }
}

// A calibration of another resolution is scaled to the delivered one: fx, cx
// by the width ratio, fy, cy by the height ratio.
TEST_F(CalibTables, IntrinsicScalesToDeliveredResolution) {
    std::vector<float> k;
    ASSERT_TRUE(pipe.orvantis_image_get_color_cam_intr(640, 480, k));
    EXPECT_EQ(k, intrinsic9(500.0f, 320.0f, 500.0f, 240.0f));
    ASSERT_TRUE(pipe.orvantis_image_get_color_cam_intr(1280, 480, k));
    EXPECT_EQ(k, intrinsic9(1000.0f, 640.0f, 500.0f, 240.0f));
}

// Every stream's tables equal OpenCV's maps for the same camera, scaled to
// the delivered size: the 1280-column colour calibration on 640 columns
// with its halved matrix, a fisheye lens from its first four coefficients
// only, and the regenerated calibrations with their reduced matrix.
TEST_F(CalibTables, TablesEqualOpenCvUndistortionMaps) {
    pipe.left_ir_lens_type = SyntheticCalib::kFisheyeLens;
    ASSERT_TRUE(pipe.orvantis_image_create_default_color_remapper(640, 480));
    ASSERT_TRUE(pipe.orvantis_image_create_leftIR_remapper(320, 240));
    ASSERT_TRUE(pipe.orvantis_image_create_rightIR_remapper(640, 480));
    ASSERT_TRUE(pipe.orvantis_image_create_new_depth_calib(320, 240));

    const std::vector<float> depthK = intrinsic9(200.0f, 160.0f, 200.0f, 120.0f);
    std::vector<float> depthN;
    ASSERT_TRUE(pipe.orvantis_image_gen_new_depth_cam_intr(320, 240, depthN));
    struct Case {
        const char* name;
        const QX_CAMERA_CALIB_INFO& calib;
        int lens;
        std::vector<float> k;
        std::vector<float> n;
        int width, height;
        const std::vector<float>& x;
        const std::vector<float>& y;
    } const cases[] = {
        {"colour 1280 on 640", color, SyntheticCalib::kStandardLens, intrinsic9(500, 320, 500, 240),
         intrinsic9(500, 320, 500, 240), 640, 480, pipe.color_map_x, pipe.color_map_y},
        {"left fisheye", left, SyntheticCalib::kFisheyeLens, intrinsic9(150, 160, 150, 120),
         intrinsic9(150, 160, 150, 120), 320, 240, pipe.left_ir_map_x, pipe.left_ir_map_y},
        {"right", right, SyntheticCalib::kStandardLens, intrinsic9(500, 320, 500, 240),
         intrinsic9(500, 320, 500, 240), 640, 480, pipe.right_ir_map_x, pipe.right_ir_map_y},
        {"regenerated depth", depth, SyntheticCalib::kStandardLens, depthK, depthN, 320, 240, pipe.depth_map_x,
         pipe.depth_map_y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReferenceMaps expected = reference(c.calib, c.lens, c.k, c.n, c.width, c.height);
        ASSERT_EQ(c.x.size(), static_cast<size_t>(c.width) * c.height);
        EXPECT_EQ(c.x, expected.x);
        EXPECT_EQ(c.y, expected.y);
    }
    // The model matters: the fisheye table differs from a standard-model one.
    EXPECT_NE(pipe.left_ir_map_x,
              reference(left, SyntheticCalib::kStandardLens, intrinsic9(150, 160, 150, 120),
                        intrinsic9(150, 160, 150, 120), 320, 240)
                  .x);
    // The reduced matrix of a 77-degree lens.
    EXPECT_EQ(depthN, intrinsic9(200.0f * 0.85f, 160.0f, 200.0f * 0.85f, 120.0f));
}

// The regenerated calibration describes the undistorted image at the
// delivered size: that size, the reduced matrix, the device's distortion;
// the colour one also the device's extrinsic. Its tables replace the default
// colour tables.
TEST_F(CalibTables, RegeneratedCalibrationDescribesDeliveredImage) {
    ASSERT_TRUE(pipe.orvantis_image_create_default_color_remapper(320, 240));
    ASSERT_TRUE(pipe.orvantis_image_create_new_color_calib(640, 480));
    ASSERT_NE(pipe.new_color_calib, nullptr);
    const QX_CAMERA_CALIB_INFO& made = *pipe.new_color_calib;
    EXPECT_EQ(made.intrinsicWidth, 640);
    EXPECT_EQ(made.intrinsicHeight, 480);
    std::vector<float> n;
    ASSERT_TRUE(pipe.orvantis_image_gen_new_color_cam_intr(640, 480, n));
    EXPECT_EQ(std::vector<float>(made.intrinsic.data, made.intrinsic.data + 9), n);
    EXPECT_EQ(std::vector<float>(made.distortion, made.distortion + 12),
              std::vector<float>(color.distortion, color.distortion + 12));
    EXPECT_EQ(std::vector<float>(made.extrinsic.data, made.extrinsic.data + 16),
              std::vector<float>(color.extrinsic.data, color.extrinsic.data + 16));
    EXPECT_EQ(pipe.color_map_x.size(), 640u * 480u);
    EXPECT_EQ(pipe.color_map_x, reference(color, SyntheticCalib::kStandardLens, intrinsic9(500, 320, 500, 240), n,
                                          640, 480)
                                    .x);
}

// Between two release_data calls each builder builds once, whatever size
// comes later; release_data drops the regenerated calibrations (the device's
// depth calibration is current again) and the next call builds afresh.
TEST_F(CalibTables, BuildersBuildOnceUntilReleaseData) {
    ASSERT_TRUE(pipe.orvantis_image_create_default_color_remapper(640, 480));
    ASSERT_TRUE(pipe.orvantis_image_create_leftIR_remapper(640, 480));
    ASSERT_TRUE(pipe.orvantis_image_create_new_depth_calib(640, 480));
    EXPECT_EQ(pipe.get_current_depth_calib_data(), pipe.new_depth_calib.get());
    const QX_CAMERA_CALIB_INFO* first = pipe.new_depth_calib.get();

    EXPECT_TRUE(pipe.orvantis_image_create_default_color_remapper(320, 240));
    EXPECT_TRUE(pipe.orvantis_image_create_leftIR_remapper(320, 240));
    EXPECT_TRUE(pipe.orvantis_image_create_new_depth_calib(320, 240));
    EXPECT_EQ(pipe.color_map_x.size(), 640u * 480u);
    EXPECT_EQ(pipe.left_ir_map_y.size(), 640u * 480u);
    EXPECT_EQ(pipe.depth_map_x.size(), 640u * 480u);
    EXPECT_EQ(pipe.new_depth_calib.get(), first);
    EXPECT_EQ(pipe.new_depth_calib->intrinsicWidth, 640);

    pipe.release_data();
    EXPECT_EQ(pipe.new_depth_calib, nullptr);
    EXPECT_EQ(pipe.get_current_depth_calib_data(), &depth);
    for (const std::vector<float>* table : {&pipe.color_map_x, &pipe.color_map_y, &pipe.left_ir_map_x,
                                            &pipe.left_ir_map_y, &pipe.depth_map_x, &pipe.depth_map_y}) {
        EXPECT_TRUE(table->empty());
    }

    ASSERT_TRUE(pipe.orvantis_image_create_default_color_remapper(320, 240));
    ASSERT_TRUE(pipe.orvantis_image_create_new_depth_calib(320, 240));
    EXPECT_EQ(pipe.color_map_x.size(), 320u * 240u);
    EXPECT_EQ(pipe.new_depth_calib->intrinsicWidth, 320);
}

// An XYZ48 camera whose frame carries depth but no colour: the colour call
// gets 0 x 0 and builds nothing; the first frame with colour builds it.
// Missing sizes and calibrations of zero size build nothing anywhere.
TEST_F(CalibTables, AbsentStreamBuildsNothing) {
    EXPECT_TRUE(pipe.orvantis_image_create_new_depth_calib(640, 480));
    EXPECT_FALSE(pipe.orvantis_image_create_new_color_calib(0, 0));
    EXPECT_NE(pipe.new_depth_calib, nullptr);
    EXPECT_EQ(pipe.new_color_calib, nullptr);
    EXPECT_TRUE(pipe.color_map_x.empty());

    EXPECT_TRUE(pipe.orvantis_image_create_new_color_calib(1280, 960));
    EXPECT_NE(pipe.new_color_calib, nullptr);
    EXPECT_EQ(pipe.color_map_y.size(), 1280u * 960u);

    EXPECT_FALSE(pipe.orvantis_image_create_leftIR_remapper(640, 0));
    EXPECT_FALSE(pipe.orvantis_image_create_rightIR_remapper(0, 480));
    EXPECT_TRUE(pipe.left_ir_map_x.empty());
    EXPECT_TRUE(pipe.right_ir_map_x.empty());

    // A calibration without a calibrated size cannot be scaled.
    right.intrinsicWidth = 0;
    EXPECT_FALSE(pipe.orvantis_image_create_rightIR_remapper(640, 480));
    EXPECT_TRUE(pipe.right_ir_map_x.empty());
    pipe.release_data();
    depth.intrinsicHeight = 0;
    EXPECT_FALSE(pipe.orvantis_image_create_new_depth_calib(640, 480));
    EXPECT_EQ(pipe.new_depth_calib, nullptr);
    EXPECT_TRUE(pipe.depth_map_x.empty());
}

}  // namespace

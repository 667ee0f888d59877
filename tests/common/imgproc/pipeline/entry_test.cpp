// The pipeline's entry in display mode: the ToF step runs on the caller's
// frame first, so a DEPTH16 frame is converted from its undistorted image.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SyntheticCalib.h"
#include "post_processing_filters_v2.h"

namespace {

using orvantis::post_processing_filters_v2;

constexpr int kDisplayMode = 0;

QX_IMAGE_CACHE depthRamp(int width, int height) {
    QX_IMAGE_CACHE cache;
    cache.width = width;
    cache.height = height;
    cache.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
    cache.componentID = static_cast<int32_t>(QX_COMPONENT_DEPTH);
    cache.size = width * height * 2;
    cache.data.resize(static_cast<size_t>(cache.size));
    auto* depth = reinterpret_cast<uint16_t*>(cache.data.data());
    for (int i = 0; i < width * height; ++i) depth[i] = static_cast<uint16_t>(500 + i % 3000);
    return cache;
}

// With ToF undistortion on, the entry's result is the display conversion of
// the frame the ToF step undistorted (in place); switched off, of the frame
// as it came.
TEST(PipelineEntry, TofDepthIsUndistortedBeforeConversion) {
    QX_CAMERA_CALIB_INFO calib = SyntheticCalib::standardLens(64, 48, 60);
    for (const bool tof : {true, false}) {
        SCOPED_TRACE(tof ? "ToF undistortion on" : "off");
        const QX_IMAGE_CACHE original = depthRamp(64, 48);

        post_processing_filters_v2 pipe;
        pipe.depth_calib = &calib;
        pipe.tof_undistort = tof;
        QX_IMAGE_CACHE frame = original;
        const std::vector<QX_IMAGE_CACHE> results = pipe.orvantis_image_process(frame, 0, kDisplayMode, 1.0f);

        // The reference: the ToF step and the display conversion taken apart.
        post_processing_filters_v2 reference;
        reference.depth_calib = &calib;
        reference.tof_undistort = tof;
        QX_IMAGE_CACHE expected = original;
        EXPECT_EQ(tof, reference.doTofDepthImageUndistort(expected));
        const std::vector<QX_IMAGE_CACHE> converted = reference.orvantis_image_display(expected, 0, 1.0f);

        ASSERT_EQ(1u, results.size());
        EXPECT_EQ(expected.data, frame.data);
        EXPECT_EQ(tof, frame.data != original.data);
        EXPECT_EQ(expected.data, results[0].depth_raw);
        EXPECT_EQ(converted[0].data, results[0].data);
        EXPECT_EQ(converted[0].points, results[0].points);
        EXPECT_EQ(QX_PIXEL_FORMAT_RGB, results[0].pixelFormat);
    }
}

}  // namespace

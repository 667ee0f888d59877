// Depth hole filling: small holes take the value around them, large holes
// (wider than the disc and larger than the largest hole) stay 0, values
// saturate instead of wrapping, other formats are refused; the speckle
// filter agrees with OpenCV's where OpenCV has one.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/photo.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "DepthInpainter.h"
#include "ImageSpeckleFilter.h"
#include "ImgProc.h"

namespace {

using orvantis::ImgProc;

// A depth image in the SDK's image header, its pixels in a vector.
struct DepthImage {
    std::vector<uint16_t> pixels;
    QX_IMAGE_DATA image{};

    DepthImage(int width, int height, uint16_t value, int32_t format = QX_PIXEL_FORMAT_DEPTH16)
        : pixels(static_cast<size_t>(width) * height, value) {
        image.width = width;
        image.height = height;
        image.pixelFormat = format;
        image.size = static_cast<int32_t>(pixels.size() * sizeof(uint16_t));
        image.buffer = reinterpret_cast<uint8_t*>(pixels.data());
    }
    cv::Mat mat() { return cv::Mat(image.height, image.width, CV_16UC1, pixels.data()); }
};

// Telea's gradient term moves values inside a filled area by a few units.
constexpr int kWideFill = 5;

TEST(DepthHoleFill, FillsSmallHolesAndKeepsLargeOnes) {
    struct Case {
        const char* name;
        int width, height;
        uint16_t field;
        cv::Rect hole;
        int kernel, maxHole;
        bool holeStays;  // the hole's inner part stays 0; else every pixel is near field
        int tolerance;   // the gradient term lets a wide fill wander a little
    };
    const Case cases[] = {
        {"no hole", 16, 12, 1000, cv::Rect(), 10, 50, false, 0},
        {"one zero pixel", 20, 20, 1000, cv::Rect(9, 9, 1, 1), 10, 50, false, 0},
        {"10 x 10 hole, largest 50", 30, 30, 1000, cv::Rect(10, 10, 10, 10), 3, 50, true, 0},
        {"10 x 10 hole, largest 200", 30, 30, 1000, cv::Rect(10, 10, 10, 10), 3, 200, false, kWideFill},
        {"line 1 x 1000", 1010, 9, 1000, cv::Rect(5, 4, 1000, 1), 3, 50, false, kWideFill},
        {"saturates at 65535", 20, 20, 65535, cv::Rect(8, 8, 3, 3), 10, 50, false, kWideFill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DepthImage depth(c.width, c.height, c.field);
        depth.mat()(c.hole).setTo(0);
        ASSERT_EQ(0, ImgProc::do_depth_fill_hole(&depth.image, c.kernel, c.maxHole));
        cv::Mat result = depth.mat();
        if (!c.holeStays) {
            // 65535 never wraps to small values: saturation keeps it high.
            double low = 0, high = 0;
            cv::minMaxLoc(result, &low, &high);
            EXPECT_GE(low, c.field - c.tolerance);
            EXPECT_LE(high, c.field + c.tolerance);
            continue;
        }
        // The opening may round the hole's corners off; its inner part and
        // everything outside it keep their values.
        const cv::Rect inner(c.hole.x + 1, c.hole.y + 1, c.hole.width - 2, c.hole.height - 2);
        EXPECT_EQ(0, cv::countNonZero(result(inner)));
        cv::Mat outside = result.clone();
        outside(c.hole).setTo(c.field);
        EXPECT_EQ(0, cv::countNonZero(outside != c.field));
    }
}

TEST(DepthHoleFill, FillsFromTheSurroundingValues) {
    // A hole between two fields takes values between them, never outside.
    DepthImage depth(40, 20, 1000);
    depth.mat()(cv::Rect(20, 0, 20, 20)).setTo(3000);
    depth.mat()(cv::Rect(18, 8, 4, 4)).setTo(0);
    ASSERT_EQ(0, ImgProc::do_depth_fill_hole(&depth.image, 10, 50));
    double low = 0, high = 0;
    cv::minMaxLoc(depth.mat(), &low, &high);
    EXPECT_EQ(1000, low);
    EXPECT_EQ(3000, high);
    const cv::Mat hole = depth.mat()(cv::Rect(18, 8, 4, 4));
    EXPECT_LT(hole.at<uint16_t>(1, 0), hole.at<uint16_t>(1, 3));
}

TEST(DepthHoleFill, RefusesOtherFormatsUntouched) {
    for (int32_t format : {QX_PIXEL_FORMAT_YUYV, QX_PIXEL_FORMAT_MONO16, QX_PIXEL_FORMAT_MONO}) {
        SCOPED_TRACE(format);
        DepthImage other(8, 8, 1000, format);
        other.pixels[5] = 0;
        const std::vector<uint16_t> before = other.pixels;
        EXPECT_EQ(-1, ImgProc::do_depth_fill_hole(&other.image, 3, 50));
        EXPECT_EQ(before, other.pixels);
    }
}

TEST(DepthInpainting, BothMethodsFillSixteenBitHolesWithTheFieldValue) {
    for (int flags : {cv::INPAINT_TELEA, cv::INPAINT_NS}) {
        SCOPED_TRACE(flags);
        cv::Mat depth(12, 12, CV_16UC1, cv::Scalar(40000));
        cv::Mat mask = cv::Mat::zeros(depth.size(), CV_8UC1);
        mask(cv::Rect(4, 4, 3, 3)).setTo(255);
        depth.setTo(0, mask);
        cv::Mat filled;
        _inpaint(depth, mask, filled, 1.0, flags);
        ASSERT_EQ(CV_16UC1, filled.type());
        EXPECT_EQ(0, cv::countNonZero(filled > 40000 + kWideFill));
        EXPECT_EQ(0, cv::countNonZero(filled < 40000 - kWideFill));
    }
}

TEST(DepthInpainting, FillAllAndAGivenMaskFillEveryHole) {
    // A hole far larger than max_hole_size is filled when fill_all is on,
    // and with an explicit mask only the masked pixels change.
    DepthInpainter inpainter;
    cv::Mat depth(20, 20, CV_16UC1, cv::Scalar(500));
    depth(cv::Rect(5, 5, 10, 10)).setTo(0);
    cv::Mat out;
    inpainter.inpaint(depth, out, cv::Mat());
    EXPECT_EQ(0, cv::countNonZero(out < 500 - kWideFill));
    EXPECT_EQ(0, cv::countNonZero(out > 500 + kWideFill));

    cv::Mat mask = cv::Mat::zeros(depth.size(), CV_8UC1);
    mask(cv::Rect(5, 5, 2, 2)).setTo(255);
    inpainter.fill_all = false;
    inpainter.inpaint(depth, out, mask);
    EXPECT_EQ(4, cv::countNonZero(out(cv::Rect(5, 5, 10, 10))));
}

TEST(ImageSpeckleFilterTypes, RefusesOtherTypesByTypeCode) {
    struct Case {
        int type;
        std::string code;
    };
    for (const Case& c : {Case{CV_32FC1, "5"}, Case{CV_16SC1, "3"}, Case{CV_8UC3, "16"}}) {
        cv::Mat image = cv::Mat::zeros(4, 4, c.type);
        try {
            gSpeckleFilter.Compute(image, 0, 10, 1);
            ADD_FAILURE() << "no exception for type " << c.type;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ("ImageSpeckleFilter only support 8u and 16u, not " + c.code, std::string(e.what()));
        }
    }
}

// Random small images of few values, so regions of every size occur; both
// element types are checked against OpenCV (8U against its 8U filter,
// 16U against its signed 16-bit filter on values it can hold).
TEST(ImageSpeckleFilterResults, MatchOpenCvFilterSpeckles) {
    struct Case {
        int rows, cols, levels, newValue, maxSpeckle, maxDiff;
    };
    const Case cases[] = {
        {1, 1, 3, 0, 1, 1},      {6, 7, 2, 0, 3, 0},      {10, 10, 4, 0, 5, 1}, {16, 9, 3, 1, 4, 0},
        {20, 31, 5, 0, 8, 2},    {40, 40, 2, 255, 20, 0}, {3, 50, 3, 2, 1, 1},  {64, 48, 6, 0, 0, 1},
        {32, 32, 3, 0, 1000, 1}, {5, 5, 1, 0, 24, 0},     {5, 5, 1, 0, 25, 0},
    };
    cv::RNG rng(15);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " levels " << c.levels << " new " << c.newValue
                                        << " size " << c.maxSpeckle << " diff " << c.maxDiff);
        cv::Mat levels(c.rows, c.cols, CV_8UC1);
        rng.fill(levels, cv::RNG::UNIFORM, 0, c.levels);
        cv::Mat bytes = levels * 60;  // 0, 60, 120, ...: apart by more than maxDiff
        // Neighbouring levels 1 apart too, so maxDiff joins some of them.
        cv::Mat nearBytes = levels.clone();

        for (const cv::Mat& source : {bytes, nearBytes}) {
            cv::Mat ours = source.clone(), reference = source.clone();
            gSpeckleFilter.Compute(ours, c.newValue, c.maxSpeckle, c.maxDiff);
            cv::filterSpeckles(reference, c.newValue, c.maxSpeckle, c.maxDiff);
            EXPECT_EQ(0, cv::countNonZero(ours != reference)) << "8-bit";

            cv::Mat wide, wideReference;
            source.convertTo(wide, CV_16UC1, 100);
            source.convertTo(wideReference, CV_16SC1, 100);
            gSpeckleFilter.Compute(wide, c.newValue * 100, c.maxSpeckle, c.maxDiff * 100);
            cv::filterSpeckles(wideReference, c.newValue * 100, c.maxSpeckle, c.maxDiff * 100);
            cv::Mat wideReferenceUnsigned;
            wideReference.convertTo(wideReferenceUnsigned, CV_16UC1);
            EXPECT_EQ(0, cv::countNonZero(wide != wideReferenceUnsigned)) << "16-bit";
        }
    }
}

// Above OpenCV's signed range: differences are taken unsigned, so a high
// value next to a low one is far from it, and two high values are close.
TEST(ImageSpeckleFilterResults, SixteenBitValuesAboveTheSignedRange) {
    struct Case {
        uint16_t centre;
        int maxDiff;
        uint16_t expected;
    };
    const Case cases[] = {
        {65535, 1, 0},          // alone: a one-pixel speckle
        {65535, 65535, 65535},  // joins the field
        {40001, 1, 0},          // 39001 from the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.centre);
        cv::Mat image(5, 5, CV_16UC1, cv::Scalar(1000));
        image.at<uint16_t>(2, 2) = c.centre;
        gSpeckleFilter.Compute(image, 0, 1, c.maxDiff);
        EXPECT_EQ(c.expected, image.at<uint16_t>(2, 2));
        EXPECT_EQ(24, cv::countNonZero(image == 1000));
    }
    cv::Mat high(5, 5, CV_16UC1, cv::Scalar(65000));
    high.at<uint16_t>(2, 2) = 65001;
    gSpeckleFilter.Compute(high, 0, 1, 1);
    EXPECT_EQ(25, cv::countNonZero(high));
}

}  // namespace

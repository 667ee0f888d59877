// IR contrast stretches: the gains of the multi and logarithm stretches,
// the standard-deviation stretch, the linear stretch's measuring window,
// the histogram stretch against OpenCV's equalisation, and the refusals
// with their log lines.
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ImgProc.h"
#include "TempDir.h"
#include "liborvantis.h"

namespace {

using orvantis::ImgProc;

cv::Mat row(int type, const std::vector<int>& values) {
    cv::Mat image(1, static_cast<int>(values.size()), type);
    for (size_t i = 0; i < values.size(); ++i) {
        if (type == CV_8UC1) {
            image.at<uint8_t>(0, static_cast<int>(i)) = static_cast<uint8_t>(values[i]);
        } else {
            image.at<uint16_t>(0, static_cast<int>(i)) = static_cast<uint16_t>(values[i]);
        }
    }
    return image;
}

std::vector<int> bytes(const cv::Mat& image) {
    EXPECT_EQ(CV_8UC1, image.type());
    std::vector<int> out;
    for (int r = 0; r < image.rows; ++r) {
        for (int c = 0; c < image.cols; ++c) out.push_back(image.at<uint8_t>(r, c));
    }
    return out;
}

TEST(IrStretchGain, MultiScalesByTheGain) {
    struct Case {
        int type, value;
        double gain;
        int expected;
    };
    const Case cases[] = {
        {CV_8UC1, 100, 2, 200},
        {CV_8UC1, 100, 3, 255},
        {CV_16UC1, 1000, 8, 31},  // 1000 x 8 / 255 = 31.4
        {CV_16UC1, 65535, 1, 255},
    };
    for (const Case& c : cases) {
        cv::Mat out;
        ASSERT_EQ(0, ImgProc::GrayIR_linearStretch_multi(row(c.type, {c.value}), out, c.gain));
        EXPECT_EQ(std::vector<int>{c.expected}, bytes(out)) << c.value << " x " << c.gain;
    }
}

// gain x log2(v) for 16 bits, gain x log2(255 v) for 8 bits; the source is
// a region of a wider image, so rows are walked with their own step.
TEST(IrStretchGain, Log2OfEachPixel) {
    struct Case {
        int type;
        std::vector<int> values, expected;
    };
    const Case cases[] = {
        {CV_16UC1, {1, 256, 1024, 65535, 0}, {0, 160, 200, 255, 0}},
        {CV_8UC1, {1, 0, 2}, {159, 0, 179}},
    };
    for (const Case& c : cases) {
        const int width = static_cast<int>(c.values.size());
        cv::Mat wide(2, width + 3, c.type, cv::Scalar(7));
        row(c.type, c.values).copyTo(wide(cv::Rect(1, 0, width, 1)));
        row(c.type, c.values).copyTo(wide(cv::Rect(1, 1, width, 1)));
        cv::Mat out;
        ASSERT_EQ(0, ImgProc::GrayIR_nonlinearStretch_log2(wide(cv::Rect(1, 0, width, 2)), out, 20));
        std::vector<int> twice = c.expected;
        twice.insert(twice.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(twice, bytes(out)) << "type " << c.type;
    }
}

// alpha = 255 / (sigma x gain + 1) with the population deviation.
TEST(IrStretchGain, StandardDeviation) {
    struct Case {
        std::vector<int> values;
        double gain;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{0, 7, 7, 7}, 1, {0, 255, 255, 255}},    // sigma 3.03: alpha 63.2
        {{7, 7, 7, 7}, 5, {255, 255, 255, 255}},  // sigma 0: alpha 255
        {{0, 0, 0, 0}, 5, {0, 0, 0, 0}},
        {{0, 4, 0, 4}, 4, {0, 113, 0, 113}},  // sigma 2: alpha 255 / 9
    };
    for (const Case& c : cases) {
        cv::Mat out;
        ASSERT_EQ(0, ImgProc::GrayIR_linearStretch_std(row(CV_8UC1, c.values), out, c.gain));
        EXPECT_EQ(c.expected, bytes(out)) << "gain " << c.gain;
    }
    cv::Mat out;
    ASSERT_EQ(0, ImgProc::GrayIR_linearStretch_std(row(CV_16UC1, {0, 4, 0, 4}), out, 4));
    EXPECT_EQ((std::vector<int>{0, 113, 0, 113}), bytes(out));
}

// The linear stretch measures inside x 64, y 48, 512 x 384 of a 640 x 480
// image: the values just outside that window do not count.
TEST(IrStretchLinear, WindowRangeFillsTheBytes) {
    cv::Mat image(480, 640, CV_16UC1, cv::Scalar(700));
    image.at<uint16_t>(48, 64) = 100;     // the window's first pixel: min
    image.at<uint16_t>(431, 575) = 1100;  // its last pixel: max
    image.at<uint16_t>(240, 63) = 50;     // just left of it
    image.at<uint16_t>(47, 300) = 5000;   // just above it
    image.at<uint16_t>(432, 300) = 3;     // just below it
    image.at<uint16_t>(240, 576) = 1101;  // just right of it
    image.at<uint16_t>(200, 200) = 350;
    cv::Mat out;
    ASSERT_EQ(0, ImgProc::GrayIR_linearStretch(image, out));
    ASSERT_EQ(CV_8UC1, out.type());
    ASSERT_EQ(image.size(), out.size());
    struct Pixel {
        int y, x, expected;
    };
    const Pixel pixels[] = {
        {48, 64, 0},   {431, 575, 255}, {240, 63, 0},   {47, 300, 255},
        {432, 300, 0}, {240, 576, 255}, {200, 200, 64},  // (350 - 100) x 255 / 1000 = 63.75
        {0, 0, 153},                                     // (700 - 100) x 0.255
    };
    for (const Pixel& p : pixels) EXPECT_EQ(p.expected, out.at<uint8_t>(p.y, p.x)) << p.y << ", " << p.x;
}

// A window of one value counts its span as 1: that value becomes 0, any
// larger value 255.
TEST(IrStretchLinear, FlatWindowCountsTheSpanAsOne) {
    cv::Mat image(10, 10, CV_8UC1, cv::Scalar(40));
    image.at<uint8_t>(0, 0) = 41;
    image.at<uint8_t>(0, 1) = 39;
    cv::Mat out;
    ASSERT_EQ(0, ImgProc::GrayIR_linearStretch(image, out));
    EXPECT_EQ(0, out.at<uint8_t>(5, 5));
    EXPECT_EQ(255, out.at<uint8_t>(0, 0));
    EXPECT_EQ(0, out.at<uint8_t>(0, 1));
}

// 8 bits are equalised directly, 16 bits after the linear stretch.
TEST(IrStretchLinear, HistogramEqualisesTheStretchedImage) {
    cv::Mat image8(40, 50, CV_8UC1), image16(40, 50, CV_16UC1);
    cv::randu(image8, 10, 90);
    cv::randu(image16, 1000, 4000);
    cv::Mat out, expected, stretched;
    ASSERT_EQ(0, ImgProc::GrayIR_nonlinearStretch_hist(image8, out));
    cv::equalizeHist(image8, expected);
    EXPECT_EQ(0, cv::norm(expected, out, cv::NORM_INF));

    ASSERT_EQ(0, ImgProc::GrayIR_nonlinearStretch_hist(image16, out));
    ASSERT_EQ(0, ImgProc::GrayIR_linearStretch(image16, stretched));
    cv::equalizeHist(stretched, expected);
    EXPECT_EQ(0, cv::norm(expected, out, cv::NORM_INF));
}

// An empty frame goes through every stretch without an exception, and no
// stretch hands an image back for it.
TEST(IrStretchRefusals, EmptyImagesThrowNothing) {
    const cv::Mat empty8(0, 0, CV_8UC1), empty16(0, 0, CV_16UC1);
    for (const cv::Mat* source : {&empty8, &empty16}) {
        cv::Mat out;
        EXPECT_NO_THROW(ImgProc::GrayIR_linearStretch(*source, out));
        EXPECT_NO_THROW(ImgProc::GrayIR_linearStretch_multi(*source, out, 2));
        EXPECT_NO_THROW(ImgProc::GrayIR_linearStretch_std(*source, out, 2));
        EXPECT_NO_THROW(ImgProc::GrayIR_nonlinearStretch_log2(*source, out, 2));
        EXPECT_NO_THROW(ImgProc::GrayIR_nonlinearStretch_hist(*source, out));
        EXPECT_TRUE(out.empty());
    }
}

// A refused gain or element type returns -1, writes its one debug line and
// leaves the destination alone (the logarithm stretch leaves it all zero).
TEST(IrStretchRefusals, GainAndTypeLines) {
    using Stretch = std::function<int(const cv::Mat&, cv::Mat&)>;
    const auto withGain = [](int (*f)(const cv::Mat&, cv::Mat&, double), double gain) {
        return Stretch([f, gain](const cv::Mat& in, cv::Mat& out) { return f(in, out, gain); });
    };
    const cv::Mat grey(3, 4, CV_16UC1, cv::Scalar(500));
    const cv::Mat floats(3, 4, CV_32FC1, cv::Scalar(0.5));
    struct Case {
        const char* name;
        Stretch stretch;
        const cv::Mat& source;
        std::string line;
        bool zeroes;
    };
    const std::string types = " support CV_8UC1 or CV_16UC1 gray,not support others type,please check grayIR type";
    const Case cases[] = {
        {"multi gain 0", withGain(ImgProc::GrayIR_linearStretch_multi, 0), grey,
         "linearStretch_multi multi_expandratio must bigger than 0", false},
        {"multi gain -1", withGain(ImgProc::GrayIR_linearStretch_multi, -1), grey,
         "linearStretch_multi multi_expandratio must bigger than 0", false},
        {"std gain 0", withGain(ImgProc::GrayIR_linearStretch_std, 0), grey,
         "GrayIR_linearStretch_std multi_expandratio must bigger than 0", false},
        {"log2 gain -1", withGain(ImgProc::GrayIR_nonlinearStretch_log2, -1), grey,
         "GrayIR_nonlinearStretch_log multi_expandratio must bigger than 0", false},
        // The gain is looked at before the type.
        {"log2 gain 0 on floats", withGain(ImgProc::GrayIR_nonlinearStretch_log2, 0), floats,
         "GrayIR_nonlinearStretch_log multi_expandratio must bigger than 0", false},
        {"linear floats", ImgProc::GrayIR_linearStretch, floats, "linearStretch" + types, false},
        {"multi floats", withGain(ImgProc::GrayIR_linearStretch_multi, 2), floats, "linearStretch_multi" + types,
         false},
        {"std floats", withGain(ImgProc::GrayIR_linearStretch_std, 2), floats, "GrayIR_linearStretch_std" + types,
         false},
        {"log2 floats", withGain(ImgProc::GrayIR_nonlinearStretch_log2, 2), floats,
         "GrayIR_nonlinearStretch_log2 supports only CV_8UC1 or CV_16UC1 gray images", true},
        {"hist floats", ImgProc::GrayIR_nonlinearStretch_hist, floats,
         "GrayIR_nonlinearStretch_hist supports only CV_8UC1 or CV_16UC1 gray images", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir("vx-ir-stretch-log");
        const std::string path = dir.file("viewer.log");
        liborvantis::log_to_file(QX_LOG_SEVERITY_DEBUG, path.c_str());
        cv::Mat out(2, 2, CV_8UC1, cv::Scalar(77));
        const int result = c.stretch(c.source, out);
        liborvantis::reset_logger();
        EXPECT_EQ(-1, result);
        if (c.zeroes) {
            EXPECT_EQ(c.source.size(), out.size());
            EXPECT_EQ(0, cv::countNonZero(out));
        } else {
            EXPECT_EQ((std::vector<int>{77, 77, 77, 77}), bytes(out));
        }
        const std::string text = dir.read("viewer.log");
        size_t lines = 0;
        for (char ch : text) lines += ch == '\n';
        EXPECT_EQ(1u, lines) << text;
        EXPECT_NE(std::string::npos, text.find("DEBUG")) << text;
        EXPECT_NE(std::string::npos, text.find(c.line + "\n")) << text;
    }
}

}  // namespace

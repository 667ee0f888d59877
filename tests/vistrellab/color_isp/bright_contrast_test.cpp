// Colour ISP brightness and contrast: every pixel's three 16-bit channels
// scaled by one factor from its luminance, through the manual tone curve
// (brightness, contrast) or an equalisation of the sampled luminance
// histogram (automatic brightness).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "IspStageFixture.h"
#include "color_isp/QxIspBrightContrastStage.h"

using qxisp::BrightContrastStage;
using qxisp::ISP_IMAGE_DATA;

namespace {

using Chain = vxtest::IspStageChain<BrightContrastStage>;
using Pixel = std::array<uint16_t, 3>;  // q0, q1, q2: blue, green, red

constexpr int32_t kRgb16 = qxisp::kPixelFormatRgb16;

// An image of width x height pixels, all of one value in every channel.
std::vector<uint16_t> greyImage(int width, int height, uint16_t value) {
    return std::vector<uint16_t>(static_cast<size_t>(width) * height * 3, value);
}

void feed(Chain& chain, std::vector<uint16_t>& values, int width, int height, int32_t format = kRgb16) {
    chain.source.setRecord(width, height, reinterpret_cast<uint8_t*>(values.data()),
                           static_cast<int32_t>(values.size() * sizeof(uint16_t)), format, QX_PIXEL_FORMAT_BAYER8RG);
}

}  // namespace

struct ToneCase {
    const char* name;
    int bright, contrast;
    Pixel input;
    Pixel expected;
};

// With the curve entry for luminance Y, g = curve[Y] x 512 / (Y + 1) and
// each channel becomes q x g / 512, at most 511.
TEST(IspBrightContrast, ManualCurveScalesEachPixelByItsLuminance) {
    const ToneCase cases[] = {
        // Y = 199, curve 199, g = 509: the neutral setting darkens a little.
        {"neutral grey 200", 0, 0, {200, 200, 200}, {198, 198, 198}},
        // b = 256: pivot (128, 384), so entry 0 is 256 ...
        {"b 256, luminance 0", 256, 0, {1, 0, 0}, {256, 0, 0}},
        // ... and entry 128 is 384 (g = 1524).
        {"b 256, luminance 128", 256, 0, {129, 129, 129}, {383, 383, 383}},
        // Y = 52, curve 308, g = 2975: one channel over 511 is capped alone.
        {"one channel capped", 256, 0, {400, 10, 10}, {511, 58, 58}},
        // Steepest slope through (256, 256): Y 199 falls below 0, Y 259 gives
        // curve 427.
        {"k 512, grey 200", 0, 512, {200, 200, 200}, {0, 0, 0}},
        {"k 512, grey 260", 0, 512, {260, 260, 260}, {426, 426, 426}},
        {"k beyond 512 as 512", 0, 5000, {260, 260, 260}, {426, 426, 426}},
        // Flattest slope: curve[199] = 255.
        {"k -512, grey 200", 0, -512, {200, 200, 200}, {254, 254, 254}},
        {"k beyond -512 as -512", 0, -5000, {200, 200, 200}, {254, 254, 254}},
        {"b -512 darkens everything", -512, 0, {400, 400, 400}, {0, 0, 0}},
        {"b 512 brightens everything", 512, 0, {100, 100, 100}, {511, 511, 511}},
    };
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_BRIGHT, c.bright);
        chain.map.write(QX_ISP_FEATURE_CONTRAST, c.contrast);
        std::vector<uint16_t> values(c.input.begin(), c.input.end());
        feed(chain, values, 1, 1);
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        EXPECT_EQ(&chain.source.record, out) << "in place";
        EXPECT_EQ(std::vector<uint16_t>(c.expected.begin(), c.expected.end()), values);
    }
}

TEST(IspBrightContrast, SettingChangeRebuildsTheCurve) {
    Chain chain;
    std::vector<uint16_t> values = {200, 200, 200};
    feed(chain, values, 1, 1);
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(198, values[0]);

    chain.map.write(QX_ISP_FEATURE_CONTRAST, 512);
    values = {200, 200, 200};
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(0, values[0]);
}

struct SampleCase {
    int width, height;
    uint32_t samples;
};

// Rows 1, 1 + h/100, ... and columns 2, 2 + w/100, ... (steps at least 1).
TEST(IspBrightContrast, HistogramSamplesAboutEveryHundredthRowAndColumn) {
    const SampleCase cases[] = {
        {1280, 960, 107 * 107}, {150, 2, 148}, {99, 99, 98 * 97}, {640, 1, 0}, {2, 100, 0},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Chain chain;
        std::vector<uint16_t> values = greyImage(c.width, c.height, 100);
        feed(chain, values, c.width, c.height);
        std::vector<uint32_t> histogram;
        chain.stage.BrightHistogram(chain.source.record, histogram);
        ASSERT_EQ(512u, histogram.size());
        EXPECT_EQ(c.samples, std::accumulate(histogram.begin(), histogram.end(), 0u));
        // Bin (153 + 302 + 56) x 100 / 513.
        EXPECT_EQ(c.samples, histogram[99]);
    }
}

// 150 pixels wide: columns 2 to 149 of row 1, nothing of row 0 or of columns
// 0 and 1.
TEST(IspBrightContrast, HistogramOfAnImage150Wide) {
    constexpr int kW = 150;
    Chain chain;
    std::vector<uint16_t> values = greyImage(kW, 2, 400);  // row 0: bin 398
    const auto setPixel = [&](int x, int y, uint16_t v) {
        for (int c = 0; c < 3; ++c) values[(static_cast<size_t>(y) * kW + x) * 3 + c] = v;
    };
    for (int x = 0; x < kW; ++x) setPixel(x, 1, 100);  // bin 99
    setPixel(0, 1, 500);                               // bin 498
    setPixel(1, 1, 500);
    setPixel(149, 1, 300);  // bin 298
    feed(chain, values, kW, 2);
    std::vector<uint32_t> histogram;
    chain.stage.BrightHistogram(chain.source.record, histogram);
    EXPECT_EQ(147u, histogram[99]);
    EXPECT_EQ(1u, histogram[298]);
    EXPECT_EQ(0u, histogram[398]);
    EXPECT_EQ(0u, histogram[498]);
}

// 1280 x 960 of grey 50: 11449 samples in bin 49, clipped to 66 with 22 of
// the excess added to every bin; cumulative 1166 of 11330 at bin 49 maps
// luminance 49 to 52, so g = 532 and 50 becomes 51. Brightness and contrast
// play no part until the automatic mode is switched off.
TEST(IspBrightContrast, AutomaticEqualisesTheSampledHistogram) {
    constexpr int kW = 1280;
    constexpr int kH = 960;
    Chain chain;
    chain.map.write(QX_ISP_FEATURE_AUTOBRIGHT, 1);
    chain.map.write(QX_ISP_FEATURE_BRIGHT, -512);
    std::vector<uint16_t> values = greyImage(kW, kH, 50);
    feed(chain, values, kW, kH);
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(&chain.source.record, out);
    EXPECT_EQ(greyImage(kW, kH, 51), values);

    chain.map.write(QX_ISP_FEATURE_AUTOBRIGHT, 0);
    std::fill(values.begin(), values.end(), 50);  // the same buffer
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(greyImage(kW, kH, 0), values) << "brightness -512 blacks out";
}

// Too few samples to clear the clip limit: every bin is cut to 0 and the
// mapping is 0 everywhere.
TEST(IspBrightContrast, AutomaticOnATinyImageBlacksItOut) {
    Chain chain;
    chain.map.write(QX_ISP_FEATURE_AUTOBRIGHT, 1);
    std::vector<uint16_t> values = greyImage(8, 8, 300);
    feed(chain, values, 8, 8);
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(greyImage(8, 8, 0), values);
}

TEST(IspBrightContrast, RefusesAnImageWithoutWideValues) {
    for (int automatic : {0, 1}) {
        SCOPED_TRACE(automatic ? "automatic" : "manual");
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_AUTOBRIGHT, automatic);
        std::vector<uint16_t> values = {200, 200, 200};
        feed(chain, values, 1, 1, QX_PIXEL_FORMAT_BAYER8GB);
        const ISP_IMAGE_DATA* out = nullptr;
        const std::string log = chain.logged([&] { EXPECT_EQ(-1, chain.run(out)); });
        EXPECT_NE(std::string::npos, log.find("[500]BC invalid format")) << log;
        EXPECT_EQ((std::vector<uint16_t>{200, 200, 200}), values);

        chain.source.failWith = -7;
        EXPECT_EQ(-7, chain.run(out));
    }
}

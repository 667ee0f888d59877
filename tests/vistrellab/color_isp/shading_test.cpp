// Colour ISP lens shading correction: a gain per pixel from the squared
// normalised distance to the optical centre, three coefficients per colour
// channel, applied in place.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "IspStageFixture.h"
#include "color_isp/QxIspShadingStage.h"

using qxisp::ISP_IMAGE_DATA;
using qxisp::ShadingCorrectStage;

namespace {

using Chain = vxtest::IspStageChain<ShadingCorrectStage>;
using Coefficients = std::array<float, 9>;

// The centre lies at half of each axis, so the corner (0, 0) is at -320 / 640 = -0.5 and -240 /
// 480 = -0.5 from it. With 1000 as input, a result reads directly as the gain in thousandths.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint16_t kInput = 1000;
constexpr std::array<int, 2> kCentre = {320, 240};

// k1, k2, k3 of one channel (0 red, 1 green, 2 blue), the others 0.
Coefficients channel(int c, float k1, float k2 = 0.0f, float k3 = 0.0f) {
    // The empty braces zero all nine entries, so the other two channels keep gain 1. Channel 2
    // fills entries 6 to 8.
    Coefficients k{};
    k[3 * c] = k1;
    k[3 * c + 1] = k2;
    k[3 * c + 2] = k3;
    return k;
}

// A chain over a 640 x 480 calibration, the given image filled with 1000.
void setUp(Chain& chain, int scale, int pattern, const Coefficients& k, int width, int height,
           int32_t sourceFormat = QX_PIXEL_FORMAT_BAYER8RG) {
    // The map gets the full calibration size, while width and height describe the image after
    // resampling. At scale 2 that is 640 x 480 against 320 x 240.
    chain.map.setImageSize(kWidth, kHeight);
    chain.map.write(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, scale);
    chain.map.write(QX_ISP_FEATURE_BAYER_PATTERN, pattern);
    chain.map.write(QX_ISP_FEATURE_SHADING_CENTER, kCentre);
    chain.map.write(QX_ISP_FEATURE_SHADING, k);
    chain.source.setValues(width, height, std::vector<uint16_t>(size_t(width) * height, kInput), sourceFormat);
}

}  // namespace

// One run of the stage and the one pixel checked after it. The expected values follow 1 + k1 * r +
// k2 * r * r + k3 * r * r * r: with k2 = k3 = 1 and r = 0.5 this is 1 + 0.25 + 0.125, so 1000
// becomes 1375.
struct GainCase {
    const char* name;
    int scale;
    int pattern;
    int32_t sourceFormat;
    Coefficients k;
    int x, y;  // image pixel
    uint16_t expected;
};

// The range cases use the corner, where r = 0.5: k1 = 1000 gives gain 501 and 501000, which
// clamps, and k1 = -10 gives gain -4, which ends at 0. An explicit BGGR pattern outranks the RG
// source format, so the corner counts as blue and red coefficients leave it alone.
TEST(IspShading, PixelsScaledByTheirChannelsGain) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int rggb = qxisp::kBayerRGGB;
    const int32_t rg = QX_PIXEL_FORMAT_BAYER8RG;
    const GainCase cases[] = {
        {"zero coefficients", 1, rggb, rg, {}, 0, 0, kInput},
        // x = y = -0.5: r = 0.5, gain 768.
        {"red corner, r = 0.5", 1, rggb, rg, channel(0, 1), 0, 0, 1500},
        {"k2 and k3", 1, rggb, rg, channel(0, 0, 1, 1), 0, 0, 1375},
        {"centre keeps its value", 1, rggb, rg, channel(0, 1, 2, 3), 320, 240, kInput},
        {"green pixel, red coefficients", 1, rggb, rg, channel(0, 1), 1, 0, kInput},
        // Image (80, 60) is full-resolution (160, 120): r = 0.125, gain 576.
        {"scale 2", 2, rggb, rg, channel(0, 1), 80, 60, 1125},
        {"pattern from a BGGR source", 1, qxisp::kBayerFromSource, QX_PIXEL_FORMAT_BAYER8BG, channel(2, 1), 0, 0, 1500},
        {"BGGR pattern, red coefficients", 1, qxisp::kBayerBGGR, rg, channel(0, 1), 0, 0, kInput},
        {"results above 65535 clamp", 1, rggb, rg, channel(0, 1000), 0, 0, 65535},
        {"negative gain gives 0", 1, rggb, rg, channel(0, -10), 0, 0, 0},
        {"infinite gain saturates", 1, rggb, rg, channel(0, inf), 0, 0, 65535},
        {"NaN gain is 0", 1, rggb, rg, channel(0, nan), 0, 0, 0},
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        // The image must shrink with the scale to fit the calibration size. This width is also the
        // row stride when the pixel is looked up below.
        const int width = kWidth / c.scale;
        setUp(chain, c.scale, c.pattern, c.k, width, kHeight / c.scale, c.sourceFormat);

        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        EXPECT_EQ(&chain.source.record, out) << "corrected in place";
        EXPECT_EQ(c.expected, chain.source.values()[size_t(c.y) * width + c.x]);
    }
}

// The table above looks at one pixel per run. This one compares all of them, so a gain that is
// slightly off anywhere in the table shows up.
TEST(IspShading, ZeroCoefficientsLeaveTheWholeImageUnchanged) {
    Chain chain;
    setUp(chain, 1, qxisp::kBayerGBRG, Coefficients{}, kWidth, kHeight);
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(std::vector<uint16_t>(size_t(kWidth) * kHeight, kInput), chain.source.values());
}

// The lookup table is rebuilt by a write of the coefficients, not by a write of the centre. The
// same corner pixel is corrected three times to show which table is in force.
TEST(IspShading, CentreAloneTakesEffectWhenTheTableIsNextBuilt) {
    Chain chain;
    setUp(chain, 1, qxisp::kBayerRGGB, channel(0, 1), kWidth, kHeight);
    const auto corner = [&] {
        // The stage overwrites its input, so the image is refilled before each run. Otherwise a
        // second run at gain 1.5 would start from 1500 and give 2250.
        chain.source.values().assign(size_t(kWidth) * kHeight, kInput);
        const ISP_IMAGE_DATA* out = nullptr;
        // ASSERT_EQ returns without a value and cannot be used in a lambda that returns a pixel.
        EXPECT_EQ(0, chain.run(out));
        return chain.source.values()[0];
    };
    EXPECT_EQ(1500, corner());

    chain.map.write(QX_ISP_FEATURE_SHADING_CENTER, std::array<int, 2>{0, 0});
    EXPECT_EQ(1500, corner()) << "the centre alone does not rebuild the table";

    // The coefficients are the same as before, so it is the write itself that triggers the rebuild
    // and not a changed value. With the centre at (0, 0) the corner has r = 0 and gain 1.
    chain.map.write(QX_ISP_FEATURE_SHADING, channel(0, 1));
    EXPECT_EQ(kInput, corner()) << "the corner is the centre now";
}

// One run that must end with the given status and log the messages in the given order. An empty
// message list leaves the log unchecked.
struct ShadingRefusal {
    const char* name;
    int scale;
    std::array<int, 2> size;
    int pattern;
    int width, height;   // of the image
    int32_t recordSize;  // 0: the whole image
    int previousStatus;
    int status;
    std::vector<std::string> messages;
};

TEST(IspShading, RefusedSettingsLeaveTheImageUnchanged) {
    const std::string lutFailed = "[500]SD init lut failed";
    // Each case breaks one condition and keeps the rest valid: at scale 32 the image is 20 x 15,
    // which is 640 / 32 by 480 / 32, so only the scale can be refused. The short record has 614399
    // bytes, one less than its pixels need.
    const ShadingRefusal cases[] = {
        {"scale 32",
         32,
         {640, 480},
         2,
         20,
         15,
         0,
         0,
         -1,
         {"[500]QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE invalid", lutFailed}},
        {"odd width", 1, {641, 480}, 2, 641, 480, 0, 0, -1, {"[500]QX_ISP_FEATURE_IMAGE_SIZE invalid", lutFailed}},
        {"pattern 5", 1, {640, 480}, 5, 640, 480, 0, 0, -1, {"[500]QX_ISP_FEATURE_BAYER_PATTERN invalid", lutFailed}},
        {"640x480 against 1280x960", 1, {1280, 960}, 2, 640, 480, 0, 0, -1, {"[500]SD invalid image input size"}},
        {"record shorter than the image",
         1,
         {640, 480},
         2,
         640,
         480,
         640 * 480 * 2 - 1,
         0,
         -1,
         {"[500]SD invalid image input size"}},
        {"previous stage failed", 1, {640, 480}, 2, 640, 480, 0, -5, -5, {}},
    };
    for (const ShadingRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, c.scale);
        chain.map.write(QX_ISP_FEATURE_IMAGE_SIZE, c.size);
        chain.map.write(QX_ISP_FEATURE_BAYER_PATTERN, c.pattern);
        chain.map.write(QX_ISP_FEATURE_SHADING, channel(0, 1));
        const std::vector<uint16_t> input(size_t(c.width) * c.height, kInput);
        chain.source.setValues(c.width, c.height, input);
        // Only the size in the record is lowered. The pixels stay complete, so the comparison with
        // the input below still covers the whole image.
        if (c.recordSize != 0) chain.source.record.size = c.recordSize;
        chain.source.failWith = c.previousStatus;

        const ISP_IMAGE_DATA* out = nullptr;
        int status = 0;
        const std::string log = chain.logged([&] { status = chain.run(out); });
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(input, chain.source.values());
        size_t at = 0;
        for (const std::string& m : c.messages) {
            // Each search starts where the last message was found, which enforces the order. After
            // a miss the position is npos, so the messages that follow are reported as missing
            // too.
            at = log.find(m, at);
            EXPECT_NE(std::string::npos, at) << m << " in order, in:\n" << log;
        }
    }
}

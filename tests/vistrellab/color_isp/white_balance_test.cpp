// Colour ISP white balance: per-channel gains as 8.8 fixed-point factors on
// whole 2x2 Bayer cells of the 16-bit raw image, in place, and automatic
// white balance measured from a grid of sampled cells.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BayerFixture.h"
#include "GuardPageBuffer.h"
#include "IspStageFixture.h"
#include "color_isp/QxIspStageWhiteBalance.h"

using qxisp::ISP_IMAGE_DATA;
using qxisp::WhiteBalanceStage;

namespace {

using Chain = vxtest::IspStageChain<WhiteBalanceStage>;
using Gains = std::array<float, 3>;  // red, green, blue

// A value that disqualifies its cell from automatic white balance.
constexpr uint16_t kTooBright = 4000;
constexpr Gains kPresetGains = {2.0f, 2.0f, 2.0f};

Gains gains(Chain& chain) {
    Gains g{};
    EXPECT_EQ(0, chain.map.GetFeature(QX_ISP_FEATURE_WHITEBALANCE_GAIN, reinterpret_cast<unsigned char*>(g.data()),
                                      sizeof g));
    return g;
}

// The fixture's layout channel (blue 0, green 1, red 2) as a gain index
// (red 0, green 1, blue 2).
int gainIndex(int layout, int x, int y) { return 2 - vxtest::layoutChannel(layout, x, y); }

}  // namespace

struct FactorCase {
    const char* name;
    float gain;
    uint16_t input;
    uint16_t expected;
};

TEST(IspWhiteBalance, GainsBecomeFixedPointFactorsCappedAt4096) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FactorCase cases[] = {
        {"unit gain keeps 4096", 1.0f, 4096, 4096},
        {"unit gain keeps 1000", 1.0f, 1000, 1000},
        {"gain 1.5", 1.5f, 100, 150},
        {"4000 x 512 capped", 2.0f, 4000, 4096},
        {"gain 300 gives factor 65535", 300.0f, 1, 255},
        {"factor 65535 on 65535 does not wrap", 300.0f, 65535, 4096},
        {"gain 0 blacks out", 0.0f, 3000, 0},
        {"negative gain blacks out", -1.0f, 3000, 0},
        {"NaN gain blacks out", nan, 3000, 0},
    };
    for (const FactorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_WHITEBALANCE_GAIN, Gains{c.gain, c.gain, c.gain});
        chain.source.setValues(2, 2, std::vector<uint16_t>(4, c.input));
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        EXPECT_EQ(&chain.source.record, out) << "works in place";
        EXPECT_EQ(std::vector<uint16_t>(4, c.expected), chain.source.values());
    }
}

TEST(IspWhiteBalance, EachCellPositionGetsItsChannelsGainInEveryPattern) {
    struct PatternCase {
        int pattern;
        int32_t sourceFormat;
        int layout;
    };
    const PatternCase cases[] = {
        {vxtest::kLayoutGBRG, QX_PIXEL_FORMAT_BAYER8RG, vxtest::kLayoutGBRG},
        {vxtest::kLayoutBGGR, QX_PIXEL_FORMAT_BAYER8RG, vxtest::kLayoutBGGR},
        {vxtest::kLayoutRGGB, QX_PIXEL_FORMAT_BAYER8GB, vxtest::kLayoutRGGB},
        {vxtest::kLayoutGRBG, QX_PIXEL_FORMAT_BAYER8RG, vxtest::kLayoutGRBG},
        {qxisp::kBayerFromSource, QX_PIXEL_FORMAT_BAYER8RG, vxtest::kLayoutRGGB},
        {qxisp::kBayerFromSource, QX_PIXEL_FORMAT_BAYER8GB, vxtest::kLayoutGBRG},
        {qxisp::kBayerFromSource, QX_PIXEL_FORMAT_BAYER8GR, vxtest::kLayoutGRBG},
        {qxisp::kBayerFromSource, QX_PIXEL_FORMAT_BAYER8BG, vxtest::kLayoutBGGR},
        {qxisp::kBayerFromSource, QX_PIXEL_FORMAT_MONO, vxtest::kLayoutBGGR},
    };
    const Gains g = {2.0f, 1.0f, 0.5f};
    const uint16_t expected[3] = {800, 400, 200};  // 400 x red, green, blue gain
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " source 0x" << std::hex << c.sourceFormat);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_BAYER_PATTERN, c.pattern);
        chain.map.write(QX_ISP_FEATURE_WHITEBALANCE_GAIN, g);
        chain.source.setValues(4, 4, std::vector<uint16_t>(16, 400), c.sourceFormat);
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(expected[gainIndex(c.layout, x, y)], chain.source.values()[y * 4 + x]) << x << "," << y;
            }
        }
    }
}

// A last odd row and column are no whole cell: they keep their values, and
// nothing past the image is read or written (the buffer ends against an
// inaccessible page), in the balance and in the automatic sampling.
TEST(IspWhiteBalance, OddLastRowAndColumnLeftAlone) {
    constexpr int kW = 5;
    constexpr int kH = 3;
    for (int automatic : {0, 1}) {
        SCOPED_TRACE(automatic ? "automatic" : "manual");
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, automatic);
        chain.map.write(QX_ISP_FEATURE_WHITEBALANCE_GAIN, kPresetGains);
        vxtest::GuardPageBuffer buffer(kW * kH * sizeof(uint16_t));
        std::vector<uint16_t> values(kW * kH, 1000);
        buffer.fill(values.data(), buffer.size());
        chain.source.setRecord(kW, kH, buffer.data(), static_cast<int32_t>(buffer.size()), QX_PIXEL_FORMAT_DEPTH16,
                               QX_PIXEL_FORMAT_BAYER8RG);
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        std::memcpy(values.data(), buffer.data(), buffer.size());
        // Automatic: equal cells give unit gains; manual: the preset 2.0.
        const uint16_t balanced = automatic ? 1000 : 2000;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const bool inCell = x < kW - 1 && y < kH - 1;
                EXPECT_EQ(inCell ? balanced : 1000, values[y * kW + x]) << x << "," << y;
            }
        }
    }
}

TEST(IspWhiteBalance, RefusedInputsAndFailures) {
    Chain chain;
    chain.map.write(QX_ISP_FEATURE_WHITEBALANCE_GAIN, kPresetGains);
    std::vector<uint8_t> bytes(16, 100);
    chain.source.setBytes(4, 4, bytes);
    const ISP_IMAGE_DATA* out = nullptr;
    const std::string log = chain.logged([&] { EXPECT_EQ(0, chain.run(out)); });
    EXPECT_EQ(&chain.source.record, out) << "an 8-bit image is handed on";
    EXPECT_EQ(0, std::memcmp(bytes.data(), chain.source.record.buffer, bytes.size())) << "unchanged";
    EXPECT_NE(std::string::npos, log.find("[500]WB format error")) << log;

    chain.source.failWith = -7;
    EXPECT_EQ(-7, chain.run(out)) << "the predecessor's status is passed on";
}

TEST(IspWhiteBalance, FailsTheChainWithoutABayerPatternFeature) {
    qxisp::QxIspAccessAdapter map;
    vxtest::IspImageSource source;
    WhiteBalanceStage stage(&source);
    stage.RegisterFeature(map);
    EXPECT_EQ(-1, stage.InitObserver(map));
}

// ---- automatic white balance ---------------------------------------------------

struct SampleCase {
    const char* name;
    int width, height;
    int cellX, cellY;  // the only cell that qualifies
    bool sampled;
};

// Every cell but one is too bright to count; the gains change only when the
// sampling grid reaches that cell (it then gives unit gains).
TEST(IspWhiteBalance, AutomaticSamplesEveryStepThCell) {
    const SampleCase cases[] = {
        {"640 x 480: steps 6 and 4", 640, 480, 6, 4, true},
        {"640 x 480: far cell", 640, 480, 636, 476, true},
        {"640 x 480: column 4 is between steps", 640, 480, 4, 4, false},
        {"640 x 480: row 6 is between steps", 640, 480, 6, 6, false},
        {"150 x 150: 1 rounds up to 2", 150, 150, 2, 2, true},
        {"150 x 150: last cell", 150, 150, 148, 148, true},
        {"150 x 150: odd cell straddles the grid", 150, 150, 1, 1, false},
        {"90 x 90: 0 becomes 2", 90, 90, 88, 2, true},
        {"301 x 301: step 4 from 3", 301, 301, 8, 296, true},
        {"301 x 301: column 6 is between steps", 301, 301, 6, 8, false},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, 1);
        chain.map.write(QX_ISP_FEATURE_WHITEBALANCE_GAIN, kPresetGains);
        std::vector<uint16_t> values(size_t(c.width) * c.height, kTooBright);
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) values[size_t(c.cellY + dy) * c.width + c.cellX + dx] = 1600;
        }
        chain.source.setValues(c.width, c.height, values);
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        const Gains expected = c.sampled ? Gains{1.0f, 1.0f, 1.0f} : kPresetGains;
        EXPECT_EQ(expected, gains(chain));
    }
}

struct CellCase {
    const char* name;
    std::array<uint16_t, 4> values;
    bool counted;
};

TEST(IspWhiteBalance, AutomaticIgnoresNearlySaturatedAndDarkCells) {
    const CellCase cases[] = {
        {"3685 counts", {3685, 3685, 3685, 3685}, true},
        {"3686 is ignored", {3685, 3685, 3685, 3686}, false},
        {"sum 614 counts", {153, 153, 154, 154}, true},
        {"sum 613 is ignored", {153, 153, 153, 154}, false},
        {"a root of 0 keeps the gains", {10, 2000, 2000, 2000}, false},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, 1);
        chain.map.write(QX_ISP_FEATURE_WHITEBALANCE_GAIN, kPresetGains);
        // One cell of 2 x 2: the grid's only cell.
        chain.source.setValues(2, 2, {c.values[0], c.values[1], c.values[2], c.values[3]});
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        const Gains expected = c.counted ? Gains{1.0f, 1.0f, 1.0f} : kPresetGains;
        EXPECT_EQ(expected, gains(chain));
    }
}

// Four R G / G B cells of red 1600, green 800 and blue 400 (roots 200, 100,
// 100, 50; mean 112): red 0.56, green 1.12, blue 2.24, divided by the least
// (0.56) and capped at 3.0. The gains are stored and balance the same image.
TEST(IspWhiteBalance, AutomaticGainsFromTheRootsAreStoredAndApplied) {
    Chain chain;
    chain.map.write(QX_ISP_FEATURE_BAYER_PATTERN, static_cast<int>(vxtest::kLayoutRGGB));
    chain.map.write(QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, 1);
    std::vector<uint16_t> values(16);
    const uint16_t byChannel[3] = {400, 800, 1600};  // blue, green, red
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) values[y * 4 + x] = byChannel[vxtest::layoutChannel(vxtest::kLayoutRGGB, x, y)];
    }
    chain.source.setValues(4, 4, values);

    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    const Gains g = gains(chain);
    EXPECT_FLOAT_EQ(1.0f, g[0]);
    EXPECT_FLOAT_EQ(2.0f, g[1]);
    EXPECT_FLOAT_EQ(3.0f, g[2]);
    // Factors 256, 512 and 768.
    const uint16_t balanced[3] = {1200, 1600, 1600};  // blue, green, red
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int ch = vxtest::layoutChannel(vxtest::kLayoutRGGB, x, y);
            EXPECT_EQ(balanced[ch], chain.source.values()[y * 4 + x]) << x << "," << y;
        }
    }

    // Switched off, the last measured gains stay in force.
    chain.map.write(QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, 0);
    chain.source.setValues(2, 2, {100, 100, 100, 100});
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(100, chain.source.values()[0]);
    EXPECT_EQ(300, chain.source.values()[3]);
}

struct LimitCase {
    const char* name;
    int pattern;
    std::array<uint16_t, 4> cell;
    Gains expected;
};

// Gains are divided by the least of them (at least 0.2) and kept between 0.3
// and 3.0.
TEST(IspWhiteBalance, AutomaticGainsStayBetweenTheLimits) {
    const LimitCase cases[] = {
        // Roots: red 200, greens 200, blue 10; mean 152: blue 15.2 / 0.76.
        {"dark blue capped at 3", vxtest::kLayoutRGGB, {3200, 3200, 3200, 160}, {1.0f, 1.0f, 3.0f}},
        // An unknown pattern counts every position as red: green and blue 0,
        // the least raised to 0.2.
        {"unknown pattern", 7, {1600, 1600, 1600, 1600}, {3.0f, 0.3f, 0.3f}},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_BAYER_PATTERN, c.pattern);
        chain.map.write(QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, 1);
        chain.source.setValues(2, 2, {c.cell[0], c.cell[1], c.cell[2], c.cell[3]});
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        const Gains g = gains(chain);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(c.expected[i], g[i]) << "channel " << i;
    }
}

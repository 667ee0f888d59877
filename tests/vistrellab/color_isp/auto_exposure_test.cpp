// Colour ISP auto exposure without a camera: the decision from a brightness
// histogram, the adaptive step, the sampling of the raw image, and the
// stage's pass-through while it has no device.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "IspStageFixture.h"
#include "color_isp/QxIspAutoExposureStage.h"

using qxisp::AeHistogram;
using qxisp::AutoExposureStage;
using qxisp::ISP_IMAGE_DATA;
using qxisp::kAeBrighter;
using qxisp::kAeDarker;
using qxisp::kAeKeep;

namespace {

// A histogram of 256 bins holding the given counts.
AeHistogram histogramOf(const std::map<int, uint64_t>& counts) {
    AeHistogram h(qxisp::kAeHistogramBins, 0);
    for (const auto& [bin, n] : counts) h[size_t(bin)] = n;
    return h;
}

// The decision for a histogram; fails the test when none is made.
int decide(const AeHistogram& h) {
    int decision = 99;
    EXPECT_EQ(0, qxisp::AeDecide(h, decision));
    return decision;
}

}  // namespace

struct DecisionCase {
    const char* name;
    std::map<int, uint64_t> counts;
    int decision;
};

// Target band: bright samples (above bin 235) between 3/64 and 5/32 of all,
// saturated samples (bin 255) at most 2 %.
TEST(IspAutoExposureDecision, SyntheticHistograms) {
    const DecisionCase cases[] = {
        {"10 % above bin 235, none saturated: inside the band", {{100, 90}, {240, 10}}, kAeKeep},
        {"1 % above bin 235: too dark", {{100, 99}, {240, 1}}, kAeBrighter},
        {"40 % above bin 235: too bright", {{100, 60}, {240, 40}}, kAeDarker},
        {"3 % saturated with bright 0.03: the scores are too close", {{100, 97}, {255, 3}}, kAeKeep},
        {"6 % saturated with bright 0.06: saturation alone darkens", {{100, 94}, {255, 6}}, kAeDarker},
        {"bin 235 itself is not bright", {{100, 90}, {235, 10}}, kAeBrighter},
        {"bin 254 is bright, not saturated", {{100, 90}, {254, 10}}, kAeKeep},
        {"everything black", {{0, 1000}}, kAeBrighter},
        {"everything saturated", {{255, 1000}}, kAeDarker},
        {"counts beyond 32 bits", {{100, 99ull << 32}, {240, 1ull << 32}}, kAeBrighter},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decision, decide(histogramOf(c.counts)));
    }
}

TEST(IspAutoExposureDecision, NoSamplesNoDecision) {
    int decision = 42;
    EXPECT_EQ(-1, qxisp::AeDecide(histogramOf({}), decision));
    EXPECT_EQ(-1, qxisp::AeDecide(AeHistogram{}, decision));
    EXPECT_EQ(42, decision);
}

// The shares are logged at debug level through the logger, when there is one.
TEST(IspAutoExposureDecision, LogsTheMeasuredShares) {
    struct Case {
        const char* name;
        bool withLogger;
        int threshold;
        std::string log;
    };
    const Case cases[] = {
        {"debug level", true, qxisp::kLogDebug, "[200]AE: bright=0.030000 saturated=0.030000\n"},
        {"silent logger", true, qxisp::kLogSilent, ""},
        {"no logger", false, qxisp::kLogDebug, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxisp::Logger logger;
        logger.feature().set(c.threshold);
        int decision = 99;
        testing::internal::CaptureStdout();
        const int status =
            qxisp::AeDecide(histogramOf({{100, 97}, {255, 3}}), decision, c.withLogger ? &logger : nullptr);
        EXPECT_EQ(c.log, testing::internal::GetCapturedStdout());
        EXPECT_EQ(0, status);
        EXPECT_EQ(kAeKeep, decision);
    }
}

// The step doubles with every repeated decision in the history, from an
// eighth of the device range / 128 to the coarse step less one increment.
struct StepCase {
    const char* name;
    int minimum, maximum, increment;
    int coarse;
    std::vector<int> steps;  // for history sums 0, 1, ..., 7
};

TEST(IspAutoExposureStep, SequenceOverARepeatedDecision) {
    const StepCase cases[] = {
        {"range 10 to 1010", 10, 1010, 1, 125, {1, 1, 3, 7, 15, 31, 62, 124}},
        {"range 1 to 3300", 1, 3300, 1, 412, {3, 6, 12, 25, 51, 102, 205, 411}},
        {"gain 0 to 255", 0, 255, 1, 31, {1, 1, 1, 1, 3, 7, 15, 30}},
        {"coarse below the increment", 0, 100, 20, 20, {20, 20, 20, 20, 20, 20, 20, 20}},
        {"empty range", 5, 5, 0, 1, {0, 0, 0, 0, 0, 0, 0, 1}},
        // (2^29 - 2) is 2^29 in single precision.
        {"the whole int range",
         INT_MIN,
         INT_MAX,
         1,
         536870911,
         {1 << 22, 1 << 23, 1 << 24, 1 << 25, 1 << 26, 1 << 27, 1 << 28, 1 << 29}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int coarse = qxisp::AeCoarseStep(c.minimum, c.maximum, c.increment);
        EXPECT_EQ(c.coarse, coarse);
        for (int sum = 0; sum < int(c.steps.size()); ++sum) {
            EXPECT_EQ(c.steps[size_t(sum)], qxisp::AeAdaptiveStep(coarse, c.increment, sum)) << "sum " << sum;
            EXPECT_EQ(c.steps[size_t(sum)], qxisp::AeAdaptiveStep(coarse, c.increment, -sum)) << "sum " << -sum;
        }
    }
}

TEST(IspAutoExposureSampling, StepFollowsTheWidth) {
    const std::pair<int, int> cases[] = {{1, 2}, {99, 2}, {100, 2}, {200, 2}, {640, 6}, {1280, 12}, {1500, 16}};
    for (const auto& [width, step] : cases) EXPECT_EQ(step, qxisp::AeSamplingStep(width)) << "width " << width;
}

namespace {

// A 16-bit raw image held by the test.
struct RawImage {
    RawImage(int width, int height, uint16_t value = 0) : values(size_t(width) * size_t(height), value) {
        record.width = width;
        record.height = height;
        record.buffer = reinterpret_cast<uint8_t*>(values.data());
        record.size = static_cast<int32_t>(values.size() * sizeof(uint16_t));
        record.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
        record.source_format = QX_PIXEL_FORMAT_BAYER8GB;
    }
    uint16_t& at(int c, int r) { return values[size_t(r) * size_t(record.width) + size_t(c)]; }
    // Sets every pixel of the rectangle.
    void fill(int x, int y, int w, int h, uint16_t value) {
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c) at(c, r) = value;
    }

    std::vector<uint16_t> values;
    ISP_IMAGE_DATA record;
};

uint64_t totalOf(const AeHistogram& h) {
    uint64_t n = 0;
    for (uint64_t v : h) n += v;
    return n;
}

}  // namespace

TEST(IspAutoExposureSampling, HistogramCountsWholeGroupsInsideTheImage) {
    RawImage image(8, 6);
    // Distinct values at the sampled groups' pixels: bins 0, 1, 255, 255.
    image.fill(0, 0, 8, 6, 16);
    image.at(0, 0) = 15;
    image.at(2, 2) = 4080;
    image.at(3, 3) = 65535;  // out of the stages' range: counted in the last bin
    AeHistogram h;

    // Rows 0 and 2, columns 0, 2 and 4: the last two rows and columns are
    // never the top-left pixel of a group.
    EXPECT_EQ(0, qxisp::RawRectHistogram(image.record, 0, 0, 8, 6, 2, h));
    ASSERT_EQ(size_t(qxisp::kAeHistogramBins), h.size());
    EXPECT_EQ(24u, totalOf(h));
    EXPECT_EQ(1u, h[0]);
    EXPECT_EQ(2u, h[255]);
    EXPECT_EQ(21u, h[1]);

    // A rectangle reaching outside the image is cut to it.
    EXPECT_EQ(0, qxisp::RawRectHistogram(image.record, -4, -4, 100, 100, 2, h));
    EXPECT_EQ(24u, totalOf(h));
    // A rectangle starting inside: rows 1 and 3, column 5.
    EXPECT_EQ(0, qxisp::RawRectHistogram(image.record, 5, 1, 3, 3, 2, h));
    EXPECT_EQ(8u, totalOf(h));

    // A record whose buffer is shorter than width x height values.
    image.record.size -= 2;
    EXPECT_EQ(0, qxisp::RawRectHistogram(image.record, 0, 0, 8, 6, 2, h));
    EXPECT_EQ(0u, totalOf(h));
    ASSERT_EQ(size_t(qxisp::kAeHistogramBins), h.size());
}

struct ImageCase {
    const char* name;
    std::function<void(RawImage&)> paint;
    int decision;
};

// The image is measured in the centre (three times), the top band, the
// middle left and right and the bottom left; the bottom middle and right go
// unseen.
TEST(IspAutoExposureSampling, RegionsOfTheImage) {
    constexpr int kWidth = 300;
    constexpr int kHeight = 240;
    constexpr int e = kWidth / 3;
    constexpr int f = kHeight / 3;
    constexpr uint16_t kBright = 4000;
    const ImageCase cases[] = {
        {"dark", [](RawImage&) {}, kAeBrighter},
        {"bright", [](RawImage& i) { i.fill(0, 0, kWidth, kHeight, kBright); }, kAeDarker},
        {"bright only in the unseen bottom middle and right",
         [](RawImage& i) { i.fill(e, 2 * f, kWidth - e, kHeight - 2 * f, kBright); }, kAeBrighter},
        // Of nine parts of the samples the centre holds three, the top
        // band three and each other region one.
        {"bright centre: a third of the samples", [](RawImage& i) { i.fill(e, f, e, f, kBright); }, kAeDarker},
        {"bright bottom left: a ninth of the samples",
         [](RawImage& i) { i.fill(0, 2 * f, e, kHeight - 2 * f, kBright); }, kAeKeep},
        {"bright bottom right: unseen",
         [](RawImage& i) { i.fill(2 * e, 2 * f, kWidth - 2 * e, kHeight - 2 * f, kBright); }, kAeBrighter},
        // A bright tenth of every region: inside the target band.
        {"bright top tenth of every region",
         [](RawImage& i) {
             for (int r = 0; r < 3; ++r) i.fill(0, r * f, kWidth, f / 10, kBright);
         },
         kAeKeep},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::IspStageChain<AutoExposureStage> chain;
        RawImage image(kWidth, kHeight);
        c.paint(image);
        int decision = 99;
        ASSERT_EQ(0, chain.stage.EstimateBright(image.record, decision));
        EXPECT_EQ(c.decision, decision);
    }
}

TEST(IspAutoExposureSampling, ImageTooSmallToSampleGivesNoDecision) {
    vxtest::IspStageChain<AutoExposureStage> chain;
    RawImage image(2, 2, 100);
    int decision = 99;
    EXPECT_EQ(-1, chain.stage.EstimateBright(image.record, decision));
    EXPECT_EQ(99, decision);
}

// Without a device the stage hands its input on; it warns about the missing
// handle only while it is enabled, and a device update does nothing.
TEST(IspAutoExposureStage, PassesTheImageOnWithoutADevice) {
    struct Case {
        const char* name;
        int enable;
        std::string log;
    };
    const Case cases[] = {
        {"enabled", 1, "[300]AE:device handle error\n"},
        {"disabled", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::IspStageChain<AutoExposureStage> chain;
        chain.map.write(QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN, c.enable);
        RawImage image(64, 48, 0);
        chain.source.setRecord(64, 48, image.record.buffer, image.record.size, QX_PIXEL_FORMAT_DEPTH16,
                               QX_PIXEL_FORMAT_BAYER8GB);
        const std::vector<uint16_t> before = image.values;
        const ISP_IMAGE_DATA* out = nullptr;
        const std::string log = chain.logged([&] { ASSERT_EQ(0, chain.run(out)); });
        EXPECT_EQ(&chain.source.record, out);
        EXPECT_EQ(before, image.values);
        EXPECT_EQ(c.log, log);
        EXPECT_EQ(0, chain.stage.DeviceUpdate());
    }
}

TEST(IspAutoExposureStage, HandsOnTheFailureOfItsPredecessor) {
    vxtest::IspStageChain<AutoExposureStage> chain;
    chain.source.failWith = -7;
    const ISP_IMAGE_DATA* out = nullptr;
    EXPECT_EQ(-7, chain.run(out));
}

// A change of an observed feature makes the stage read its device again; a
// null device handle fails that read on every update, and the stage keeps
// warning while it has no device.
TEST(IspAutoExposureStage, ObservedChangeWithANullHandleFailsEveryUpdate) {
    vxtest::IspStageChain<AutoExposureStage> chain;
    qxisp::ValueFeature<void*> handle{QX_ISP_FEATURE_CAM_DEV_HANDLE, "QX_ISP_FEATURE_CAM_DEV_HANDLE", nullptr};
    chain.map.Register(&handle);
    chain.map.write(QX_ISP_FEATURE_AUTO_GAIN_RANGE, std::array<int, 2>{15, 255});
    RawImage image(64, 48, 0);
    chain.source.setRecord(64, 48, image.record.buffer, image.record.size, QX_PIXEL_FORMAT_DEPTH16,
                           QX_PIXEL_FORMAT_BAYER8GB);
    const std::string log = chain.logged([&] {
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(-1, chain.stage.DeviceUpdate());
            const ISP_IMAGE_DATA* out = nullptr;
            EXPECT_EQ(0, chain.run(out));
        }
    });
    EXPECT_EQ(
        "[500]device handle error\n[300]AE:device handle error\n[500]device handle error\n[300]AE:device handle "
        "error\n",
        log);
}

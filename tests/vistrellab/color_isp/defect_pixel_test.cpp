// Colour ISP defect pixel correction: listed pixels become the mean of their
// same-colour neighbours two pixels away, read from the uncorrected input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IspStageFixture.h"
#include "color_isp/QxIspDefectPixelStage.h"

using qxisp::DefectPixelCorrectStage;
using qxisp::ISP_IMAGE_DATA;
using vxtest::outputValues;

namespace {

using Chain = vxtest::IspStageChain<DefectPixelCorrectStage>;

// defectList copies this struct's memory as it stands, so its layout is the layout of the feature:
// two uint16_t, x first, four bytes with no padding. Adding, widening or reordering a member
// changes the bytes the stage receives.
struct Point {
    uint16_t x, y;
};
struct PixelValue {
    int x, y;
    uint16_t value;
};

// The list as the feature holds it: u16 column, u16 row per entry.
std::vector<uint8_t> defectList(const std::vector<Point>& points) {
    std::vector<uint8_t> list(points.size() * sizeof(Point));
    std::memcpy(list.data(), points.data(), list.size());
    return list;
}

void setList(Chain& chain, const std::vector<uint8_t>& list) {
    // The size is passed in bytes, four for each point. A failed ASSERT leaves only this helper,
    // so the calling test would carry on with the list unset.
    ASSERT_EQ(0, chain.map.SetFeature(QX_ISP_FEATURE_DEFECT_PIXEL_LIST, list.data(), static_cast<int>(list.size())));
}

// Distinct values: 100 + x + 20 y.
std::vector<uint16_t> gradient(int width, int height) {
    // Values go in row by row, so pixel (x, y) sits at index y * width + x, which the tests use
    // for overrides and expectations. They stay distinct only up to 20 columns: in a wider image
    // (20, 0) and (0, 1) would both be 120.
    std::vector<uint16_t> values;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) values.push_back(static_cast<uint16_t>(100 + x + 20 * y));
    }
    return values;
}

}  // namespace

// Points in list are in unscaled coordinates and get divided by scale, while input and corrected
// use the coordinates of the image itself. An empty warning leaves the log unchecked.
struct CorrectionCase {
    const char* name;
    int width, height, scale;
    std::vector<PixelValue> input;  // over the gradient
    std::vector<Point> list;
    std::vector<PixelValue> corrected;  // every other pixel keeps its value
    std::string warning;
};

TEST(IspDefectPixel, ListedPixelsBecomeTheMeanOfTheirNeighbours) {
    // Only neighbours inside the image count, and the divisor is their number: the top-left corner
    // gives (102 + 140) / 2 = 121, scale 2 gives 893 / 4 = 223 after truncation. For the two
    // adjacent defects, 872 / 3 = 290 needs the raw 500; with the corrected 184 it would be 185.
    // In the last case (8, 0) / 2 = (4, 0) lies one past column 3. That point is skipped with a
    // warning and the next one is still corrected.
    const CorrectionCase cases[] = {
        // (2, 0) = 102, (0, 2) = 140.
        {"top-left corner of 4x4", 4, 4, 1, {}, {{0, 0}}, {{0, 0, 121}}, ""},
        // (3, 1) = 123, (1, 3) = 161.
        {"(1, 1) of 4x4", 4, 4, 1, {}, {{1, 1}}, {{1, 1, 142}}, ""},
        {"mean truncated", 4, 4, 1, {{2, 0, 100}, {0, 2, 101}}, {{0, 0}}, {{0, 0, 100}}, ""},
        // (0, 2) = 140, (4, 2) = 300, (2, 0) = 102, (2, 4) = 182.
        {"four neighbours", 5, 5, 1, {{4, 2, 300}}, {{2, 2}}, {{2, 2, 181}}, ""},
        // (10, 6) / 2 = (5, 3): (3, 3) = 163, (7, 3) = 400, (5, 1) = 125, (5, 5) = 205.
        {"scale 2", 8, 8, 2, {{7, 3, 400}}, {{10, 6}}, {{5, 3, 223}}, ""},
        // (64, 32) / 32 = (2, 1): (0, 1) = 120, (2, 3) = 162.
        {"scale 32", 4, 4, 32, {}, {{64, 32}}, {{2, 1, 141}}, ""},
        // Each from the other's uncorrected value: (4, 4) from (2, 4) = 182,
        // (6, 4) = 186, (4, 2) = 144, (4, 6) = 224; (6, 4) from (4, 4) = 500,
        // (6, 2) = 146, (6, 6) = 226 (no (8, 4) in 8 columns).
        {"neighbouring defects", 8, 8, 1, {{4, 4, 500}}, {{4, 4}, {6, 4}}, {{4, 4, 184}, {6, 4, 290}}, ""},
        {"1x1 keeps its value", 1, 1, 1, {}, {{0, 0}}, {}, ""},
        {"outside the image", 4, 4, 2, {}, {{8, 0}, {0, 0}}, {{0, 0, 121}}, "[300]DPC invalid point 4 0"},
    };
    for (const CorrectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chain for each case keeps lists, scales and kept outputs from leaking into the
        // next one.
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, c.scale);
        std::vector<uint16_t> input = gradient(c.width, c.height);
        for (const PixelValue& p : c.input) input[p.y * c.width + p.x] = p.value;
        chain.source.setValues(c.width, c.height, input);
        setList(chain, defectList(c.list));

        const ISP_IMAGE_DATA* out = nullptr;
        // Starting at -1 means a run that never assigns the status cannot pass for a success.
        int status = -1;
        const std::string log = chain.logged([&] { status = chain.run(out); });
        ASSERT_EQ(0, status);
        // With a list set, the result is a separate image even when no pixel changes, as in the
        // 1x1 case.
        EXPECT_NE(&chain.source.record, out);
        EXPECT_EQ(chain.source.record.size, out->size);
        EXPECT_EQ(chain.source.record.pixelFormat, out->pixelFormat);
        // Starting from the overridden input makes the comparison cover each untouched pixel too.
        std::vector<uint16_t> expected = input;
        for (const PixelValue& p : c.corrected) expected[p.y * c.width + p.x] = p.value;
        EXPECT_EQ(expected, outputValues(*out));
        EXPECT_EQ(input, chain.source.values()) << "the input stays as it was";
        if (!c.warning.empty()) {
            EXPECT_NE(std::string::npos, log.find(c.warning)) << log;
        }
    }
}

// No list is ever set here. The stage returns the very record of the source, not a copy with equal
// contents.
TEST(IspDefectPixel, EmptyListPassesTheInputRecordOn) {
    Chain chain;
    chain.source.setValues(4, 4, gradient(4, 4));
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(&chain.source.record, out);
}

TEST(IspDefectPixel, ListChangeForgetsTheKeptOutput) {
    Chain chain;
    chain.source.setValues(4, 4, gradient(4, 4));
    setList(chain, defectList({{0, 0}}));
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    // Process is called directly rather than through run, so that this counts as another pull of
    // the same image.
    ASSERT_EQ(0, chain.stage.Process(out));
    EXPECT_EQ(1, chain.source.pulls) << "a second pull of one image hands out the kept output";

    setList(chain, defectList({{1, 1}}));
    ASSERT_EQ(0, chain.stage.Process(out));
    EXPECT_EQ(2, chain.source.pulls);
    // Pixel (0, 0) is back at 100 instead of 121, so the new output was built from the input and
    // not on top of the old correction. Index 5 is (1, 1) in four columns: (123 + 161) / 2 = 142.
    EXPECT_EQ(100, outputValues(*out)[0]);
    EXPECT_EQ(142, outputValues(*out)[5]);
}

struct DpcRefusal {
    const char* name;
    std::vector<uint8_t> list;
    int scale;
    int previousStatus;
    int32_t recordSize;  // 0: the whole 4x4 image
    int status;
    std::string message;
};

TEST(IspDefectPixel, RefusedSettingsProduceNoOutput) {
    const std::vector<uint8_t> onePoint = defectList({{1, 1}});
    // Six bytes make one and a half entries of four bytes. The 4x4 image of 16-bit values needs 32
    // bytes, so 31 is one short. A failing predecessor's status, -9, comes out unchanged, whereas
    // the stage's own refusals give -1.
    const DpcRefusal cases[] = {
        {"list of 6 bytes", {1, 0, 1, 0, 2, 0}, 1, 0, 0, -1, "[500]DPC invalid defect pixel list"},
        {"scale 3", onePoint, 3, 0, 0, -1, "[500]DPC invalid QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE"},
        {"scale 64", onePoint, 64, 0, 0, -1, "[500]DPC invalid QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE"},
        {"previous stage failed", onePoint, 1, -9, 0, -9, "[500]DPC previous stage error"},
        {"record shorter than the image", onePoint, 1, 0, 31, -1, "[500]DPC invalid image size"},
    };
    for (const DpcRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, c.scale);
        chain.source.setValues(4, 4, gradient(4, 4));
        // This has to follow setValues, which fills in the record for the whole image.
        if (c.recordSize != 0) chain.source.record.size = c.recordSize;
        chain.source.failWith = c.previousStatus;
        setList(chain, c.list);

        const ISP_IMAGE_DATA* out = nullptr;
        int status = 0;
        const std::string log = chain.logged([&] { status = chain.run(out); });
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(nullptr, out);
        EXPECT_NE(std::string::npos, log.find(c.message)) << log;
    }
}

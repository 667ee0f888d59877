// Colour ISP black level: 8-bit raw values to 16-bit values on a 12-bit
// scale through per-column tables for even and odd rows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "GuardPageBuffer.h"
#include "IspStageFixture.h"
#include "color_isp/QxIspBlackLevelStage.h"

using qxisp::BlackLevelStage;
using qxisp::ISP_IMAGE_DATA;
using vxtest::outputValues;

namespace {

using Chain = vxtest::IspStageChain<BlackLevelStage>;

// The pixelFormat the stage gives its 16-bit output. The refusal cases also use it as an input
// format, to show that the stage does not take its own output as input.
constexpr int32_t kWideFormat = 0x20000000;

// A column blob: floats laid out as the stage reads them.
std::vector<uint8_t> floatBlob(const std::vector<float>& values) {
    // Bytes rather than floats, so that a test can cut the blob at a size that is not a whole
    // number of floats.
    std::vector<uint8_t> blob(values.size() * sizeof(float));
    std::memcpy(blob.data(), values.data(), blob.size());
    return blob;
}

// A failed ASSERT_EQ leaves only this helper. The calling test is marked as failed but goes on
// without the blob.
void setBlob(Chain& chain, QX_ISP_FEATURE_ID id, const std::vector<uint8_t>& blob) {
    ASSERT_EQ(0, chain.map.SetFeature(id, blob.data(), static_cast<int>(blob.size())));
}

// Every byte value once per row.
std::vector<uint8_t> rampRows(int rows) {
    // Each row is 256 wide and its column number equals the raw value, so the output for input v
    // is found at index v of a row.
    std::vector<uint8_t> bytes;
    for (int r = 0; r < rows; ++r) {
        for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

}  // namespace

struct LevelCase {
    const char* name;
    int level;
    float gain;
    std::vector<std::pair<int, uint16_t>> expected;  // input -> output
};

TEST(IspBlackLevel, LevelAndGainMapEveryInputValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Outputs are (gain x input - level) x 16, with the value before the scaling held to 0..255.
    // Level 11 turns 12 into 1 x 16 = 16 and 255 into 244 x 16 = 3904. With gain 2, 127 gives 254
    // x 16 = 4064, while 128 would give 256 and stops at 255 x 16 = 4080. A NaN gain must come out
    // as 0 for every input tried.
    const LevelCase cases[] = {
        {"level 11", 11, 1.0f, {{0, 0}, {5, 0}, {11, 0}, {12, 16}, {100, 1424}, {255, 3904}}},
        {"gain 2 saturates at 4080", 0, 2.0f, {{0, 0}, {127, 4064}, {128, 4080}, {255, 4080}}},
        {"level above every input", 300, 1.0f, {{0, 0}, {255, 0}}},
        {"negative gain", 0, -1.0f, {{0, 0}, {200, 0}}},
        {"NaN gain", 0, nan, {{0, 0}, {200, 0}, {255, 0}}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        // Two rows are the least that reach both the even-row and the odd-row table. The scalar
        // level and gain must fill both alike, which the second check at 256 + in verifies.
        chain.map.setImageSize(256, 2);
        chain.map.write(QX_ISP_FEATURE_BLACK_LEVEL, c.level);
        chain.map.write(QX_ISP_FEATURE_BLACK_LEVEL_GAIN, c.gain);
        chain.source.setBytes(256, 2, rampRows(2));

        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        EXPECT_EQ(kWideFormat, out->pixelFormat);
        EXPECT_EQ(QX_PIXEL_FORMAT_BAYER8RG, out->source_format);
        // 256 x 2 pixels at two bytes each: size counts bytes, not pixels.
        EXPECT_EQ(256 * 2 * 2, out->size);
        const std::vector<uint16_t> values = outputValues(*out);
        for (const auto& [in, want] : c.expected) {
            EXPECT_EQ(want, values[in]) << "input " << in;
            EXPECT_EQ(want, values[256 + in]) << "input " << in << ", odd row";
        }
    }
}

// Column data of a 4-column image: per column, the even-row and the odd-row
// value.
const std::vector<float> kColumnOffsets = {0, 1, 2, 3, 4, 5, 6, 7};
// Column c has its even-row value at index 2c and its odd-row value at 2c + 1. The gains differ
// between neighbours, so a swapped row or a column shifted by one changes the results.
const std::vector<float> kColumnGains = {1.0f, 0.5f, 2.0f, 1.0f, 1.0f, 1.0f, 0.25f, 4.0f};

struct ColumnCase {
    const char* name;
    size_t offsetBytes;  // of the 32 the offsets hold
    size_t gainBytes;
    std::array<uint16_t, 4> evenRow;
    std::array<uint16_t, 4> oddRow;
};

// Full cover is 4 columns x 2 values x 4 bytes = 32 bytes. A blob one byte short is ignored as a
// whole, not used for the columns it does cover, and the other blob still applies. With both,
// column 3 gives (0.25 x 100 - 6) x 16 = 304 on even rows; on odd rows 4 x 100 - 7 = 393 is held
// to 255, giving 4080.
TEST(IspBlackLevel, ColumnDataOnlyWhenItCoversTheFullWidth) {
    // Input 100 everywhere, level 0: (g x 100 - o) x 16.
    const ColumnCase cases[] = {
        {"both", 32, 32, {1600, 3168, 1536, 304}, {784, 1552, 1520, 4080}},
        {"offsets one byte short", 31, 32, {1600, 3200, 1600, 400}, {800, 1600, 1600, 4080}},
        {"gains one byte short", 32, 31, {1600, 1568, 1536, 1504}, {1584, 1552, 1520, 1488}},
        {"neither", 0, 0, {1600, 1600, 1600, 1600}, {1600, 1600, 1600, 1600}},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        std::vector<uint8_t> offsets = floatBlob(kColumnOffsets);
        std::vector<uint8_t> gains = floatBlob(kColumnGains);
        offsets.resize(c.offsetBytes);
        gains.resize(c.gainBytes);
        // Both blobs are set before the chain's first run, so the first tables already include
        // them and no level or gain write is needed here.
        setBlob(chain, QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, offsets);
        setBlob(chain, QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN, gains);
        chain.map.setImageSize(4, 4);
        chain.source.setBytes(4, 4, std::vector<uint8_t>(16, 100));

        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        const std::vector<uint16_t> values = outputValues(*out);
        // Four rows show that the two tables alternate: rows 0 and 2 share one, rows 1 and 3 the
        // other.
        for (int r = 0; r < 4; ++r) {
            const auto& row = r % 2 == 0 ? c.evenRow : c.oddRow;
            for (int col = 0; col < 4; ++col) EXPECT_EQ(row[col], values[r * 4 + col]) << "row " << r << " col " << col;
        }
    }
}

// At scale 2, input column x takes the data of full column 2x. Even rows thus use offsets 0, 2, 4,
// 6, and column 1 gives (100 - 2) x 16 = 1568. Parity is that of the input row: row 1 uses the
// odd-row offsets 10, 12, 14, 16, although it would be row 2 at full resolution.
TEST(IspBlackLevel, ResampledImageColumnsUseEveryScaleThFullColumn) {
    Chain chain;
    // Full-resolution column c: offset c on even rows, 10 + c on odd rows.
    std::vector<float> offsets;
    for (int c = 0; c < 8; ++c) {
        offsets.push_back(static_cast<float>(c));
        offsets.push_back(static_cast<float>(10 + c));
    }
    // The blob covers all 8 full-resolution columns, not the 4 of the input.
    setBlob(chain, QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, floatBlob(offsets));
    chain.map.write(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, 2);
    chain.map.setImageSize(8, 4);
    chain.source.setBytes(4, 2, std::vector<uint8_t>(8, 100));

    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    const std::vector<uint16_t> values = outputValues(*out);
    const std::vector<uint16_t> expected = {1600, 1568, 1536, 1504, 1440, 1408, 1376, 1344};
    EXPECT_EQ(expected, values);
}

TEST(IspBlackLevel, ColumnDataTakesEffectWithTheNextLevelOrGainWrite) {
    Chain chain;
    chain.map.setImageSize(2, 2);
    chain.source.setBytes(2, 2, std::vector<uint8_t>(4, 100));
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(1600, outputValues(*out)[0]);

    setBlob(chain, QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, floatBlob({1, 1, 1, 1}));
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(1600, outputValues(*out)[0]) << "a column blob alone does not rebuild the tables";

    // The first run already behaved as level 0, so it is the write itself, not a changed value,
    // that brings the stored offsets in: (100 - 1) x 16 = 1584.
    chain.map.write(QX_ISP_FEATURE_BLACK_LEVEL, 0);
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(1584, outputValues(*out)[0]);

    setBlob(chain, QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN, floatBlob({2, 2, 2, 2}));
    // A gain write serves as well as a level write. The earlier offsets stay in force: (2 x 100 -
    // 1) x 16 = 3184.
    chain.map.write(QX_ISP_FEATURE_BLACK_LEVEL_GAIN, 1.0f);
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(3184, outputValues(*out)[0]);
}

TEST(IspBlackLevel, SecondPullOfOneImageHandsOutTheKeptOutput) {
    Chain chain;
    chain.map.setImageSize(2, 2);
    chain.source.setBytes(2, 2, std::vector<uint8_t>(4, 100));
    const ISP_IMAGE_DATA* first = nullptr;
    ASSERT_EQ(0, chain.run(first));

    chain.source.setBytes(2, 2, std::vector<uint8_t>(4, 50));
    const ISP_IMAGE_DATA* second = nullptr;
    // Calling Process directly, without chain.run, makes this a second pull within the same image.
    // The source now holds 50, so a recomputed output would show 800 instead of 1600.
    ASSERT_EQ(0, chain.stage.Process(second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(1600, outputValues(*second)[0]) << "not recomputed within one image";

    ASSERT_EQ(0, chain.run(second));
    EXPECT_EQ(800, outputValues(*second)[0]) << "the next image is computed";
}

// One refused input: status is the exact return value expected, and each of the messages must
// appear somewhere in the log.
struct RefusalCase {
    const char* name;
    int imageWidth, imageHeight, scale;  // the full-resolution size and scale
    int width, height;                   // the input's
    int32_t format;
    int previousStatus;
    int status;
    std::vector<std::string> messages;
};

TEST(IspBlackLevel, RefusedInputsProduceNoOutput) {
    // The expected width is an integer division: 8 / 2 = 4 refuses a width of 6, and 1 / 2 = 0
    // logs both the width error and the size mismatch. Width and height of -2 multiply to a
    // positive 4, so their product alone would not reveal them. A failure of the previous stage
    // keeps its own code, -7.
    const RefusalCase cases[] = {
        {"width not W / s", 8, 2, 2, 6, 2, QX_PIXEL_FORMAT_BAYER8RG, 0, -1, {"[500]invalid size, expect size:4"}},
        {"W / s below 1",
         1,
         2,
         2,
         2,
         2,
         QX_PIXEL_FORMAT_BAYER8RG,
         0,
         -1,
         {"[500]image width error", "[500]invalid size, expect size:0"}},
        {"16-bit input", 2, 2, 1, 2, 2, kWideFormat, 0, -1, {"[500]black level invalid pixel format"}},
        {"empty image", 2, 2, 1, 0, 2, QX_PIXEL_FORMAT_BAYER8RG, 0, -1, {"[500]black level invalid pixel format"}},
        {"negative width and height",
         2,
         2,
         1,
         -2,
         -2,
         QX_PIXEL_FORMAT_BAYER8RG,
         0,
         QX_ERR_ERROR,
         {"[500]black level invalid pixel format"}},
        {"previous stage failed", 2, 2, 1, 2, 2, QX_PIXEL_FORMAT_BAYER8RG, -7, -7, {"[500]black level calc failed \n"}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, c.scale);
        chain.map.setImageSize(c.imageWidth, c.imageHeight);
        // 64 bytes are more than any case's dimensions need, so no refusal here is due to a short
        // buffer.
        chain.source.setBytes(c.width, c.height, std::vector<uint8_t>(64, 100), c.format);
        chain.source.failWith = c.previousStatus;

        const ISP_IMAGE_DATA* out = nullptr;
        int status = 0;
        const std::string log = chain.logged([&] { status = chain.run(out); });
        EXPECT_EQ(c.status, status);
        // The pointer starts as null and must still be null, so a caller cannot pick up a record
        // from a refused image.
        EXPECT_EQ(nullptr, out);
        for (const std::string& m : c.messages) EXPECT_NE(std::string::npos, log.find(m)) << log;
    }
}

TEST(IspBlackLevel, ReadsNoFurtherThanTheInputRecordHolds) {
    constexpr int kWidth = 6;
    constexpr int kHeight = 5;
    // 30 bytes is an exact fit and must be processed without touching the byte after the end,
    // which would fault. With 29 bytes the stage must refuse by the record's size before it reads
    // the missing last pixel.
    for (const int size : {kWidth * kHeight, kWidth * kHeight - 1}) {
        SCOPED_TRACE(size);
        Chain chain;
        chain.map.setImageSize(kWidth, kHeight);
        // The record holds size bytes and ends against an inaccessible page.
        vxtest::GuardPageBuffer pixels(static_cast<size_t>(size));
        std::memset(pixels.data(), 100, pixels.size());
        chain.source.setRecord(kWidth, kHeight, pixels.data(), size, QX_PIXEL_FORMAT_BAYER8RG,
                               QX_PIXEL_FORMAT_BAYER8RG);

        const ISP_IMAGE_DATA* out = nullptr;
        int status = 0;
        const std::string log = chain.logged([&] { status = chain.run(out); });
        if (size == kWidth * kHeight) {
            ASSERT_EQ(0, status);
            EXPECT_EQ(std::vector<uint16_t>(kWidth * kHeight, 1600), outputValues(*out));
        } else {
            EXPECT_EQ(-1, status);
            EXPECT_NE(std::string::npos, log.find("[500]black level invalid buffer size")) << log;
        }
    }
}

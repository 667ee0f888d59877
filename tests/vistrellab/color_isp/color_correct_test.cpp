// Colour ISP colour correction: a second-order colour matrix over the
// demosaicked 8-bit image, in place, through integer tables in units of
// 1/16. Row k computes the output written to byte 2 - k; the columns weigh
// c0, c1, c2 (bytes 2, 1, 0), their squares and floor(ci x cj / 4).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "IspStageFixture.h"
#include "color_isp/QxIspColorCorrectStage.h"

using qxisp::ColorCorrectStage;
using qxisp::ISP_IMAGE_DATA;

namespace {

using Chain = vxtest::IspStageChain<ColorCorrectStage>;
using Matrix = std::array<float, 27>;
using Row = std::array<float, 9>;
using Pixel = std::array<uint8_t, 3>;  // bytes in memory order

// Each unit row passes one linear term through and leaves the six second-order columns at 0, so
// the three together form the identity matrix.
constexpr Row kRow0 = {1, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Row kRow1 = {0, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr Row kRow2 = {0, 0, 1, 0, 0, 0, 0, 0, 0};

// Column i of row k is stored at 9k + i. Rows 1 and 2 default to the identity, so a case that
// names only row 0 can change nothing but byte 2.
Matrix matrix(const Row& r0, const Row& r1 = kRow1, const Row& r2 = kRow2) {
    Matrix m{};
    for (int i = 0; i < 9; ++i) {
        m[i] = r0[i];
        m[9 + i] = r1[i];
        m[18 + i] = r2[i];
    }
    return m;
}

// One-pixel images held by the test, as the demosaic stage labels them.
void feed(Chain& chain, std::vector<uint8_t>& bytes, int32_t format = QX_PIXEL_FORMAT_BGR) {
    // The record points at the caller's vector, not at a copy, so the vector must outlive the run
    // and keep its storage; the in-place result is read straight from it.
    chain.source.setRecord(static_cast<int>(bytes.size() / 3), 1, bytes.data(), static_cast<int32_t>(bytes.size()),
                           format, QX_PIXEL_FORMAT_BAYER8RG);
}

}  // namespace

// Input and expected are in memory order, while the matrix counts the other way: {10, 20, 30}
// means c2 = 10, c1 = 20, c0 = 30.
struct MatrixCase {
    const char* name;
    Matrix m;
    Pixel input;
    Pixel expected;
};

TEST(IspColorCorrect, PixelsMapThroughTheMatrix) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Results are cut down, not rounded: 0.5 x 255 is 127.5 and gives 127. The square case is 64 x
    // 64 / 128 = 32; the cross cases include the division by 4, so 20 x 20 gives 100 and 20 x 10
    // gives 50. The 1e30 cases add several huge terms in one row, so both the table entries and
    // their sum have to stay in range.
    const MatrixCase cases[] = {
        {"identity", matrix(kRow0), {10, 20, 30}, {10, 20, 30}},
        {"identity keeps the extremes", matrix(kRow0), {0, 255, 128}, {0, 255, 128}},
        {"row 0 takes the first byte into the third", matrix(kRow2), {10, 20, 30}, {10, 20, 10}},
        {"0.5 x 255 = 2040 / 16", matrix({0.5f, 0, 0, 0, 0, 0, 0, 0, 0}), {0, 0, 255}, {0, 0, 127}},
        {"negative sum gives 0", matrix({-1, 0, 0, 0, 0, 0, 0, 0, 0}), {0, 0, 200}, {0, 0, 0}},
        {"sum above 255 saturates", matrix({2, 0, 0, 0, 0, 0, 0, 0, 0}), {0, 0, 200}, {0, 0, 255}},
        {"square term", matrix({0, 0, 0, 1.0f / 128, 0, 0, 0, 0, 0}), {0, 0, 64}, {0, 0, 32}},
        {"cross term c0 c1", matrix({0, 0, 0, 0, 0, 0, 1, 0, 0}), {0, 20, 20}, {0, 20, 100}},
        {"cross term of 255 x 255 saturates",
         matrix(kRow0, kRow1, {0, 0, 0, 0, 0, 0, 1, 0, 0}),
         {0, 255, 255},
         {255, 255, 255}},
        {"cross term c1 c2 into row 2", matrix(kRow0, kRow1, {0, 0, 0, 0, 0, 0, 0, 0, 1}), {10, 20, 0}, {50, 20, 0}},
        {"NaN coefficient counts 0", matrix({nan, 1, 0, 0, 0, 0, 0, 0, 0}), {0, 77, 99}, {0, 77, 77}},
        {"huge coefficients saturate, not wrap",
         matrix({1e30f, 1e30f, 0, 1e30f, 0, 0, 0, 0, 0}),
         {0, 1, 1},
         {0, 1, 255}},
        {"huge negative coefficients", matrix({-1e30f, -1e30f, 0, 0, 0, 0, 0, 0, 0}), {0, 1, 1}, {0, 1, 0}},
    };
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh chain for each case keeps tables built from one matrix out of the next case.
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_CCM, c.m);
        chain.map.write(QX_ISP_FEATURE_CCM_ENABLE, 1);
        std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
        feed(chain, bytes);
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        EXPECT_EQ(&chain.source.record, out) << "in place";
        EXPECT_EQ(std::vector<uint8_t>(c.expected.begin(), c.expected.end()), bytes);
    }
}

// 255 x 255 / 4 is 16256.25, so 16256 is the highest index a pixel can reach, and 16383 is the
// last 14-bit index. Coefficient 1 makes entry n equal n x 16, which shows the units of 1/16
// directly.
TEST(IspColorCorrect, CrossTableCoversTheLargestProduct) {
    Chain chain;
    chain.map.write(QX_ISP_FEATURE_CCM, matrix({0, 0, 0, 0, 0, 0, 1, 0, 0}));
    chain.stage.UpdateLUT();
    EXPECT_EQ(16256 * 16, chain.stage.tableEntry(0, 3, 16256)) << "floor(255 x 255 / 4)";
    EXPECT_EQ(16383 * 16, chain.stage.tableEntry(0, 3, 16383));
    EXPECT_EQ(0, chain.stage.tableEntry(1, 3, 16256)) << "row 1 has no cross term";
}

TEST(IspColorCorrect, DisabledPassesTheImageOnUntouched) {
    Chain chain;
    // Applied, this matrix would turn the 30 into 10, so unchanged bytes prove that the correction
    // was skipped.
    chain.map.write(QX_ISP_FEATURE_CCM, matrix(kRow2));
    std::vector<uint8_t> bytes = {10, 20, 30};
    feed(chain, bytes);
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(&chain.source.record, out);
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30}), bytes);
    EXPECT_FALSE(chain.stage.tablesBuilt()) << "tables are built only when needed";
}

// The first run uses the matrix the stage starts with, which acts as the identity. It leaves the
// bytes as they were, so the second run can reuse the buffer.
TEST(IspColorCorrect, MatrixChangeRebuildsTheTables) {
    Chain chain;
    chain.map.write(QX_ISP_FEATURE_CCM_ENABLE, 1);
    std::vector<uint8_t> bytes = {10, 20, 30};
    feed(chain, bytes);
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30}), bytes);

    chain.map.write(QX_ISP_FEATURE_CCM, matrix(kRow2));
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 10}), bytes);

    // Switching the correction off and on keeps the tables.
    chain.map.write(QX_ISP_FEATURE_CCM_ENABLE, 0);
    chain.map.write(QX_ISP_FEATURE_CCM_ENABLE, 1);
    // No image has run since the switch, so these can only be the tables of the last run.
    EXPECT_TRUE(chain.stage.tablesBuilt());
}

TEST(IspColorCorrect, RefusesAWideImage) {
    Chain chain;
    chain.map.write(QX_ISP_FEATURE_CCM_ENABLE, 1);
    std::vector<uint16_t> values = {10, 20, 30};
    chain.source.setRecord(1, 1, reinterpret_cast<uint8_t*>(values.data()), 6, qxisp::kPixelFormatRgb16,
                           QX_PIXEL_FORMAT_BAYER8RG);
    const ISP_IMAGE_DATA* out = nullptr;
    const std::string log = chain.logged([&] { EXPECT_EQ(-1, chain.run(out)); });
    EXPECT_NE(std::string::npos, log.find("[500]CCM invalid image format input")) << log;
    EXPECT_EQ((std::vector<uint16_t>{10, 20, 30}), values);

    // The value differs from the stage's own -1, so it shows that a status from the source is
    // passed on unchanged.
    chain.source.failWith = -7;
    EXPECT_EQ(-7, chain.run(out));
}

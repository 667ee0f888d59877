// Colour ISP gamma: the 16-bit three-channel image (values 0 to 511)
// through a 512-entry gamma table into the stage's own output.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "IspStageFixture.h"
#include "color_isp/QxIspGammaStage.h"

using qxisp::GammaStage;
using qxisp::ISP_IMAGE_DATA;
using vxtest::outputValues;

namespace {

using Chain = vxtest::IspStageChain<GammaStage>;

// The ISP's 16-bit three-channel intermediate image.
constexpr int32_t kRgb16 = qxisp::kPixelFormatRgb16;

// A one-row image of the given values (three per pixel) held by the test.
void feed(Chain& chain, std::vector<uint16_t>& values, int32_t format = kRgb16) {
    // The record points into the caller's vector, so the vector must outlive each run and must not
    // reallocate in between. The width is the number of values divided by three; a remainder would
    // be left out of the width but still counted in the byte size.
    chain.source.setRecord(static_cast<int>(values.size() / 3), 1, reinterpret_cast<uint8_t*>(values.data()),
                           static_cast<int32_t>(values.size() * sizeof(uint16_t)), format, QX_PIXEL_FORMAT_BAYER8RG);
}

}  // namespace

struct GammaCase {
    const char* name;
    float gamma;
    std::vector<std::pair<uint16_t, uint16_t>> expected;  // input -> output
};

TEST(IspGamma, InputsMapThroughTheCurve) {
    // The rows agree with 512 * (v / 512) ^ gamma, held to at most 511. For gamma 0.5, 128 gives
    // 512 * 0.5 = 256 and 256 gives 362.04, so 362; for 2.0, 511 gives 510.002, so 510. Inputs
    // past the table, such as 600, take its last entry. With gamma -1, 0 becomes infinite and 128
    // becomes 2048, and both saturate.
    const GammaCase cases[] = {
        {"0.5", 0.5f, {{0, 0}, {128, 256}, {256, 362}, {511, 511}, {600, 511}, {65535, 511}}},
        {"2.0", 2.0f, {{0, 0}, {256, 128}, {511, 510}}},
        {"negative saturates everything", -1.0f, {{0, 511}, {128, 511}, {511, 511}}},
        {"NaN gives 0", std::numeric_limits<float>::quiet_NaN(), {{0, 0}, {256, 0}, {511, 0}}},
        {"huge gamma gives 0", 1e30f, {{0, 0}, {256, 0}, {511, 0}}},
    };
    for (const GammaCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.map.write(QX_ISP_FEATURE_GAMMA, c.gamma);
        std::vector<uint16_t> input;
        // The inputs of a case become consecutive channel values, and zeros fill up the last pixel
        // where the count is not a multiple of three.
        for (const auto& [in, want] : c.expected) input.push_back(in);
        while (input.size() % 3 != 0) input.push_back(0);
        const std::vector<uint16_t> before = input;
        feed(chain, input);

        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        ASSERT_NE(&chain.source.record, out) << "an output of its own";
        EXPECT_EQ(kRgb16, out->pixelFormat);
        EXPECT_EQ(QX_PIXEL_FORMAT_BAYER8RG, out->source_format);
        EXPECT_EQ(static_cast<int32_t>(input.size() * 2), out->size);
        const std::vector<uint16_t> values = outputValues(*out);
        // The loop runs over the expected pairs only, so padding values are not compared.
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(c.expected[i].second, values[i]) << "input " << c.expected[i].first;
        }
        EXPECT_EQ(before, input) << "the input is not touched";
    }
}

// Gamma is not written, so this runs on the stage's default. The same record comes back, without a
// copy or a table lookup.
TEST(IspGamma, OneHandsTheInputOnUnchanged) {
    Chain chain;
    std::vector<uint16_t> input = {0, 128, 511};
    feed(chain, input);
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));
    EXPECT_EQ(&chain.source.record, out);
    EXPECT_EQ((std::vector<uint16_t>{0, 128, 511}), input);
}

TEST(IspGamma, OutputKeptUntilTheNextImage) {
    Chain chain;
    chain.map.write(QX_ISP_FEATURE_GAMMA, 0.5f);
    std::vector<uint16_t> input = {128, 128, 128};
    feed(chain, input);
    const ISP_IMAGE_DATA* first = nullptr;
    ASSERT_EQ(0, chain.run(first));
    const ISP_IMAGE_DATA* second = nullptr;
    ASSERT_EQ(0, chain.stage.Process(second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, chain.source.pulls) << "the second pull does not compute again";

    // The new values fit the storage the record already points at, so feed is not called again. It
    // is run that makes the stage compute anew; Process alone would hand out the kept 256 values.
    input = {256, 256, 256};
    ASSERT_EQ(0, chain.run(second));
    EXPECT_EQ(2, chain.source.pulls);
    EXPECT_EQ(362, outputValues(*second)[0]);
}

struct RefusedCase {
    const char* name;
    int32_t format;
    int failWith;
    const char* message;
};

TEST(IspGamma, RefusedInputs) {
    // The first two formats fail different checks, one on the colour format and one on the pixel
    // size. A predecessor's -7 is turned into -1 here. The empty message of that case is found in
    // any log, so only the status counts.
    const RefusedCase cases[] = {
        {"16-bit without colour", QX_PIXEL_FORMAT_DEPTH16, 0, "[500]GAMMA invalid input pixel format"},
        {"8-bit Bayer", QX_PIXEL_FORMAT_BAYER8GB, 0, "[500]GAMMA invalid input pixel size"},
        {"predecessor failed", kRgb16, -7, ""},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        // A gamma other than the default is needed, so that the stage really has a conversion to
        // do.
        chain.map.write(QX_ISP_FEATURE_GAMMA, 0.5f);
        std::vector<uint16_t> input = {128, 128, 128};
        feed(chain, input, c.format);
        chain.source.failWith = c.failWith;
        const ISP_IMAGE_DATA* out = nullptr;
        const std::string log = chain.logged([&] { EXPECT_EQ(-1, chain.run(out)); });
        EXPECT_NE(std::string::npos, log.find(c.message)) << log;
    }
}

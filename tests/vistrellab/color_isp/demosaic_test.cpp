// Colour ISP demosaic: the Bayer image to 8-bit BGR through libdc1394, blue
// in the first byte of every pixel whatever the layout and method; sizes
// libdc1394 cannot decode inside its buffers are refused.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BayerFixture.h"
#include "GuardPageBuffer.h"
#include "IspStageFixture.h"
#include "color_isp/QxIspDemosaicStage.h"

using qxisp::DemosaicStage;
using qxisp::ISP_IMAGE_DATA;

namespace {

constexpr std::array<int, 4> kMethods = {qxisp::kDemosaicSimple, qxisp::kDemosaicBilinear, qxisp::kDemosaicHqLinear,
                                         qxisp::kDemosaicEdgeSense};

// source -> demosaic over a feature map of their own: the stage owns the
// Bayer pattern feature, so the shared stage map (which holds one for the
// other stages) does not fit.
struct DemosaicChain {
    explicit DemosaicChain(qxisp::BayerDecoder decoder = dc1394_bayer_decoding_8bit) : stage(&source, decoder) {
        map.Register(&map.logger()->feature());
        stage.RegisterFeature(map);
        EXPECT_EQ(0, stage.InitObserver(map));
    }
    void write(QX_ISP_FEATURE_ID id, int value) {
        ASSERT_EQ(0, map.SetFeature(id, reinterpret_cast<const unsigned char*>(&value), sizeof value));
    }
    int run(const ISP_IMAGE_DATA*& out) {
        stage.ClearImageBuffer();
        return stage.Process(out);
    }
    std::string logged(const std::function<void()>& body) {
        write(QX_ISP_FEATURE_DEBUG_LOG, qxisp::kLogDebug);
        testing::internal::CaptureStdout();
        body();
        std::string text = testing::internal::GetCapturedStdout();
        write(QX_ISP_FEATURE_DEBUG_LOG, qxisp::kLogSilent);
        return text;
    }

    qxisp::QxIspAccessAdapter map;
    vxtest::IspImageSource source;
    DemosaicStage stage;
};

vxtest::Bgr pixelAt(const ISP_IMAGE_DATA& image, int x, int y) {
    const uint8_t* p = image.buffer + (static_cast<size_t>(y) * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

// Each bar's centre on the middle row: away from the bars' edges and the
// image border that the methods treat each in their own way.
void expectBarCentres(const ISP_IMAGE_DATA& image) {
    for (size_t bar = 0; bar < vxtest::kColourBars.size(); ++bar) {
        const auto columns = vxtest::colourBarColumns(static_cast<int>(bar), image.width);
        const vxtest::Bgr got = pixelAt(image, (columns[0] + columns[1]) / 2, image.height / 2);
        const vxtest::Bgr want = vxtest::kColourBars[bar].colour;
        EXPECT_EQ(want, got) << vxtest::kColourBars[bar].name << ": " << int(got.b) << " " << int(got.g) << " "
                             << int(got.r);
    }
}

constexpr int kBarsWidth = 80;
constexpr int kBarsHeight = 16;

}  // namespace

TEST(IspDemosaic, ColourBarsDecodeToBlueGreenRedInEveryLayoutAndMethod) {
    for (int layout : vxtest::kAllLayouts) {
        for (int method : kMethods) {
            SCOPED_TRACE(testing::Message() << vxtest::layoutName(layout) << " method " << method);
            DemosaicChain chain;
            chain.write(QX_ISP_FEATURE_BAYER_PATTERN, layout);
            chain.write(QX_ISP_FEATURE_DEMOSAIC_METHOD, method);
            chain.source.setBytes(kBarsWidth, kBarsHeight, vxtest::colourBarsMosaic(kBarsWidth, kBarsHeight, layout),
                                  vxtest::layoutPixelFormat(layout));
            const ISP_IMAGE_DATA* out = nullptr;
            ASSERT_EQ(0, chain.run(out));
            EXPECT_EQ(QX_PIXEL_FORMAT_BGR, out->pixelFormat);
            EXPECT_EQ(vxtest::layoutPixelFormat(layout), out->source_format);
            EXPECT_EQ(kBarsWidth * kBarsHeight * 4, out->size);
            expectBarCentres(*out);
        }
    }
}

struct SourceFormatCase {
    int32_t sourceFormat;
    int layout;  // the layout the image is mosaicked in
};

TEST(IspDemosaic, PatternFromTheSourceFormat) {
    const SourceFormatCase cases[] = {
        {QX_PIXEL_FORMAT_BAYER8GB, vxtest::kLayoutGBRG}, {QX_PIXEL_FORMAT_BAYER8BG, vxtest::kLayoutBGGR},
        {QX_PIXEL_FORMAT_BAYER8RG, vxtest::kLayoutRGGB}, {QX_PIXEL_FORMAT_BAYER8GR, vxtest::kLayoutGRBG},
        {QX_PIXEL_FORMAT_MONO, vxtest::kLayoutBGGR},
    };
    for (const SourceFormatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "source 0x" << std::hex << c.sourceFormat);
        DemosaicChain chain;
        chain.write(QX_ISP_FEATURE_BAYER_PATTERN, qxisp::kBayerFromSource);
        chain.source.setBytes(kBarsWidth, kBarsHeight, vxtest::colourBarsMosaic(kBarsWidth, kBarsHeight, c.layout),
                              c.sourceFormat);
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        expectBarCentres(*out);
    }
}

// 16-bit input on the 12-bit scale is taken to 8 bits as value / 16, at
// most 255 (a uniform image decodes to that byte in every channel).
TEST(IspDemosaic, WideInputScaledToBytes) {
    const std::array<std::array<uint16_t, 2>, 5> cases = {{{4080, 255}, {4096, 255}, {16, 1}, {15, 0}, {1600, 100}}};
    for (const auto& [wide, byte] : cases) {
        SCOPED_TRACE(wide);
        DemosaicChain chain;
        chain.source.setValues(8, 8, std::vector<uint16_t>(64, wide));
        const ISP_IMAGE_DATA* out = nullptr;
        ASSERT_EQ(0, chain.run(out));
        EXPECT_EQ((vxtest::Bgr{static_cast<uint8_t>(byte), static_cast<uint8_t>(byte), static_cast<uint8_t>(byte)}),
                  pixelAt(*out, 4, 4));
    }
}

TEST(IspDemosaic, UnknownMethodWarnsAndDecodesBilinearly) {
    const auto decode = [](int method, std::string* log) {
        DemosaicChain chain;
        chain.write(QX_ISP_FEATURE_BAYER_PATTERN, static_cast<int>(vxtest::kLayoutRGGB));
        chain.write(QX_ISP_FEATURE_DEMOSAIC_METHOD, method);
        chain.source.setBytes(kBarsWidth, kBarsHeight,
                              vxtest::colourBarsMosaic(kBarsWidth, kBarsHeight, vxtest::kLayoutRGGB));
        const ISP_IMAGE_DATA* out = nullptr;
        *log = chain.logged([&] { EXPECT_EQ(0, chain.run(out)); });
        return std::vector<uint8_t>(out->buffer, out->buffer + kBarsWidth * kBarsHeight * 3);
    };
    std::string bilinearLog;
    std::string unknownLog;
    const std::vector<uint8_t> bilinear = decode(qxisp::kDemosaicBilinear, &bilinearLog);
    const std::vector<uint8_t> unknown = decode(9, &unknownLog);
    EXPECT_EQ(bilinear, unknown);
    EXPECT_NE(bilinear, decode(qxisp::kDemosaicHqLinear, &bilinearLog)) << "the methods differ on these bars";
    EXPECT_NE(std::string::npos, unknownLog.find("[300]DM not supported demosaic method. using bilinear instead."))
        << unknownLog;
}

TEST(IspDemosaic, UnknownPatternAndPredecessorFailureGiveNoOutput) {
    DemosaicChain chain;
    chain.write(QX_ISP_FEATURE_BAYER_PATTERN, 5);
    chain.source.setBytes(8, 8, std::vector<uint8_t>(64, 100));
    const ISP_IMAGE_DATA* out = nullptr;
    const std::string log = chain.logged([&] { EXPECT_EQ(-1, chain.run(out)); });
    EXPECT_NE(std::string::npos, log.find("[500]DM not supported bayer pattern")) << log;

    chain.write(QX_ISP_FEATURE_BAYER_PATTERN, 0);
    chain.source.failWith = -7;
    EXPECT_EQ(-7, chain.run(out));
}

TEST(IspDemosaic, SecondPullOfOneImageHandsOutTheKeptOutput) {
    DemosaicChain chain;
    chain.source.setBytes(8, 8, std::vector<uint8_t>(64, 100));
    const ISP_IMAGE_DATA* first = nullptr;
    ASSERT_EQ(0, chain.run(first));
    const ISP_IMAGE_DATA* second = nullptr;
    ASSERT_EQ(0, chain.stage.Process(second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, chain.source.pulls);
}

// ---- decoder status and sizes --------------------------------------------------

namespace {
bool g_decoderFails = false;
int g_decodes = 0;

dc1394error_t switchableDecoder(const uint8_t* bayer, uint8_t* rgb, uint32_t width, uint32_t height,
                                dc1394color_filter_t tile, dc1394bayer_method_t method) {
    ++g_decodes;
    if (g_decoderFails) return DC1394_INVALID_BAYER_METHOD;
    return dc1394_bayer_decoding_8bit(bayer, rgb, width, height, tile, method);
}
}  // namespace

// A decode that fails must not hand on what the buffer held before (the
// previous image) as the new one.
TEST(IspDemosaic, FailedDecodeFailsTheImage) {
    g_decoderFails = false;
    g_decodes = 0;
    DemosaicChain chain(switchableDecoder);
    chain.source.setBytes(8, 8, std::vector<uint8_t>(64, 100));
    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, chain.run(out));

    g_decoderFails = true;
    out = nullptr;
    const std::string log = chain.logged([&] { EXPECT_EQ(-1, chain.run(out)); });
    EXPECT_EQ(nullptr, out);
    EXPECT_NE(std::string::npos,
              log.find("[500]DM decode failed " + std::to_string(static_cast<int>(DC1394_INVALID_BAYER_METHOD))))
        << log;
    EXPECT_EQ(-1, chain.stage.Process(out)) << "no output is kept for the image";
    EXPECT_EQ(3, g_decodes);
    g_decoderFails = false;
}

struct SizeCase {
    int width, height;
    bool decoded;
};

// The raw image sits in a buffer that ends against an inaccessible page, so
// a read past its end crashes the test. libdc1394 leaves its buffers at odd
// sizes (edge sense), at width 4 or height 2 (high-quality linear) and at
// width 2 (bilinear); those sizes, and any below 6, are refused.
TEST(IspDemosaic, SizesLibdc1394CannotDecodeAreRefusedForEveryMethod) {
    const SizeCase cases[] = {
        {6, 6, true},      {640, 480, true}, {8, 6, true},    {641, 481, false}, {640, 481, false},
        {641, 480, false}, {4, 480, false},  {640, 2, false}, {2, 480, false},   {4, 4, false},
    };
    for (int method : kMethods) {
        for (const SizeCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " method " << method);
            DemosaicChain chain;
            chain.write(QX_ISP_FEATURE_DEMOSAIC_METHOD, method);
            vxtest::GuardPageBuffer raw(static_cast<size_t>(c.width) * c.height);
            std::memset(raw.data(), 100, raw.size());
            chain.source.setRecord(c.width, c.height, raw.data(), static_cast<int32_t>(raw.size()),
                                   QX_PIXEL_FORMAT_BAYER8GB, QX_PIXEL_FORMAT_BAYER8GB);
            const ISP_IMAGE_DATA* out = nullptr;
            std::string log;
            if (c.decoded) {
                log = chain.logged([&] { EXPECT_EQ(0, chain.run(out)); });
                // Edge sense leaves a border of 3 pixels black: 6 x 6 is all border.
                if (c.width >= kBarsHeight && c.height >= kBarsHeight) {
                    EXPECT_EQ((vxtest::Bgr{100, 100, 100}), pixelAt(*out, c.width / 2, c.height / 2));
                }
            } else {
                log = chain.logged([&] { EXPECT_EQ(-1, chain.run(out)); });
                EXPECT_NE(std::string::npos, log.find("[500]DM invalid image size")) << log;
            }
        }
    }
}

TEST(IspDemosaic, InputShorterThanItsSizeIsRefused) {
    DemosaicChain chain;
    vxtest::GuardPageBuffer raw(8 * 8 - 1);
    chain.source.setRecord(8, 8, raw.data(), static_cast<int32_t>(raw.size()), QX_PIXEL_FORMAT_BAYER8GB,
                           QX_PIXEL_FORMAT_BAYER8GB);
    const ISP_IMAGE_DATA* out = nullptr;
    EXPECT_EQ(-1, chain.run(out));
}

// Colour ISP context: the stages it owns itself (source, pixel size), one
// image through the whole chain into the caller's record, device update and
// calibration loading.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BayerFixture.h"
#include "QXApi.h"
#include "color_isp/QxIspContext.h"

using qxisp::ISP_IMAGE_DATA;
using qxisp::PixelSizeConvertStage;
using qxisp::ProcessSourceStage;
using qxisp::SoftISPContext;

namespace {

constexpr uint8_t kUntouched = 0xEE;
constexpr int kChannels = 3;

template <class T>
int setFeature(SoftISPContext& isp, QX_ISP_FEATURE_ID id, const T& value) {
    return isp.SetFeature(id, reinterpret_cast<const unsigned char*>(&value), static_cast<int>(sizeof value));
}

// A context with its chain built, at the features' construction values
// (black level 0, unit gains, no shading, automatic white balance and
// brightness off, gamma 1), sized for width x height images.
struct Isp {
    Isp(int width, int height) {
        EXPECT_EQ(0, isp.InitPipeline());
        EXPECT_EQ(0, setFeature(isp, QX_ISP_FEATURE_IMAGE_SIZE, std::array<int, 2>{width, height}));
    }
    SoftISPContext isp;
};

// A raw image record over `bytes`.
QX_IMAGE_DATA rawImage(std::vector<uint8_t>& bytes, int width, int height, int32_t format) {
    QX_IMAGE_DATA in{};
    in.timestamp = 123456789012ull;
    in.imageIndex = 42;
    in.status = 0;
    in.componentID = QX_COMPONENT_COLOR;
    in.buffer = bytes.data();
    in.size = static_cast<int32_t>(bytes.size());
    in.width = width;
    in.height = height;
    in.pixelFormat = format;
    in.reserved[0] = 7;
    return in;
}

QX_IMAGE_DATA outputRecord(std::vector<uint8_t>& bytes) {
    QX_IMAGE_DATA out{};
    out.buffer = bytes.data();
    out.size = static_cast<int32_t>(bytes.size());
    return out;
}

}  // namespace

// ---- the context's own stages ---------------------------------------------

TEST(IspPixelSize, DoublesEveryByteIntoSixteenBits) {
    std::vector<uint8_t> pixels = {0, 1, 127, 128, 254, 255};  // two pixels, three channels
    ProcessSourceStage source;
    source.record().buffer = pixels.data();
    source.record().size = static_cast<int32_t>(pixels.size());
    source.record().width = 2;
    source.record().height = 1;
    source.record().pixelFormat = QX_PIXEL_FORMAT_BGR;
    source.record().source_format = QX_PIXEL_FORMAT_BAYER8GR;
    source.record().imageIndex = 9;
    PixelSizeConvertStage stage(&source);

    const ISP_IMAGE_DATA* out = nullptr;
    ASSERT_EQ(0, stage.Process(out));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelFormat, qxisp::kPixelFormatRgb16);
    EXPECT_EQ(out->source_format, QX_PIXEL_FORMAT_BAYER8GR);
    EXPECT_EQ(out->size, 2 * 1 * kChannels * 2);
    EXPECT_EQ(out->width, 2);
    EXPECT_EQ(out->height, 1);
    EXPECT_EQ(out->imageIndex, 9);
    std::vector<uint16_t> values(6);
    std::memcpy(values.data(), out->buffer, values.size() * sizeof(uint16_t));
    EXPECT_EQ(values, (std::vector<uint16_t>{0, 2, 254, 256, 508, 510}));

    // Within one image the kept output is handed out again; the next image
    // (after the context's clear) is converted afresh.
    pixels[0] = 100;
    const ISP_IMAGE_DATA* again = nullptr;
    ASSERT_EQ(0, stage.Process(again));
    EXPECT_EQ(again, out);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(again->buffer)[0], 0);
    stage.ClearImageBuffer();
    ASSERT_EQ(0, stage.Process(again));
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(again->buffer)[0], 200);
}

TEST(IspPixelSize, PassesFailuresOnAndRefusesAShortImage) {
    ProcessSourceStage source;  // holds no image: -1
    PixelSizeConvertStage stage(&source);
    const ISP_IMAGE_DATA* out = nullptr;
    EXPECT_EQ(-1, stage.Process(out));

    // Three bytes per pixel are read: an image record smaller than that is
    // refused rather than read past its end.
    std::vector<uint8_t> pixels(2 * 2 * kChannels - 1);
    source.record().buffer = pixels.data();
    source.record().size = static_cast<int32_t>(pixels.size());
    source.record().width = 2;
    source.record().height = 2;
    source.record().pixelFormat = QX_PIXEL_FORMAT_BGR;
    EXPECT_EQ(-1, stage.Process(out));
}

// ---- one image through the chain ------------------------------------------

// A uniform grey raw image at the construction settings: black level 0 gives
// v x 16, demosaicing brings back v, the pixel size doubles it, the neutral
// brightness curve darkens it slightly (200 -> 198, 100 -> 98) and the
// output halves it. The second image proves that every stage computes
// afresh for each image.
TEST(IspContext, RunsEachImageThroughTheWholeChain) {
    constexpr int kWidth = 64, kHeight = 48;
    Isp isp(kWidth, kHeight);
    const struct {
        uint8_t grey;
        uint8_t expected;
    } images[] = {{100, 99}, {50, 49}};
    for (const auto& image : images) {
        SCOPED_TRACE(int(image.grey));
        std::vector<uint8_t> raw(kWidth * kHeight, image.grey);
        std::vector<uint8_t> bgr(kWidth * kHeight * kChannels, kUntouched);
        const QX_IMAGE_DATA in = rawImage(raw, kWidth, kHeight, QX_PIXEL_FORMAT_BAYER8GB);
        QX_IMAGE_DATA out = outputRecord(bgr);
        ASSERT_EQ(0, isp.isp.ProcessImage(in, out));

        EXPECT_EQ(out.timestamp, in.timestamp);
        EXPECT_EQ(out.imageIndex, in.imageIndex);
        EXPECT_EQ(out.componentID, in.componentID);
        EXPECT_EQ(out.reserved[0], in.reserved[0]);
        EXPECT_EQ(out.width, kWidth);
        EXPECT_EQ(out.height, kHeight);
        EXPECT_EQ(out.pixelFormat, QX_PIXEL_FORMAT_BGR);
        EXPECT_EQ(out.buffer, bgr.data()) << "the caller's buffer and size stay";
        EXPECT_EQ(out.size, kWidth * kHeight * kChannels);
        // The decoder leaves a border; every interior byte is the grey.
        for (int y = 2; y < kHeight - 2; ++y) {
            for (int x = 2; x < kWidth - 2; ++x) {
                for (int c = 0; c < kChannels; ++c) {
                    ASSERT_EQ(bgr[(y * kWidth + x) * kChannels + c], image.expected) << x << "," << y << " ch " << c;
                }
            }
        }
    }
}

// Pattern 255 takes the layout from the pixel format the image entered
// with, although the stages change the record's format on the way.
TEST(IspContext, PatternFromTheInputFormatKeepsEveryBarsColour) {
    constexpr int kWidth = 80, kHeight = 40;
    for (const int layout : vxtest::kAllLayouts) {
        SCOPED_TRACE(vxtest::layoutName(layout));
        Isp isp(kWidth, kHeight);
        ASSERT_EQ(0, setFeature(isp.isp, QX_ISP_FEATURE_BAYER_PATTERN, int{qxisp::kBayerFromSource}));
        std::vector<uint8_t> raw = vxtest::colourBarsMosaic(kWidth, kHeight, layout);
        std::vector<uint8_t> bgr(kWidth * kHeight * kChannels, kUntouched);
        const QX_IMAGE_DATA in = rawImage(raw, kWidth, kHeight, vxtest::layoutPixelFormat(layout));
        QX_IMAGE_DATA out = outputRecord(bgr);
        ASSERT_EQ(0, isp.isp.ProcessImage(in, out));
        for (size_t bar = 0; bar < vxtest::kColourBars.size(); ++bar) {
            const vxtest::ColourBar& expected = vxtest::kColourBars[bar];
            if (expected.dominant < 0) continue;
            const auto columns = vxtest::colourBarColumns(static_cast<int>(bar), kWidth);
            const int x = (columns[0] + columns[1]) / 2, y = kHeight / 2;
            const uint8_t* p = &bgr[(y * kWidth + x) * kChannels];
            for (int c = 0; c < kChannels; ++c) {
                if (c != expected.dominant) EXPECT_GT(p[expected.dominant], p[c]) << expected.name << " channel " << c;
            }
        }
    }
}

// A failing stage fails the image; the caller's record and bytes stay.
TEST(IspContext, AStageFailureLeavesTheOutputAlone) {
    constexpr int kWidth = 64, kHeight = 48;
    Isp isp(2 * kWidth, kHeight);  // calibration width that no column table fits
    std::vector<uint8_t> raw(kWidth * kHeight, 100);
    std::vector<uint8_t> bgr(kWidth * kHeight * kChannels, kUntouched);
    const QX_IMAGE_DATA in = rawImage(raw, kWidth, kHeight, QX_PIXEL_FORMAT_BAYER8GB);
    QX_IMAGE_DATA out = outputRecord(bgr);
    const QX_IMAGE_DATA before = out;

    EXPECT_EQ(QX_ERR_ERROR, isp.isp.ProcessImage(in, out));
    EXPECT_EQ(0, std::memcmp(&before, &out, sizeof out));
    EXPECT_EQ(std::vector<uint8_t>(bgr.size(), kUntouched), bgr);
}

// Device update asks every stage; the automatic exposure fails while the
// device handle it was told of cannot be used.
TEST(IspContext, DeviceUpdateFailsWhenAnyStageFails) {
    const struct {
        const char* name;
        bool writeHandle;
        int autoExposure;
        int expected;
    } cases[] = {
        {"nothing to update", false, 1, 0},
        {"null device handle written", true, 1, QX_ERR_ERROR},
        {"automatic exposure off", true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Isp isp(64, 48);
        ASSERT_EQ(0, setFeature(isp.isp, QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN, c.autoExposure));
        if (c.writeHandle)
            ASSERT_EQ(0, setFeature(isp.isp, QX_ISP_FEATURE_CAM_DEV_HANDLE, static_cast<void*>(nullptr)));
        EXPECT_EQ(c.expected, isp.isp.DeviceUpdate());
        EXPECT_EQ(c.expected, isp.isp.DeviceUpdate()) << "and again on the next call";
    }
}

// The calibration blob goes through the loader into the features.
TEST(IspContext, LoadConfigWritesTheBlobIntoTheFeatures) {
    Isp isp(64, 48);
    std::vector<uint8_t> blob = {'Q', 'I', 'S', 'P'};
    auto u32 = [&blob](uint32_t v) {
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(1);   // version
    u32(1);   // one entry
    u32(64);  // the defect pixel list: a count, then column | row << 16 each
    u32(8);
    u32(1);
    u32(3u | 5u << 16);

    int size = -1;
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, isp.isp.LoadConfig(blob.data(), 9)) << "a cut header";
    ASSERT_EQ(0, isp.isp.GetFeatureSize(QX_ISP_FEATURE_DEFECT_PIXEL_LIST, &size));
    EXPECT_EQ(size, 0);

    ASSERT_EQ(0, isp.isp.LoadConfig(blob.data(), static_cast<int>(blob.size())));
    ASSERT_EQ(0, isp.isp.GetFeatureSize(QX_ISP_FEATURE_DEFECT_PIXEL_LIST, &size));
    ASSERT_EQ(size, 4);
    uint16_t point[2] = {};
    ASSERT_EQ(
        0, isp.isp.GetFeature(QX_ISP_FEATURE_DEFECT_PIXEL_LIST, reinterpret_cast<unsigned char*>(point), sizeof point));
    EXPECT_EQ(point[0], 3);
    EXPECT_EQ(point[1], 5);
}

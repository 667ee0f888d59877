// Colour bars through the whole ISP (QXISPCreate ... QXISPProcessImage), in
// every Bayer layout and with every demosaic method: red stays red in the
// third byte of each BGR pixel, and sizes the demosaic cannot decode inside
// its buffers are refused without a crash.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "BayerFixture.h"
#include "GuardPageBuffer.h"
#include "QXApi.h"

namespace {

constexpr std::array<int, 4> kMethods = {0, 1, 2, 3};  // simple, bilinear, high-quality linear, edge sense

class Isp {
public:
    Isp() { EXPECT_EQ(0, QXISPCreate(&m_handle)); }
    ~Isp() { QXISPRelease(&m_handle); }
    Isp(const Isp&) = delete;
    Isp& operator=(const Isp&) = delete;

    template <class T>
    void set(QX_ISP_FEATURE_ID id, const T& value) {
        ASSERT_EQ(0, QXISPSetFeature(m_handle, id, &value, static_cast<int>(sizeof value)));
    }
    void setImageSize(int width, int height) { set(QX_ISP_FEATURE_IMAGE_SIZE, std::array<int, 2>{width, height}); }

    // Black level 0, unit gains without automatic white balance, no shading
    // and the manual tone curve at brightness and contrast 0.
    void setNeutral() {
        set(QX_ISP_FEATURE_BLACK_LEVEL, 0);
        set(QX_ISP_FEATURE_WHITEBALANCE_GAIN, std::array<float, 3>{1.0f, 1.0f, 1.0f});
        set(QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, 0);
        set(QX_ISP_FEATURE_SHADING, std::array<float, 9>{});
        set(QX_ISP_FEATURE_AUTOBRIGHT, 0);
    }

    // One raw image through the ISP into a BGR image of width x height x 3.
    int process(uint8_t* raw, int width, int height, int32_t format, uint8_t* bgr) {
        QX_IMAGE_DATA in{};
        in.buffer = raw;
        in.size = width * height;
        in.width = width;
        in.height = height;
        in.pixelFormat = format;
        QX_IMAGE_DATA out{};
        out.buffer = bgr;
        out.size = width * height * 3;
        const int status = QXISPProcessImage(m_handle, &in, &out);
        if (status == 0) {
            EXPECT_EQ(QX_PIXEL_FORMAT_BGR, out.pixelFormat);
            EXPECT_EQ(width, out.width);
            EXPECT_EQ(height, out.height);
        }
        return status;
    }
    std::vector<uint8_t> processBars(int width, int height, int layout) {
        std::vector<uint8_t> raw = vxtest::colourBarsMosaic(width, height, layout);
        std::vector<uint8_t> bgr(raw.size() * 3);
        EXPECT_EQ(0, process(raw.data(), width, height, vxtest::layoutPixelFormat(layout), bgr.data()));
        return bgr;
    }

    QX_ISP_HANDLE handle() const { return m_handle; }

private:
    QX_ISP_HANDLE m_handle = nullptr;
};

// The pixel at the middle of a bar, on the middle row.
vxtest::Bgr barCentre(const std::vector<uint8_t>& bgr, int width, int height, int bar) {
    const auto columns = vxtest::colourBarColumns(bar, width);
    const uint8_t* p = &bgr[(static_cast<size_t>(height / 2) * width + (columns[0] + columns[1]) / 2) * 3];
    return {p[0], p[1], p[2]};
}

std::string describe(const vxtest::Bgr& c) {
    return "b " + std::to_string(c.b) + " g " + std::to_string(c.g) + " r " + std::to_string(c.r);
}

}  // namespace

// At neutral settings a bar keeps its colour up to the neutral tone curve,
// which scales each pixel by curve[Y] / (Y + 1) of its luminance Y: 200 in
// red, green or blue alone becomes 198, 198 or 195, white 199, grey 100 99.
TEST(IspColourBars, NeutralSettingsGiveTheExactColoursInBgrOrder) {
    constexpr int kWidth = 80;
    constexpr int kHeight = 16;
    const std::array<vxtest::Bgr, 5> expected = {{
        {0, 0, 198},      // red
        {0, 198, 0},      // green
        {195, 0, 0},      // blue
        {199, 199, 199},  // white
        {99, 99, 99},     // grey
    }};
    for (int layout : vxtest::kAllLayouts) {
        for (int method : kMethods) {
            SCOPED_TRACE(testing::Message() << vxtest::layoutName(layout) << " method " << method);
            Isp isp;
            isp.setNeutral();
            isp.setImageSize(kWidth, kHeight);
            isp.set(QX_ISP_FEATURE_BAYER_PATTERN, layout);
            isp.set(QX_ISP_FEATURE_DEMOSAIC_METHOD, method);
            const std::vector<uint8_t> bgr = isp.processBars(kWidth, kHeight, layout);
            for (size_t bar = 0; bar < vxtest::kColourBars.size(); ++bar) {
                const vxtest::Bgr got = barCentre(bgr, kWidth, kHeight, static_cast<int>(bar));
                EXPECT_EQ(expected[bar], got) << vxtest::kColourBars[bar].name << ": " << describe(got);
            }
        }
    }
}

// At the settings QXISPCreate leaves (black level 11, calibrated gains and
// shading, automatic white balance and brightness), the pattern taken from
// the input's pixel format.
TEST(IspColourBars, DefaultSettingsKeepEachBarsDominantChannel) {
    constexpr int kWidth = 1280;
    constexpr int kHeight = 960;
    for (int layout : vxtest::kAllLayouts) {
        Isp isp;  // one per layout: its buffers are reused from image to image
        isp.set(QX_ISP_FEATURE_BAYER_PATTERN, 255);
        for (int method : kMethods) {
            SCOPED_TRACE(testing::Message() << vxtest::layoutName(layout) << " method " << method);
            isp.set(QX_ISP_FEATURE_DEMOSAIC_METHOD, method);
            const std::vector<uint8_t> bgr = isp.processBars(kWidth, kHeight, layout);
            for (size_t bar = 0; bar < vxtest::kColourBars.size(); ++bar) {
                const int dominant = vxtest::kColourBars[bar].dominant;
                if (dominant < 0) continue;
                const vxtest::Bgr got = barCentre(bgr, kWidth, kHeight, static_cast<int>(bar));
                for (int c : {vxtest::kBlue, vxtest::kGreen, vxtest::kRed}) {
                    if (c == dominant) continue;
                    EXPECT_GT(got.channel(dominant), got.channel(c))
                        << vxtest::kColourBars[bar].name << ": " << describe(got);
                }
            }
        }
    }
}

struct GuardCase {
    int width, height;
    std::array<int, 2> imageSize;  // the full-resolution size of the calibration
    int scale;
    bool decoded;
};

// Input and output end against an inaccessible page. Odd sizes pass the
// ISP's own size check with a message; the demosaic refuses them, and the
// sizes below 6, before libdc1394 can read or write past its buffers.
TEST(IspColourBars, SizesTheDemosaicCannotDecodeAreRefusedWithoutACrash) {
    const GuardCase cases[] = {
        {6, 6, {6, 6}, 1, true},      {640, 480, {640, 480}, 1, true}, {641, 481, {1282, 962}, 2, false},
        {4, 480, {4, 480}, 1, false}, {640, 2, {640, 2}, 1, false},
    };
    for (int method : kMethods) {
        for (const GuardCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " method " << method);
            Isp isp;
            isp.setImageSize(c.imageSize[0], c.imageSize[1]);
            isp.set(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, c.scale);
            isp.set(QX_ISP_FEATURE_DEMOSAIC_METHOD, method);
            isp.set(QX_ISP_FEATURE_DEBUG_LOG, 500);
            const size_t pixels = static_cast<size_t>(c.width) * c.height;
            vxtest::GuardPageBuffer raw(pixels);
            raw.fill(vxtest::colourBarsMosaic(c.width, c.height, vxtest::kLayoutGBRG).data(), pixels);
            vxtest::GuardPageBuffer bgr(pixels * 3);

            testing::internal::CaptureStdout();
            const int status = isp.process(raw.data(), c.width, c.height, QX_PIXEL_FORMAT_BAYER8GB, bgr.data());
            const std::string log = testing::internal::GetCapturedStdout();
            if (c.decoded) {
                EXPECT_EQ(0, status) << log;
            } else {
                EXPECT_EQ(QX_ERR_ERROR, status);
                EXPECT_NE(std::string::npos, log.find("[500]DM invalid image size")) << log;
            }
        }
    }
}

/*
 * Scales the three channels of each pixel by one gain chosen by its luminance. Process has two
 * ways to the gain table: ManualAdjust derives it from a tone curve built from brightness and
 * contrast, AutoAdjust from the equalised histogram of a sparse sample of the image, without using
 * the curve. Both get the image through pullInput and scale it in place, so the output is the
 * predecessor's own record. The curve is kept until a feature changes; the gains are computed anew
 * for each image.
 */
#include "color_isp/QxIspBrightContrastStage.h"

#include <algorithm>
#include <cmath>

#include "imgproc/QxCpuDispatch.h"

namespace qxisp {

namespace {

constexpr int kLevels = BrightContrastStage::kLevels;
constexpr uint32_t kLevelMax = BrightContrastStage::kLevelMax;
constexpr uint32_t kWeightBlue = BrightContrastStage::kWeightBlue;
constexpr uint32_t kWeightGreen = BrightContrastStage::kWeightGreen;
constexpr uint32_t kWeightRed = BrightContrastStage::kWeightRed;
constexpr int kLumaShift = BrightContrastStage::kLumaShift;
constexpr int kGainShift = BrightContrastStage::kGainShift;
// Luminance index Y = (302 q1 + 153 q2 + 56 q0) >> 9 (q0 blue, q2 red).
// The histogram divides the weighted sum by the bin count plus one.
constexpr uint32_t kHistogramDivisor = kLevels + 1;
// Channel factors are in units of 1/512.
constexpr uint32_t kGainOne = uint32_t(1) << kGainShift;

// Tone curve: brightness and contrast in units of 1/512; the slope runs
// from tan 1 degree to tan 89 degrees.
constexpr float kSettingScale = 1.0f / 512.0f;
constexpr float kSlopeMin = 0.017455066f;
constexpr float kSlopeMax = 57.289646f;
constexpr float kAngleRangeDegrees = 44.0f;
constexpr float kAngleMidDegrees = 45.0f;
constexpr float kHalfTurnDegrees = 180.0f;
constexpr float kPi = 3.1415925f;
constexpr float kPivotScale = 256.0f;
constexpr float kCurveTop = 512.0f;

// Histogram sampling: about every hundredth row and column, from row 1 and
// column 2; bins above three times the mean are clipped.
constexpr int kSampleDivisions = 100;
constexpr int kFirstSampleRow = 1;
constexpr int kFirstSampleColumn = 2;
constexpr uint64_t kClipFactor = 3;

// Pixels per block of the scaling loop: the factors of a block are looked
// up first, then its 3 x kBlockPixels values are scaled in one loop the
// compiler can vectorise.
constexpr int kBlockPixels = 8;

// The luminance index of a pixel, at most kLevelMax (exact in 32 bits for
// any 16-bit channels).
VX_PIXEL_LOOP uint32_t lumaIndex(const uint16_t* q) {
    const uint32_t y = (kWeightGreen * q[1] + kWeightRed * q[2] + kWeightBlue * q[0]) >> kLumaShift;
    return y < kLevelMax ? y : kLevelMax;
}

// min(511, (q x g) >> 9) for g = high x 512 + low, exact in 32 bits:
// q x high + ((q x low) >> 9), each product of two 16-bit numbers.
VX_PIXEL_LOOP uint16_t scaled(uint32_t q, uint32_t high, uint32_t low) {
    // For g = 1000, high is 1 and low is 488: q = 200 gives 200 + 190 = 390, the same as 200000 >>
    // 9.
    const uint32_t v = q * high + ((q * low) >> kGainShift);
    return static_cast<uint16_t>(v < kLevelMax ? v : kLevelMax);
}

// Scales every pixel's three channels by gains[Y], in units of 1/512,
// capping each at 511. Every gain is at most 512 x 512.
VX_PIXEL_LOOP void applyGainsLoop(const ISP_IMAGE_DATA& image, const uint32_t* gains) {
    const int64_t pixels = int64_t(std::max(image.width, 0)) * std::max(image.height, 0);
    uint16_t* q = reinterpret_cast<uint16_t*>(image.buffer);
    int64_t i = 0;
    for (; i + kBlockPixels <= pixels; i += kBlockPixels, q += 3 * kBlockPixels) {
        uint16_t high[3 * kBlockPixels];
        uint16_t low[3 * kBlockPixels];
        for (int p = 0; p < kBlockPixels; ++p) {
            // The gain must come from the unscaled channels, so the lookups of a block finish
            // before its values are overwritten.
            const uint32_t g = gains[lumaIndex(q + 3 * p)];
            const auto h = static_cast<uint16_t>(g >> kGainShift);
            const auto l = static_cast<uint16_t>(g & (kGainOne - 1));
            high[3 * p] = high[3 * p + 1] = high[3 * p + 2] = h;
            low[3 * p] = low[3 * p + 1] = low[3 * p + 2] = l;
        }
        for (int j = 0; j < 3 * kBlockPixels; ++j) q[j] = scaled(q[j], high[j], low[j]);
    }
    for (; i < pixels; ++i, q += 3) {
        const uint32_t g = gains[lumaIndex(q)];
        for (int c = 0; c < 3; ++c) q[c] = scaled(q[c], g >> kGainShift, g & (kGainOne - 1));
    }
}

VX_AVX2 void applyGainsAvx2(const ISP_IMAGE_DATA& image, const uint32_t* gains) { applyGainsLoop(image, gains); }

// Both branches run the same integer loop, so the result does not depend on the processor.
void applyGains(const ISP_IMAGE_DATA& image, const uint32_t* gains) {
    if (vxHasAvx2()) {
        applyGainsAvx2(image, gains);
    } else {
        applyGainsLoop(image, gains);
    }
}

}  // namespace

BrightContrastStage::BrightContrastStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

int BrightContrastStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_contrast);
    adapter.Register(&m_bright);
    adapter.Register(&m_autoBright);
    return 0;
}

int BrightContrastStage::InitObserver(QxIspAccessAdapter&) {
    m_bright.AddFeatureChangeObserver(this);
    m_contrast.AddFeatureChangeObserver(this);
    m_autoBright.AddFeatureChangeObserver(this);
    return 0;
}

void BrightContrastStage::FeatureChanged(IFeatureBase*) { m_curve.clear(); }

int BrightContrastStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_autoBright.value() != 0 ? AutoAdjust(out) : ManualAdjust(out);
}

int BrightContrastStage::UpdateLUT() {
    if (!m_curve.empty()) return 0;
    const float c = static_cast<float>(m_contrast.value()) * kSettingScale;
    float slope;
    if (c <= -1.0f) {
        slope = kSlopeMin;
    } else if (c >= 1.0f) {
        slope = kSlopeMax;
    } else {
        // Contrast 256 gives c = 0.5 and an angle of 67 degrees, a slope of about 2.36; contrast 0
        // gives 45 degrees and a slope of about 1.
        const float angle = ((c * kAngleRangeDegrees + kAngleMidDegrees) / kHalfTurnDegrees) * kPi;
        slope = static_cast<float>(std::tan(static_cast<double>(angle)));
    }
    const float e = static_cast<float>(m_bright.value()) * kSettingScale;
    float x0;
    float y0;
    if (e <= -1.0f) {
        x0 = kCurveTop;
        y0 = 0.0f;
    } else if (e >= 1.0f) {
        x0 = 0.0f;
        y0 = kCurveTop;
    } else {
        // The pivot slides along x0 + y0 = 512. Brightness 256 gives e = 0.5 and the pivot (128,
        // 384), so at contrast 0 level 100 maps to about 356.
        x0 = (1.0f - e) * kPivotScale;
        y0 = (e + 1.0f) * kPivotScale;
    }
    m_curve.resize(kLevels);
    for (int i = 0; i < kLevels; ++i) {
        const float l = (static_cast<float>(i) - x0) * slope + y0;
        // An entry may be 512, one above the highest level; the cap in scaled() takes care of it.
        m_curve[i] = l >= kCurveTop ? static_cast<int32_t>(kCurveTop) : l > 0.0f ? static_cast<int32_t>(l) : 0;
    }
    return 0;
}

int BrightContrastStage::pullInput(const ISP_IMAGE_DATA*& in) {
    if (m_predecessor == nullptr) return -1;
    const int status = m_predecessor->Process(in);
    if (status != 0) return status;
    // The buffer is read as 16-bit values from here on, so a narrower format is refused before
    // anything is touched.
    if ((in->pixelFormat & kPixelFormatWideBit) == 0) {
        QXISP_ERROR(m_logger, "BC invalid format");
        return -1;
    }
    return 0;
}

void BrightContrastStage::ManualGains(uint32_t gains[kLevels]) {
    UpdateLUT();
    // The factor of each luminance: curve[Y] x 512 / (Y + 1).
    for (int y = 0; y < kLevels; ++y) gains[y] = static_cast<uint32_t>(m_curve[y]) * kGainOne / (y + 1);
}

int BrightContrastStage::ManualAdjust(const ISP_IMAGE_DATA*& out) {
    UpdateLUT();
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = pullInput(in);
    if (status != 0) return status;
    uint32_t gains[kLevels];
    ManualGains(gains);
    applyGains(*in, gains);
    out = in;
    return 0;
}

// Shares the sampling between 16-bit and byte images; pixel(i, q) delivers the channels of pixel i
// in the order blue, green, red. The index assumes rows without padding. An image of 1280 x 1024
// has steps of 12 and 10, which makes 107 columns x 103 rows = 11021 samples.
template <class Pixel>
void BrightContrastStage::histogramOf(int imageWidth, int imageHeight, const Pixel& pixel,
                                      std::vector<uint32_t>& histogram) const {
    histogram.assign(kLevels, 0);
    const int64_t width = imageWidth;
    const int64_t height = imageHeight;
    const int64_t stepX = std::max(imageWidth / kSampleDivisions, 1);
    const int64_t stepY = std::max(imageHeight / kSampleDivisions, 1);
    for (int64_t y = kFirstSampleRow; y < height; y += stepY) {
        for (int64_t x = kFirstSampleColumn; x < width; x += stepX) {
            uint32_t q[3];
            pixel(y * width + x, q);
            const uint32_t bin = (kWeightRed * q[2] + kWeightGreen * q[1] + kWeightBlue * q[0]) / kHistogramDivisor;
            // Three channels of 520 would give bin 517, past the end of the histogram.
            ++histogram[std::min(bin, kLevelMax)];
        }
    }
}

void BrightContrastStage::BrightHistogram(const ISP_IMAGE_DATA& image, std::vector<uint32_t>& histogram) const {
    const uint16_t* pixels = reinterpret_cast<const uint16_t*>(image.buffer);
    histogramOf(
        image.width, image.height,
        [&](int64_t i, uint32_t q[3]) {
            for (int c = 0; c < 3; ++c) q[c] = pixels[3 * i + c];
        },
        histogram);
}

void BrightContrastStage::BrightHistogramBytes(const uint8_t* bgr, int width, int height,
                                               std::vector<uint32_t>& histogram) const {
    histogramOf(
        width, height,
        [&](int64_t i, uint32_t q[3]) {
            // Doubled to the scale of the 16-bit image, so 255 counts as 510.
            for (int c = 0; c < 3; ++c) q[c] = uint32_t(bgr[3 * i + c]) * 2;
        },
        histogram);
}

// Clips the histogram in place, so the caller's counts are altered, and turns its running sum into
// a tone mapping.
void BrightContrastStage::AutoGains(std::vector<uint32_t>& histogram, uint32_t gains[kLevels]) {
    uint64_t total = 0;
    for (uint32_t n : histogram) total += n;
    // The division comes first and truncates: 11021 samples give a mean of 21 and a limit of 63.
    const uint64_t limit = total / kLevels * kClipFactor;
    uint64_t excess = 0;
    for (uint32_t& n : histogram) {
        if (n > limit) {
            excess += n - limit;
            n = static_cast<uint32_t>(limit);
        }
    }
    // The remainder of this division is dropped; the sums below are therefore normalised by their
    // own last value and not by total.
    const uint64_t share = excess / kLevels;
    uint64_t cumulative[kLevels];
    uint64_t running = 0;
    for (int i = 0; i < kLevels; ++i) {
        running += histogram[i] + share;
        cumulative[i] = running;
    }
    const uint64_t top = std::max<uint64_t>(running, 1);
    for (int y = 0; y < kLevels; ++y) {
        // The last level would come out as 512, hence the cap. If half of the counts lie at or
        // below level 100, it maps to 256 and the gain is 256 x 512 / 101 = 1297, which turns a
        // channel of 100 into 253.
        const auto mapped = static_cast<uint32_t>(std::min<uint64_t>(cumulative[y] * kLevels / top, kLevelMax));
        gains[y] = mapped * kGainOne / (y + 1);
    }
}

int BrightContrastStage::AutoAdjust(const ISP_IMAGE_DATA*& out) {
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = pullInput(in);
    if (status != 0) return status;
    std::vector<uint32_t> histogram;
    BrightHistogram(*in, histogram);
    uint32_t gains[kLevels];
    AutoGains(histogram, gains);
    applyGains(*in, gains);
    out = in;
    return 0;
}

}  // namespace qxisp

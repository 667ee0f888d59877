/*
 * Multiplies each raw value by a gain that depends on its colour and its distance from a centre
 * point. UpdateLUT computes the gains for a whole image from the features, and Process applies
 * them in place, in the predecessor's buffer. An empty m_gains means that the table must be built:
 * FeatureChanged empties it when an observed feature is written, and the next Process or UpdateLUT
 * call fills it again. Registration has to come before InitObserver, which looks up features of
 * other owners through the adapter.
 */
#include "color_isp/QxIspShadingStage.h"
#include "color_isp/QxIspNumeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qxisp {

namespace {

// Gains are in units of 1/512.
constexpr float kGainUnit = 512.0f;
// The three factors belong to r, its square and its cube, where r is the squared distance from the
// centre.
constexpr int kCoefficientsPerChannel = 3;
// Gains below 2^19 keep value x gain inside 32 bits for values below 2^12.
constexpr int64_t kGainFit32 = int64_t(1) << 19;

// Colour channel (0 red, 1 green, 2 blue) of the four cell positions (even
// row even column, even row odd column, odd row even column, odd row odd
// column), by pattern code 0 to 3.
constexpr int kChannelMap[4][4] = {
    {1, 2, 0, 1},  // GBRG
    {2, 1, 1, 0},  // BGGR
    {0, 1, 1, 2},  // RGGB
    {1, 0, 2, 1},  // GRBG
};

bool isResampleScale(int s) { return s == 1 || s == 2 || s == 4 || s == 8 || s == 16; }

// kBayerFromSource is accepted because UpdateLUT passes the code through resolveBayerPattern, with
// the image's source format, before indexing kChannelMap.
bool isPatternCode(int p) {
    return p == kBayerGBRG || p == kBayerBGGR || p == kBayerRGGB || p == kBayerGRBG || p == kBayerFromSource;
}

}  // namespace

ShadingCorrectStage::ShadingCorrectStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

void ShadingCorrectStage::FeatureChanged(IFeatureBase*) {
    m_gains.clear();
    m_gains16.clear();
    m_columns = 0;
    m_rows = 0;
}

int ShadingCorrectStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_coefficients);
    adapter.Register(&m_centre);
    m_adapter = &adapter;
    return 0;
}

// Only the image size feature is required here; the other two are observed if the adapter has
// them, though UpdateLUT fails when it cannot read them.
int ShadingCorrectStage::InitObserver(QxIspAccessAdapter& adapter) {
    IFeatureBase* imageSize = adapter.GetFeature(QX_ISP_FEATURE_IMAGE_SIZE);
    if (imageSize == nullptr) return -1;
    imageSize->AddFeatureChangeObserver(this);
    for (QX_ISP_FEATURE_ID id : {QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, QX_ISP_FEATURE_BAYER_PATTERN}) {
        if (IFeatureBase* f = adapter.GetFeature(id)) f->AddFeatureChangeObserver(this);
    }
    m_coefficients.AddFeatureChangeObserver(this);
    return 0;
}

// The checks all come before m_gains is resized, so a failed call leaves it empty and the next one
// tries again. With report false, a failure shows only in the return value.
int ShadingCorrectStage::UpdateLUT(int32_t sourceFormat, bool report) {
    if (!m_gains.empty()) return 0;
    if (m_adapter == nullptr) return -1;

    int scale = 0;
    if (m_adapter->GetFeature(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, reinterpret_cast<unsigned char*>(&scale),
                              sizeof scale) != 0 ||
        !isResampleScale(scale)) {
        if (report) QXISP_ERROR(m_logger, "QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE invalid");
        return -1;
    }
    int size[2] = {0, 0};
    if (m_adapter->GetFeature(QX_ISP_FEATURE_IMAGE_SIZE, reinterpret_cast<unsigned char*>(size), sizeof size) != 0 ||
        size[0] < 1 || size[1] < 1 || size[0] % 2 != 0 || size[1] % 2 != 0) {
        if (report) QXISP_ERROR(m_logger, "QX_ISP_FEATURE_IMAGE_SIZE invalid");
        return -1;
    }
    int pattern = -1;
    if (m_adapter->GetFeature(QX_ISP_FEATURE_BAYER_PATTERN, reinterpret_cast<unsigned char*>(&pattern),
                              sizeof pattern) != 0 ||
        !isPatternCode(pattern)) {
        if (report) QXISP_ERROR(m_logger, "QX_ISP_FEATURE_BAYER_PATTERN invalid");
        return -1;
    }
    const int* channels = kChannelMap[resolveBayerPattern(pattern, sourceFormat)];

    // The table has the resampled size: 1280 x 960 at scale 2 gives 640 x 480 gains.
    const int columns = size[0] / scale;
    const int rows = size[1] / scale;
    m_gains.resize(static_cast<size_t>(int64_t(columns) * rows));

    const float width = static_cast<float>(size[0]);
    const float height = static_cast<float>(size[1]);
    const float cx = static_cast<float>(m_centre.value()[0]);
    const float cy = static_cast<float>(m_centre.value()[1]);
    const float* k = m_coefficients.value();
    int32_t* gain = m_gains.data();
    int64_t largest = 0;
    for (int i = 0; i < rows; ++i) {
        // Multiplying by the scale returns to full-resolution coordinates, the ones the centre and
        // the image size are in.
        const float y = (static_cast<float>(scale * i) - cy) / height;
        for (int j = 0; j < columns; ++j) {
            // Row and column parity select the cell position: an odd row and even column is
            // position 2, which is green in RGGB, so the factors start at k[3].
            const float* kc = k + kCoefficientsPerChannel * channels[(i % 2) * 2 + (j % 2)];
            const float x = (static_cast<float>(scale * j) - cx) / width;
            const float r = x * x + y * y;
            // With factors 1, 0, 0 and the centre at 640, 480 of a 1280 x 960 image, pixel (0, 0)
            // has x = y = -0.5, r = 0.5 and g = 1.5, stored as 768. At the centre g is 1, stored
            // as 512.
            float g = kc[0] * r + 1.0f;
            g = g + kc[1] * r * r;
            g = g + kc[2] * r * r * r;
            *gain = saturatingTrunc(g * kGainUnit);
            // The magnitude is taken in 64 bits because that of the lowest int32 value does not
            // fit in 32.
            largest = std::max(largest, std::abs(int64_t(*gain++)));
        }
    }
    m_columns = columns;
    m_rows = rows;
    m_gainsFit32 = largest < kGainFit32;
    m_gains16.clear();
    // The 16-bit copy exists only if every gain fits; otherwise it stays empty, and Process does
    // not depend on it.
    if (std::all_of(m_gains.begin(), m_gains.end(), [](int32_t g) { return g >= 0 && g <= kShadedMax; })) {
        m_gains16.assign(m_gains.begin(), m_gains.end());
    }
    return 0;
}

int ShadingCorrectStage::Process(const ISP_IMAGE_DATA*& out) {
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor != nullptr ? m_predecessor->Process(in) : -1;
    if (status != 0) return status;
    if (m_gains.empty() && UpdateLUT(in->source_format) != 0) {
        QXISP_ERROR(m_logger, "SD init lut failed");
        return -1;
    }
    const int64_t pixels = int64_t(m_columns) * m_rows;
    // Gains are matched to pixels by plain index, so the image must have exactly the table's
    // columns and rows.
    if (m_columns != in->width || m_rows != in->height || in->buffer == nullptr ||
        pixels * int64_t(sizeof(uint16_t)) > in->size) {
        QXISP_ERROR(m_logger, "SD invalid image input size");
        return -1;
    }

    // Results are clamped to the 16-bit range.
    uint16_t* value = reinterpret_cast<uint16_t*>(in->buffer);
    const int32_t* gain = m_gains.data();
    for (int64_t i = 0; i < pixels; ++i) {
        // The product needs 64 bits, as a 16-bit value times a large gain exceeds 32. Negative
        // gains give 0.
        const int64_t p = int64_t(value[i]) * gain[i];
        value[i] = static_cast<uint16_t>(p <= 0 ? 0 : std::min(p >> kShadingGainShift, kShadedMax));
    }
    // The stage keeps no output of its own, so pulling it again while the predecessor returns the
    // same buffer would apply the gains twice.
    out = in;
    return 0;
}

}  // namespace qxisp

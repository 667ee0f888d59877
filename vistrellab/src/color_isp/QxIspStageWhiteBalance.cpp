/*
 * Applies one gain per colour channel to the raw Bayer image that the predecessor delivers,
 * directly in that image's buffer. When automatic mode is on, Process first measures the image and
 * stores new gains in the gain feature, then CellFactors reads that feature back, so fresh gains
 * already act on the image they were measured from. Both steps resolve the Bayer pattern through
 * the adapter that RegisterFeature remembers, so registration has to come first. As the pixels are
 * scaled in place, Process is meant to run once per image.
 */
#include "color_isp/QxIspStageWhiteBalance.h"

#include <algorithm>
#include <cmath>

namespace qxisp {

namespace {

constexpr float kUnitGains[3] = {1.0f, 1.0f, 1.0f};

// Gains are applied as unsigned 8.8 fixed-point factors.
constexpr float kFactorOne = 256.0f;
// The largest factor times the largest 16-bit value is 65535 x 65535 = 4294836225, which still
// fits the unsigned 32-bit product in balanced.
constexpr uint32_t kFactorMax = 65535;
// Balanced raw values are capped on the 12-bit scale (4096 = 256 x 16).

// Automatic white balance: about this many cells per row and column are
// sampled; a cell counts only when no value is near saturation and it is not
// too dark.
constexpr int kSampleDivisions = 100;
constexpr int kMinSampleStep = 2;
constexpr uint16_t kSampleValueMax = 3685;
// The sum must exceed this: a cell summing to 613 is skipped and one summing to 614 counts.
constexpr uint32_t kSampleSumMin = 613;
constexpr int kSampleShift = 4;
constexpr float kGainFloor = 0.2f;
constexpr float kGainMin = 0.3f;
constexpr float kGainMax = 3.0f;

// Columns per block of the balance loop (even, so each block starts on a
// cell).
constexpr int kBlockColumns = 16;

// At gain 1.5 the factor is 384: 1000 x 384 >> 8 gives 1500, while 4000 would give 6000 and is
// capped at 4096.
inline uint16_t balanced(uint32_t value, uint32_t factor) {
    const uint32_t v = (value * factor) >> kBalanceShift;
    return static_cast<uint16_t>(v < kBalancedMax ? v : kBalancedMax);
}

uint16_t gainFactor(float gain) {
    const float x = gain * kFactorOne;
    // The limit is tested before the cast because converting a float outside the 16-bit range is
    // undefined. The cast truncates: gain 1.3 gives 332.8 and so factor 332.
    if (x >= static_cast<float>(kFactorMax)) return kFactorMax;
    if (x > 0.0f) return static_cast<uint16_t>(x);
    return 0;  // zero, negative or not a number
}

// Step between sampled cells along an axis of `length` pixels: an even
// number, at least 2.
int sampleStep(int length) {
    int step = length / kSampleDivisions;
    // An odd step would land on a different position of the Bayer cell each time. For example,
    // 1920 pixels give 19, raised to 20, and 80 pixels give 0, replaced by 2.
    if (step % 2 != 0) ++step;
    return step == 0 ? kMinSampleStep : step;
}

float clampGain(float v) {
    if (v >= kGainMax) return kGainMax;
    return std::max(v, kGainMin);
}

}  // namespace

void bayerCellChannels(int pattern, int channels[4]) {
    static const int kCells[4][4] = {
        {kChannelGreen, kChannelBlue, kChannelRed, kChannelGreen},  // G B / R G
        {kChannelBlue, kChannelGreen, kChannelGreen, kChannelRed},  // B G / G R
        {kChannelRed, kChannelGreen, kChannelGreen, kChannelBlue},  // R G / G B
        {kChannelGreen, kChannelRed, kChannelBlue, kChannelGreen},  // G R / B G
    };
    // The range check keeps an unknown code from indexing outside the table, whose rows follow the
    // order of the BayerPattern codes.
    for (int i = 0; i < 4; ++i) channels[i] = pattern >= 0 && pattern < 4 ? kCells[pattern][i] : kChannelRed;
}

WhiteBalanceStage::WhiteBalanceStage(IProcessStage* predecessor)
    : IProcessStage(predecessor),
      m_gain(QX_ISP_FEATURE_WHITEBALANCE_GAIN, "QX_ISP_FEATURE_WHITEBALANCE_GAIN", kUnitGains) {}

int WhiteBalanceStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    m_adapter = &adapter;
    adapter.Register(&m_enableAuto);
    adapter.Register(&m_gain);
    return 0;
}

int WhiteBalanceStage::InitObserver(QxIspAccessAdapter& adapter) {
    // The pattern feature comes from the map, so it must have been registered before this runs;
    // without it the pipeline fails.
    IFeatureBase* pattern = adapter.GetFeature(QX_ISP_FEATURE_BAYER_PATTERN);
    if (pattern == nullptr) return -1;
    pattern->AddFeatureChangeObserver(this);
    m_enableAuto.AddFeatureChangeObserver(this);
    m_gain.AddFeatureChangeObserver(this);
    return 0;
}

int WhiteBalanceStage::resolvedPattern(int32_t sourceFormat) const {
    ValueFeature<int>* pattern =
        m_adapter != nullptr ? m_adapter->GetValueFeature<int>(QX_ISP_FEATURE_BAYER_PATTERN) : nullptr;
    // Without an adapter or an integer pattern feature the code falls back to GBRG; code 255 is
    // resolved from the source format.
    return resolveBayerPattern(pattern != nullptr ? pattern->value() : kBayerGBRG, sourceFormat);
}

int WhiteBalanceStage::Process(const ISP_IMAGE_DATA*& out) {
    if (m_predecessor == nullptr) return -1;
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor->Process(in);
    if (status != 0) return status;
    out = in;
    // The loop below reads the buffer as 16-bit values, so an image without the wide bit is logged
    // and passed on unchanged, still with success.
    if ((in->pixelFormat & kPixelFormatWideBit) == 0) {
        QXISP_ERROR(m_logger, "WB format error");
        return 0;
    }
    // This has to precede CellFactors, which turns the stored gains into factors.
    if (m_enableAuto.value() != 0) AutoWhiteBalance(in);

    uint16_t cell[4];
    CellFactors(in->source_format, cell);
    // The factors of a row pair repeat every two columns; a block of
    // kBlockColumns holds them laid out for one loop the compiler can
    // vectorise.
    uint32_t pattern[2][kBlockColumns];
    for (int x = 0; x < kBlockColumns; ++x) {
        pattern[0][x] = cell[x % 2];
        pattern[1][x] = cell[2 + x % 2];
    }

    // Whole 2x2 cells only.
    const int64_t width = in->width;
    const int64_t cellRows = in->height / 2 * 2;
    const int64_t cellCols = width / 2 * 2;
    uint16_t* pixels = reinterpret_cast<uint16_t*>(in->buffer);
    for (int64_t y = 0; y < cellRows; ++y) {
        const uint32_t* f = pattern[y % 2];
        uint16_t* row = pixels + y * width;
        int64_t x = 0;
        for (; x + kBlockColumns <= cellCols; x += kBlockColumns) {
            for (int j = 0; j < kBlockColumns; ++j) row[x + j] = balanced(row[x + j], f[j]);
        }
        // Handles the columns left after the last full block: a width of 1930 leaves 10. x starts
        // at a multiple of 16 here, so x % 2 still selects the right cell column.
        for (; x < cellCols; ++x) row[x] = balanced(row[x], f[x % 2]);
    }
    return 0;
}

void WhiteBalanceStage::CellFactors(int32_t sourceFormat, uint16_t factors[4]) const {
    uint16_t channelFactors[3];
    for (int c = 0; c < 3; ++c) channelFactors[c] = gainFactor(m_gain.value()[c]);
    int channels[4];
    bayerCellChannels(resolvedPattern(sourceFormat), channels);
    // For RGGB with gains 2.0, 1.0 and 1.5 the factors are 512, 256, 256 and 384; both green
    // positions share one.
    for (int i = 0; i < 4; ++i) factors[i] = channelFactors[channels[i]];
}

void WhiteBalanceStage::AutoWhiteBalance(const ISP_IMAGE_DATA* const& image) {
    const int64_t width = image->width;
    const uint16_t* pixels = reinterpret_cast<const uint16_t*>(image->buffer);
    autoWhiteBalance(image->width, image->height, image->source_format,
                     [&](int64_t y, const int64_t* x, size_t n, uint16_t* values) {
                         const uint16_t* row0 = pixels + y * width;
                         const uint16_t* row1 = row0 + width;
                         for (size_t i = 0; i < n; ++i, values += 4) {
                             values[0] = row0[x[i]];
                             values[1] = row0[x[i] + 1];
                             values[2] = row1[x[i]];
                             values[3] = row1[x[i] + 1];
                         }
                     });
}

void WhiteBalanceStage::AutoWhiteBalance(int width, int height, int32_t sourceFormat, const CellValues& cells) {
    autoWhiteBalance(width, height, sourceFormat, cells);
}

// Sums the squares of the sampled values per cell position and takes roots, so each gain is the
// mean root over its own. For RGGB roots 100, 200, 200, 100 the mean is 150, the raw gains are
// 1.5, 0.75, 1.5, and dividing by the least gives 2, 1, 2.
void WhiteBalanceStage::autoWhiteBalance(int imageWidth, int imageHeight, int32_t sourceFormat,
                                         const CellValues& cells) {
    int channels[4];
    bayerCellChannels(resolvedPattern(sourceFormat), channels);
    const int64_t width = imageWidth;
    const int64_t height = imageHeight;
    const int64_t stepX = sampleStep(imageWidth);
    const int64_t stepY = sampleStep(imageHeight);

    // A cell needs its second row and column inside the image.
    std::vector<int64_t>& columns = m_sampleColumns;
    columns.clear();
    for (int64_t x = 0; x + 1 < width; x += stepX) columns.push_back(x);
    std::vector<uint16_t>& values = m_sampleValues;
    values.resize(columns.size() * 4);
    uint64_t sums[4] = {0, 0, 0, 0};
    for (int64_t y = 0; y + 1 < height; y += stepY) {
        cells(y, columns.data(), columns.size(), values.data());
        for (size_t cell = 0; cell < columns.size(); ++cell) {
            const uint16_t* v = &values[4 * cell];
            if (*std::max_element(v, v + 4) > kSampleValueMax) continue;
            if (uint32_t(v[0]) + v[1] + v[2] + v[3] <= kSampleSumMin) continue;
            for (int i = 0; i < 4; ++i) {
                const uint64_t s = v[i] >> kSampleShift;
                sums[i] += s * s;
            }
        }
    }

    uint64_t roots[4];
    for (int i = 0; i < 4; ++i) {
        roots[i] = static_cast<uint64_t>(std::trunc(std::sqrt(static_cast<double>(sums[i]))));
        // A position without signal, or an image with no qualifying cell, would lead to a division
        // by zero; the previous gains are kept instead.
        if (roots[i] == 0) return;
    }
    const float mean = static_cast<float>((roots[0] + roots[1] + roots[2] + roots[3]) / 4);
    float gains[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) gains[channels[i]] += mean / static_cast<float>(roots[i]);
    // Green occupies two positions of each known cell, so the sum of its two contributions is
    // halved.
    gains[kChannelGreen] *= 0.5f;
    float least = std::min({gains[kChannelRed], gains[kChannelGreen], gains[kChannelBlue]});
    // With an unknown pattern code every position counts as red and the other gains stay 0; the
    // floor keeps the division below defined.
    if (!(least > kGainFloor)) least = kGainFloor;
    float result[3];
    for (int c = 0; c < 3; ++c) result[c] = clampGain(gains[c] / least);
    m_gain.set(result);
}

}  // namespace qxisp

// White balance of the raw Bayer image: one gain per colour channel, set by
// hand or measured from the image (automatic white balance). Works in place
// on the 16-bit raw image of its predecessor, on whole 2x2 cells only: a
// last odd row or column is left as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

// Balanced values: value x factor >> 8 (factors in units of 1/256), at
// most 4096 (256 x 16 on the 12-bit scale).
constexpr int kBalanceShift = 8;
constexpr uint32_t kBalancedMax = 4096;

// Colour channels of the gain feature and of the Bayer cell map.
constexpr int kChannelRed = 0;
constexpr int kChannelGreen = 1;
constexpr int kChannelBlue = 2;

// The colour channel of each position of a 2x2 cell (top left, top right,
// bottom left, bottom right) for a resolved Bayer pattern code; an unknown
// code maps every position to red.
void bayerCellChannels(int pattern, int channels[4]);

class WhiteBalanceStage : public IProcessStage {
public:
    explicit WhiteBalanceStage(IProcessStage* predecessor);

    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

    // Measures gains from the raw image and stores them in the gain feature;
    // the gains stay as they are when no cell of the image qualifies.
    void AutoWhiteBalance(const ISP_IMAGE_DATA* const& image);
    // The same measurement over an image given by its pixel values, a row
    // pair at a time: cells(y, x, n, values) fills values with the four
    // values (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1) of each of the n
    // cells at the columns x[0 .. n-1].
    using CellValues = std::function<void(int64_t y, const int64_t* x, size_t n, uint16_t* values)>;
    void AutoWhiteBalance(int width, int height, int32_t sourceFormat, const CellValues& cells);

    bool AutoEnabled() const { return m_enableAuto.value() != 0; }
    // The 8.8 fixed-point factor of each cell position (top left, top right,
    // bottom left, bottom right) at the current gains.
    void CellFactors(int32_t sourceFormat, uint16_t factors[4]) const;

private:
    void autoWhiteBalance(int width, int height, int32_t sourceFormat, const CellValues& cells);
    int resolvedPattern(int32_t sourceFormat) const;

    QxIspAccessAdapter* m_adapter = nullptr;
    ValueFeature<int> m_enableAuto{QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, "QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE",
                                   0};
    ValueFeature<float[3]> m_gain;
    // Scratch of the automatic measurement, kept between images.
    std::vector<int64_t> m_sampleColumns;
    std::vector<uint16_t> m_sampleValues;
};

}  // namespace qxisp

// Brightness and contrast on the 16-bit three-channel image (values 0 to
// 510): each pixel's channels are scaled by one factor taken from its
// luminance, so its hue is kept. The luminance mapping is a manual tone
// curve (brightness and contrast) or, with automatic brightness on, a
// contrast-limited equalisation of the image's luminance histogram.
#pragma once

#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

class BrightContrastStage : public IProcessStage {
public:
    // Luminance levels of the tone curve and of the histogram.
    static constexpr int kLevels = 512;
    static constexpr uint32_t kLevelMax = kLevels - 1;
    // Luminance index Y = (302 q1 + 153 q2 + 56 q0) >> 9 (q0 blue, q2 red);
    // channel factors in units of 1/512.
    static constexpr uint32_t kWeightBlue = 56;
    static constexpr uint32_t kWeightGreen = 302;
    static constexpr uint32_t kWeightRed = 153;
    static constexpr int kLumaShift = 9;
    static constexpr int kGainShift = 9;

    explicit BrightContrastStage(IProcessStage* predecessor);

    void FeatureChanged(IFeatureBase* feature) override;
    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

    // Builds the manual tone curve when it is empty; 0.
    int UpdateLUT();
    // The luminance histogram (kLevels bins) of about one pixel in every
    // hundredth column of every hundredth row.
    void BrightHistogram(const ISP_IMAGE_DATA& image, std::vector<uint32_t>& histogram) const;
    // The same histogram of the 8-bit image that the pixel-size stage would
    // widen (three bytes per pixel, each value doubled).
    void BrightHistogramBytes(const uint8_t* bgr, int width, int height, std::vector<uint32_t>& histogram) const;

    bool AutoEnabled() const { return m_autoBright.value() != 0; }
    // The channel factor of each luminance, in units of 1/512: from the tone
    // curve (built when empty), or from an image's histogram (clipped in
    // place).
    void ManualGains(uint32_t gains[kLevels]);
    static void AutoGains(std::vector<uint32_t>& histogram, uint32_t gains[kLevels]);

private:
    template <class Pixel>
    void histogramOf(int width, int height, const Pixel& pixel, std::vector<uint32_t>& histogram) const;
    int ManualAdjust(const ISP_IMAGE_DATA*& out);
    int AutoAdjust(const ISP_IMAGE_DATA*& out);
    // Pulls the input and checks its format; 0 or a failure.
    int pullInput(const ISP_IMAGE_DATA*& in);

    ValueFeature<int> m_bright{QX_ISP_FEATURE_BRIGHT, "QX_ISP_FEATURE_BRIGHT", 0};
    ValueFeature<int> m_contrast{QX_ISP_FEATURE_CONTRAST, "QX_ISP_FEATURE_CONTRAST", 0};
    ValueFeature<int> m_autoBright{QX_ISP_FEATURE_AUTOBRIGHT, "QX_ISP_FEATURE_AUTOBRIGHT", 0};
    std::vector<int32_t> m_curve;
};

}  // namespace qxisp

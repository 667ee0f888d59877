// Brightness and contrast on the 16-bit three-channel image: each pixel's
// channels are scaled by one factor taken from its luminance, through a
// manual tone curve or an equalisation of the image's luminance histogram.
#pragma once

#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

class BrightContrastStage : public IProcessStage {
public:
    explicit BrightContrastStage(IProcessStage* predecessor);

    void FeatureChanged(IFeatureBase* feature) override;
    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

private:
    ValueFeature<int> m_bright{QX_ISP_FEATURE_BRIGHT, "QX_ISP_FEATURE_BRIGHT", 0};
    ValueFeature<int> m_contrast{QX_ISP_FEATURE_CONTRAST, "QX_ISP_FEATURE_CONTRAST", 0};
    ValueFeature<int> m_autoBright{QX_ISP_FEATURE_AUTOBRIGHT, "QX_ISP_FEATURE_AUTOBRIGHT", 0};
};

}  // namespace qxisp

// Automatic exposure and gain of the colour camera, steered from the raw
// image and written to the camera through the C API.
#pragma once

#include "color_isp/QxIspStage.h"

namespace qxisp {

class AutoExposureStage : public IProcessStage {
public:
    explicit AutoExposureStage(IProcessStage* predecessor);

    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;

private:
    ValueFeature<int> m_enable{QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN, "QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN", 1};
    ValueFeature<int[2]> m_exposureRange;
    ValueFeature<int[2]> m_gainRange;
    ValueFeature<int> m_updateInterval{QX_ISP_FEATURE_AUTO_EXPOSURE_UPDATE_INTERVAL,
                                       "QX_ISP_FEATURE_AUTO_EXPOSURE_UPDATE_INTERVAL", 5};
};

}  // namespace qxisp

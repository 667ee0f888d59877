// White balance of the raw Bayer image: one gain per colour channel, set by
// hand or measured from the image (automatic white balance).
#pragma once

#include "color_isp/QxIspStage.h"

namespace qxisp {

class WhiteBalanceStage : public IProcessStage {
public:
    explicit WhiteBalanceStage(IProcessStage* predecessor);

    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

    // Measures gains from the raw image and stores them in the gain feature;
    // the gains stay as they are when no cell of the image qualifies.
    void AutoWhiteBalance(const ISP_IMAGE_DATA* const& image);

private:
    QxIspAccessAdapter* m_adapter = nullptr;
    ValueFeature<int> m_enableAuto{QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, "QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE",
                                   0};
    ValueFeature<float[3]> m_gain;
};

}  // namespace qxisp

// Colour correction: a second-order colour matrix (three linear, three
// square and three cross terms per output channel) applied in place to the
// 8-bit three-channel image through integer tables.
#pragma once

#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

class ColorCorrectStage : public IProcessStage {
public:
    explicit ColorCorrectStage(IProcessStage* predecessor);

    void FeatureChanged(IFeatureBase* feature) override;
    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

    // Builds the tables from the matrix when they are empty; 0.
    int UpdateLUT();

private:
    QxIspAccessAdapter* m_adapter = nullptr;
    ValueFeature<float[27]> m_matrix;
    ValueFeature<int> m_enable{QX_ISP_FEATURE_CCM_ENABLE, "QX_ISP_FEATURE_CCM_ENABLE", 0};
};

}  // namespace qxisp

#include "color_isp/QxIspColorCorrectStage.h"

namespace qxisp {

namespace {
constexpr float kIdentity[27] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
}

ColorCorrectStage::ColorCorrectStage(IProcessStage* predecessor)
    : IProcessStage(predecessor), m_matrix(QX_ISP_FEATURE_CCM, "QX_ISP_FEATURE_CCM", kIdentity) {}

void ColorCorrectStage::FeatureChanged(IFeatureBase*) {}

int ColorCorrectStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int ColorCorrectStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    m_adapter = &adapter;
    adapter.Register(&m_matrix);
    adapter.Register(&m_enable);
    return 0;
}

int ColorCorrectStage::InitObserver(QxIspAccessAdapter&) { return 0; }

int ColorCorrectStage::UpdateLUT() { return 0; }

}  // namespace qxisp

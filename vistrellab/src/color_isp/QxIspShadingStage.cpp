#include "color_isp/QxIspShadingStage.h"

namespace qxisp {

ShadingCorrectStage::ShadingCorrectStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

void ShadingCorrectStage::FeatureChanged(IFeatureBase*) {}

int ShadingCorrectStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int ShadingCorrectStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_coefficients);
    adapter.Register(&m_centre);
    m_adapter = &adapter;
    return 0;
}

int ShadingCorrectStage::InitObserver(QxIspAccessAdapter&) { return 0; }

int ShadingCorrectStage::UpdateLUT(int32_t) { return 0; }

}  // namespace qxisp

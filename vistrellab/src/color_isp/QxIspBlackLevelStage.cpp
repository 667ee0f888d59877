#include "color_isp/QxIspBlackLevelStage.h"

namespace qxisp {

BlackLevelStage::BlackLevelStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

void BlackLevelStage::FeatureChanged(IFeatureBase*) {}

int BlackLevelStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int BlackLevelStage::ClearImageBuffer() { return 0; }

int BlackLevelStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_gain);
    adapter.Register(&m_blackLevel);
    adapter.Register(&m_columnOffsets);
    adapter.Register(&m_columnGains);
    m_adapter = &adapter;
    return 0;
}

int BlackLevelStage::InitObserver(QxIspAccessAdapter&) { return 0; }

int BlackLevelStage::UpdateLUT() { return 0; }

}  // namespace qxisp

#include "color_isp/QxIspBrightContrastStage.h"

namespace qxisp {

BrightContrastStage::BrightContrastStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

void BrightContrastStage::FeatureChanged(IFeatureBase*) {}

int BrightContrastStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int BrightContrastStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_contrast);
    adapter.Register(&m_bright);
    adapter.Register(&m_autoBright);
    return 0;
}

int BrightContrastStage::InitObserver(QxIspAccessAdapter&) { return 0; }

}  // namespace qxisp

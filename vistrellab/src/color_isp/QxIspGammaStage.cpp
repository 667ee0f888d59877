#include "color_isp/QxIspGammaStage.h"

namespace qxisp {

GammaStage::GammaStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

int GammaStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int GammaStage::ClearImageBuffer() {
    m_output.buffer = nullptr;
    return 0;
}

int GammaStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    m_adapter = &adapter;
    adapter.Register(&m_gamma);
    return 0;
}

}  // namespace qxisp

#include "color_isp/QxIspDemosaicStage.h"

namespace qxisp {

DemosaicStage::DemosaicStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

int DemosaicStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int DemosaicStage::ClearImageBuffer() {
    m_output.buffer = nullptr;
    return 0;
}

int DemosaicStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_pattern);
    adapter.Register(&m_method);
    return 0;
}

}  // namespace qxisp

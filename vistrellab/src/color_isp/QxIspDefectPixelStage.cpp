#include "color_isp/QxIspDefectPixelStage.h"

namespace qxisp {

DefectPixelCorrectStage::DefectPixelCorrectStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

void DefectPixelCorrectStage::FeatureChanged(IFeatureBase*) {}

int DefectPixelCorrectStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int DefectPixelCorrectStage::ClearImageBuffer() { return 0; }

int DefectPixelCorrectStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_list);
    return 0;
}

int DefectPixelCorrectStage::InitObserver(QxIspAccessAdapter& adapter) {
    m_adapter = &adapter;
    return 0;
}

}  // namespace qxisp

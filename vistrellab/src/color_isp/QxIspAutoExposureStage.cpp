#include "color_isp/QxIspAutoExposureStage.h"

namespace qxisp {

namespace {
constexpr int kUnsetRange[2] = {-1, -1};
}

AutoExposureStage::AutoExposureStage(IProcessStage* predecessor)
    : IProcessStage(predecessor),
      m_exposureRange(QX_ISP_FEATURE_AUTO_EXPOSURE_RANGE, "QX_ISP_FEATURE_AUTO_EXPOSURE_RANGE", kUnsetRange),
      m_gainRange(QX_ISP_FEATURE_AUTO_GAIN_RANGE, "QX_ISP_FEATURE_AUTO_GAIN_RANGE", kUnsetRange) {}

int AutoExposureStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int AutoExposureStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_enable);
    adapter.Register(&m_exposureRange);
    adapter.Register(&m_gainRange);
    adapter.Register(&m_updateInterval);
    return 0;
}

}  // namespace qxisp

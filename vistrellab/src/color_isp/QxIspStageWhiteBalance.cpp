#include "color_isp/QxIspStageWhiteBalance.h"

namespace qxisp {

namespace {
constexpr float kUnitGains[3] = {1.0f, 1.0f, 1.0f};
}

WhiteBalanceStage::WhiteBalanceStage(IProcessStage* predecessor)
    : IProcessStage(predecessor),
      m_gain(QX_ISP_FEATURE_WHITEBALANCE_GAIN, "QX_ISP_FEATURE_WHITEBALANCE_GAIN", kUnitGains) {}

int WhiteBalanceStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int WhiteBalanceStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    m_adapter = &adapter;
    adapter.Register(&m_enableAuto);
    adapter.Register(&m_gain);
    return 0;
}

int WhiteBalanceStage::InitObserver(QxIspAccessAdapter&) { return 0; }

void WhiteBalanceStage::AutoWhiteBalance(const ISP_IMAGE_DATA* const&) {}

}  // namespace qxisp

// Demosaicing: the Bayer image becomes an 8-bit three-channel image, blue,
// green and red per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

class DemosaicStage : public IProcessStage {
public:
    explicit DemosaicStage(IProcessStage* predecessor);

    int Process(const ISP_IMAGE_DATA*& out) override;
    int ClearImageBuffer() override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;

private:
    ValueFeature<int> m_pattern{QX_ISP_FEATURE_BAYER_PATTERN, "QX_ISP_FEATURE_BAYER_PATTERN", kBayerGBRG};
    ValueFeature<int> m_method{QX_ISP_FEATURE_DEMOSAIC_METHOD, "QX_ISP_FEATURE_DEMOSAIC_METHOD", 1};
    std::vector<uint8_t> m_work;
    std::vector<uint8_t> m_buffer;
    ISP_IMAGE_DATA m_output;
};

}  // namespace qxisp

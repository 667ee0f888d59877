// The gamma curve, the last step of the chain, on the 16-bit three-channel
// image (values 0 to 511), through a 512-entry table.
#pragma once

#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

class GammaStage : public IProcessStage {
public:
    explicit GammaStage(IProcessStage* predecessor);

    int Process(const ISP_IMAGE_DATA*& out) override;
    int ClearImageBuffer() override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;

    // The table for the current image (values 0 to 511 in, their gamma
    // values out), built afresh; null at gamma 1.0, which passes the image.
    const uint16_t* TableForImage();

private:
    void buildTable(float gamma);

    QxIspAccessAdapter* m_adapter = nullptr;
    ValueFeature<float> m_gamma{QX_ISP_FEATURE_GAMMA, "QX_ISP_FEATURE_GAMMA", 1.0f};
    std::vector<uint16_t> m_table;
    ISP_IMAGE_DATA m_output;
    std::vector<uint16_t> m_buffer;
};

}  // namespace qxisp

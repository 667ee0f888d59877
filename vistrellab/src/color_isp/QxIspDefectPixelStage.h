// Defect pixel correction: each listed defective sensor pixel becomes the
// mean of its nearest same-colour neighbours (two columns or two rows away),
// read from the uncorrected input.
#pragma once

#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

class DefectPixelCorrectStage : public IProcessStage {
public:
    explicit DefectPixelCorrectStage(IProcessStage* predecessor);

    void FeatureChanged(IFeatureBase* feature) override;
    int Process(const ISP_IMAGE_DATA*& out) override;
    int ClearImageBuffer() override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

    // Whether the list is empty, so the stage passes its input on.
    bool ListEmpty() const { return m_list.blob().empty(); }

private:
    BinaryFeature m_list{QX_ISP_FEATURE_DEFECT_PIXEL_LIST, "QX_ISP_FEATURE_DEFECT_PIXEL_LIST"};

    QxIspAccessAdapter* m_adapter = nullptr;
    ISP_IMAGE_DATA m_output;
    std::vector<uint8_t> m_buffer;
};

}  // namespace qxisp

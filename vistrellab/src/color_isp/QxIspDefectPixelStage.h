// Defect pixel correction: each listed defective sensor pixel becomes the
// mean of its nearest same-colour neighbours (two columns or two rows away),
// read from the uncorrected input.
#pragma once

#include <cstdint>
#include <functional>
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

    // What Process does to an image whose values value(c, r) gives, as a
    // list of changed pixels (index r x width + c, new value) in list order;
    // points outside the image are reported and skipped as Process does.
    // False, with nothing reported, when Process would fail (a list that is
    // not whole entries, an unknown resample scale).
    struct Correction {
        int64_t index;
        uint16_t value;
    };
    using PixelValue = std::function<uint16_t(int64_t c, int64_t r)>;
    bool Corrections(int64_t width, int64_t height, const PixelValue& value, std::vector<Correction>& out);
    // Whether Corrections (and Process) would succeed.
    bool ListUsable() const;

private:
    BinaryFeature m_list{QX_ISP_FEATURE_DEFECT_PIXEL_LIST, "QX_ISP_FEATURE_DEFECT_PIXEL_LIST"};

    QxIspAccessAdapter* m_adapter = nullptr;
    ISP_IMAGE_DATA m_output;
    std::vector<uint8_t> m_buffer;
    std::vector<Correction> m_corrections;
};

}  // namespace qxisp

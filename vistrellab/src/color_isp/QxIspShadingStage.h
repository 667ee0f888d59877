// Lens shading correction: every pixel of the 16-bit Bayer image is scaled
// by a gain that grows with its distance from the optical centre (a
// polynomial in the squared normalised radius, three coefficients per
// colour channel). The gains live in a per-pixel table rebuilt after a
// change; each image is corrected in place.
#pragma once

#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

// Gains are in units of 1/512; corrected values are capped at 65535.
constexpr int kShadingGainShift = 9;
constexpr int64_t kShadedMax = 65535;

class ShadingCorrectStage : public IProcessStage {
public:
    explicit ShadingCorrectStage(IProcessStage* predecessor);

    void FeatureChanged(IFeatureBase* feature) override;
    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

    // Builds the gain table when it is empty; 0 or -1 (logged unless
    // report is false).
    int UpdateLUT(int32_t sourceFormat, bool report = true);

    // The gain table (empty until built) and its size.
    const int32_t* gains() const { return m_gains.data(); }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    // Whether every gain times any black-level output (below 4096) fits a
    // signed 32-bit product.
    bool gainsFit32() const { return m_gainsFit32; }
    // The gain table as 16-bit values when every gain lies in 0 to 65535
    // (the usual case), else null.
    const uint16_t* gains16() const { return m_gains16.empty() ? nullptr : m_gains16.data(); }

private:
    ValueFeature<float[9]> m_coefficients{QX_ISP_FEATURE_SHADING, "QX_ISP_FEATURE_SHADING"};
    ValueFeature<int[2]> m_centre{QX_ISP_FEATURE_SHADING_CENTER, "QX_ISP_FEATURE_SHADING_CENTER"};

    QxIspAccessAdapter* m_adapter = nullptr;
    // Gains in units of 1/512, row after row.
    std::vector<int32_t> m_gains;
    int m_columns = 0;
    int m_rows = 0;
    bool m_gainsFit32 = false;
    std::vector<uint16_t> m_gains16;
};

}  // namespace qxisp

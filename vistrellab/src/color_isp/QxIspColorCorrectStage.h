// Colour correction: a second-order colour matrix (three linear, three
// square and three cross terms per output channel) applied in place to the
// 8-bit three-channel image through integer tables in units of 1/16.
#pragma once

#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

class ColorCorrectStage : public IProcessStage {
public:
    // Rows of the matrix, coefficients per row, tables per row.
    static constexpr int kRows = 3;
    static constexpr int kCoefficients = 9;
    static constexpr int kTablesPerRow = 6;
    // Entries of the value tables (one per byte value) and of the cross-term
    // tables (one per floor(a x b / 4) of two bytes).
    static constexpr int kValueEntries = 256;
    static constexpr int kCrossEntries = 16384;

    explicit ColorCorrectStage(IProcessStage* predecessor);

    void FeatureChanged(IFeatureBase* feature) override;
    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

    // Builds the tables from the matrix when they are empty; 0.
    int UpdateLUT();
    // Table j of row k (0 to 2: value tables, 3 to 5: cross-term tables);
    // empty until built.
    const std::vector<int32_t>& table(int k, int j) const { return m_tables[k][j]; }

private:
    QxIspAccessAdapter* m_adapter = nullptr;
    ValueFeature<float[27]> m_matrix;
    ValueFeature<int> m_enable{QX_ISP_FEATURE_CCM_ENABLE, "QX_ISP_FEATURE_CCM_ENABLE", 0};
    std::vector<int32_t> m_tables[kRows][kTablesPerRow];
};

}  // namespace qxisp

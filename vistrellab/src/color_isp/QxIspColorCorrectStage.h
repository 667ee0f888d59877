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
    bool Enabled() const { return m_enable.value() != 0; }
    // Corrects `pixels` three-byte pixels from in to out (which may be the
    // same memory); the tables must be built.
    void CorrectRow(const uint8_t* in, uint8_t* out, int64_t pixels) const;
    bool tablesBuilt() const { return !m_value[0].empty(); }
    // Entry `index` of table j of row k (j 0 to 2: value tables, 3 to 5:
    // cross-term tables); the tables must be built.
    int32_t tableEntry(int k, int j, int index) const {
        return j < 3 ? m_value[j][index].row[k] : m_cross[j - 3][index].row[k];
    }

    // The entries of one index for the three rows side by side, so that a
    // pixel reads one cache line per table instead of three.
    struct RowEntries {
        int32_t row[kRows];
        int32_t unused;
    };

private:
    QxIspAccessAdapter* m_adapter = nullptr;
    ValueFeature<float[27]> m_matrix;
    ValueFeature<int> m_enable{QX_ISP_FEATURE_CCM_ENABLE, "QX_ISP_FEATURE_CCM_ENABLE", 0};
    // Tables T(k, j) for j = 0 to 2 (value tables) and T(k, 3 + j) (cross
    // terms), indexed [j][index].row[k].
    std::vector<RowEntries> m_value[3];
    std::vector<RowEntries> m_cross[3];
    // Whether any cross-term entry is not 0 (most matrices have none).
    bool m_hasCross = false;
    // Whether every sum of a pixel's table entries fits 32 bits.
    bool m_sumsFit32 = false;
};

}  // namespace qxisp

// Black level: turns the raw 8-bit Bayer image into 16-bit values on a 12-bit
// scale, subtracting a global and a per-column black offset and applying a
// global and a per-column gain (separately for even and odd rows). All the
// arithmetic lives in per-column lookup tables rebuilt after a change.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

class BlackLevelStage : public IProcessStage {
public:
    explicit BlackLevelStage(IProcessStage* predecessor);

    void FeatureChanged(IFeatureBase* feature) override;
    int Process(const ISP_IMAGE_DATA*& out) override;
    int ClearImageBuffer() override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;

    // Rebuilds the table set when it is empty; 0 or a failure status
    // (logged unless report is false).
    int UpdateLUT(bool report = true);

    // Two tables per input column: one for even rows, one for odd rows.
    using ColumnTables = std::array<std::array<uint16_t, 256>, 2>;
    // The table set, one entry per input column (empty while stale).
    const std::vector<ColumnTables>& tables() const { return m_tables; }
    // Whether every column has the tables of column 0 (no column data).
    bool columnsAlike() const { return m_columnsAlike; }

private:
    ValueFeature<int> m_blackLevel{QX_ISP_FEATURE_BLACK_LEVEL, "QX_ISP_FEATURE_BLACK_LEVEL", 0};
    ValueFeature<float> m_gain{QX_ISP_FEATURE_BLACK_LEVEL_GAIN, "QX_ISP_FEATURE_BLACK_LEVEL_GAIN", 1.0f};
    BinaryFeature m_columnOffsets{QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, "QX_ISP_FEATURE_BLACK_LEVEL_COLUMN"};
    BinaryFeature m_columnGains{QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN, "QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN"};

    QxIspAccessAdapter* m_adapter = nullptr;
    std::vector<ColumnTables> m_tables;
    bool m_columnsAlike = false;
    ISP_IMAGE_DATA m_output;
    std::vector<uint16_t> m_buffer;
};

}  // namespace qxisp

// Reads a camera's ISP calibration blob and writes what it carries (lens
// shading and its centre, per-column black levels and gains, defect pixels)
// into the ISP's features. The loader keeps nothing after the call.
//
// Layout, little-endian: "QISP", u32 version 1, u32 entry count (1 to 20),
// then per entry a u32 id and a u32 data size, then the entries' data back
// to back in table order.
#pragma once

#include <cstdint>

#include "color_isp/QxIspStage.h"

namespace qxisp {

// Entry ids of the calibration blob.
enum ConfigEntryId : uint32_t {
    kEntryDefectPixels = 64,
    kEntryBlackLevelColumns = 80,
    kEntryBlackLevelGainColumns = 96,
    kEntryShading = 128,
    kEntryShadingCentre = 144,
};

class ConfigLoader {
public:
    ConfigLoader(QxIspAccessAdapter& map, const unsigned char* data, int size);

    // 0, or -1006 for a rejected header (no feature touched). The results
    // of the individual steps do not change the result.
    int Load();
    // 0, -1001 when an entry they need is missing or empty, or the status of
    // the first feature write that fails.
    int LoadShading();
    int LoadBlackLevel();

private:
    // One entry's data inside the blob.
    struct Entry {
        const unsigned char* data = nullptr;
        int64_t size = 0;
    };
    // A two-dimensional entry: rows, cols, then count values.
    struct Table {
        const unsigned char* values = nullptr;
        int64_t count = 0;
    };

    // The first entry of the table with this id; false when there is none
    // or its data do not lie wholly inside the blob's data region.
    bool Find(uint32_t id, Entry& entry) const;
    // Entry id read as i32 rows, i32 cols and valuesPerCell x rows x cols
    // values of 4 bytes; false when the entry is missing, rows x cols is not
    // positive or the values need more bytes than the entry holds.
    bool FindTable(uint32_t id, int64_t valuesPerCell, Table& table) const;
    int LoadDefectPixels();

    QxIspAccessAdapter& m_map;
    const unsigned char* m_data;
    int64_t m_size;
    int64_t m_entryCount = 0;
    int64_t m_dataStart = 0;
};

}  // namespace qxisp

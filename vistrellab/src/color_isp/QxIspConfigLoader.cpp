/*
 * Parses a calibration blob in the caller's memory and writes its values into features through
 * SetFeature. Load checks the header and records the entry count and the start of the data; until
 * it has done so, Find sees no entries and the single steps fail. Find locates an entry by adding
 * up the sizes before it, and FindTable also checks the dimensions against the entry's size.
 * Tables are handed over as pointers into the blob, which must therefore stay valid during the
 * call.
 */
#include "color_isp/QxIspConfigLoader.h"
#include "color_isp/QxIspNumeric.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace qxisp {

namespace {

// The blob's values are little-endian; value blobs are handed to the
// features as they are, so the host must be little-endian too.
static_assert(std::endian::native == std::endian::little, "calibration blobs are little-endian");

constexpr unsigned char kMagic[4] = {'Q', 'I', 'S', 'P'};
constexpr uint32_t kVersion = 1;
constexpr int64_t kMaxEntries = 20;
// "QISP", version, entry count.
constexpr int64_t kHeaderBytes = 12;
// Per entry: id, data size.
constexpr int64_t kEntryRecordBytes = 8;
// Rows and cols ahead of a table's values.
constexpr int64_t kTableHeaderBytes = 8;
constexpr int64_t kValueBytes = 4;
// The defect list's count ahead of its entries.
constexpr int64_t kCountBytes = 4;
// Shading: one coefficient per cell; black-level columns: even and odd rows.
constexpr int64_t kShadingValuesPerCell = 1;
constexpr int64_t kColumnValuesPerCell = 2;

// Copied bytewise because entry sizes are arbitrary and p need not be aligned to 4 bytes.
uint32_t readU32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int32_t readI32(const unsigned char* p) { return static_cast<int32_t>(readU32(p)); }

}  // namespace

ConfigLoader::ConfigLoader(QxIspAccessAdapter& map, const unsigned char* data, int size)
    : m_map(map), m_data(data), m_size(size) {}

int ConfigLoader::Load() {
    // The count is read only from a blob that holds the whole header.
    if (m_data == nullptr || m_size < kHeaderBytes) return QX_ERR_INVALID_PARAMETER;
    if (std::memcmp(m_data, kMagic, sizeof kMagic) != 0) return QX_ERR_INVALID_PARAMETER;
    if (readU32(m_data + 4) != kVersion) return QX_ERR_INVALID_PARAMETER;
    const int64_t count = readU32(m_data + 8);
    if (count == 0 || count > kMaxEntries) return QX_ERR_INVALID_PARAMETER;
    // Makes sure that Find can read each record. With 3 entries the records end, and the data
    // start, at 12 + 8 x 3 = 36.
    if (m_size < kHeaderBytes + kEntryRecordBytes * count) return QX_ERR_INVALID_PARAMETER;
    m_entryCount = count;
    m_dataStart = kHeaderBytes + kEntryRecordBytes * count;

    // Each step looks up its own entries, so one that fails does not keep the next from running.
    LoadShading();
    LoadDefectPixels();
    LoadBlackLevel();
    return 0;
}

bool ConfigLoader::Find(uint32_t id, Entry& entry) const {
    int64_t start = m_dataStart;
    for (int64_t k = 0; k < m_entryCount; ++k) {
        const unsigned char* record = m_data + kHeaderBytes + kEntryRecordBytes * k;
        const int64_t size = readU32(record + 4);
        if (readU32(record) == id) {
            // The first match decides: if its data run past the blob, a later entry with the same
            // id is not tried.
            if (start + size > m_size) return false;
            entry.data = m_data + start;
            entry.size = size;
            return true;
        }
        // Sizes of skipped entries go unchecked, but one that is too large moves start past the
        // end, so that later entries fail the test above. At most 20 sizes of 32 bits cannot wrap
        // the 64-bit sum.
        start += size;
    }
    return false;
}

bool ConfigLoader::FindTable(uint32_t id, int64_t valuesPerCell, Table& table) const {
    Entry entry;
    if (!Find(id, entry) || entry.size < kTableHeaderBytes) return false;
    const int64_t cells = int64_t(readI32(entry.data)) * readI32(entry.data + 4);
    if (cells <= 0) return false;
    // Compared by division so that no product can wrap.
    if (cells > (entry.size - kTableHeaderBytes) / (kValueBytes * valuesPerCell)) return false;
    table.values = entry.data + kTableHeaderBytes;
    table.count = cells * valuesPerCell;
    return true;
}

int ConfigLoader::LoadShading() {
    Table shading;
    if (!FindTable(kEntryShading, kShadingValuesPerCell, shading)) return QX_ERR_ERROR;
    // The byte count fits an int, since the values lie inside a blob whose own size was given as
    // an int.
    int status =
        m_map.SetFeature(QX_ISP_FEATURE_SHADING, shading.values, static_cast<int>(shading.count * kValueBytes));
    if (status != 0) return status;

    // The shading table is already set here and stays set when the centre is missing.
    Entry centre;
    if (!Find(kEntryShadingCentre, centre) || centre.size < 2 * kValueBytes) return QX_ERR_ERROR;
    float xy[2];
    std::memcpy(xy, centre.data, sizeof xy);
    // The blob holds the centre as two floats, while the feature is written as two 32-bit
    // integers.
    const int32_t value[2] = {saturatingTrunc(xy[0]), saturatingTrunc(xy[1])};
    return m_map.SetFeature(QX_ISP_FEATURE_SHADING_CENTER, reinterpret_cast<const unsigned char*>(value), sizeof value);
}

int ConfigLoader::LoadDefectPixels() {
    Entry list;
    if (!Find(kEntryDefectPixels, list) || list.size < kCountBytes) return QX_ERR_ERROR;
    // A count of 0 is still written, as a list of 0 bytes; bytes behind the counted entries are
    // ignored.
    const int64_t bytes = int64_t(readU32(list.data)) * kValueBytes;
    if (kCountBytes + bytes > list.size) return QX_ERR_ERROR;
    return m_map.SetFeature(QX_ISP_FEATURE_DEFECT_PIXEL_LIST, list.data + kCountBytes, static_cast<int>(bytes));
}

int ConfigLoader::LoadBlackLevel() {
    Table offsets;
    if (!FindTable(kEntryBlackLevelColumns, kColumnValuesPerCell, offsets)) return QX_ERR_ERROR;
    // The blob has values per column only, so the single level is written as 0 and, at the end,
    // the single gain as 1.
    const int32_t noLevel = 0;
    int status =
        m_map.SetFeature(QX_ISP_FEATURE_BLACK_LEVEL, reinterpret_cast<const unsigned char*>(&noLevel), sizeof noLevel);
    if (status != 0) return status;
    status = m_map.SetFeature(QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, offsets.values,
                              static_cast<int>(offsets.count * kValueBytes));
    if (status != 0) return status;

    Table gains;
    // The offsets are in place by now; without a gain table the step ends here and writes neither
    // gain feature.
    if (!FindTable(kEntryBlackLevelGainColumns, kColumnValuesPerCell, gains)) return QX_ERR_ERROR;
    status = m_map.SetFeature(QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN, gains.values,
                              static_cast<int>(gains.count * kValueBytes));
    if (status != 0) return status;
    const float unitGain = 1.0f;
    return m_map.SetFeature(QX_ISP_FEATURE_BLACK_LEVEL_GAIN, reinterpret_cast<const unsigned char*>(&unitGain),
                            sizeof unitGain);
}

}  // namespace qxisp

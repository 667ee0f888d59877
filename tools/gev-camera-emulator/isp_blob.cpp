/*
 * Builds the blob in memory: each entry's data is encoded first, then the header, a directory of
 * id and size pairs, and the data in directory order. No offsets are stored, so a reader finds an
 * entry by adding up the sizes before it.
 */
#include "isp_blob.h"

#include <cstring>
#include <utility>

namespace gevemu {

namespace {

constexpr char kMagic[4] = {'Q', 'I', 'S', 'P'};
constexpr uint32_t kVersion = 1;

void putLe(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the float's bit pattern, so it is written in the same byte order as the integers.
void putFloat(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    putLe(out, v);
}

// rows, cols, then the values.
std::vector<uint8_t> table(uint32_t rows, uint32_t cols, const std::vector<float>& values) {
    std::vector<uint8_t> out;
    putLe(out, rows);
    putLe(out, cols);
    for (float v : values) putFloat(out, v);
    return out;
}

}  // namespace

std::vector<uint8_t> ispCalibrationBlob() {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
    entries.emplace_back(kIspEntryShading, table(3, 3, {1.1f, 1.05f, 1.1f, 1.05f, 1.0f, 1.05f, 1.1f, 1.05f, 1.1f}));
    // Two bare floats, without the rows and cols that table writes.
    std::vector<uint8_t> centre;
    putFloat(centre, 640.0f);
    putFloat(centre, 480.0f);
    entries.emplace_back(kIspEntryShadingCentre, centre);
    std::vector<uint8_t> defects;
    putLe(defects, 2);                 // count
    putLe(defects, (10u << 16) | 20);  // row << 16 | column
    putLe(defects, (300u << 16) | 400);
    entries.emplace_back(kIspEntryDefectPixels, defects);
    // Two columns, an even-row and an odd-row value each.
    entries.emplace_back(kIspEntryBlackLevelColumns, table(1, 2, {16.0f, 16.0f, 17.0f, 17.0f}));
    // The counts say 1 x 2 but four values follow; table does not compare the two, and the entry
    // is 8 + 16 = 24 bytes long.
    entries.emplace_back(kIspEntryBlackLevelGainColumns, table(1, 2, {1.0f, 1.0f, 1.01f, 1.01f}));

    std::vector<uint8_t> blob(kMagic, kMagic + sizeof kMagic);
    putLe(blob, kVersion);
    putLe(blob, static_cast<uint32_t>(entries.size()));
    // Five entries make the header and directory 12 + 5 * 8 = 52 bytes; the shading table starts
    // there and, at 44 bytes long, puts the centre at 96.
    for (const auto& [id, data] : entries) {
        putLe(blob, id);
        putLe(blob, static_cast<uint32_t>(data.size()));
    }
    for (const auto& entry : entries) blob.insert(blob.end(), entry.second.begin(), entry.second.end());
    return blob;
}

}  // namespace gevemu

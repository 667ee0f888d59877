// Packers of synthetic camera images in the MIPI CSI-2 packed layouts:
// RAW10 (four pixels in five bytes, the fifth holding the two low bits of
// pixel j in its bits 2j..2j+1) and RAW12 (two pixels in three bytes, the
// third holding the four low bits of pixel 0 in its low and of pixel 1 in
// its high nibble). Rows follow each other without gaps. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxtest {

// width must be a multiple of 4; values are width x height 10-bit values.
inline std::vector<uint8_t> packRaw10(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> packed;
    packed.reserve(values.size() / 4 * 5);
    for (size_t k = 0; k + 4 <= values.size(); k += 4) {
        uint8_t low = 0;
        for (size_t j = 0; j < 4; ++j) {
            packed.push_back(static_cast<uint8_t>(values[k + j] >> 2));
            low = static_cast<uint8_t>(low | ((values[k + j] & 0x3) << (2 * j)));
        }
        packed.push_back(low);
    }
    return packed;
}

// width must be even; values are width x height 12-bit values.
inline std::vector<uint8_t> packRaw12(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> packed;
    packed.reserve(values.size() / 2 * 3);
    for (size_t k = 0; k + 2 <= values.size(); k += 2) {
        packed.push_back(static_cast<uint8_t>(values[k] >> 4));
        packed.push_back(static_cast<uint8_t>(values[k + 1] >> 4));
        packed.push_back(static_cast<uint8_t>((values[k] & 0xF) | ((values[k + 1] & 0xF) << 4)));
    }
    return packed;
}

}  // namespace vxtest

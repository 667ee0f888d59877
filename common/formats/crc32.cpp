/*
 * Shifts each byte through a 32-bit register bit by bit, needing no lookup table.
 */
#include "crc32.h"

namespace {

// The reflected form of the IEEE 802.3 polynomial.
constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr int kBitsPerByte = 8;

}  // namespace

uint32_t crc32_bitwise(const void* data, size_t length, uint32_t previous) {
    // Undoes the previous call's closing inversion so chaining resumes its register; 0 starts at
    // 0xFFFFFFFF.
    uint32_t crc = ~previous;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < kBitsPerByte; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
        }
    }
    return ~crc;
}

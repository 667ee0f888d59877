// Row kernels of the band pipeline (QxIspBandPipeline.h): the per-pixel
// arithmetic of the chain's stages, fused, over one row or a run of pixels.
// Each kernel computes exactly what the stages compute one after the other.
#pragma once

#include <cstdint>

#include "color_isp/QxIspShadingStage.h"

namespace qxisp {

// Black level of one raw row: level[c] = table[c x columnStride + raw[c]],
// where table points at the row parity's table of column 0 (stride 0 when
// every column has the same tables, else the distance between columns).
void BlackLevelRow(const uint8_t* raw, const uint16_t* table, int64_t columnStride, int64_t width, uint16_t* level);

// Shading, white balance and the demosaic's conversion to bytes of one row
// of black-level values: value x gain / 512 (0 at or below 0, at most
// 65535), times the 8.8 factor of its column (at most 4096), / 16 (at most
// 255). gainsFit32: every |gain| is below 2^19, so value x gain fits 32 bits.
void LevelRowToBytes(const uint16_t* level, const int32_t* gains, const uint16_t* factors, int64_t width,
                     bool gainsFit32, uint8_t* bytes);

// The same for gains of 0 to 65535 given as 16-bit values.
void LevelRowToBytes16(const uint16_t* level, const uint16_t* gains, const uint16_t* factors, int64_t width,
                       uint8_t* bytes);

// The shading stage's output for one value and gain.
inline uint16_t ShadedValue(uint16_t level, int32_t gain) {
    const int64_t p = int64_t(level) * gain;
    return static_cast<uint16_t>(p <= 0                                  ? 0
                                 : (p >> kShadingGainShift) < kShadedMax ? (p >> kShadingGainShift)
                                                                         : kShadedMax);
}

// Toned values run 0 to 511.
constexpr int kTonedValues = 512;

// The end of the chain for `pixels` three-byte pixels of colour correction's
// output: widened (x 2) and scaled by gains[luminance] (brightness and
// contrast, kTonedValues entries in units of 1/512, capped at 511); then
// either halved into the output bytes (outputOf null, gamma 1.0) or mapped
// through outputOf, the output byte of each toned value (gamma, halved).
// in and out may be the same memory.
void FinishPixels(const uint8_t* in, uint8_t* out, int64_t pixels, const uint32_t* gains, const uint8_t* outputOf);

}  // namespace qxisp

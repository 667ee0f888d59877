/*
 * Fuses the arithmetic of several colour stages into loops over one row or a run of pixels. A row
 * goes from raw bytes through the black-level tables, then through shading, balance and byte
 * conversion in one step; after demosaicing and colour correction, FinishPixels applies brightness
 * and contrast and an optional output table. The public functions pick a variant by what the
 * processor supports and by the range of the gains, and all variants have to give the same bytes,
 * with the scalar code as the reference. Apart from one cached processor query nothing is kept
 * between calls.
 */
#include "color_isp/QxIspBandKernels.h"

#include "color_isp/QxIspBrightContrastStage.h"
#include "color_isp/QxIspDemosaicStage.h"
#include "color_isp/QxIspShadingStage.h"
#include "color_isp/QxIspStageWhiteBalance.h"
#include "imgproc/QxCpuDispatch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qxisp {

namespace {

// Shading, white balance and the byte conversion: the balanced value's cap
// of 4096 becomes 256 after the conversion, so together they are
// min(255, (shaded x factor) >> 12).
constexpr int kShadingShift = kShadingGainShift;
// Two right shifts in a row equal one shift by their sum, so the balance and the byte conversion
// can share a single shift without changing the rounding.
constexpr int kBalanceAndByteShift = kBalanceShift + kWideToByteShift;
constexpr uint32_t kByteMax = kWideToByteMax;
// The kernels leave out the balance cap that sits between the two shifts. That is exact only while
// the cap still lands above the byte limit: a balanced value of 5000 becomes 4096 and then 256
// with the cap, 312 without it, and both end as 255.
static_assert(kBalancedMax >> kWideToByteShift == kByteMax + 1);

// Brightness and contrast on the widened pixel (q = 2 x byte); the output
// byte is the final value halved.
constexpr uint32_t kWeightBlue = BrightContrastStage::kWeightBlue;
constexpr uint32_t kWeightGreen = BrightContrastStage::kWeightGreen;
constexpr uint32_t kWeightRed = BrightContrastStage::kWeightRed;
constexpr int kLumaShift = BrightContrastStage::kLumaShift;
constexpr uint32_t kLevelMax = BrightContrastStage::kLevelMax;
constexpr int kToneShift = BrightContrastStage::kGainShift;
constexpr uint32_t kWiden = 2;

// The product is signed 32-bit, so the caller must know that level x gain fits; LevelRowToBytes
// takes its 64-bit path otherwise. Capping the shaded value also keeps v x factor within 32
// unsigned bits, since 65535 x 65535 still fits. With level 1000, gain 512 and factor 256 the
// shaded value is 1000 and the byte is 256000 >> 12 = 62.
VX_PIXEL_LOOP uint8_t levelToByte32(uint32_t level, int32_t gain, uint32_t factor) {
    const int32_t p = static_cast<int32_t>(level) * gain;
    const uint32_t shaded = p <= 0 ? 0u : static_cast<uint32_t>(p >> kShadingShift);
    const uint32_t v = shaded < uint32_t(kShadedMax) ? shaded : uint32_t(kShadedMax);
    const uint32_t b = (v * factor) >> kBalanceAndByteShift;
    return static_cast<uint8_t>(b < kByteMax ? b : kByteMax);
}

VX_PIXEL_LOOP void levelRowToBytes32(const uint16_t* __restrict level, const int32_t* __restrict gains,
                                     const uint16_t* __restrict factors, int64_t width, uint8_t* __restrict bytes) {
    for (int64_t c = 0; c < width; ++c) bytes[c] = levelToByte32(level[c], gains[c], factors[c]);
}

// Shares its body with the plain version, so both return the same bytes. It may run only after
// vxHasAvx2() has said yes.
VX_AVX2 void levelRowToBytes32Avx2(const uint16_t* level, const int32_t* gains, const uint16_t* factors, int64_t width,
                                   uint8_t* bytes) {
    levelRowToBytes32(level, gains, factors, width, bytes);
}

VX_PIXEL_LOOP void levelRowToBytes16(const uint16_t* __restrict level, const uint16_t* __restrict gains,
                                     const uint16_t* __restrict factors, int64_t width, uint8_t* __restrict bytes) {
    for (int64_t c = 0; c < width; ++c) {
        // Both operands are unsigned 16-bit values, so the product fits 32 bits for every input
        // and neither a sign test nor a 64-bit path is needed.
        const uint32_t shaded = (uint32_t(level[c]) * gains[c]) >> kShadingShift;
        const uint32_t v = shaded < uint32_t(kShadedMax) ? shaded : uint32_t(kShadedMax);
        const uint32_t b = (v * factors[c]) >> kBalanceAndByteShift;
        bytes[c] = static_cast<uint8_t>(b < kByteMax ? b : kByteMax);
    }
}

VX_AVX2 void levelRowToBytes16Avx2(const uint16_t* level, const uint16_t* gains, const uint16_t* factors, int64_t width,
                                   uint8_t* bytes) {
    levelRowToBytes16(level, gains, factors, width, bytes);
}

// The weights show the byte order: blue, green, red. The cap keeps the result a valid index into
// the 512 gains.
VX_PIXEL_LOOP uint32_t widenedLuma(const uint8_t* p) {
    const uint32_t y =
        (kWeightGreen * (kWiden * p[1]) + kWeightRed * (kWiden * p[2]) + kWeightBlue * (kWiden * p[0])) >> kLumaShift;
    return y < kLevelMax ? y : kLevelMax;
}

// The product 510 x gain must fit 32 bits, which holds for gains up to 8421504. With gain 768,
// byte 100 gives 200 x 768 >> 9 = 300, while byte 200 would give 600 and is capped at 511.
VX_PIXEL_LOOP uint32_t toned(uint32_t byte, uint32_t gain) {
    const uint32_t v = (kWiden * byte * gain) >> kToneShift;
    return v < kLevelMax ? v : kLevelMax;
}

// One pixel at a time: halved toned values, or the mapping of them.
void finishPlain(const uint8_t* in, uint8_t* out, int64_t pixels, const uint32_t* gains, const uint8_t* outputOf) {
    for (int64_t i = 0; i < pixels; ++i, in += 3, out += 3) {
        // The factor is taken from the whole pixel before its first output byte is written; with
        // in and out the same memory, a later read would see toned bytes.
        const uint32_t g = gains[widenedLuma(in)];
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = toned(in[c], g);
            // The cap of 511 makes the halved value fit a byte and keeps the table index in range.
            out[c] = outputOf != nullptr ? outputOf[v] : static_cast<uint8_t>(v >> 1);
        }
    }
}

#if defined(__x86_64__)
// Built inside the AVX2 and AVX-512 functions that call it.
#define VX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
// AVX2 is named as well because tonedEight is force-inlined here and needs its caller to support
// its instruction set. The VL and BW parts serve the 256-bit narrowing and the byte masks.
#define VX_AVX512_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))

// The scaled values of eight pixels, in memory order: lanes 0-7, 8-15 and
// 16-23 of the 24 values.
struct TonedEight {
    __m256i values[3];
};

// Eight pixels (24 bytes): the bytes widened to 32-bit lanes in memory
// order, the luminance of each pixel from its three lanes, its factor from
// the table, spread back over its three lanes. Mapped: the toned values
// min(511, (byte x factor) >> 8); otherwise already halved,
// min(255, (byte x factor) >> 9).
template <bool kMapped>
VX_AVX2_INLINE TonedEight tonedEight(const uint8_t* in, const uint32_t* gains) {
    constexpr int kPixels = 8;
    // The weights repeat every three values but a register holds eight, so each register starts at
    // another channel: value 8 is a pixel's third byte, value 16 a second byte. The literals
    // include the doubling of the widened pixel and have to change together with the scalar
    // weights. No cap follows the luminance here, so the largest sum, 255 x 1022 = 260610, must
    // stay below 512 after kLumaShift.
    const __m256i weight0 = _mm256_setr_epi32(112, 604, 306, 112, 604, 306, 112, 604);
    const __m256i weight1 = _mm256_setr_epi32(306, 112, 604, 306, 112, 604, 306, 112);
    const __m256i weight2 = _mm256_setr_epi32(604, 306, 112, 604, 306, 112, 604, 306);
    // Lanes of each pixel's first, second and third product in the three
    // registers of eight lanes.
    const __m256i first0 = _mm256_setr_epi32(0, 3, 6, 0, 0, 0, 0, 0);
    // The first products are values 0, 3, 6, 9 up to 21 of the 24. Pixel 3 therefore takes value
    // 9, which is lane 1 of the second register. The zeros are fillers that the blends below
    // replace.
    const __m256i first1 = _mm256_setr_epi32(0, 0, 0, 1, 4, 7, 0, 0);
    const __m256i first2 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 2, 5);
    const __m256i second0 = _mm256_setr_epi32(1, 4, 7, 0, 0, 0, 0, 0);
    const __m256i second1 = _mm256_setr_epi32(0, 0, 0, 2, 5, 0, 0, 0);
    const __m256i second2 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 3, 6);
    const __m256i third0 = _mm256_setr_epi32(2, 5, 0, 0, 0, 0, 0, 0);
    const __m256i third1 = _mm256_setr_epi32(0, 0, 0, 3, 6, 0, 0, 0);
    const __m256i third2 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 4, 7);
    // Value j belongs to pixel j / 3, so pixel 2's factor is needed in the last two lanes of the
    // first register and the first lane of the second.
    const __m256i spread0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i spread1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i spread2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    const __m256i cap = _mm256_set1_epi32(kMapped ? int(kLevelMax) : int(kLevelMax >> 1));
    // Doubling the byte is folded into the shift, one bit less. The unmapped form also folds in
    // the final halving, which brings the shift back to kToneShift and the cap from 511 to 255.
    constexpr int kShift = kMapped ? kToneShift - 1 : kToneShift;

    // Each load reads exactly eight bytes, so the three never read past the 24 bytes of the eight
    // pixels.
    const __m256i v0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
    const __m256i v1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8)));
    const __m256i v2 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16)));
    const __m256i p0 = _mm256_mullo_epi32(v0, weight0);
    const __m256i p1 = _mm256_mullo_epi32(v1, weight1);
    const __m256i p2 = _mm256_mullo_epi32(v2, weight2);
    // Each pixel's three products, gathered into one lane per pixel.
    const __m256i a = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(p0, first0), _mm256_permutevar8x32_epi32(p1, first1), 0x38),
        _mm256_permutevar8x32_epi32(p2, first2), 0xC0);
    // Each mask bit stands for one pixel: 0x18 takes pixels 3 and 4 from the second register, 0xE0
    // pixels 5 to 7 from the third. A mask must match its index table, or a filler lane holding
    // another pixel's product gets through.
    const __m256i b = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(p0, second0), _mm256_permutevar8x32_epi32(p1, second1), 0x18),
        _mm256_permutevar8x32_epi32(p2, second2), 0xE0);
    const __m256i c = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(p0, third0), _mm256_permutevar8x32_epi32(p1, third1), 0x1C),
        _mm256_permutevar8x32_epi32(p2, third2), 0xE0);
    const __m256i luma = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(a, b), c), kLumaShift);
    // Scalar loads: faster than a gather on processors that microcode it.
    alignas(32) uint32_t index[kPixels];
    alignas(32) uint32_t factor[kPixels];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), luma);
    for (int p = 0; p < kPixels; ++p) factor[p] = gains[index[p]];
    const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(factor));
    TonedEight t;
    t.values[0] = _mm256_min_epu32(
        _mm256_srli_epi32(_mm256_mullo_epi32(v0, _mm256_permutevar8x32_epi32(g, spread0)), kShift), cap);
    t.values[1] = _mm256_min_epu32(
        _mm256_srli_epi32(_mm256_mullo_epi32(v1, _mm256_permutevar8x32_epi32(g, spread1)), kShift), cap);
    t.values[2] = _mm256_min_epu32(
        _mm256_srli_epi32(_mm256_mullo_epi32(v2, _mm256_permutevar8x32_epi32(g, spread2)), kShift), cap);
    return t;
}

constexpr int kEightPixels = 8;

template <bool kMapped>
VX_AVX2 void finishAvx2(const uint8_t* in, uint8_t* out, int64_t pixels, const uint32_t* gains,
                        const uint8_t* outputOf) {
    int64_t i = 0;
    for (; i + kEightPixels <= pixels; i += kEightPixels, in += 3 * kEightPixels, out += 3 * kEightPixels) {
        // All 24 input bytes are in registers before anything is stored, which is what permits in
        // and out to be the same memory.
        const TonedEight t = tonedEight<kMapped>(in, gains);
        if constexpr (kMapped) {
            alignas(32) uint32_t toned[3 * kEightPixels];
            for (int k = 0; k < 3; ++k) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(toned + k * kEightPixels), t.values[k]);
            }
            for (int j = 0; j < 3 * kEightPixels; ++j) out[j] = outputOf[toned[j]];
        } else {
            // The pack instructions work within 128-bit halves and leave the quarters interleaved;
            // 0xD8 swaps the middle two back into memory order. The values are at most 255 here,
            // so packing never saturates.
            const __m256i w01 = _mm256_permute4x64_epi64(_mm256_packus_epi32(t.values[0], t.values[1]), 0xD8);
            const __m256i w22 = _mm256_permute4x64_epi64(_mm256_packus_epi32(t.values[2], t.values[2]), 0xD8);
            // After this pack the quarters hold values 0-7, 16-23, 8-15 and 16-23 again. The order
            // 0x18 puts values 0-15 into the low half and 16-23 at the start of the high half,
            // ready for a 16-byte and an 8-byte store.
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w01, w22), 0x18);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
        }
    }
    // The pointers have advanced with i, so they already stand at the remaining zero to seven
    // pixels.
    finishPlain(in, out, pixels - i, gains, outputOf);
}

// The mapped end with the output table held in eight registers: a two-table
// byte permute looks up 128 entries by the low seven bits of a value, and
// bits 7 and 8 choose among the four lookups.
VX_AVX512_VBMI void finishMappedVbmi(const uint8_t* in, uint8_t* out, int64_t pixels, const uint32_t* gains,
                                     const uint8_t* outputOf) {
    // Eight registers of 64 bytes cover the table, so outputOf must have all 512 entries readable.
    constexpr int kTableRegisters = kTonedValues / 64;
    __m512i table[kTableRegisters];
    for (int k = 0; k < kTableRegisters; ++k) table[k] = _mm512_loadu_si512(outputOf + 64 * k);
    const __m256i high = _mm256_set1_epi32(256);
    const __m512i bit7 = _mm512_set1_epi8(static_cast<char>(0x80));
    int64_t i = 0;
    for (; i + kEightPixels <= pixels; i += kEightPixels, in += 3 * kEightPixels, out += 3 * kEightPixels) {
        const TonedEight t = tonedEight<true>(in, gains);
        // Narrowing keeps only the low eight bits of a toned value; bit 8 is lost here and has to
        // be recovered from the 32-bit lanes as above255.
        const __m128i low01 = _mm_unpacklo_epi64(_mm256_cvtepi32_epi8(t.values[0]), _mm256_cvtepi32_epi8(t.values[1]));
        const __m512i index = _mm512_inserti32x4(_mm512_castsi128_si512(low01), _mm256_cvtepi32_epi8(t.values[2]), 1);
        const __mmask64 above255 = _cvtu64_mask64(uint64_t(_mm256_cmpge_epu32_mask(t.values[0], high)) |
                                                  uint64_t(_mm256_cmpge_epu32_mask(t.values[1], high)) << 8 |
                                                  uint64_t(_mm256_cmpge_epu32_mask(t.values[2], high)) << 16);
        // For a toned value of 300 the low byte is 44, bit 7 is clear and above255 is set. The
        // result comes from r2, entry 44 of registers 4 and 5, which is table entry 4 x 64 + 44 =
        // 300.
        const __mmask64 above127 = _mm512_test_epi8_mask(index, bit7);
        const __m512i r0 = _mm512_permutex2var_epi8(table[0], index, table[1]);
        const __m512i r1 = _mm512_permutex2var_epi8(table[2], index, table[3]);
        const __m512i r2 = _mm512_permutex2var_epi8(table[4], index, table[5]);
        const __m512i r3 = _mm512_permutex2var_epi8(table[6], index, table[7]);
        const __m512i below = _mm512_mask_blend_epi8(above127, r0, r1);
        const __m512i above = _mm512_mask_blend_epi8(above127, r2, r3);
        // Two plain stores: masked byte stores are slow on some processors.
        const __m512i bytes = _mm512_mask_blend_epi8(above255, below, above);
        // Only the first 24 bytes of the result are meaningful, since the upper lanes of the index
        // were never set.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_castsi512_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm512_extracti32x4_epi32(bytes, 1));
    }
    finishPlain(in, out, pixels - i, gains, outputOf);
}

bool hasAvx512Vbmi() {
    // The VBMI answer is cached on first use. It does not vouch for the other AVX-512 parts the
    // kernel is built with, hence the second condition.
    static const bool has = __builtin_cpu_supports("avx512vbmi");
    return has && vxHasAvx512();
}
#else
template <bool kMapped>
void finishAvx2(const uint8_t* in, uint8_t* out, int64_t pixels, const uint32_t* gains, const uint8_t* outputOf) {
    finishPlain(in, out, pixels, gains, outputOf);
}
void finishMappedVbmi(const uint8_t* in, uint8_t* out, int64_t pixels, const uint32_t* gains, const uint8_t* outputOf) {
    finishPlain(in, out, pixels, gains, outputOf);
}
bool hasAvx512Vbmi() { return false; }
#endif

}  // namespace

void BlackLevelRow(const uint8_t* raw, const uint16_t* table, int64_t columnStride, int64_t width, uint16_t* level) {
    if (columnStride == 0) {
        for (int64_t c = 0; c < width; ++c) level[c] = table[raw[c]];
        return;
    }
    // The pointer moves on by a whole column's tables at a time, so it stays on the same row
    // parity. With stride 512, column 3 and raw value 10 read entry 1546 counted from the start.
    for (int64_t c = 0; c < width; ++c, table += columnStride) level[c] = table[raw[c]];
}

// Gains too large for 32-bit products go through ShadedValue, whose 64-bit product cannot
// overflow. Where both paths are allowed they give the same bytes.
void LevelRowToBytes(const uint16_t* level, const int32_t* gains, const uint16_t* factors, int64_t width,
                     bool gainsFit32, uint8_t* bytes) {
    if (!gainsFit32) {
        for (int64_t c = 0; c < width; ++c) {
            const uint32_t b = (uint32_t(ShadedValue(level[c], gains[c])) * factors[c]) >> kBalanceAndByteShift;
            bytes[c] = static_cast<uint8_t>(b < kByteMax ? b : kByteMax);
        }
        return;
    }
    if (vxHasAvx2()) {
        levelRowToBytes32Avx2(level, gains, factors, width, bytes);
    } else {
        levelRowToBytes32(level, gains, factors, width, bytes);
    }
}

void LevelRowToBytes16(const uint16_t* level, const uint16_t* gains, const uint16_t* factors, int64_t width,
                       uint8_t* bytes) {
    if (vxHasAvx2()) {
        levelRowToBytes16Avx2(level, gains, factors, width, bytes);
    } else {
        levelRowToBytes16(level, gains, factors, width, bytes);
    }
}

// AVX2 is tested first because the AVX-512 variant also builds on tonedEight. Without an output
// table there is no lookup to speed up, so that case stays with AVX2.
void FinishPixels(const uint8_t* in, uint8_t* out, int64_t pixels, const uint32_t* gains, const uint8_t* outputOf) {
    if (!vxHasAvx2()) {
        finishPlain(in, out, pixels, gains, outputOf);
    } else if (outputOf != nullptr && hasAvx512Vbmi()) {
        finishMappedVbmi(in, out, pixels, gains, outputOf);
    } else if (outputOf != nullptr) {
        finishAvx2<true>(in, out, pixels, gains, outputOf);
    } else {
        finishAvx2<false>(in, out, pixels, gains, outputOf);
    }
}

}  // namespace qxisp

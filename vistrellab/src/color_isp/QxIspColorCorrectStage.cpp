/*
 * Turns a 3 x 9 matrix into lookup tables and applies them to BGR byte pixels in place, leaving
 * table reads, additions and one division by 16 per channel. A change of the matrix empties the
 * tables, and Process refills them through UpdateLUT before CorrectRow, which reads them without a
 * check. UpdateLUT also sets the two flags that steer CorrectRow: whether cross terms take part
 * and whether 32-bit sums suffice. With the enable feature at 0 the predecessor's record passes
 * through untouched.
 */
#include "color_isp/QxIspColorCorrectStage.h"
#include "color_isp/QxIspNumeric.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "color_isp/QxIspDemosaicStage.h"

namespace qxisp {

namespace {

// Row k starts at index 9k and its own linear term sits at 9k + k, hence the ones at 0, 10 and 20.
// Byte 200 becomes entry 3200, and 3200 / 16 gives 200 back.
constexpr float kIdentity[27] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
// Table values are in units of 1/16.
constexpr float kTableScale = 16.0f;
constexpr int kTableShift = 4;
constexpr int64_t kByteMax = 255;
// Cross terms are floor(a x b / 4).
constexpr int kCrossShift = 2;
// A pixel's sum (six entries) plus the rounding bias of the division stays
// below this bound in 32 bits.
constexpr int64_t kSumBound32 = (int64_t(1) << 31) - (int64_t(1) << kTableShift);

// Works in 64 bits because the magnitude of the lowest int32 value does not fit an int32.
int64_t largestEntry(const std::vector<ColorCorrectStage::RowEntries>& table, int k) {
    int64_t largest = 0;
    for (const auto& e : table) largest = std::max(largest, std::abs(int64_t(e.row[k])));
    return largest;
}

// Either operand may already sit at an int32 limit, so the sum is formed in 64 bits and clamped
// instead of wrapping.
int32_t saturatingSum(int32_t a, int32_t b) {
    const int64_t s = int64_t(a) + b;
    if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(s);
}

// Sums from -15 to 15 give 0, 4079 gives 254, and 4096 would give 256 and is clamped to 255.
uint8_t toByte(int64_t sum) {
    const int64_t v = sum / (int64_t(1) << kTableShift);  // truncates towards zero
    return static_cast<uint8_t>(v <= 0 ? 0 : v >= kByteMax ? kByteMax : v);
}

}  // namespace

ColorCorrectStage::ColorCorrectStage(IProcessStage* predecessor)
    : IProcessStage(predecessor), m_matrix(QX_ISP_FEATURE_CCM, "QX_ISP_FEATURE_CCM", kIdentity) {}

int ColorCorrectStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    m_adapter = &adapter;
    adapter.Register(&m_matrix);
    adapter.Register(&m_enable);
    return 0;
}

int ColorCorrectStage::InitObserver(QxIspAccessAdapter&) {
    m_matrix.AddFeatureChangeObserver(this);
    m_enable.AddFeatureChangeObserver(this);
    return 0;
}

void ColorCorrectStage::FeatureChanged(IFeatureBase* feature) {
    // The enable feature reports here too, but the tables do not depend on it and Process reads it
    // on each call.
    if (feature != &m_matrix) return;
    for (auto& t : m_value) t.clear();
    for (auto& t : m_cross) t.clear();
}

int ColorCorrectStage::UpdateLUT() {
    // The first value table stands for all six: FeatureChanged empties them together and they are
    // filled together below.
    if (tablesBuilt()) return 0;
    for (int j = 0; j < 3; ++j) {
        m_value[j].assign(kValueEntries, RowEntries{});
        m_cross[j].assign(kCrossEntries, RowEntries{});
    }
    m_hasCross = false;
    for (int k = 0; k < kRows; ++k) {
        const float* m = &m_matrix.value()[k * kCoefficients];
        for (int j = 0; j < 3; ++j) {
            for (int v = 0; v < kValueEntries; ++v) {
                const float fv = static_cast<float>(v);
                // Linear and square parts are converted one by one, then added. A linear
                // coefficient of 1.5 at v = 100 contributes 1.5 x 100 x 16 = 2400.
                m_value[j][v].row[k] = saturatingSum(saturatingTrunc(m[j] * fv * kTableScale),
                                                     saturatingTrunc(m[j + 3] * fv * fv * kTableScale));
            }
            for (int u = 0; u < kCrossEntries; ++u) {
                // The coefficient multiplies the quartered product: bytes 10 and 20 give u = 50,
                // and a coefficient of 0.5 gives 400, which is 25 output levels.
                const int32_t t = saturatingTrunc(m[6 + j] * static_cast<float>(u) * kTableScale);
                m_cross[j][u].row[k] = t;
                m_hasCross = m_hasCross || t != 0;
            }
        }
    }
    m_sumsFit32 = true;
    for (int k = 0; k < kRows; ++k) {
        int64_t bound = 0;
        // Adds the largest magnitude of each table even if no single pixel reaches them all at
        // once, so partial sums stay within the bound as well, in whatever order they are added.
        for (int j = 0; j < 3; ++j) bound += largestEntry(m_value[j], k) + largestEntry(m_cross[j], k);
        m_sumsFit32 = m_sumsFit32 && bound < kSumBound32;
    }
    return 0;
}

void ColorCorrectStage::CorrectRow(const uint8_t* in, uint8_t* out, int64_t pixels) const {
    const RowEntries* v0 = m_value[0].data();
    const RowEntries* v1 = m_value[1].data();
    const RowEntries* v2 = m_value[2].data();
    // Chosen when a row of the matrix could exceed 32 bits; six int32 entries cannot overflow the
    // 64-bit sums.
    if (!m_sumsFit32) {
        for (int64_t i = 0; i < pixels; ++i, in += 3, out += 3) {
            const int c0 = in[2];
            const int c1 = in[1];
            const int c2 = in[0];
            int64_t s[kRows];
            for (int k = 0; k < kRows; ++k) s[k] = int64_t(v0[c0].row[k]) + v1[c1].row[k] + v2[c2].row[k];
            if (m_hasCross) {
                // The largest index is (255 x 255) >> 2 = 16256, inside the 16384 entries.
                const RowEntries& x01 = m_cross[0][(c0 * c1) >> kCrossShift];
                const RowEntries& x02 = m_cross[1][(c0 * c2) >> kCrossShift];
                const RowEntries& x12 = m_cross[2][(c1 * c2) >> kCrossShift];
                for (int k = 0; k < kRows; ++k) s[k] += int64_t(x01.row[k]) + x02.row[k] + x12.row[k];
            }
            out[2] = toByte(s[0]);
            out[1] = toByte(s[1]);
            out[0] = toByte(s[2]);
        }
        return;
    }
    // The three rows side by side in one register; the division by 16
    // truncates towards zero, and the two saturating packs give 0 for sums
    // of 0 or less and 255 from 255 on.
    const __m128i roundBias = _mm_set1_epi32((1 << kTableShift) - 1);
    // Loads all 16 bytes of an entry without needing alignment; the fourth lane is the member
    // `unused`, which UpdateLUT leaves at 0.
    const auto entries = [](const RowEntries& e) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&e)); };
    int c0 = 0;
    int c1 = 0;
    int c2 = 0;
    // The loop fetches each following pixel at its end, so the first is fetched here, and only if
    // there is one.
    if (pixels > 0) {
        c0 = in[2];
        c1 = in[1];
        c2 = in[0];
    }
    for (int64_t i = 0; i < pixels; ++i, in += 3, out += 3) {
        __m128i s = _mm_add_epi32(_mm_add_epi32(entries(v0[c0]), entries(v1[c1])), entries(v2[c2]));
        if (m_hasCross) {
            s = _mm_add_epi32(s, entries(m_cross[0][(c0 * c1) >> kCrossShift]));
            s = _mm_add_epi32(s, entries(m_cross[1][(c0 * c2) >> kCrossShift]));
            s = _mm_add_epi32(s, entries(m_cross[2][(c1 * c2) >> kCrossShift]));
        }
        // An arithmetic shift rounds down, so negative sums get 15 added first: -17 becomes -2 and
        // shifts to -1, where -17 alone would shift to -2.
        s = _mm_add_epi32(s, _mm_and_si128(_mm_srai_epi32(s, 31), roundBias));
        // Rows 2, 1, 0 go to the first, second and third byte.
        s = _mm_shuffle_epi32(_mm_srai_epi32(s, kTableShift), _MM_SHUFFLE(3, 0, 1, 2));
        const __m128i words = _mm_packs_epi32(s, s);
        const auto bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        if (i + 1 < pixels) {
            // The next pixel is read before this one's four-byte store, which
            // reaches its first byte when in and out are the same memory.
            c0 = in[5];
            c1 = in[4];
            c2 = in[3];
            // The fourth byte lands on the next output pixel, which the next turn overwrites.
            std::memcpy(out, &bytes, sizeof bytes);
        } else {
            // Three single bytes for the last pixel, since a four-byte store would write one byte
            // past the end of the output.
            out[0] = static_cast<uint8_t>(bytes);
            out[1] = static_cast<uint8_t>(bytes >> 8);
            out[2] = static_cast<uint8_t>(bytes >> 16);
        }
    }
}

int ColorCorrectStage::Process(const ISP_IMAGE_DATA*& out) {
    if (m_predecessor == nullptr) return -1;
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor->Process(in);
    if (status != 0) return status;
    // Tested ahead of the format check, so a disabled stage passes on images of any format.
    if (m_enable.value() == 0) {
        out = in;
        return 0;
    }
    UpdateLUT();
    if ((in->pixelFormat & kPixelFormatByteBit) == 0) {
        QXISP_ERROR(m_logger, "CCM invalid image format input");
        return -1;
    }

    // A negative width or height counts as 0 and leaves nothing to correct.
    const int64_t pixels = int64_t(in->width > 0 ? in->width : 0) * (in->height > 0 ? in->height : 0);
    CorrectRow(in->buffer, in->buffer, pixels);
    out = in;
    return 0;
}

}  // namespace qxisp

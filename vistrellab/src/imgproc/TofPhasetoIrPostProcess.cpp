#include "imgproc/TofPhasetoIrPostProcess.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "buffer/QxFrameBufferManager.h"
#include "imgproc/QxCpuDispatch.h"

namespace orvantis {

namespace {

// Four phase planes of 16-bit values.
constexpr std::size_t kTofPlanes = 4;
constexpr std::size_t kTofBytesPerPixel = kTofPlanes * 2;
constexpr uint16_t kLow12Bits = 0x0FFF;
constexpr int32_t kSign12Bit = 0x0800;

int32_t readI32(const unsigned char* bytes) {
    const uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(value);
}

// trunc(sqrt(a² + b²)) for |a|, |b| <= 65535 (the sum needs up to 33 bits).
// The root is first taken in single precision, within 0.01 of the true root
// for these sums, and then corrected by one step either way: the remainder
// a² + b² - r² is small (|.| <= 2r + 1 around the true root), so it is exact
// in wrapping 32-bit arithmetic. The result equals the truncated double
// root of the exact sum, in arithmetic the compiler runs eight lanes wide
// (the unit is built without errno from sqrt).
VX_PIXEL_LOOP uint32_t truncatedRoot(int32_t a, int32_t b) {
    const float sum = static_cast<float>(a) * static_cast<float>(a) + static_cast<float>(b) * static_cast<float>(b);
    const auto r = static_cast<int32_t>(std::sqrt(sum));
    const auto ua = static_cast<uint32_t>(a);
    const auto ub = static_cast<uint32_t>(b);
    const auto ur = static_cast<uint32_t>(r);
    const auto rest = static_cast<int32_t>(ua * ua + ub * ub - ur * ur);
    return static_cast<uint32_t>(r - (rest < 0 ? 1 : 0) + (rest >= 2 * r + 1 ? 1 : 0));
}

int32_t signed12(uint16_t value) {
    const int32_t low = value & kLow12Bits;
    return (low & kSign12Bit) != 0 ? low - 2 * kSign12Bit : low;
}

// Planes of signed 16-bit phases; the sum of squares may need 33 bits.
VX_PIXEL_LOOP void phase16ToIrLoop(uint16_t* pixels, std::size_t count) {
    const uint16_t* p1 = pixels + count;
    const uint16_t* p2 = pixels + 2 * count;
    const uint16_t* p3 = pixels + 3 * count;
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t a = int32_t{static_cast<int16_t>(p1[i])} - static_cast<int16_t>(p3[i]);
        const int32_t b = int32_t{static_cast<int16_t>(p2[i])} - static_cast<int16_t>(pixels[i]);
        pixels[i] = static_cast<uint16_t>(truncatedRoot(a, b) * kTofPhase16Scale);
    }
}

VX_AVX2 void phase16ToIrAvx2(uint16_t* pixels, std::size_t count) { phase16ToIrLoop(pixels, count); }
VX_AVX512 void phase16ToIrAvx512(uint16_t* pixels, std::size_t count) { phase16ToIrLoop(pixels, count); }

void phase16ToIr(uint16_t* pixels, std::size_t count) {
    if (vxHasAvx512()) {
        phase16ToIrAvx512(pixels, count);
    } else if (vxHasAvx2()) {
        phase16ToIrAvx2(pixels, count);
    } else {
        phase16ToIrLoop(pixels, count);
    }
}

// The image read as 2H rows of 2W values; each 2x2 block's floor mean goes to
// (r, c) of a W-wide result. Output index r*W + c never passes a value a
// later block still reads.
void binning(uint16_t* pixels, std::size_t width, std::size_t height) {
    const std::size_t stride = 2 * width;
    for (std::size_t r = 0; r < height; ++r) {
        const uint16_t* top = pixels + 2 * r * stride;
        const uint16_t* bottom = top + stride;
        uint16_t* out = pixels + r * width;
        for (std::size_t c = 0; c < width; ++c) {
            const uint32_t sum = uint32_t{top[2 * c]} + top[2 * c + 1] + bottom[2 * c] + bottom[2 * c + 1];
            out[c] = static_cast<uint16_t>(sum / 4);
        }
    }
}

}  // namespace

void Fourgroup_U12_Phase2ir(unsigned short* pixels, int width, int height) {
    if (pixels == nullptr || width < 2 || height < 2) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(width / 2) * static_cast<std::size_t>(height / 2);
    const uint16_t* p1 = pixels + count;
    const uint16_t* p2 = pixels + 2 * count;
    const uint16_t* p3 = pixels + 3 * count;
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t a = signed12(p2[i]) - signed12(p3[i]);
        const int32_t b = signed12(pixels[i]) - signed12(p1[i]);
        pixels[i] = static_cast<uint16_t>(truncatedRoot(a, b) * kTofPhase12Scale);
    }
}

int PostTofPhaseToIr::Init(const unsigned char* params, std::size_t available, std::size_t* consumed) {
    if (params == nullptr || available < kStageParamBytes) {
        return QX_ERR_INVALID_PARAMETER;
    }
    const int32_t mode = readI32(params);
    if (mode > kTofMaxMode) {
        return QX_ERR_INVALID_PARAMETER;
    }
    m_mode = mode;
    if (consumed != nullptr) {
        *consumed = kStageParamBytes;
    }
    return 0;
}

int PostTofPhaseToIr::Process(QxFrameBuffer* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    if (m_mode != kTofModePhase16 && m_mode != kTofModePhase12 && m_mode != kTofModeBinning) {
        return 0;
    }
    QX_FRAME_DATA& frame = buffer->frame();
    const int count = std::clamp(frame.validCount, 0, QX_FRAME_MAX_IMAGES);
    for (int i = 0; i < count; ++i) {
        const QX_IMAGE_DATA& image = frame.image[i];
        if (image.componentID != QX_COMPONENT_LEFT_IR || image.pixelFormat != QX_PIXEL_FORMAT_TOF_IR_MONO16 ||
            !imageHolds(image, kTofBytesPerPixel)) {
            continue;
        }
        auto* pixels = reinterpret_cast<uint16_t*>(image.buffer);
        const auto width = static_cast<std::size_t>(image.width);
        const auto height = static_cast<std::size_t>(image.height);
        switch (m_mode) {
        case kTofModePhase16:
            phase16ToIr(pixels, width * height);
            break;
        case kTofModePhase12:
            Fourgroup_U12_Phase2ir(pixels, 2 * image.width, 2 * image.height);
            break;
        case kTofModeBinning:
            binning(pixels, width, height);
            break;
        default:
            break;
        }
    }
    return 0;
}

PostProcessStageInfo PostTofPhaseToIr::info() const { return {PostProcessKind::TofPhaseToIr, 0, 0, m_mode}; }

}  // namespace orvantis

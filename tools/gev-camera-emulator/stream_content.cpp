/*
 * Packs and unpacks image modes, works out image sizes and generates the test pattern. The pattern
 * depends just on frame number and offset, so any slice of an image can be made on its own.
 */
#include "stream_content.h"

namespace gevemu {

namespace {

constexpr uint32_t kBitsPerByte = 8;

struct FormatBits {
    uint32_t format;
    uint32_t bits;
};

constexpr FormatBits kFormatBits[] = {
    {kPixelMono8, 8}, {kPixelBayerGbrg8, 8}, {kPixelDepth16, 16}, {kPixelYuyv, 16},
};

}  // namespace

// For example, 0x202801E0 is 16-bit depth, 640 x 480.
ImageMode decodeImageMode(uint32_t value) {
    return ImageMode{value & kModePixelFormatMask, (value >> kModeWidthShift) & kModeSizeMask, value & kModeSizeMask};
}

uint32_t encodeImageMode(const ImageMode& mode) {
    return mode.pixelFormat | ((mode.width & kModeSizeMask) << kModeWidthShift) | (mode.height & kModeSizeMask);
}

uint32_t bitsPerPixel(uint32_t pixelFormat) {
    for (const FormatBits& f : kFormatBits) {
        if (f.format == pixelFormat) return f.bits;
    }
    return kBitsPerByte;
}

// Sizes of up to 12 bits at 16 bits per pixel stay well within 32 bits.
uint32_t imageBytes(const ImageMode& mode) {
    return mode.width * mode.height * bitsPerPixel(mode.pixelFormat) / kBitsPerByte;
}

uint8_t patternByte(uint32_t frameNumber, uint32_t offset) {
    if (offset < kFrameNumberBytes) {
        return static_cast<uint8_t>(frameNumber >> (kBitsPerByte * (kFrameNumberBytes - 1 - offset)));
    }
    // Added in 64 bits, since a 32-bit wrap would change the remainder.
    return static_cast<uint8_t>((uint64_t(offset) + frameNumber) % kPatternModulus);
}

// Gives the same bytes as patternByte, but takes the remainder once and then counts, wrapping from
// 250 to 0.
void fillImage(uint32_t frameNumber, uint32_t offset, uint8_t* out, uint32_t count) {
    uint32_t i = 0;
    for (; i < count && offset + i < kFrameNumberBytes; ++i) out[i] = patternByte(frameNumber, offset + i);
    if (i == count) return;
    uint32_t v = static_cast<uint32_t>((uint64_t(offset + i) + frameNumber) % kPatternModulus);
    for (; i < count; ++i) {
        out[i] = static_cast<uint8_t>(v);
        if (++v == kPatternModulus) v = 0;
    }
}

}  // namespace gevemu

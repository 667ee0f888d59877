// What a stream channel sends: the image mode of its component (the SDK's
// pixel format code in bits 24-31, width in bits 12-23, height in bits
// 0-11) and the image bytes of frame number n, a pattern tests can check.
#pragma once

#include <cstdint>
#include <vector>

namespace gevemu {

struct ImageMode {
    uint32_t pixelFormat = 0;  // the SDK's code, e.g. 0x20000000 for 16-bit depth
    uint32_t width = 0;
    uint32_t height = 0;
};

// The descriptor feature holding a component's image mode.
constexpr uint32_t kImageModeFeature = 0x3109;

constexpr uint32_t kModePixelFormatMask = 0xFF000000;
constexpr uint32_t kModeWidthShift = 12;
constexpr uint32_t kModeSizeMask = 0xFFF;

// Pixel format codes the emulator sends.
constexpr uint32_t kPixelMono8 = 0x10000000;
constexpr uint32_t kPixelBayerGbrg8 = 0x11000000;
constexpr uint32_t kPixelDepth16 = 0x20000000;
constexpr uint32_t kPixelYuyv = 0x22000000;

// A component without an image mode feature sends 4 x 512 mono 8 (the
// auxiliary source).
constexpr ImageMode kFixedImageMode{kPixelMono8, 4, 512};

ImageMode decodeImageMode(uint32_t value);
uint32_t encodeImageMode(const ImageMode& mode);

// Bits per pixel of the pixel formats above (8 for any other code).
uint32_t bitsPerPixel(uint32_t pixelFormat);
uint32_t imageBytes(const ImageMode& mode);

// The image of frame `frameNumber`: bytes 0-3 hold the frame number
// (big-endian), byte i from 4 on is (i + frame number) mod 251.
constexpr uint32_t kPatternModulus = 251;
constexpr uint32_t kFrameNumberBytes = 4;
uint8_t patternByte(uint32_t frameNumber, uint32_t offset);
void fillImage(uint32_t frameNumber, uint32_t offset, uint8_t* out, uint32_t count);

}  // namespace gevemu

/*
 * Produces deterministic test content: image planes whose pixels follow from position, format and
 * camera alone, and IMU samples that follow from their sequence number. renderImage sizes and
 * fills a buffer through the small per-pixel functions, which a checker can call to predict the
 * same values. stampImage then overwrites the first bytes with the frame's identity, so it has to
 * run after rendering. IMU samples are built as structs and converted to and from a fixed 40-byte
 * record. No state is kept between calls.
 */
#include "synthetic.h"

#include <cstring>

#include "depth_speckles.h"
#include "dpb_wire.h"

namespace dpbemu {

// Widens to size_t before multiplying, so large shapes do not overflow int. A zero or negative
// side gives 0, which renderImage treats as nothing to draw.
size_t imageByteCount(const ImageShape& shape) {
    if (shape.width <= 0 || shape.height <= 0) return 0;
    return static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) *
           static_cast<size_t>(bytesPerPixelOfIndex(shape.formatIndex));
}

// Pixel (639, 399) gives 1000 + 639 + 798 = 2437.
uint16_t depthValue(int x, int y) { return static_cast<uint16_t>(1000 + x + 2 * y); }

// A ramp plus a checkerboard of 16-pixel squares, wrapped modulo 256. For example (15, 0) gives 75
// and (16, 0) gives 80 + 96 = 176. The pattern repeats every 256 columns.
uint8_t irTexture(int x, int y) {
    const int checker = ((x / 16) + (y / 16)) % 2;
    return static_cast<uint8_t>(x * 5 + y * 3 + checker * 96);
}

// The cast wraps, so along a row the values step 0, 64, 128, 192 and then repeat.
uint8_t auxValue(int x, int y) { return static_cast<uint8_t>(x * 64 + y); }

Rgb8 colorBar(int index) {
    static constexpr Rgb8 kBars[kColorBarCount] = {
        {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0},
    };
    if (index < 0) index = 0;
    if (index >= kColorBarCount) index = kColorBarCount - 1;
    return kBars[index];
}

// For x from 0 to width - 1 the result stays within 0 to 7. At width 640 each bar is 80 pixels
// wide: x = 79 gives 632 / 640 = 0 and x = 80 gives 1.
int colorBarIndex(int x, int width) { return width > 0 ? x * kColorBarCount / width : 0; }

// Fixed-point conversion with coefficients scaled by 256; adding 128 rounds before the shift.
// White gives y = (56228 >> 8) + 16 = 235 and black gives 16. The chroma coefficients sum to zero,
// so greys get u = v = 128.
void rgbToYuv(Rgb8 c, uint8_t& y, uint8_t& u, uint8_t& v) {
    const int r = c.r, g = c.g, b = c.b;
    y = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    u = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    v = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

namespace {

// Draws the whole patch or nothing, so the writes need no clipping. The value depends on x only,
// making each patch column constant.
void paintPatch(const DepthPatch& patch, int width, int height, uint8_t* pixels) {
    if (!patchFits(patch, width, height)) return;
    const int left = patchLeft(patch, width), top = patchTop(patch, height);
    for (int y = top; y < top + patch.height; ++y)
        for (int x = left; x < left + patch.width; ++x)
            setU16(pixels + 2 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)),
                   patchValue(patch, width, x));
}

}  // namespace

// The buffer is zeroed first, so nothing from an earlier image survives in a reused vector. An
// empty shape or a format of unknown size leaves it empty.
void renderImage(const ImageShape& shape, std::vector<uint8_t>& out, bool depthSpeckles) {
    const size_t size = imageByteCount(shape);
    out.assign(size, 0);
    if (size == 0) return;
    const int w = shape.width, h = shape.height;
    uint8_t* p = out.data();
    switch (shape.formatIndex) {
    case kFmtDepth16:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, p += 2) setU16(p, depthValue(x, y));
        if (depthSpeckles) {
            // Painted over the finished plane; where patches overlap, the later one wins, the blob
            // last of all.
            for (const DepthPatch& island : kDepthSpeckleIslands) paintPatch(island, w, h, out.data());
            paintPatch(kDepthSpeckleBlob, w, h, out.data());
        }
        break;
    case kFmtMono8:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, ++p) {
                // A feature at column 100 of the left image appears at column 92 of the right one,
                // a constant disparity of kRightIRShift.
                if (shape.cameraIndex == kCamAux)
                    *p = auxValue(x, y);
                else if (shape.cameraIndex == kCamRightIR)
                    *p = irTexture(x + kRightIRShift, y);
                else
                    *p = irTexture(x, y);
            }
        break;
    case kFmtRGB:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, p += 3) {
                const Rgb8 c = colorBar(colorBarIndex(x, w));
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        break;
    case kFmtYUYV:
    case kFmtYVYU:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2, p += 4) {
                // Each step writes two pixels sharing one chroma pair. u1 and v1 are computed but
                // dropped, since chroma comes from the even pixel.
                uint8_t y0, u, v, y1 = 0, u1, v1;
                rgbToYuv(colorBar(colorBarIndex(x, w)), y0, u, v);
                if (x + 1 < w) rgbToYuv(colorBar(colorBarIndex(x + 1, w)), y1, u1, v1);
                p[0] = y0;
                p[1] = shape.formatIndex == kFmtYUYV ? u : v;
                if (x + 1 < w) {
                    p[2] = y1;
                    p[3] = shape.formatIndex == kFmtYUYV ? v : u;
                } else {
                    // The loop still adds 4, for a net advance of 2. At width 5 a row thus takes 4
                    // + 4 + 2 = 10 bytes and the next row starts in the right place.
                    p -= 2;  // odd width: the last pixel takes two bytes
                }
            }
        break;
    case kFmtBayer8:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, ++p) {
                const Rgb8 c = colorBar(colorBarIndex(x, w));
                const bool evenRow = (y % 2) == 0, evenCol = (x % 2) == 0;
                if (evenRow)
                    *p = evenCol ? c.g : c.b;
                else
                    *p = evenCol ? c.r : c.g;
            }
        break;
    default:
        break;  // other formats stay zero
    }
}

// Replaces the first pixels, so comparisons with the pattern must skip them. An image shorter than
// the stamp is left unmarked.
void stampImage(uint8_t* data, size_t size, uint32_t frameNumber, uint8_t cameraIndex, uint8_t formatIndex) {
    if (size < kStampSize) return;
    setU32(data, frameNumber);
    data[4] = cameraIndex;
    data[5] = formatIndex;
    data[6] = kStampMagic0;
    data[7] = kStampMagic1;
}

// The x acceleration climbs from 0 to 0.099 and restarts every 100 samples; the z rate restarts
// every 200. Gravity stays on z.
ImuSample makeImuSample(uint32_t sequence, uint64_t timestampUs) {
    ImuSample s;
    s.timestampUs = timestampUs;
    s.sequence = sequence;
    s.flags = 0x3;
    s.accel[0] = 0.001f * static_cast<float>(sequence % 100);
    s.accel[1] = 0.0f;
    s.accel[2] = 9.80665f;
    s.gyro[0] = 0.0f;
    s.gyro[1] = 0.0f;
    s.gyro[2] = 0.0005f * static_cast<float>(sequence % 200);
    return s;
}

// Floats are copied bit for bit into integers, which avoids aliasing trouble and lets setU32 fix
// the byte order. Accelerations fill bytes 16 to 27 and rates 28 to 39; out must have room for all
// 40.
void encodeImuSample(const ImuSample& sample, uint8_t* out) {
    setU64(out, sample.timestampUs);
    setU32(out + 8, sample.sequence);
    setU32(out + 12, sample.flags);
    for (int i = 0; i < 3; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &sample.accel[i], 4);
        setU32(out + 16 + 4 * i, bits);
        std::memcpy(&bits, &sample.gyro[i], 4);
        setU32(out + 28 + 4 * i, bits);
    }
}

// Exact inverse of encodeImuSample. It reads 40 bytes without a length check, so the caller must
// make sure they are there.
ImuSample decodeImuSample(const uint8_t* in) {
    ImuSample s;
    s.timestampUs = getU64(in);
    s.sequence = getU32(in + 8);
    s.flags = getU32(in + 12);
    for (int i = 0; i < 3; ++i) {
        uint32_t bits = getU32(in + 16 + 4 * i);
        std::memcpy(&s.accel[i], &bits, 4);
        bits = getU32(in + 28 + 4 * i);
        std::memcpy(&s.gyro[i], &bits, 4);
    }
    return s;
}

}  // namespace dpbemu

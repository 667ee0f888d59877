// Synthetic image and IMU content that tests can verify.
//
// Every image payload starts with an 8-byte stamp: u32 frame number
// (little-endian, 1 for the first frame after streaming starts), the camera
// index, the format index, then the bytes 0xA5 0x5A. The rest of the image
// is a fixed pattern chosen by the format:
// - 16-bit depth: a tilted plane, depthValue(x, y) = 1000 + x + 2 * y (mm),
//   with the speckles of depth_speckles.h on it when asked for;
// - 8-bit mono: the IR texture irTexture(x, y) for the left IR camera, the
//   same texture shifted by kRightIRShift pixels for the right IR camera
//   (right(x, y) = irTexture(x + kRightIRShift, y)), auxValue for the fifth
//   image source;
// - colour formats: eight vertical colour bars (colorBar), as RGB, as
//   YUYV/YVYU (BT.601 studio range, chroma from the even pixel of each
//   pair), or as a GBRG Bayer mosaic (even rows G B, odd rows R G).
// IMU samples are 40-byte records: u64 device time in microseconds, u32
// sequence number, u32 flags (bit 0 accelerometer, bit 1 gyroscope), three
// float accelerations in m/s^2 and three float angular rates in rad/s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dpbemu {

inline constexpr size_t kStampSize = 8;
inline constexpr uint8_t kStampMagic0 = 0xA5;
inline constexpr uint8_t kStampMagic1 = 0x5A;
inline constexpr int kRightIRShift = 8;
inline constexpr int kColorBarCount = 8;

struct ImageShape {
    uint8_t cameraIndex = 0;
    uint8_t formatIndex = 0;
    int width = 0;
    int height = 0;
};

struct Rgb8 {
    uint8_t r, g, b;
};

// width x height x bytes per pixel of the format (0 for unknown formats).
size_t imageByteCount(const ImageShape& shape);

uint16_t depthValue(int x, int y);
uint8_t irTexture(int x, int y);
uint8_t auxValue(int x, int y);
// Bars in order: white, yellow, cyan, green, magenta, red, blue, black.
Rgb8 colorBar(int index);
int colorBarIndex(int x, int width);
void rgbToYuv(Rgb8 c, uint8_t& y, uint8_t& u, uint8_t& v);

// Fills out with the pattern of the image (without the stamp). With
// depthSpeckles a 16-bit depth image also carries the islands and the blob of
// depth_speckles.h.
void renderImage(const ImageShape& shape, std::vector<uint8_t>& out, bool depthSpeckles = false);
// Writes the stamp over the first kStampSize bytes (when the image holds them).
void stampImage(uint8_t* data, size_t size, uint32_t frameNumber, uint8_t cameraIndex, uint8_t formatIndex);

struct ImuSample {
    uint64_t timestampUs = 0;
    uint32_t sequence = 0;
    uint32_t flags = 0;
    float accel[3] = {0, 0, 0};
    float gyro[3] = {0, 0, 0};
};

ImuSample makeImuSample(uint32_t sequence, uint64_t timestampUs);
void encodeImuSample(const ImuSample& sample, uint8_t* out);  // 40 bytes
ImuSample decodeImuSample(const uint8_t* in);

}  // namespace dpbemu

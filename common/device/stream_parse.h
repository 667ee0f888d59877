// The pure steps of the stream parse functions: which images are whole
// enough to be parsed, the packed-Bayer reduction that feeds the colour ISP,
// and the time-domain group's update. No device, no SDK call.
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <vector>

#include "QXImageCache.h"

namespace orvantis {

// A raw XYZ48 pixel: three signed 16-bit values.
inline constexpr int kXyz48ValuesPerPixel = 3;
inline constexpr int64_t kXyz48BytesPerPixel = kXyz48ValuesPerPixel * static_cast<int64_t>(sizeof(int16_t));

// The raw colour formats the colour ISP takes, directly or reduced.
enum class ColorRawKind {
    None,           // not raw: queued as it comes
    Bayer8,         // 8-bit Bayer, handed to the ISP as it is
    Bayer10Packed,  // packed 10-bit Bayer: 4 high bytes and one byte of low bits per 4 pixels
    Bayer12Packed,  // packed 12-bit Bayer: 2 high bytes and one byte of low bits per 2 pixels
};
ColorRawKind color_raw_kind(int32_t format);

// Bytes the parse functions read from an image of this header: width x
// height x bytes per pixel (packed formats rounded up, XYZ48 six bytes per
// pixel); 0 for compressed images (JPEG, MJPG), whose length their
// dimensions do not fix, and for formats of unknown layout.
int64_t parse_bytes_needed(const QX_IMAGE_DATA& image);

// Whether an image may be parsed: pixels present, a positive size, and for
// uncompressed formats positive dimensions and at least parse_bytes_needed
// bytes.
bool image_is_whole(const QX_IMAGE_DATA& image);

// Reduces a packed 10- or 12-bit Bayer image to 8-bit Bayer of the same
// order: each pixel's high byte, width x height bytes. `out` takes the
// image's width, height and component, the 8-bit Bayer format and size
// width x height; its data grows when shorter. False, `out` untouched, for
// any other format or an image too short for its dimensions.
bool reduce_packed_bayer(const QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out);

// Adds a copy of `cache` as the newest entry of the time-domain group and
// keeps the `frames` newest entries (at least one). The storage of a
// dropped entry is reused where it can be.
void push_time_domain_frame(std::vector<QX_IMAGE_CACHE>& group, const QX_IMAGE_CACHE& cache, int frames);

}  // namespace orvantis

// What a camera pixel format means to the viewer's image functions: the
// conversion codes of ImgProc::cvtColor, and how many bytes an image of the
// format must hold for its width and height (checked before any pixel is
// read: record files reach these paths, and a damaged one must not make a
// conversion read past its image).
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <limits>

namespace orvantis {

// ImgProc::cvtColor's conversion codes.
enum ConversionCode : int {
    kCodeYuyv = 0,
    kCodeYvyu = 1,
    kCodeCompressed = 2,
    kCodeBayerGb = 3,  // 3..6: 8-bit Bayer GB, BG, GR, RG
    kCodeBayerBg = 4,
    kCodeBayerGr = 5,
    kCodeBayerRg = 6,
    kCodeBgr = 7,
    kCodeDepthRender = 8,
    kCodeMono = 9,
    kCodeRaw10To16 = 10,
    kCodeRaw10Mono = 11,
    kCodeRaw10BayerGb = 12,  // 12..15: packed RAW10 Bayer GB, BG, GR, RG
    kCodeRaw10BayerBg = 13,
    kCodeRaw10BayerGr = 14,
    kCodeRaw10BayerRg = 15,
    kCodeRaw12To16 = 16,
    kCodeRaw12Mono = 17,
    kCodeRaw12BayerGb = 18,  // 18..21: packed RAW12 Bayer GB, BG, GR, RG
    kCodeRaw12BayerBg = 19,
    kCodeRaw12BayerGr = 20,
    kCodeRaw12BayerRg = 21,
    kCodeLast = kCodeRaw12BayerRg,
};

// A pixel format's family sits in its top byte; the four Bayer orders of a
// family follow one another.
inline constexpr uint32_t kPixelFamilyShift = 24;
inline constexpr int kBayerOrders = 4;

// Whether `format` is one of the `count` formats from `first` on.
inline bool formatInRange(int32_t format, int32_t first, int count) {
    const uint64_t value = static_cast<uint32_t>(format);
    const uint64_t start = static_cast<uint32_t>(first);
    const uint64_t end = start + (static_cast<uint64_t>(count) << kPixelFamilyShift);
    return value >= start && value < end && (value & ((1u << kPixelFamilyShift) - 1)) == 0;
}

// The Bayer order's index (0..3) within its family.
inline int bayerIndex(int32_t format, int32_t first) {
    return static_cast<int>((static_cast<uint32_t>(format) - static_cast<uint32_t>(first)) >> kPixelFamilyShift);
}

// Bytes an image of the format holds per pixel, as a fraction; 0/1 for a
// format whose size its dimensions do not fix (JPEG) or that is unknown.
struct BytesPerPixel {
    int64_t numerator;
    int64_t denominator;
};

inline BytesPerPixel bytesPerPixel(int32_t format) {
    switch (format) {
    case QX_PIXEL_FORMAT_MONO:
        return {1, 1};
    case QX_PIXEL_FORMAT_DEPTH16:
    case QX_PIXEL_FORMAT_YUYV:
    case QX_PIXEL_FORMAT_MONO16:
    case QX_PIXEL_FORMAT_TOF_IR_MONO16:
    case QX_PIXEL_FORMAT_XYZ48:  // parsed to 16-bit depth before it gets here
        return {2, 1};
    case QX_PIXEL_FORMAT_RGB:
    case QX_PIXEL_FORMAT_BGR:
        return {3, 1};
    case QX_PIXEL_FORMAT_MONO10P:
        return {5, 4};
    case QX_PIXEL_FORMAT_MONO12P:
        return {3, 2};
    default:
        break;
    }
    if (formatInRange(format, QX_PIXEL_FORMAT_BAYER8GB, kBayerOrders)) return {1, 1};
    if (formatInRange(format, QX_PIXEL_FORMAT_BAYER10GB, kBayerOrders)) return {5, 4};
    if (formatInRange(format, QX_PIXEL_FORMAT_BAYER12GB, kBayerOrders)) return {3, 2};
    return {0, 1};
}

// Bytes a width x height image of the format needs (rounded up): 0 without
// pixels, the int64 limit for dimensions no image can have (a damaged header
// must not overflow the count and pass a size check).
inline int64_t imageBytesNeeded(int32_t format, int width, int height) {
    const BytesPerPixel bpp = bytesPerPixel(format);
    const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    if (pixels <= 0 || bpp.numerator <= 0) return 0;
    constexpr int64_t kMaxBytes = std::numeric_limits<int64_t>::max();
    if (pixels > (kMaxBytes - (bpp.denominator - 1)) / bpp.numerator) return kMaxBytes;
    return (pixels * bpp.numerator + bpp.denominator - 1) / bpp.denominator;
}

}  // namespace orvantis

// Pixel-format conversion: cvtColor by conversion code, the packed RAW10 and
// RAW12 unpackers and the XYZ48 split. Reentrant, no state of its own; only
// the depth-render code goes through the shared colour table. Compiled with
// -ffp-contract=off: parseXYZ48's single fused multiply-add is the only one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ImgProc.h"
#include "PixelFormatRules.h"
#include "liborvantis.h"

namespace orvantis {

namespace {

// The Bayer demosaic of the four 8-bit layouts (GB, BG, GR, RG), in the
// order the codes list them.
constexpr int kBayerToRgb[4] = {cv::COLOR_BayerGB2RGB, cv::COLOR_BayerBG2RGB, cv::COLOR_BayerGR2RGB,
                                cv::COLOR_BayerRG2RGB};

constexpr int kRgbBytes = 3;

// Packed RAW10: five bytes carry four pixels, the fifth holding the two low
// bits of each; RAW12: three bytes carry two pixels, the third holding the
// four low bits of each.
constexpr int kRaw10GroupPixels = 4;
constexpr int kRaw10GroupBytes = 5;
constexpr int kRaw10LowBits = 2;
constexpr unsigned kRaw10LowMask = 0x3;
constexpr int kRaw12GroupPixels = 2;
constexpr int kRaw12GroupBytes = 3;
constexpr int kRaw12LowBits = 4;
constexpr unsigned kRaw12LowMask = 0xF;
// Unpacked values are scaled so their significant bits fill the top of 16.
constexpr double kRaw10Scale = 64.0;
constexpr double kRaw12Scale = 16.0;
// The 8-bit reduction keeps the high byte of the scaled 16-bit value.
constexpr int kHighByteShift = 8;

// Widest value that a truncation to 64 bits takes exactly.
constexpr float kInt64Limit = 9.2233720e18f;

bool rawWidthFits(int code, int width) {
    if (code >= kCodeRaw10To16 && code <= kCodeRaw10BayerRg) return width % kRaw10GroupPixels == 0;
    if (code >= kCodeRaw12To16 && code <= kCodeRaw12BayerRg) return width % kRaw12GroupPixels == 0;
    return true;
}

// YUYV and YVYU carry a pixel pair per four bytes: an odd width is not a
// frame of theirs.
bool pairWidthFits(int code, int width) { return (code != kCodeYuyv && code != kCodeYvyu) || width % 2 == 0; }

// The lower 16 bits of a value truncated toward zero (0 for a value that
// has no integer part within 64 bits, such as NaN).
int16_t low16OfTruncated(float value) {
    if (!(std::fabs(value) < kInt64Limit)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(value)));
}

// Decodes a compressed image into width x height x 3 bytes in the decoder's
// order (B, G, R); false when it does not decode to exactly that size.
bool decodeCompressed(const void* source, int size, void* destination, int width, int height) {
    if (source == nullptr || size <= 0) return false;
    const cv::Mat stream(1, size, CV_8UC1, const_cast<void*>(source));
    const cv::Mat decoded = cv::imdecode(stream, cv::IMREAD_COLOR);
    if (decoded.empty() || decoded.cols != width || decoded.rows != height || decoded.type() != CV_8UC3) {
        return false;
    }
    cv::Mat out(height, width, CV_8UC3, destination);
    decoded.copyTo(out);
    return true;
}

// Unpacks a RAW10 or RAW12 image (the caller checked the width) and writes
// it by the code: scaled 16-bit values, or the high bytes converted to RGB.
void convertPacked(const uint8_t* packed, void* destination, int width, int height, int code) {
    const bool raw10 = code <= kCodeRaw10BayerRg;
    cv::Mat scaled;
    if (raw10) {
        ImgProc::parseCsiRaw10(packed, scaled, width, height);
    } else {
        ImgProc::parseCsiRaw12(packed, scaled, width, height);
    }
    if (code == kCodeRaw10To16 || code == kCodeRaw12To16) {
        cv::Mat out(height, width, CV_16UC1, destination);
        scaled.copyTo(out);
        return;
    }
    cv::Mat grey(height, width, CV_8UC1);
    for (int row = 0; row < height; ++row) {
        const uint16_t* in = scaled.ptr<uint16_t>(row);
        uint8_t* out = grey.ptr<uint8_t>(row);
        for (int col = 0; col < width; ++col) out[col] = static_cast<uint8_t>(in[col] >> kHighByteShift);
    }
    cv::Mat rgb(height, width, CV_8UC3, destination);
    const int first = raw10 ? kCodeRaw10BayerGb : kCodeRaw12BayerGb;
    if (code == kCodeRaw10Mono || code == kCodeRaw12Mono) {
        cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    } else {
        cv::cvtColor(grey, rgb, kBayerToRgb[code - first]);
    }
}

int convert(const void* source, void* destination, int width, int height, int code, int size, int scheme, float scale) {
    switch (code) {
    case kCodeYuyv:
    case kCodeYvyu: {
        const cv::Mat in(height, width, CV_8UC2, const_cast<void*>(source));
        cv::Mat out(height, width, CV_8UC3, destination);
        cv::cvtColor(in, out, code == kCodeYuyv ? cv::COLOR_YUV2RGB_YUYV : cv::COLOR_YUV2RGB_YVYU);
        return 0;
    }
    case kCodeCompressed:
        if (!decodeCompressed(source, size, destination, width, height)) {
            LOG_DEBUG("cvtColor: the compressed image does not decode to " << width << "x" << height);
            return -1;
        }
        return 0;
    case kCodeBayerGb:
    case kCodeBayerBg:
    case kCodeBayerGr:
    case kCodeBayerRg: {
        const cv::Mat in(height, width, CV_8UC1, const_cast<void*>(source));
        cv::Mat out(height, width, CV_8UC3, destination);
        cv::cvtColor(in, out, kBayerToRgb[code - kCodeBayerGb]);
        return 0;
    }
    case kCodeBgr:
        ImgProc::BGRToRGB(static_cast<const uint8_t*>(source), width, height, static_cast<uint8_t*>(destination));
        return 0;
    case kCodeDepthRender:
        return ImgProc::depth_image_render(source, destination, width, height, scheme, scale);
    case kCodeMono:
        ImgProc::monoToRGB(static_cast<const uint8_t*>(source), width, height, static_cast<uint8_t*>(destination));
        return 0;
    default:
        convertPacked(static_cast<const uint8_t*>(source), destination, width, height, code);
        return 0;
    }
}

}  // namespace

int ImgProc::cvtColor(const void* source, void* destination, int width, int height, int code, int size, int scheme,
                      float scale) {
    if (code < 0 || code > kCodeLast) {
        LOG_DEBUG("cvtColor: unknown conversion code " << code);
        return -1;
    }
    if (width < 0 || height < 0) {
        LOG_DEBUG("cvtColor: no image of " << width << "x" << height);
        return -1;
    }
    if (width == 0 || height == 0) return 0;
    if (!rawWidthFits(code, width) || !pairWidthFits(code, width)) {
        LOG_DEBUG("cvtColor: width " << width << " does not fit the packing of code " << code);
        return -1;
    }
    try {
        return convert(source, destination, width, height, code, size, scheme, scale);
    } catch (const cv::Exception& e) {
        LOG_ERROR("cvtColor: code " << code << " on " << width << "x" << height << " failed: " << e.what());
        return -1;
    }
}

int ImgProc::decodeCsiRaw10(const uint8_t* packed, uint16_t* out, int width, int height) {
    if (width % kRaw10GroupPixels != 0) return -1;
    const size_t groups = static_cast<size_t>(width / kRaw10GroupPixels) * static_cast<size_t>(height);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* in = packed + g * kRaw10GroupBytes;
        const unsigned low = in[kRaw10GroupPixels];
        for (int j = 0; j < kRaw10GroupPixels; ++j) {
            *out++ = static_cast<uint16_t>((unsigned{in[j]} << kRaw10LowBits) |
                                           ((low >> (kRaw10LowBits * j)) & kRaw10LowMask));
        }
    }
    return 0;
}

int ImgProc::decodeCsiRaw12(const uint8_t* packed, uint16_t* out, int width, int height) {
    if (width % kRaw12GroupPixels != 0) return -1;
    const size_t groups = static_cast<size_t>(width / kRaw12GroupPixels) * static_cast<size_t>(height);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* in = packed + g * kRaw12GroupBytes;
        const unsigned low = in[kRaw12GroupPixels];
        *out++ = static_cast<uint16_t>((unsigned{in[0]} << kRaw12LowBits) | (low & kRaw12LowMask));
        *out++ = static_cast<uint16_t>((unsigned{in[1]} << kRaw12LowBits) | (low >> kRaw12LowBits));
    }
    return 0;
}

// Both leave out as it was and return -1 for a width the packing cannot
// hold.
int ImgProc::parseCsiRaw10(const uint8_t* packed, cv::Mat& out, int width, int height) {
    if (width % kRaw10GroupPixels != 0) return -1;
    cv::Mat values(height, width, CV_16UC1);
    decodeCsiRaw10(packed, values.ptr<uint16_t>(), width, height);
    values.convertTo(out, CV_16UC1, kRaw10Scale);
    return 0;
}

int ImgProc::parseCsiRaw12(const uint8_t* packed, cv::Mat& out, int width, int height) {
    if (width % kRaw12GroupPixels != 0) return -1;
    cv::Mat values(height, width, CV_16UC1);
    decodeCsiRaw12(packed, values.ptr<uint16_t>(), width, height);
    values.convertTo(out, CV_16UC1, kRaw12Scale);
    return 0;
}

void ImgProc::parseXYZ48(const int16_t* xyz, int16_t* depth, QX_VECT_3F* points, int width, int height, float scale) {
    if (width <= 0 || height <= 0) return;
    constexpr float kHalf = 0.5f;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t k = 0; k < pixels; ++k) {
        const int16_t* p = xyz + 3 * k;
        const float x = std::fmaf(static_cast<float>(p[0]), scale, kHalf);
        const float y = std::fmaf(static_cast<float>(p[1]), scale, kHalf);
        const float z = std::fmaf(static_cast<float>(p[2]), scale, kHalf);
        depth[k] = low16OfTruncated(z);
        points[k] = QX_VECT_3F{x, y, z};
    }
}

void ImgProc::BGRToRGB(const uint8_t* source, int width, int height, uint8_t* destination) {
    if (width <= 0 || height <= 0) return;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t k = 0; k < pixels; ++k) {
        const uint8_t* in = source + kRgbBytes * k;
        uint8_t* out = destination + kRgbBytes * k;
        const uint8_t b = in[0], g = in[1], r = in[2];
        out[0] = r;
        out[1] = g;
        out[2] = b;
    }
}

void ImgProc::monoToRGB(const uint8_t* source, int width, int height, uint8_t* destination) {
    if (width <= 0 || height <= 0) return;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t k = 0; k < pixels; ++k) {
        const uint8_t v = source[k];
        uint8_t* out = destination + kRgbBytes * k;
        out[0] = v;
        out[1] = v;
        out[2] = v;
    }
}

void ImgProc::lrgbtosrgb(const uint8_t* source, uint8_t* destination, int width, int height, float sx, float sy) {
    if (width <= 0 || height <= 0) return;
    const int outWidth = static_cast<int>(static_cast<float>(width) * sx);
    const int outHeight = static_cast<int>(static_cast<float>(height) * sy);
    for (int i = 0; i < outHeight; ++i) {
        const size_t row = static_cast<size_t>(std::min(2 * i, height - 1));
        for (int j = 0; j < outWidth; ++j) {
            const size_t col = static_cast<size_t>(std::min(2 * j, width - 1));
            std::memcpy(destination + (static_cast<size_t>(i) * outWidth + j) * kRgbBytes,
                        source + (row * width + col) * kRgbBytes, kRgbBytes);
        }
    }
}

}  // namespace orvantis

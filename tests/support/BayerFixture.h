// Colour-bar test images and their raw Bayer mosaics as a colour camera
// delivers them: an 8-bit BGR image of vertical bars (red, green, blue,
// white, grey) and, for each of the four Bayer layouts, the one-byte-per-pixel
// mosaic that keeps of every pixel only the channel its filter passes.
// Header-only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "QXApi.h"

namespace vxtest {

// Bayer layouts by the ISP's pattern code (QX_ISP_FEATURE_BAYER_PATTERN):
// top row then bottom row of each 2x2 cell.
enum BayerLayout : int {
    kLayoutGBRG = 0,
    kLayoutBGGR = 1,
    kLayoutRGGB = 2,
    kLayoutGRBG = 3,
};
inline constexpr std::array<int, 4> kAllLayouts = {kLayoutGBRG, kLayoutBGGR, kLayoutRGGB, kLayoutGRBG};

// Byte offsets of the channels inside one BGR pixel.
inline constexpr int kBlue = 0;
inline constexpr int kGreen = 1;
inline constexpr int kRed = 2;

inline const char* layoutName(int layout) {
    static const char* const names[] = {"GBRG", "BGGR", "RGGB", "GRBG"};
    return layout >= 0 && layout < 4 ? names[layout] : "?";
}

// The pixel format a camera reports for a raw 8-bit image in this layout.
inline int32_t layoutPixelFormat(int layout) {
    switch (layout) {
    case kLayoutGBRG:
        return QX_PIXEL_FORMAT_BAYER8GB;
    case kLayoutRGGB:
        return QX_PIXEL_FORMAT_BAYER8RG;
    case kLayoutGRBG:
        return QX_PIXEL_FORMAT_BAYER8GR;
    default:
        return QX_PIXEL_FORMAT_BAYER8BG;
    }
}

// The channel (kBlue, kGreen or kRed) the filter at (x, y) passes.
inline int layoutChannel(int layout, int x, int y) {
    static const int cells[4][4] = {
        {kGreen, kBlue, kRed, kGreen},  // G B / R G
        {kBlue, kGreen, kGreen, kRed},  // B G / G R
        {kRed, kGreen, kGreen, kBlue},  // R G / G B
        {kGreen, kRed, kBlue, kGreen},  // G R / B G
    };
    return cells[layout][(y & 1) * 2 + (x & 1)];
}

struct Bgr {
    uint8_t b, g, r;
    uint8_t channel(int c) const { return c == kBlue ? b : c == kGreen ? g : r; }
    bool operator==(const Bgr&) const = default;
};

struct ColourBar {
    const char* name;
    Bgr colour;
    int dominant;  // kBlue, kGreen or kRed; -1 for the neutral bars
};

inline constexpr std::array<ColourBar, 5> kColourBars = {{
    {"red", {0, 0, 200}, kRed},
    {"green", {0, 200, 0}, kGreen},
    {"blue", {200, 0, 0}, kBlue},
    {"white", {200, 200, 200}, -1},
    {"grey", {100, 100, 100}, -1},
}};

// Columns of each bar but the last; at least 1 (an image narrower than five
// columns shows only the first bars).
inline int colourBarWidth(int width) {
    const int barWidth = width / static_cast<int>(kColourBars.size());
    return barWidth > 0 ? barWidth : 1;
}

// The bar that column x of an image `width` columns wide belongs to (five
// bars of equal width, the last one taking the remainder).
inline int colourBarAt(int x, int width) {
    const int bar = x / colourBarWidth(width);
    return bar < static_cast<int>(kColourBars.size()) ? bar : static_cast<int>(kColourBars.size()) - 1;
}

// Left and right (exclusive) column of a bar.
inline std::array<int, 2> colourBarColumns(int bar, int width) {
    const int barWidth = colourBarWidth(width);
    const int right = bar + 1 == static_cast<int>(kColourBars.size()) ? width : (bar + 1) * barWidth;
    return {bar * barWidth, right};
}

// The BGR colour-bar image, width x height x 3 bytes.
inline std::vector<uint8_t> colourBarsBgr(int width, int height) {
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Bgr c = kColourBars[colourBarAt(x, width)].colour;
            uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
            p[kBlue] = c.b;
            p[kGreen] = c.g;
            p[kRed] = c.r;
        }
    }
    return bgr;
}

// The raw mosaic of a BGR image in a layout, width x height bytes.
inline std::vector<uint8_t> mosaicBgr(const std::vector<uint8_t>& bgr, int width, int height, int layout) {
    std::vector<uint8_t> raw(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            raw[i] = bgr[i * 3 + layoutChannel(layout, x, y)];
        }
    }
    return raw;
}

// The colour bars as a camera with this layout delivers them.
inline std::vector<uint8_t> colourBarsMosaic(int width, int height, int layout) {
    return mosaicBgr(colourBarsBgr(width, height), width, height, layout);
}

}  // namespace vxtest

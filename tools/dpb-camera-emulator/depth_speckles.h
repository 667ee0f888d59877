// The speckles that --depth-speckles puts on the emulator's depth plane
// (depthValue(x, y) = 1000 + x + 2y): small islands of one to three pixels
// and one larger blob, each a rectangle of values far from the plane. Tests
// include this header to know exactly which pixels a speckle filter must
// clear and which must stay. Header-only, constexpr data.
//
// Placement: a patch's corner (x, y) counts from the top-left corner; a
// negative coordinate counts from the right or bottom edge (-1 is the last
// column or row). A patch that does not fit the image whole is left out;
// every patch fits the smallest depth resolution (160 x 120). Inside a patch
// the pixel in patch column i holds `value`, plus `oddColumnStep` when i is
// odd.
//
// Every patch value differs by more than 300 from each plane pixel beside it
// at every depth resolution (the plane spans 1000 to 7477), islands lie at
// least two pixels from one another, from the blob and from the frame stamp
// (row 0, columns 0 to 3), so each island is bordered by plane pixels only.
// A filter that removes 4-connected regions of at most 100 pixels whose
// neighbours differ by at most 80 therefore clears exactly the islands: the
// blob (120 pixels, its columns alternately 80 apart) and the plane (steps of
// 1 and 2) stay.
//
// The stamp stands out of the plane too. In row 0, pixel 0 holds the low and
// pixel 1 the high half of the frame number, pixel 2 the camera and format
// index (0x0103), pixel 3 the magic 0x5AA5. Below 65536 frames pixel 1 is 0
// (no region takes a 0 in), such a filter clears pixels 2 and 3 and keeps
// pixel 0 only while the frame number lies within 80 of the plane pixel below
// it (1002).
#pragma once

#include <cstdint>

namespace dpbemu {

struct DepthPatch {
    int x = 0;  // left column; negative: counted from the right edge
    int y = 0;  // top row; negative: counted from the bottom edge
    int width = 1;
    int height = 1;
    uint16_t value = 0;
    uint16_t oddColumnStep = 0;  // added in the patch's odd columns
};

// Islands: every one a region of its own that a filter of regions up to 100
// pixels (difference 80) removes.
inline constexpr DepthPatch kDepthSpeckleIslands[] = {
    {20, 10, 1, 1, 9000, 0},    // a lone pixel
    {40, 10, 2, 1, 300, 0},     // a pair below the plane
    {60, 12, 1, 2, 60000, 0},   // a pair above 32767
    {80, 10, 2, 1, 25000, 80},  // a pair whose two pixels differ by exactly 80
    {100, 10, 3, 1, 15000, 0},  // three in a row
    {120, 14, 1, 3, 12000, 0},  // three in a column
    {130, 0, 2, 1, 11000, 0},   // on the top edge
    {0, 30, 1, 1, 7000, 0},     // on the left edge
    {-1, 50, 1, 2, 500, 0},     // on the right edge
    {0, -1, 3, 1, 30000, 0},    // on the bottom edge
    {-1, -1, 1, 1, 40000, 0},   // in the bottom-right corner
};

// The blob: 120 pixels, more than such a filter removes.
inline constexpr DepthPatch kDepthSpeckleBlob = {30, 60, 12, 10, 20000, 80};

constexpr int patchLeft(const DepthPatch& p, int imageWidth) { return p.x < 0 ? imageWidth + p.x : p.x; }
constexpr int patchTop(const DepthPatch& p, int imageHeight) { return p.y < 0 ? imageHeight + p.y : p.y; }
constexpr int patchArea(const DepthPatch& p) { return p.width * p.height; }

// The patch lies whole inside a width x height image.
constexpr bool patchFits(const DepthPatch& p, int imageWidth, int imageHeight) {
    const int left = patchLeft(p, imageWidth), top = patchTop(p, imageHeight);
    return left >= 0 && top >= 0 && left + p.width <= imageWidth && top + p.height <= imageHeight;
}

// The patch is in the image and covers pixel (x, y).
constexpr bool patchCovers(const DepthPatch& p, int imageWidth, int imageHeight, int x, int y) {
    if (!patchFits(p, imageWidth, imageHeight)) return false;
    const int left = patchLeft(p, imageWidth), top = patchTop(p, imageHeight);
    return x >= left && x < left + p.width && y >= top && y < top + p.height;
}

// The value the patch puts at column x (x inside the patch).
constexpr uint16_t patchValue(const DepthPatch& p, int imageWidth, int x) {
    return static_cast<uint16_t>(p.value + ((x - patchLeft(p, imageWidth)) % 2 != 0 ? p.oddColumnStep : 0));
}

// The island covering pixel (x, y) of a width x height image, or nullptr.
constexpr const DepthPatch* speckleIslandAt(int imageWidth, int imageHeight, int x, int y) {
    for (const DepthPatch& p : kDepthSpeckleIslands)
        if (patchCovers(p, imageWidth, imageHeight, x, y)) return &p;
    return nullptr;
}

namespace detail {
constexpr bool islandsAreSmall() {
    for (const DepthPatch& p : kDepthSpeckleIslands)
        if (patchArea(p) < 1 || patchArea(p) > 3 || !patchFits(p, 160, 120)) return false;
    return true;
}
}  // namespace detail
static_assert(detail::islandsAreSmall(), "islands are one to three pixels and fit 160 x 120");
static_assert(patchArea(kDepthSpeckleBlob) > 100 && patchFits(kDepthSpeckleBlob, 160, 120),
              "the blob is larger than the default speckle size and fits 160 x 120");

}  // namespace dpbemu

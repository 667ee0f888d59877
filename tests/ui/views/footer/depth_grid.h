// Depth caches for the footer tests: a grid of XYZ points (millimetres) on
// a tilted plane, with single points set to NaN or to a given depth.
// Header-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "QXApi.h"
#include "QXImageCache.h"

namespace footertest {

// The tilted plane z = kBase + kSlopeX * x + kSlopeY * y, with the pixel
// (column, row) at x = kPitch * (column - width / 2), y = kPitch * (row -
// height / 2).
constexpr float kBase = 1000;
constexpr float kSlopeX = 0.1f;
constexpr float kSlopeY = 0.2f;
constexpr float kPitch = 2;

inline QX_VECT_3F plane_point(int width, int height, int column, int row) {
    const float x = kPitch * static_cast<float>(column - width / 2);
    const float y = kPitch * static_cast<float>(row - height / 2);
    return {x, y, kBase + kSlopeX * x + kSlopeY * y};
}

// A depth cache of width x height points on the tilted plane, carrying a
// frame (size non-zero) as the views' caches do.
inline QX_IMAGE_CACHE tilted_plane(int width, int height) {
    QX_IMAGE_CACHE cache;
    cache.width = width;
    cache.height = height;
    cache.pixelFormat = 0x30000000;
    cache.data.assign(static_cast<std::size_t>(width) * height * 3, 0x40);
    cache.size = static_cast<std::int32_t>(cache.data.size());
    cache.points.resize(static_cast<std::size_t>(width) * height * sizeof(QX_VECT_3F));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const QX_VECT_3F p = plane_point(width, height, column, row);
            std::memcpy(cache.points.data() + (static_cast<std::size_t>(row) * width + column) * sizeof p, &p,
                        sizeof p);
        }
    }
    return cache;
}

inline void set_z(QX_IMAGE_CACHE& cache, int column, int row, float z) {
    const std::size_t at = (static_cast<std::size_t>(row) * cache.width + column) * sizeof(QX_VECT_3F);
    std::memcpy(cache.points.data() + at + 2 * sizeof(float), &z, sizeof z);
}

}  // namespace footertest

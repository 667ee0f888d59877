// Small frames for the processing pipeline's routing tests: a flat depth
// surface 1 m away, a uniform colour image twice its size and uniform IR
// images, with the matching pinhole focal lengths.
#pragma once

#include <QXApi.h>

#include <cstdint>

#include "QXImageCache.h"

namespace vxtest::pipeline_frames {

constexpr int kDepthW = 64;
constexpr int kDepthH = 48;
constexpr int kColorW = 128;
constexpr int kColorH = 96;
constexpr float kFocal = 60.0f;

inline QX_IMAGE_CACHE cache(uint32_t component, int format, int width, int height, int bytes_per_pixel,
                            uint8_t fill) {
    QX_IMAGE_CACHE c;
    c.componentID = static_cast<int32_t>(component);
    c.pixelFormat = format;
    c.width = width;
    c.height = height;
    c.size = width * height * bytes_per_pixel;
    c.data.assign(static_cast<size_t>(c.size), fill);
    return c;
}

// A flat surface 1 m away (depth 1000 in every pixel).
inline QX_IMAGE_CACHE depthFrame() {
    QX_IMAGE_CACHE c = cache(QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_DEPTH16, kDepthW, kDepthH, 2, 0);
    auto* px = reinterpret_cast<uint16_t*>(c.data.data());
    for (int i = 0; i < kDepthW * kDepthH; ++i) px[i] = 1000;
    return c;
}
inline QX_IMAGE_CACHE colorFrame() { return cache(QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, kColorW, kColorH, 3, 120); }
inline QX_IMAGE_CACHE irFrame(uint32_t component) {
    return cache(component, QX_PIXEL_FORMAT_MONO, kDepthW, kDepthH, 1, 80);
}

}  // namespace vxtest::pipeline_frames

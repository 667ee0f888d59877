// One image as it travels between the viewer's threads: the header values
// and four growable byte arrays, copied by value into and out of the frame
// queues, so no image buffer is ever shared between two threads.
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <vector>

struct QX_IMAGE_CACHE {
    int32_t size = 0;         // valid bytes at the start of data
    int32_t width = 0;        // pixels
    int32_t height = 0;       // pixels
    int32_t componentID = 0;  // stream the image comes from
    int32_t pixelFormat = 0;  // pixel format code
    int32_t reserved = 0;     // copied along, set by nothing
    // The image bytes: at least size bytes, possibly more. Readers take size,
    // not the array length, as the image length.
    std::vector<uint8_t> data;
    // XYZ points of a depth-derived image: three floats per pixel, row by
    // row (NaN for a pixel without depth); empty when the image has none.
    std::vector<uint8_t> points;
    // The raw 16-bit depth image that goes with a display image made from
    // depth.
    std::vector<uint8_t> depth_raw;
    // Copied along; no stage fills it.
    std::vector<uint8_t> aux;

    // Copies are deep; an assignment reuses the arrays it already holds.
    QX_IMAGE_CACHE() = default;
    QX_IMAGE_CACHE(const QX_IMAGE_CACHE&) = default;
    QX_IMAGE_CACHE& operator=(const QX_IMAGE_CACHE&) = default;
    QX_IMAGE_CACHE(QX_IMAGE_CACHE&&) noexcept = default;
    QX_IMAGE_CACHE& operator=(QX_IMAGE_CACHE&&) noexcept = default;
};

// Copies one SDK image into a cache: the header values, and size bytes of
// pixels to the start of data, which grows (zero-filled) when shorter and
// keeps its length when longer. reserved, points, depth_raw and aux are
// left as they are.
void map_image_to_cache(const QX_IMAGE_DATA& image, QX_IMAGE_CACHE& cache);

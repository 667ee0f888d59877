// Colour-to-depth mapping: paints a colour image onto the depth camera's
// pixel grid. The depth pixels are projected into the colour camera; a
// z-buffer of the projected depths hides the pixels that lie behind a nearer
// surface. Compiled with -ffp-contract=off: the colour column and row are
// formed in float exactly as written.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ImgProc.h"

namespace orvantis {

namespace {

constexpr int kRgbBytes = 3;
// A projected pixel further behind the nearest depth at its position than
// this (depth units) is hidden.
constexpr int kOcclusionTolerance = 10;
bool inside(const QX_DEPTH_PIXEL& pixel, int width, int height) {
    return pixel.x >= 0 && pixel.x < width && pixel.y >= 0 && pixel.y < height;
}

// Column (or row) of the colour image for a depth-grid position: the product
// and quotient in float, then rounded half up through double.
int colour_index(int position, int colour_extent, int depth_extent) {
    const float scaled =
        static_cast<float>(position) * static_cast<float>(colour_extent) / static_cast<float>(depth_extent);
    const auto index = static_cast<uint16_t>(static_cast<int>(static_cast<double>(scaled) + 0.5));
    return index >= colour_extent ? colour_extent - 1 : index;
}

}  // namespace

int ImgProc::qx_map_color_to_depth_coordinate(const QX_CAMERA_CALIB_INFO* depth_calib, int depth_width,
                                              int depth_height, const uint16_t* depth,
                                              const QX_CAMERA_CALIB_INFO* color_calib, int color_width,
                                              int color_height, const uint8_t* color, uint8_t* output,
                                              unsigned /*unused*/, float depth_scale) {
    if (depth_calib == nullptr || color_calib == nullptr || depth == nullptr || color == nullptr || output == nullptr) {
        return QX_ERR_NULL_POINTER;
    }
    if (depth_width <= 0 || depth_height <= 0 || color_width <= 0 || color_height <= 0) {
        return QX_ERR_INVALID_PARAMETER;
    }
    const size_t count = static_cast<size_t>(depth_width) * static_cast<size_t>(depth_height);
    // Working arrays kept per thread across calls: each call reuses their
    // pages instead of allocating and faulting in fresh ones. The points and
    // pixels are all written by the mapping calls; the z-buffer is cleared.
    thread_local std::vector<QX_VECT_3F> points;
    thread_local std::vector<QX_DEPTH_PIXEL> pixels;
    thread_local std::vector<uint16_t> nearest;
    points.resize(count);
    pixels.resize(count);

    // The depth pixels as points in the colour camera's frame, projected
    // into its image at the depth grid's size.
    QX_STATUS status =
        QXMapDepthImageToPoint3d(depth_calib, depth_width, depth_height, depth, points.data(), depth_scale);
    if (status != QX_SUCCESS) return status;
    QX_CAMERA_EXTRINSIC inverse{};
    status = QXInvertExtrinsic(&color_calib->extrinsic, &inverse);
    if (status != QX_SUCCESS) return status;
    status = QXMapPoint3dToPoint3d(&inverse, points.data(), static_cast<int32_t>(count), points.data());
    if (status != QX_SUCCESS) return status;
    status = QXMapPoint3dToDepth(color_calib, points.data(), static_cast<uint32_t>(count),
                                 static_cast<uint32_t>(depth_width), static_cast<uint32_t>(depth_height), pixels.data(),
                                 depth_scale);
    if (status != QX_SUCCESS) return status;

    // Nearest projected depth per position, holes filled.
    nearest.assign(count, 0);
    for (const QX_DEPTH_PIXEL& pixel : pixels) {
        if (!inside(pixel, depth_width, depth_height) || pixel.depth == 0) continue;
        uint16_t& cell = nearest[static_cast<size_t>(pixel.y) * depth_width + pixel.x];
        if (cell == 0 || pixel.depth <= cell) cell = pixel.depth;
    }
    status = QXDepthImageFillEmptyRegion(nearest.data(), depth_width, depth_height);
    if (status != QX_SUCCESS) return status;

    // The colour column of every depth-grid column and the colour row of
    // every depth-grid row, worked out once: positions inside the grid are
    // all the indexes ever asked for.
    thread_local std::vector<uint32_t> colour_columns;
    thread_local std::vector<uint32_t> colour_rows;
    colour_columns.resize(static_cast<size_t>(depth_width));
    colour_rows.resize(static_cast<size_t>(depth_height));
    for (int x = 0; x < depth_width; ++x) colour_columns[x] = colour_index(x, color_width, depth_width);
    for (int y = 0; y < depth_height; ++y) colour_rows[y] = colour_index(y, color_height, depth_height);

    // Black where the pixel has no place in the colour image or lies more
    // than the tolerance behind the nearest surface there.
    for (size_t i = 0; i < count; ++i) {
        uint8_t* out = output + i * kRgbBytes;
        const QX_DEPTH_PIXEL& pixel = pixels[i];
        bool hidden = !inside(pixel, depth_width, depth_height);
        if (!hidden && pixel.depth != 0) {
            const int cell = nearest[static_cast<size_t>(pixel.y) * depth_width + pixel.x];
            hidden = static_cast<int>(pixel.depth) - cell > kOcclusionTolerance;
        }
        if (hidden) {
            std::memset(out, 0, kRgbBytes);
            continue;
        }
        const size_t u = colour_columns[pixel.x];
        const size_t v = colour_rows[pixel.y];
        std::memcpy(out, color + (v * color_width + u) * kRgbBytes, kRgbBytes);
    }
    return QX_SUCCESS;
}

}  // namespace orvantis

// Depth and point mapping of the C API: depth pixels and images to points,
// points to depth pixels and images, hole filling, 4x4 transforms of points
// and their inverse. Pure computations on the caller's arrays: no library
// state, no lock, no log.
//
// A calibration is scaled to the image size it is used with; the arithmetic
// is single precision in the order written below, so results are
// reproducible bit for bit. Every float is tested in floating point before
// it becomes an integer: a point that cannot be projected (z <= 0, a
// non-finite coordinate, a depth value outside 0..65535, a pixel position
// outside the integer range) is left out instead of wrapping around.
//
// Null pointers give QX_ERR_NULL_POINTER. A calibration or transform record
// is always required; an array may be null when it holds no element (a
// count of 0, an image without pixels).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "QXApi.h"
#include "imgproc/QxImageCall.h"

namespace {

// Elements of the row-major 3x3 intrinsic.
constexpr int kFx = 0;
constexpr int kCx = 2;
constexpr int kFy = 4;
constexpr int kCy = 5;

// Elements of the row-major 4x4 transform that act on points.
constexpr int kRowX = 0;
constexpr int kRowY = 4;
constexpr int kRowZ = 8;
constexpr int kMatrixSide = 4;
constexpr int kMatrixSize = kMatrixSide * kMatrixSide;

// Depth values are 16-bit; 0 means no depth.
constexpr float kDepthValueLimit = 65536.0f;
constexpr uint16_t kNoDepth = 0;
// Point-to-depth rounding: + one half, truncated toward zero.
constexpr float kHalf = 0.5f;
constexpr double kHalfD = 0.5;
// A pixel record's coordinates are 16-bit: truncation toward zero keeps a
// projection strictly between these bounds inside the range.
constexpr float kPixelCoordAbove = -32769.0f;
constexpr float kPixelCoordBelow = 32768.0f;
// The pixel record of a point that cannot be projected.
constexpr int16_t kNoPixelCoord = -1;

// Hole filling: two neighbours closer than this are averaged.
constexpr int kFillBlendBelow = 20;

// The calibration's focal lengths and principal point at an image size.
struct ScaledIntrinsic {
    float fx;
    float cx;
    float fy;
    float cy;
};

ScaledIntrinsic scaledIntrinsic(const QX_CAMERA_CALIB_INFO& calib, double width, double height) {
    const float sx = static_cast<float>(width / calib.intrinsicWidth);
    const float sy = static_cast<float>(height / calib.intrinsicHeight);
    const float* k = calib.intrinsic.data;
    return {k[kFx] * sx, k[kCx] * sx, k[kFy] * sy, k[kCy] * sy};
}

// Back-projects pixel (u, v) with depth value d.
class DepthToPoint {
public:
    DepthToPoint(const ScaledIntrinsic& k, float scale)
        : m_k(k), m_invFx(1.0f / k.fx), m_invFy(1.0f / k.fy), m_scale(scale) {}

    QX_VECT_3F operator()(float u, float v, uint16_t d) const {
        if (d == kNoDepth) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            return {nan, nan, nan};
        }
        const float depth = static_cast<float>(d);
        return {(u - m_k.cx) * depth * m_scale * m_invFx, (v - m_k.cy) * depth * m_scale * m_invFy, depth * m_scale};
    }

private:
    ScaledIntrinsic m_k;
    float m_invFx;
    float m_invFy;
    float m_scale;
};

// A point in front of the camera with finite coordinates.
bool projectable(const QX_VECT_3F& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && p.z > 0.0f;
}

// z / scale rounded to the nearest depth value; false when that is not a
// 16-bit value (or not a number at all).
bool depthValueOf(float z, float scale, uint16_t& out) {
    const float value = z / scale + kHalf;
    if (!(value >= 0.0f && value < kDepthValueLimit)) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

bool fitsPixelCoord(float v) { return v > kPixelCoordAbove && v < kPixelCoordBelow; }

// The position of the column or row a projection falls in: projection + 0.5
// truncated toward zero, so -1.5 < projection < 0.5 lands in 0. False when
// it is outside 0..size-1.
bool gridIndexOf(float projection, uint32_t size, size_t& out) {
    const double shifted = static_cast<double>(projection) + kHalfD;
    if (!(shifted > -1.0 && shifted < static_cast<double>(size))) return false;
    out = static_cast<size_t>(static_cast<int64_t>(shifted));
    return true;
}

// The fill value from two opposite neighbours: their mean when they are
// close, else the non-zero one (the first when both are).
uint16_t fillFrom(uint16_t a, uint16_t b) {
    const int diff = static_cast<int>(a) - static_cast<int>(b);
    if (std::abs(diff) < kFillBlendBelow) return static_cast<uint16_t>((static_cast<int>(a) + b) / 2);
    return a != kNoDepth ? a : b;
}

// Fills each empty interior pixel from its left and right neighbours, else
// from the ones above and below, always as they were before this call; the
// one-pixel border becomes empty. Works row by row with copies of the
// original current and previous rows (the next row is not written yet).
void fillEmptyRegion(uint16_t* depth, size_t width, size_t height) {
    if (width == 0 || height == 0) return;
    std::vector<uint16_t> above(depth, depth + width);
    std::vector<uint16_t> current(width);
    std::fill(depth, depth + width, kNoDepth);
    for (size_t r = 1; r < height; ++r) {
        uint16_t* row = depth + r * width;
        if (r + 1 == height) {
            std::fill(row, row + width, kNoDepth);
            break;
        }
        std::copy(row, row + width, current.begin());
        const uint16_t* below = row + width;
        for (size_t c = 1; c + 1 < width; ++c) {
            uint16_t v = current[c];
            if (v == kNoDepth) {
                v = fillFrom(current[c - 1], current[c + 1]);
                if (v == kNoDepth) v = fillFrom(above[c], below[c]);
            }
            row[c] = v;
        }
        row[0] = kNoDepth;
        row[width - 1] = kNoDepth;
        above.swap(current);
    }
}

// Determinant of the 3x3 minor of m without row `skipRow` and column
// `skipCol`.
float minorOf(const float* m, int skipRow, int skipCol) {
    int rows[3];
    int cols[3];
    for (int i = 0, n = 0; i < kMatrixSide; ++i) {
        if (i != skipRow) rows[n++] = i;
    }
    for (int j = 0, n = 0; j < kMatrixSide; ++j) {
        if (j != skipCol) cols[n++] = j;
    }
    auto at = [&](int r, int c) { return m[rows[r] * kMatrixSide + cols[c]]; };
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
           at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

// General 4x4 inverse by cofactors; false (out untouched) when the
// determinant is exactly 0.
bool invert(const float* m, float* out) {
    float cofactor[kMatrixSize];
    for (int i = 0; i < kMatrixSide; ++i) {
        for (int j = 0; j < kMatrixSide; ++j) {
            const float minor = minorOf(m, i, j);
            cofactor[i * kMatrixSide + j] = (i + j) % 2 == 0 ? minor : -minor;
        }
    }
    float det = 0.0f;
    for (int j = 0; j < kMatrixSide; ++j) det += m[j] * cofactor[j];
    if (det == 0.0f) return false;
    const float invDet = 1.0f / det;
    for (int i = 0; i < kMatrixSide; ++i) {
        for (int j = 0; j < kMatrixSide; ++j) {
            out[j * kMatrixSide + i] = cofactor[i * kMatrixSide + j] * invDet;
        }
    }
    return true;
}

// An array of `count` elements is usable when it exists or holds nothing.
bool present(const void* array, uint64_t count) { return array != nullptr || count == 0; }

uint64_t pixelCount(int64_t width, int64_t height) {
    return width > 0 && height > 0 ? static_cast<uint64_t>(width) * static_cast<uint64_t>(height) : 0;
}

}  // namespace

QX_STATUS QXInvertExtrinsic(const QX_CAMERA_EXTRINSIC* src, QX_CAMERA_EXTRINSIC* dst) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (src == nullptr || dst == nullptr) return QX_ERR_NULL_POINTER;
        // Computed aside: src and dst may be the same record.
        QX_CAMERA_EXTRINSIC inverse;
        if (!invert(src->data, inverse.data)) return QX_ERR_ERROR;
        *dst = inverse;
        return QX_SUCCESS;
    });
}

QX_STATUS QXMapDepthToPoint3d(const QX_CAMERA_CALIB_INFO* calib, uint32_t width, uint32_t height,
                              const QX_DEPTH_PIXEL* pixels, uint32_t count, QX_VECT_3F* points, float scale) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (calib == nullptr || !present(pixels, count) || !present(points, count)) return QX_ERR_NULL_POINTER;
        const DepthToPoint toPoint(scaledIntrinsic(*calib, width, height), scale);
        for (uint32_t i = 0; i < count; ++i) {
            const QX_DEPTH_PIXEL& p = pixels[i];
            points[i] = toPoint(static_cast<float>(p.x), static_cast<float>(p.y), p.depth);
        }
        return QX_SUCCESS;
    });
}

QX_STATUS QXMapPoint3dToDepth(const QX_CAMERA_CALIB_INFO* calib, const QX_VECT_3F* points, uint32_t count,
                              uint32_t width, uint32_t height, QX_DEPTH_PIXEL* pixels, float scale) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (calib == nullptr || !present(points, count) || !present(pixels, count)) return QX_ERR_NULL_POINTER;
        const ScaledIntrinsic k = scaledIntrinsic(*calib, width, height);
        for (uint32_t i = 0; i < count; ++i) {
            const QX_VECT_3F p = points[i];
            QX_DEPTH_PIXEL& out = pixels[i];
            // The reserved field is left as it is.
            out.x = kNoPixelCoord;
            out.y = kNoPixelCoord;
            out.depth = kNoDepth;
            if (!projectable(p)) continue;
            const float col = (p.x / p.z) * k.fx + k.cx;
            const float row = (p.y / p.z) * k.fy + k.cy;
            uint16_t depth = kNoDepth;
            if (!fitsPixelCoord(col) || !fitsPixelCoord(row) || !depthValueOf(p.z, scale, depth)) continue;
            out.x = static_cast<int16_t>(col);
            out.y = static_cast<int16_t>(row);
            out.depth = depth;
        }
        return QX_SUCCESS;
    });
}

QX_STATUS QXMapDepthImageToPoint3d(const QX_CAMERA_CALIB_INFO* calib, int32_t width, int32_t height,
                                   const uint16_t* depth, QX_VECT_3F* points, float scale) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        const uint64_t n = pixelCount(width, height);
        if (calib == nullptr || !present(depth, n) || !present(points, n)) return QX_ERR_NULL_POINTER;
        if (n == 0) return QX_SUCCESS;
        const DepthToPoint toPoint(scaledIntrinsic(*calib, width, height), scale);
        size_t i = 0;
        for (int32_t v = 0; v < height; ++v) {
            for (int32_t u = 0; u < width; ++u, ++i) {
                points[i] = toPoint(static_cast<float>(u), static_cast<float>(v), depth[i]);
            }
        }
        return QX_SUCCESS;
    });
}

QX_STATUS QXMapPoint3dToDepthImage(const QX_CAMERA_CALIB_INFO* calib, const QX_VECT_3F* points, uint32_t count,
                                   uint32_t width, uint32_t height, uint16_t* depth, float scale) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (calib == nullptr || !present(points, count) || !present(depth, pixelCount(width, height))) {
            return QX_ERR_NULL_POINTER;
        }
        const ScaledIntrinsic k = scaledIntrinsic(*calib, width, height);
        for (uint32_t i = 0; i < count; ++i) {
            const QX_VECT_3F p = points[i];
            if (!projectable(p)) continue;
            size_t col = 0;
            size_t row = 0;
            uint16_t value = kNoDepth;
            if (!gridIndexOf((p.x / p.z) * k.fx + k.cx, width, col) ||
                !gridIndexOf((p.y / p.z) * k.fy + k.cy, height, row) || !depthValueOf(p.z, scale, value)) {
                continue;
            }
            // The nearest surface wins, also over what the image held.
            uint16_t& pixel = depth[row * width + col];
            if (pixel == kNoDepth || pixel > value) pixel = value;
        }
        fillEmptyRegion(depth, width, height);
        return QX_SUCCESS;
    });
}

QX_STATUS QXDepthImageFillEmptyRegion(uint16_t* depth, int32_t width, int32_t height) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        const uint64_t n = pixelCount(width, height);
        if (!present(depth, n)) return QX_ERR_NULL_POINTER;
        if (n != 0) fillEmptyRegion(depth, static_cast<size_t>(width), static_cast<size_t>(height));
        return QX_SUCCESS;
    });
}

QX_STATUS QXMapPoint3dToPoint3d(const QX_CAMERA_EXTRINSIC* extrinsic, const QX_VECT_3F* in, int32_t count,
                                QX_VECT_3F* out) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (extrinsic == nullptr) return QX_ERR_NULL_POINTER;
        if (count <= 0) return QX_SUCCESS;
        if (in == nullptr || out == nullptr) return QX_ERR_NULL_POINTER;
        const float* m = extrinsic->data;
        for (int32_t i = 0; i < count; ++i) {
            // Read before writing: in and out may be one array.
            const float x = in[i].x;
            const float y = in[i].y;
            const float z = in[i].z;
            out[i].x = m[kRowX] * x + m[kRowX + 1] * y + m[kRowX + 2] * z + m[kRowX + 3];
            out[i].y = m[kRowY] * x + m[kRowY + 1] * y + m[kRowY + 2] * z + m[kRowY + 3];
            out[i].z = m[kRowZ] * x + m[kRowZ + 1] * y + m[kRowZ + 2] * z + m[kRowZ + 3];
        }
        return QX_SUCCESS;
    });
}

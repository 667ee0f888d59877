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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VX_POINTS_AVX2 1
#endif

#include "QXApi.h"
#include "imgproc/QxCpuDispatch.h"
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

    QX_VECT_3F operator()(float u, float v, uint16_t d) const { return fromOffsets(u - m_k.cx, v - m_k.cy, d); }

    // The same with the pixel's offsets from the principal point given:
    // du = u - cx, dv = v - cy.
    QX_VECT_3F fromOffsets(float du, float dv, uint16_t d) const {
        if (d == kNoDepth) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            return {nan, nan, nan};
        }
        const float depth = static_cast<float>(d);
        return {du * depth * m_scale * m_invFx, dv * depth * m_scale * m_invFy, depth * m_scale};
    }

    // Back-projects one image row v: columnOffsets[u] = u - cx for each of
    // the width columns.
    void row(const uint16_t* depth, const float* columnOffsets, float v, int32_t width, QX_VECT_3F* out) const;

private:
#if defined(VX_POINTS_AVX2)
    // The whole groups of eight columns of a row on an AVX2 processor;
    // returns the first column it left.
    VX_AVX2 int32_t eightAtATime(const uint16_t* depth, const float* columnOffsets, float dv, int32_t width,
                                 float* out) const;
#endif

    ScaledIntrinsic m_k;
    float m_invFx;
    float m_invFy;
    float m_scale;
};

#if defined(__SSE2__)
// Four pixels at a time: the same products in the same order as
// fromOffsets, four lanes wide, then the x, y and z vectors interleaved into
// four points (three 16-byte stores instead of twelve 4-byte ones, which the
// compiler does not manage on its own for a 12-byte record). Pixels without
// depth take the same quiet NaN by mask. The rest of the row goes one pixel
// at a time.
void DepthToPoint::row(const uint16_t* depth, const float* columnOffsets, float v, int32_t width,
                       QX_VECT_3F* out) const {
    constexpr int32_t kLanes = 4;
    // A point is three floats with nothing between them.
    constexpr size_t kFloatsPerPoint = 3;
    static_assert(sizeof(QX_VECT_3F) == kFloatsPerPoint * sizeof(float));
    const float dv = v - m_k.cy;
    const __m128i zero = _mm_setzero_si128();
    const __m128 nan = _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
    const __m128 rowOffset = _mm_set1_ps(dv);
    const __m128 scale = _mm_set1_ps(m_scale);
    const __m128 invFx = _mm_set1_ps(m_invFx);
    const __m128 invFy = _mm_set1_ps(m_invFy);
    auto* floats = reinterpret_cast<float*>(out);
    int32_t u = 0;
#if defined(VX_POINTS_AVX2)
    if (vxHasAvx2()) u = eightAtATime(depth, columnOffsets, dv, width, floats);
#endif
    for (; u + kLanes <= width; u += kLanes) {
        const __m128i wide =
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + u)), zero);
        const __m128 empty = _mm_castsi128_ps(_mm_cmpeq_epi32(wide, zero));
        const __m128 d = _mm_cvtepi32_ps(wide);
        __m128 x = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(columnOffsets + u), d), scale), invFx);
        __m128 y = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(rowOffset, d), scale), invFy);
        __m128 z = _mm_mul_ps(d, scale);
        const __m128 nanLanes = _mm_and_ps(empty, nan);
        x = _mm_or_ps(_mm_andnot_ps(empty, x), nanLanes);
        y = _mm_or_ps(_mm_andnot_ps(empty, y), nanLanes);
        z = _mm_or_ps(_mm_andnot_ps(empty, z), nanLanes);
        // (x0 y0 x1 y1), (x2 y2 x3 y3), (y0 z0 y1 z1), (y2 z2 y3 z3),
        // (z0 x0 z1 x1), (z2 x2 z3 x3) give (x0 y0 z0 x1), (y1 z1 x2 y2),
        // (z2 x3 y3 z3).
        const __m128 xyLow = _mm_unpacklo_ps(x, y);
        const __m128 xyHigh = _mm_unpackhi_ps(x, y);
        const __m128 yzLow = _mm_unpacklo_ps(y, z);
        const __m128 yzHigh = _mm_unpackhi_ps(y, z);
        const __m128 zxLow = _mm_unpacklo_ps(z, x);
        const __m128 zxHigh = _mm_unpackhi_ps(z, x);
        float* point = floats + kFloatsPerPoint * static_cast<size_t>(u);
        _mm_storeu_ps(point, _mm_shuffle_ps(xyLow, zxLow, _MM_SHUFFLE(3, 0, 1, 0)));
        _mm_storeu_ps(point + kLanes, _mm_shuffle_ps(yzLow, xyHigh, _MM_SHUFFLE(1, 0, 3, 2)));
        _mm_storeu_ps(point + 2 * kLanes, _mm_shuffle_ps(zxHigh, yzHigh, _MM_SHUFFLE(3, 2, 3, 0)));
    }
    for (; u < width; ++u) out[u] = fromOffsets(columnOffsets[u], dv, depth[u]);
}

#if defined(VX_POINTS_AVX2)
// The four-pixel step eight wide: AVX2 interleaves within each 16-byte half,
// so the halves give the points of pixels 0-3 and 4-7, and three cross-half
// permutes put the 96 bytes in order.
int32_t DepthToPoint::eightAtATime(const uint16_t* depth, const float* columnOffsets, float dv, int32_t width,
                                   float* out) const {
    constexpr int32_t kLanes = 8;
    constexpr size_t kFloatsPerPoint = 3;
    constexpr int32_t kFloatsPerVector = 8;
    // _mm256_permute2f128_ps selectors: (low of a, low of b), (low of a,
    // high of b), (high of a, high of b).
    constexpr int kLowLow = 0x20;
    constexpr int kLowHigh = 0x30;
    constexpr int kHighHigh = 0x31;
    const __m256i zero = _mm256_setzero_si256();
    const __m256 nan = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN());
    const __m256 rowOffset = _mm256_set1_ps(dv);
    const __m256 scale = _mm256_set1_ps(m_scale);
    const __m256 invFx = _mm256_set1_ps(m_invFx);
    const __m256 invFy = _mm256_set1_ps(m_invFy);
    int32_t u = 0;
    for (; u + kLanes <= width; u += kLanes) {
        const __m256i wide =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + u)));
        const __m256 empty = _mm256_castsi256_ps(_mm256_cmpeq_epi32(wide, zero));
        const __m256 d = _mm256_cvtepi32_ps(wide);
        const __m256 x = _mm256_blendv_ps(
            _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(columnOffsets + u), d), scale), invFx), nan,
            empty);
        const __m256 y =
            _mm256_blendv_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(rowOffset, d), scale), invFy), nan, empty);
        const __m256 z = _mm256_blendv_ps(_mm256_mul_ps(d, scale), nan, empty);
        const __m256 xyLow = _mm256_unpacklo_ps(x, y);
        const __m256 xyHigh = _mm256_unpackhi_ps(x, y);
        const __m256 yzLow = _mm256_unpacklo_ps(y, z);
        const __m256 yzHigh = _mm256_unpackhi_ps(y, z);
        const __m256 zxLow = _mm256_unpacklo_ps(z, x);
        const __m256 zxHigh = _mm256_unpackhi_ps(z, x);
        const __m256 first = _mm256_shuffle_ps(xyLow, zxLow, _MM_SHUFFLE(3, 0, 1, 0));
        const __m256 second = _mm256_shuffle_ps(yzLow, xyHigh, _MM_SHUFFLE(1, 0, 3, 2));
        const __m256 third = _mm256_shuffle_ps(zxHigh, yzHigh, _MM_SHUFFLE(3, 2, 3, 0));
        float* point = out + kFloatsPerPoint * static_cast<size_t>(u);
        _mm256_storeu_ps(point, _mm256_permute2f128_ps(first, second, kLowLow));
        _mm256_storeu_ps(point + kFloatsPerVector, _mm256_permute2f128_ps(third, first, kLowHigh));
        _mm256_storeu_ps(point + 2 * kFloatsPerVector, _mm256_permute2f128_ps(second, third, kHighHigh));
    }
    return u;
}
#endif
#else
void DepthToPoint::row(const uint16_t* depth, const float* columnOffsets, float v, int32_t width,
                       QX_VECT_3F* out) const {
    const float dv = v - m_k.cy;
    for (int32_t u = 0; u < width; ++u) out[u] = fromOffsets(columnOffsets[u], dv, depth[u]);
}
#endif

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
        const ScaledIntrinsic k = scaledIntrinsic(*calib, width, height);
        const DepthToPoint toPoint(k, scale);
        // u - cx of every column, formed once for all rows.
        std::vector<float> columnOffsets(static_cast<size_t>(width));
        for (int32_t u = 0; u < width; ++u) columnOffsets[static_cast<size_t>(u)] = static_cast<float>(u) - k.cx;
        for (int32_t v = 0; v < height; ++v) {
            const size_t first = static_cast<size_t>(v) * static_cast<size_t>(width);
            toPoint.row(depth + first, columnOffsets.data(), static_cast<float>(v), width, points + first);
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

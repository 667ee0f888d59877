// QXDepthEnhenceFilter: fuses one to ten depth frames of one view into the
// output image, removes lone outliers and smooths the result with an
// edge-aware domain-transform box filter guided by a second 16-bit image (or
// by the output itself).
//
// The arithmetic is fixed to the bit: integer distances, 16-bit intermediate
// images, single-precision means truncated toward zero. Every check is made
// and every temporary is allocated before the first output pixel changes, so
// a failed call (an allocation failure included) leaves the output as it was.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "QXApi.h"
#include "imgproc/QxImageCall.h"

namespace {

constexpr int kMaxFrames = 10;
constexpr int64_t kBytesPerPixel = 2;
constexpr uint16_t kNoDepth = 0;

// Outlier histogram: buckets of 30 depth units, one slot of padding on each
// side so the two neighbours of any bucket can be read without a test.
constexpr int kBucketWidth = 30;
constexpr int kBucketCount = 65535 / kBucketWidth + 1;
constexpr int kBucketPadding = 1;
constexpr int kHistogramSlots = kBucketCount + 2 * kBucketPadding;

// Domain transform: the distance of a step between a zero and a non-zero
// pixel, the three iterations (radius scale 2^2, 2^1, 2^0) and the radius
// formula's constants (sqrt(63) and the box width factor).
constexpr float kBorderDistance = 10000.0f;
constexpr int kIterationCount = 3;
constexpr double kSqrt63 = 7.937253933193772;
constexpr double kRadiusFactor = 3.0;

// Saturation of the transformed coordinates. A step never exceeds 2^32 - 1,
// so a line of at most 2^30 pixels sums to less than 2^62 and the 64-bit
// distances cannot overflow; the radius is held below 2^62 for the same
// reason. Results are exact while every step and the radius stay below the
// caps, which only sigmas beyond 10^9 can break.
constexpr uint32_t kMaxStep = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMaxRadius = int64_t{1} << 62;

bool isSixteenBitGuide(int32_t format) { return format == QX_PIXEL_FORMAT_DEPTH16 || format == QX_PIXEL_FORMAT_MONO16; }

QX_STATUS checkArguments(const QX_IMAGE_DATA* images, int count, const QX_IMAGE_DATA* guide,
                         const QX_IMAGE_DATA* output, const QX_DEPTH_ENHENCE_PARAMS* params) {
    if (output == nullptr || params == nullptr || images == nullptr || output->buffer == nullptr) {
        return QX_ERR_NULL_POINTER;
    }
    if (count < 1 || count > kMaxFrames) {
        return QX_ERR_INVALID_PARAMETER;
    }
    // A negative side is as unusable as a zero one: both leave no image.
    const int64_t pixels = int64_t{output->width} * output->height;
    if (output->width < 1 || output->height < 1 || output->pixelFormat != QX_PIXEL_FORMAT_DEPTH16 ||
        output->size <= 0 || output->size < kBytesPerPixel * pixels) {
        return QX_ERR_OUT_OF_MEMORY;
    }
    auto sameShape = [output](const QX_IMAGE_DATA& image) {
        return image.buffer != nullptr && image.width == output->width && image.height == output->height;
    };
    for (int i = 0; i < count; ++i) {
        if (!sameShape(images[i]) || images[i].pixelFormat != QX_PIXEL_FORMAT_DEPTH16) {
            return QX_ERR_INVALID_PARAMETER;
        }
    }
    if (guide != nullptr && (!sameShape(*guide) || !isSixteenBitGuide(guide->pixelFormat))) {
        return QX_ERR_INVALID_PARAMETER;
    }
    return QX_SUCCESS;
}

const uint16_t* pixelsOf(const QX_IMAGE_DATA& image) { return reinterpret_cast<const uint16_t*>(image.buffer); }

// ---- fusion ------------------------------------------------------------------

// Each output pixel is the mean of the non-zero values of the frames there
// (single-precision sum and quotient, truncated); a lone frame is copied.
void fuseFrames(const QX_IMAGE_DATA* images, int count, uint16_t* out, size_t pixels) {
    if (count == 1) {
        const uint16_t* src = pixelsOf(images[0]);
        if (src != out) {
            std::memmove(out, src, pixels * sizeof(uint16_t));
        }
        return;
    }
    std::array<const uint16_t*, kMaxFrames> frames{};
    for (int f = 0; f < count; ++f) frames[f] = pixelsOf(images[f]);
    for (size_t i = 0; i < pixels; ++i) {
        float sum = 0.0f;
        int nonZero = 0;
        for (int f = 0; f < count; ++f) {
            const uint16_t v = frames[f][i];
            if (v != kNoDepth) {
                sum += static_cast<float>(v);
                ++nonZero;
            }
        }
        out[i] = nonZero == 0 ? kNoDepth : static_cast<uint16_t>(sum / static_cast<float>(nonZero));
    }
}

// ---- outlier removal -----------------------------------------------------------

class OutlierWindow {
public:
    void clear() { m_counts.fill(0); }
    void add(uint16_t v) {
        if (v != kNoDepth) ++m_counts[slot(v)];
    }
    void remove(uint16_t v) {
        if (v != kNoDepth) --m_counts[slot(v)];
    }
    // Window pixels in the bucket of v and in its two neighbours.
    int64_t support(uint16_t v) const {
        const int s = slot(v);
        return int64_t{m_counts[s - 1]} + m_counts[s] + m_counts[s + 1];
    }

private:
    static int slot(uint16_t v) { return v / kBucketWidth + kBucketPadding; }
    std::array<int32_t, kHistogramSlots> m_counts{};
};

// Marks the non-zero pixels whose window (rows y-h..y+h-1, columns
// x-h..x+h-1) holds at most `threshold` pixels in their own or a neighbouring
// bucket, then clears them all at once: the scan sees only fused values.
void removeOutliers(uint16_t* img, int width, int height, int32_t window, float ratio, std::vector<uint8_t>& marks) {
    const int64_t half = window / 2;
    const float limit = static_cast<float>(half) * (ratio * static_cast<float>(half));
    // Truncated like the float limit; a window never holds 2^62 pixels.
    const int64_t threshold = limit < static_cast<float>(kMaxRadius) ? static_cast<int64_t>(limit) : kMaxRadius;
    const int64_t lastRow = height - half - 1;
    const int64_t lastColumn = width - half - 2;
    if (lastRow < half || lastColumn < half) {
        return;
    }
    const size_t stride = static_cast<size_t>(width);
    const int h = static_cast<int>(half);
    OutlierWindow hist;
    bool marked = false;
    for (int y = h; y <= lastRow; ++y) {
        hist.clear();
        for (int yy = y - h; yy < y + h; ++yy) {
            const uint16_t* row = img + yy * stride;
            for (int x = 0; x < 2 * h; ++x) hist.add(row[x]);
        }
        const uint16_t* centre = img + y * stride;
        for (int x = h;; ++x) {
            const uint16_t v = centre[x];
            if (v != kNoDepth && hist.support(v) <= threshold) {
                marks[y * stride + x] = 1;
                marked = true;
            }
            if (x == lastColumn) {
                break;
            }
            for (int yy = y - h; yy < y + h; ++yy) {
                const uint16_t* row = img + yy * stride;
                hist.add(row[x + h]);
                hist.remove(row[x - h]);
            }
        }
    }
    if (marked) {
        const size_t pixels = stride * static_cast<size_t>(height);
        for (size_t i = 0; i < pixels; ++i) {
            if (marks[i] != 0) img[i] = kNoDepth;
        }
    }
}

// ---- domain-transform smoothing ------------------------------------------------

// Step of the transformed coordinate from pixel value a to its neighbour b.
uint32_t transformStep(uint16_t a, uint16_t b, float scale) {
    const bool oneEmpty = (a == kNoDepth) != (b == kNoDepth);
    const float distance = oneEmpty ? kBorderDistance : static_cast<float>(std::abs(int{b} - int{a}));
    const float step = 1.0f + scale * distance;
    // Not-below-the-cap also catches a NaN from infinite sigmas.
    return step < static_cast<float>(kMaxStep) ? static_cast<uint32_t>(step) : kMaxStep;
}

int64_t boxRadius(int level, float sigmaSpatial) {
    const double radius = static_cast<double>(1 << level) * sigmaSpatial / kSqrt63 * kRadiusFactor;
    return radius < static_cast<double>(kMaxRadius) ? static_cast<int64_t>(radius) : kMaxRadius;
}

// One smoothing: the three iterations of a row pass and a column pass, with
// the transformed coordinates of the edge image. The edge image must not
// change meanwhile (a copy when it shares memory with the smoothed image).
//
// A line's running sums are complete before its first result is written, so
// each line is filtered in place: a row pass inside the image, a column pass
// inside a strip of neighbouring columns copied out of the image, which
// keeps the column walks in the first-level cache.
class DomainTransform {
public:
    DomainTransform(int width, int height, float scale)
        : m_width(static_cast<size_t>(width)),
          m_height(static_cast<size_t>(height)),
          m_scale(scale),
          m_distance(std::max(m_width, m_height)),
          m_prefix(std::max(m_width, m_height) + 1),
          m_strip(m_height * kStripColumns),
          m_edgeStrip(m_height * kStripColumns) {}

    void iterate(uint16_t* img, const uint16_t* edge, int64_t radius) {
        const size_t w = m_width;
        const size_t h = m_height;
        for (size_t y = 0; y < h; ++y) {
            boxLine(img + y * w, edge + y * w, 1, w, radius);
        }
        for (size_t x0 = 0; x0 < w; x0 += kStripColumns) {
            const size_t columns = std::min(kStripColumns, w - x0);
            const size_t bytes = columns * sizeof(uint16_t);
            for (size_t y = 0; y < h; ++y) {
                std::memcpy(m_strip.data() + y * columns, img + y * w + x0, bytes);
                std::memcpy(m_edgeStrip.data() + y * columns, edge + y * w + x0, bytes);
            }
            for (size_t c = 0; c < columns; ++c) {
                boxLine(m_strip.data() + c, m_edgeStrip.data() + c, columns, h, radius);
            }
            for (size_t y = 0; y < h; ++y) {
                std::memcpy(img + y * w + x0, m_strip.data() + y * columns, bytes);
            }
        }
    }

private:
    // Columns of one strip of the column pass.
    static constexpr size_t kStripColumns = 16;

    // Box filter of one line of n values, stride apart (the edge line alike),
    // in transformed coordinates: the window of position i is the run of
    // positions k with |d[k] - d[i]| <= radius.
    void boxLine(uint16_t* line, const uint16_t* edge, size_t stride, size_t n, int64_t radius) {
        int64_t* d = m_distance.data();
        int64_t* prefix = m_prefix.data();
        d[0] = 0;
        prefix[0] = 0;
        prefix[1] = line[0];
        uint16_t before = edge[0];
        for (size_t k = 1; k < n; ++k) {
            const uint16_t e = edge[k * stride];
            d[k] = d[k - 1] + transformStep(before, e, m_scale);
            before = e;
            prefix[k + 1] = prefix[k] + line[k * stride];
        }
        size_t lo = 0;
        size_t hi = 0;
        for (size_t i = 0; i < n; ++i) {
            while (d[i] - d[lo] > radius) ++lo;
            while (hi + 1 < n && d[hi + 1] - d[i] <= radius) ++hi;
            const float sum = static_cast<float>(prefix[hi + 1] - prefix[lo]);
            const float positions = static_cast<float>(hi - lo + 1);
            line[i * stride] = static_cast<uint16_t>(sum / positions);
        }
    }

    size_t m_width;
    size_t m_height;
    float m_scale;
    std::vector<int64_t> m_distance;
    std::vector<int64_t> m_prefix;
    std::vector<uint16_t> m_strip;
    std::vector<uint16_t> m_edgeStrip;
};

// True when the two pixel arrays of n 16-bit values share memory.
bool overlaps(const uint16_t* a, const uint16_t* b, size_t n) {
    const auto first = reinterpret_cast<uintptr_t>(a);
    const auto second = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = n * sizeof(uint16_t);
    return first < second + bytes && second < first + bytes;
}

QX_STATUS enhance(const QX_IMAGE_DATA* images, int count, const QX_IMAGE_DATA* guide, QX_IMAGE_DATA* output,
                  const QX_DEPTH_ENHENCE_PARAMS* params) {
    const QX_STATUS status = checkArguments(images, count, guide, output, params);
    if (status != QX_SUCCESS) {
        return status;
    }
    const int width = output->width;
    const int height = output->height;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const QX_DEPTH_ENHENCE_PARAMS p = *params;

    const bool removesOutliers = p.outlier_ratio > 0.0f && p.outlier_window > 0;
    const bool smooths = p.sigma_range > 0.0f && p.sigma_spatial > 0.0f;
    std::array<int64_t, kIterationCount> radii{};
    for (int i = 0; i < kIterationCount; ++i) radii[i] = boxRadius(kIterationCount - 1 - i, p.sigma_spatial);
    // The radius shrinks with each iteration: a first radius of 0 leaves
    // every window a single pixel, which changes nothing.
    const bool smoothingChanges = smooths && radii[0] > 0;

    uint16_t* out = reinterpret_cast<uint16_t*>(output->buffer);
    // The edge image is read as it is before the smoothing starts: a guide of
    // its own is read in place, the output (or a guide sharing its memory) is
    // copied first.
    const uint16_t* guidePixels = guide != nullptr ? pixelsOf(*guide) : nullptr;
    const bool copiesEdge = smoothingChanges && (guidePixels == nullptr || overlaps(guidePixels, out, pixels));

    std::vector<uint8_t> marks(removesOutliers ? pixels : 0);
    std::unique_ptr<uint16_t[]> edgeCopy(copiesEdge ? new uint16_t[pixels] : nullptr);
    std::optional<DomainTransform> transform;
    if (smoothingChanges) {
        transform.emplace(width, height, p.sigma_spatial / p.sigma_range);
    }

    fuseFrames(images, count, out, pixels);
    if (removesOutliers) {
        removeOutliers(out, width, height, p.outlier_window, p.outlier_ratio, marks);
    }
    if (smoothingChanges) {
        const uint16_t* edge = guidePixels;
        if (copiesEdge) {
            std::memcpy(edgeCopy.get(), guidePixels != nullptr ? guidePixels : out, pixels * sizeof(uint16_t));
            edge = edgeCopy.get();
        }
        for (int64_t radius : radii) {
            if (radius > 0) transform->iterate(out, edge, radius);
        }
    }
    return QX_SUCCESS;
}

}  // namespace

QX_STATUS QXDepthEnhenceFilter(const QX_IMAGE_DATA* images, int count, const QX_IMAGE_DATA* guide,
                               QX_IMAGE_DATA* output, const QX_DEPTH_ENHENCE_PARAMS* params) {
    return orvantis::imageCall([&] { return enhance(images, count, guide, output, params); });
}

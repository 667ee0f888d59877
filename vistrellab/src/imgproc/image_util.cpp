#include "imgproc/image_util.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace orvantis {

void SpeckleWorkBuffer::reserve(std::size_t pixels) {
    if (pixels <= m_capacity) {
        return;
    }
    // Labels run from 1 to the pixel count.
    if (pixels >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("speckle filter: image too large");
    }
    // All three first, so that a failed allocation leaves the buffer as it was.
    auto labels = std::make_unique_for_overwrite<uint32_t[]>(pixels);
    auto stack = std::make_unique_for_overwrite<uint32_t[]>(pixels);
    auto removed = std::make_unique_for_overwrite<uint8_t[]>(pixels + 1);
    m_labels = std::move(labels);
    m_stack = std::move(stack);
    m_removed = std::move(removed);
    m_capacity = pixels;
}

namespace {

// True when two neighbours may belong to one region: their absolute
// difference, taken on the unsigned values, is at most maxDiff (never for a
// negative maxDiff).
template <class T>
bool within(T a, T b, int maxDiff) {
    if constexpr (sizeof(T) < sizeof(int)) {
        // Every difference of two such values fits an int.
        return std::abs(static_cast<int>(a) - static_cast<int>(b)) <= maxDiff;
    } else {
        using Diff = std::common_type_t<T, unsigned int>;
        const Diff diff = a > b ? Diff(a) - Diff(b) : Diff(b) - Diff(a);
        return maxDiff >= 0 && diff <= static_cast<Diff>(maxDiff);
    }
}

}  // namespace

template <class T>
void filterSpecklesImpl(int width, int height, T* pixels, int newValue, int maxSpeckleSize, int maxDiff,
                        SpeckleWorkBuffer& work) {
    static_assert(std::is_unsigned_v<T>, "the kernel compares unsigned values");

    if (width < 1 || height < 1 || pixels == nullptr) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    work.reserve(count);
    uint32_t* const labels = work.labels();
    uint32_t* const stack = work.stack();
    uint8_t* const removed = work.removed();
    std::fill_n(labels, count, 0u);

    const T fill = static_cast<T>(newValue);
    const bool removes = maxSpeckleSize >= 0;
    const std::size_t maxSize = removes ? static_cast<std::size_t>(maxSpeckleSize) : 0;
    const std::size_t stride = static_cast<std::size_t>(width);
    // Positions fit 32 bits: reserve refuses more pixels than labels.
    const auto width32 = static_cast<uint32_t>(width);
    const auto height32 = static_cast<uint32_t>(height);
    uint32_t regions = 0;

    for (int y = 0; y < height; ++y) {
        T* const row = pixels + static_cast<std::size_t>(y) * stride;
        uint32_t* const rowLabels = labels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            if (row[x] == fill) {
                continue;
            }
            if (rowLabels[x] != 0) {
                if (removed[rowLabels[x]] != 0) {
                    row[x] = fill;
                }
                continue;
            }

            // A new region seeded here: flood fill through the stack. Every
            // pixel is labelled when pushed, so the stack never holds more
            // entries than the image has pixels.
            const uint32_t label = ++regions;
            rowLabels[x] = label;
            stack[0] = static_cast<uint32_t>(y) * width32 + static_cast<uint32_t>(x);
            std::size_t top = 1;
            std::size_t size = 0;
            while (top > 0) {
                const uint32_t at = stack[--top];
                ++size;
                const uint32_t cy = at / width32;
                const uint32_t cx = at - cy * width32;
                const T value = pixels[at];
                const auto admit = [&](uint32_t next) {
                    const T other = pixels[next];
                    if (labels[next] == 0 && other != fill && within(value, other, maxDiff)) {
                        labels[next] = label;
                        stack[top++] = next;
                    }
                };
                if (cy + 1 < height32) admit(at + width32);
                if (cy > 0) admit(at - width32);
                if (cx + 1 < width32) admit(at + 1);
                if (cx > 0) admit(at - 1);
            }

            const bool speckle = removes && size <= maxSize;
            removed[label] = speckle ? 1 : 0;
            if (speckle) {
                row[x] = fill;
            }
        }
    }
}

template void filterSpecklesImpl<uint16_t>(int, int, uint16_t*, int, int, int, SpeckleWorkBuffer&);

}  // namespace orvantis

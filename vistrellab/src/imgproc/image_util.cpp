#include "imgproc/image_util.h"

#include <algorithm>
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
    m_labels.resize(pixels);
    m_stack.resize(pixels);
    m_removed.resize(pixels + 1);
    m_capacity = pixels;
}

template <class T>
void filterSpecklesImpl(int width, int height, T* pixels, int newValue, int maxSpeckleSize, int maxDiff,
                        SpeckleWorkBuffer& work) {
    static_assert(std::is_unsigned_v<T>, "the kernel compares unsigned values");
    // Wide enough for the difference of any two values of T.
    using Diff = std::common_type_t<T, unsigned int>;

    if (width < 1 || height < 1 || pixels == nullptr) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    work.reserve(count);
    uint32_t* const labels = work.labels();
    SpeckleCoord* const stack = work.stack();
    uint8_t* const removed = work.removed();
    std::fill_n(labels, count, 0u);

    const T fill = static_cast<T>(newValue);
    const bool joins = maxDiff >= 0;
    const Diff limit = joins ? static_cast<Diff>(maxDiff) : 0;
    const bool removes = maxSpeckleSize >= 0;
    const std::size_t maxSize = removes ? static_cast<std::size_t>(maxSpeckleSize) : 0;
    const std::size_t stride = static_cast<std::size_t>(width);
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
            stack[0] = {x, y};
            std::size_t top = 1;
            std::size_t size = 0;
            while (top > 0) {
                const SpeckleCoord c = stack[--top];
                ++size;
                const std::size_t at = static_cast<std::size_t>(c.y) * stride + static_cast<std::size_t>(c.x);
                const T value = pixels[at];
                const auto admit = [&](std::size_t next, int32_t nx, int32_t ny) {
                    if (labels[next] != 0) {
                        return;
                    }
                    const T other = pixels[next];
                    if (other == fill) {
                        return;
                    }
                    const Diff diff = value > other ? Diff(value) - Diff(other) : Diff(other) - Diff(value);
                    if (joins && diff <= limit) {
                        labels[next] = label;
                        stack[top++] = {nx, ny};
                    }
                };
                if (c.x + 1 < width) admit(at + 1, c.x + 1, c.y);
                if (c.x > 0) admit(at - 1, c.x - 1, c.y);
                if (c.y + 1 < height) admit(at + stride, c.x, c.y + 1);
                if (c.y > 0) admit(at - stride, c.x, c.y - 1);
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

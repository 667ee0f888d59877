// The speckle kernel: removes small regions of similar values from an image.
//
// A region is a set of pixels connected through 4-neighbour steps whose two
// values differ by at most maxDiff (absolute difference of the unsigned
// values); pixels equal to the new value never belong to a region and so
// split regions. Every region of at most maxSpeckleSize pixels is set to the
// new value; the pixels of larger regions never change.
//
// The kernel serves the C API speckle filter and the speckle stage of the
// frame post-process chain. Its work memory (a label per pixel, a stack of
// pixel positions of one entry per pixel and a removal flag per region)
// lives in a SpeckleWorkBuffer that the caller keeps: a stage reuses it for
// every frame and it grows only for an image larger than any before.
//
// The flood fill's stack holds 32-bit pixel positions (row x width +
// column), so neither side of an image is bounded below the pixel count the
// 32-bit labels allow; four bytes an entry keep the stack's memory traffic
// as low as a 16-bit coordinate pair's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvantis {

class SpeckleWorkBuffer {
public:
    // Makes room for an image of `pixels` pixels. Allocates only when that
    // is more than any image before; never shrinks. Throws std::bad_alloc,
    // or std::length_error for more pixels than a 32-bit region label can
    // number.
    void reserve(std::size_t pixels);

    // Pixels the buffer has room for.
    std::size_t capacity() const { return m_capacity; }

    // Region label per pixel (0: unlabelled; regions count from 1).
    uint32_t* labels() { return m_labels.get(); }
    // The flood fill's stack of pixel positions.
    uint32_t* stack() { return m_stack.get(); }
    // Removal flag per region label (index 1 to the pixel count).
    uint8_t* removed() { return m_removed.get(); }

private:
    // Left uninitialised: the kernel clears the labels itself and writes
    // every stack entry and flag before reading it.
    std::size_t m_capacity = 0;
    std::unique_ptr<uint32_t[]> m_labels;
    std::unique_ptr<uint32_t[]> m_stack;
    std::unique_ptr<uint8_t[]> m_removed;
};

// Filters `pixels` (width x height values, row-major without gaps) in place.
// Does nothing for a width or height below 1 or null pixels. A negative
// maxDiff admits no neighbour; a negative maxSpeckleSize removes nothing.
// T is an unsigned pixel type; built for uint16_t.
template <class T>
void filterSpecklesImpl(int width, int height, T* pixels, int newValue, int maxSpeckleSize, int maxDiff,
                        SpeckleWorkBuffer& work);

extern template void filterSpecklesImpl<uint16_t>(int, int, uint16_t*, int, int, int, SpeckleWorkBuffer&);

}  // namespace orvantis

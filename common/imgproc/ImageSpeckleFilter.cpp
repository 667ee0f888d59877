/*
 * Erases small connected regions of a one-channel image in place by setting their pixels to
 * new_value. Compute picks the pixel type; computeTyped scans in row order, flood-fills the region
 * of each pixel not yet labelled and judges it by its pixel count. The scratch arrays live in
 * m_buffer, which is kept between calls, so one object must not serve two threads at once.
 */
#include "ImageSpeckleFilter.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

ImageSpeckleFilter gSpeckleFilter;

namespace {

struct WavePoint {
    int16_t x, y;
};

// Per pixel: one label, one wavefront entry, one speckle flag.
constexpr size_t kBytesPerPixel = sizeof(int32_t) + sizeof(WavePoint) + sizeof(uint8_t);
// Labels count from 1, so the flag array holds one entry more than pixels.
constexpr size_t kFlagSentinel = 1;

}  // namespace

void ImageSpeckleFilter::Compute(cv::Mat& image, int new_value, int max_speckle_size, int max_difference) {
    switch (image.type()) {
    case CV_8UC1:
        computeTyped<uint8_t>(image, new_value, max_speckle_size, max_difference);
        break;
    case CV_16UC1:
        computeTyped<uint16_t>(image, new_value, max_speckle_size, max_difference);
        break;
    default:
        throw std::runtime_error("ImageSpeckleFilter only support 8u and 16u, not " + std::to_string(image.type()));
    }
}

template <typename T>
void ImageSpeckleFilter::computeTyped(cv::Mat& image, int new_value, int max_speckle_size, int max_difference) {
    const int width = image.cols, height = image.rows;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (pixels == 0) return;
    // Wavefront positions are 16-bit.
    constexpr int kLargestSide = std::numeric_limits<int16_t>::max();
    // The limit also keeps labels and counts within int32: 32767 x 32767 is 1073676289.
    if (width > kLargestSide || height > kLargestSide) {
        throw std::runtime_error("ImageSpeckleFilter image too large: " + std::to_string(width) + " x " +
                                 std::to_string(height));
    }
    // 9 bytes per pixel plus one: 640 x 480 needs 2764801. The 4-byte labels come first and the
    // single-byte flags last, which keeps the wider entries aligned.
    const size_t needed = pixels * kBytesPerPixel + kFlagSentinel;
    if (m_buffer.size() < needed) m_buffer.resize(needed);

    uint8_t* cursor = m_buffer.data();
    int32_t* labels = reinterpret_cast<int32_t*>(cursor);
    cursor += pixels * sizeof(int32_t);
    WavePoint* wave = reinterpret_cast<WavePoint*>(cursor);
    cursor += pixels * sizeof(WavePoint);
    uint8_t* speckle = cursor;
    // Only the labels need clearing; wavefront entries and flags are written before they are read.
    std::memset(labels, 0, pixels * sizeof(int32_t));

    // A neighbour is compared with the pixel it is reached from, not with the region's first one.
    // With max_difference 1, a run of 10, 11, 12 is one region although its ends differ by 2.
    const auto joins = [&](const T* neighbour, const int32_t* neighbourLabel, T value) {
        return *neighbourLabel == 0 && *neighbour != new_value &&
               std::abs(int(value) - int(*neighbour)) <= max_difference;
    };

    int32_t label = 0;
    for (int row = 0; row < height; ++row) {
        T* pixelsOfRow = image.ptr<T>(row);
        int32_t* labelsOfRow = labels + static_cast<size_t>(width) * row;
        for (int column = 0; column < width; ++column) {
            if (pixelsOfRow[column] == new_value) continue;
            if (labelsOfRow[column] != 0) {
                // The region was measured when its first pixel was met, so its other pixels are
                // erased as the scan reaches them.
                if (speckle[labelsOfRow[column]]) pixelsOfRow[column] = static_cast<T>(new_value);
                continue;
            }
            ++label;
            labelsOfRow[column] = label;
            size_t waveSize = 0;
            wave[waveSize++] = WavePoint{static_cast<int16_t>(column), static_cast<int16_t>(row)};
            int count = 0;
            while (waveSize > 0) {
                const WavePoint p = wave[--waveSize];
                ++count;
                T* at = image.ptr<T>(p.y) + p.x;
                int32_t* labelAt = labels + static_cast<size_t>(width) * p.y + p.x;
                const T value = *at;
                const auto grow = [&](bool inside, int dx, int dy) {
                    // Must come before the pointers are formed, or they would point outside the
                    // row or image.
                    if (!inside) return;
                    const T* neighbour = image.ptr<T>(p.y + dy) + p.x + dx;
                    int32_t* neighbourLabel = labelAt + static_cast<ptrdiff_t>(dy) * width + dx;
                    if (!joins(neighbour, neighbourLabel, value)) return;
                    *neighbourLabel = label;
                    // Labelling on entry lets a pixel enter the wavefront only once, so it never
                    // outgrows its one entry per pixel.
                    wave[waveSize++] = WavePoint{static_cast<int16_t>(p.x + dx), static_cast<int16_t>(p.y + dy)};
                };
                grow(p.x < width - 1, 1, 0);
                grow(p.x > 0, -1, 0);
                grow(p.y < height - 1, 0, 1);
                grow(p.y > 0, 0, -1);
            }
            const bool small = count <= max_speckle_size;
            // A region of exactly max_speckle_size pixels still counts as small.
            speckle[label] = small ? 1 : 0;
            // The scan has already reached this first pixel, so it is erased here.
            if (small) pixelsOfRow[column] = static_cast<T>(new_value);
        }
    }
}

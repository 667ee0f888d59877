// Region-growing speckle removal for one-channel 8-bit and unsigned 16-bit
// images: every 4-connected region of similar values that is small enough
// takes a replacement value. The work buffer lives on between calls, so a
// stream of equal-sized images allocates it once. Not thread-safe: one
// instance serves one caller at a time.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

class ImageSpeckleFilter {
public:
    // Regions of at most max_speckle_size pixels, grown through neighbours
    // that differ by at most max_difference and are not new_value, become
    // new_value. Throws std::runtime_error for any type other than CV_8UC1
    // and CV_16UC1.
    void Compute(cv::Mat& image, int new_value, int max_speckle_size, int max_difference);

private:
    template <typename T>
    void computeTyped(cv::Mat& image, int new_value, int max_speckle_size, int max_difference);

    // Labels (int32 per pixel), wavefront (two int16 per pixel) and one
    // speckle flag per label; grows, never shrinks.
    std::vector<uint8_t> m_buffer;
};

// The program's one speckle filter (used by the depth hole filler).
extern ImageSpeckleFilter gSpeckleFilter;

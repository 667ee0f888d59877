// Colours one depth image: scales it to 8 bits over a range taken from its
// own histogram (or a fixed range) and looks each value up in a 256-colour
// table. One object per rendered frame, on the caller's stack.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

class DepthRender {
public:
    // What Compute does with the 8-bit value.
    enum : int {
        kColorRainbow = 0,  // OpenCV's rainbow colour map
        kColorTable = 1,    // color_table[value]
        kColorInverseGrey = 2,
    };
    static constexpr int kTableSize = 256;

    // Returns a three-channel 8-bit image (blue, green, red) of the depth
    // image's size; pixels equal to invalid_value (or clamped by a fixed
    // range) are black.
    cv::Mat Compute(const cv::Mat& depth_image);

    // When set, Compute rebuilds color_table as the classic table.
    bool reset_table = true;
    int color_type = kColorTable;
    // Non-zero: range from the histogram; zero: range_min..range_max.
    int auto_range = 1;
    // The fixed range; in automatic mode range_min is the smallest span.
    int range_min = 0;
    int range_max = 0;
    uint16_t invalid_value = 0;
    cv::Mat depth;
    cv::Mat invalid_mask;
    // Blue, green, red and a fourth component carried along.
    std::vector<cv::Scalar> color_table;

private:
    void buildClassicTable();
    void scaleAutomatic();
    void scaleFixed();
    cv::Mat colour() const;
};

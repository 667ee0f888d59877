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

    enum ChannelOrder : int { kOrderBgr = 0, kOrderRgb = 1 };
    // Compute into `out` (reused when it already has the depth image's size
    // and three 8-bit channels, e.g. a caller's buffer), in either order.
    void ComputeInto(const cv::Mat& depth_image, cv::Mat& out, ChannelOrder order);

    // When set, Compute rebuilds color_table as the classic table.
    bool reset_table = true;
    int color_type = kColorTable;
    // Non-zero: range from the histogram; zero: range_min..range_max.
    int auto_range = 1;
    // The fixed range; in automatic mode range_min is the smallest span.
    int range_min = 0;
    int range_max = 0;
    uint16_t invalid_value = 0;
    // The 8-bit image and the mask of black pixels the rainbow and grey
    // colourings work on; the table colouring looks pixels up directly and
    // leaves them as they are.
    cv::Mat depth;
    cv::Mat invalid_mask;
    // Blue, green, red and a fourth component carried along.
    std::vector<cv::Scalar> color_table;

private:
    // How values map to 8 bits, and the values the image holds.
    struct Scale {
        double low = 0;
        double span = 0;
        bool clamp = false;  // fixed range: values outside it are clamped
        int first = 0;
        int last = 0;
    };
    void buildClassicTable();
    Scale automaticScale(const cv::Mat& image);
    Scale fixedScale(const cv::Mat& image) const;
    void buildLookups(const Scale& scale);
    cv::Mat colour() const;
    void colourFromTable(const cv::Mat& image, const Scale& scale, cv::Mat& out, ChannelOrder order) const;

    // Per value first..last: its 8-bit value, and 255 when it is black.
    std::vector<uint8_t> byte_of;
    std::vector<uint8_t> black_of;
};

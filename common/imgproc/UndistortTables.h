// Remapping an image through a stream's undistortion tables (one float
// source column and row per output pixel), shared by display conversion and
// registration. Tables that do not hold one entry per pixel of the image are
// not used: the image passes as it is.
#pragma once

#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace orvantis {

// Whether both tables hold one entry per pixel of a non-empty width x height
// image.
inline bool tablesFit(const std::vector<float>& map_x, const std::vector<float>& map_y, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    return map_x.size() == pixels && map_y.size() == pixels;
}

// Remaps a width x height image of OpenCV `type` from source into
// destination (which may be the source) with border 0, by way of `scratch`
// (remap cannot work in place; a caller that keeps scratch reuses its
// storage). Tables that do not fit leave the image as it is (copied when
// destination differs).
inline void remapOrCopy(const uint8_t* source, uint8_t* destination, int width, int height, int type,
                        const std::vector<float>& map_x, const std::vector<float>& map_y, int interpolation,
                        cv::Mat& scratch) {
    const cv::Mat in(height, width, type, const_cast<uint8_t*>(source));
    cv::Mat out(height, width, type, destination);
    if (!tablesFit(map_x, map_y, width, height)) {
        if (source != destination) in.copyTo(out);
        return;
    }
    const cv::Mat mx(height, width, CV_32FC1, const_cast<float*>(map_x.data()));
    const cv::Mat my(height, width, CV_32FC1, const_cast<float*>(map_y.data()));
    cv::remap(in, scratch, mx, my, interpolation, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    scratch.copyTo(out);
}

}  // namespace orvantis

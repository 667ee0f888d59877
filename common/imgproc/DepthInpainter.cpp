/*
 * The whole image is inpainted first, then either handed out as it is or copied through a validity
 * mask that keeps large holes at 0. The masked path runs only when the caller gives no mask and
 * fill_all is off. Its mask comes from genValidMask, which relies on the shared gSpeckleFilter.
 */
#include "DepthInpainter.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "ImageSpeckleFilter.h"

namespace {

constexpr uint8_t kMaskOn = 255;
// Neighbouring mask pixels belong to one region when equal.
constexpr int kMaskRegionDifference = 1;
constexpr int kOneIteration = 1;

cv::Mat zeroMask(const cv::Mat& depth) {
    cv::Mat mask;
    cv::compare(depth, cv::Scalar::all(0), mask, cv::CMP_EQ);
    return mask;
}

}  // namespace

void _cvInpaint(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, double radius, int flags) {
    CV_Assert(src.type() == CV_16UC1 && dst.type() == CV_16UC1);
    // OpenCV's inpainting rounds (+0.5) and saturates one-channel 16-bit
    // values itself.
    cv::inpaint(src, mask, dst, radius, flags);
}

void _inpaint(cv::InputArray src, cv::InputArray mask, cv::OutputArray dst, double radius, int flags) {
    const cv::Mat source = src.getMat();
    // The allocation must come first, because _cvInpaint asserts the type of dst.
    dst.create(source.size(), source.type());
    cv::Mat destination = dst.getMat();
    _cvInpaint(source, mask.getMat(), destination, radius, flags);
}

void DepthInpainter::inpaint(const cv::Mat& depth, cv::Mat& out, const cv::Mat& mask) {
    const cv::Mat holes = mask.empty() ? zeroMask(depth) : mask;
    cv::Mat filled;
    if (depth.type() == CV_8UC1 || depth.type() == CV_8UC3) {
        cv::inpaint(depth, holes, filled, inpaint_radius, cv::INPAINT_TELEA);
    } else if (depth.type() == CV_16UC1) {
        _inpaint(depth, holes, filled, inpaint_radius, cv::INPAINT_TELEA);
    }

    if (mask.empty() && !fill_all) {
        // Before out is cleared: out may share depth's pixels.
        const cv::Mat valid = genValidMask(depth);
        out.create(depth.size(), CV_16UC1);
        out.setTo(cv::Scalar::all(0));
        // Pixels outside valid keep the 0 set above.
        if (!filled.empty()) filled.copyTo(out, valid);
    } else {
        out = filled;
    }
}

// Erosion followed by dilation removes hole parts the disc does not fit into, 5 pixels across by
// default. The speckle filter then clears what is left in regions of up to max_hole_size pixels:
// with 50, a region of 50 goes and one of 51 stays.
cv::Mat DepthInpainter::genValidMask(const cv::Mat& depth) {
    cv::Mat holes = zeroMask(depth);
    cv::Mat disc = cv::Mat::zeros(kernel_size, kernel_size, CV_8UC1);
    cv::circle(disc, cv::Point(disc.cols / 2, disc.rows / 2), disc.rows / 2, cv::Scalar::all(kMaskOn), cv::FILLED,
               cv::LINE_8);
    const cv::Point centre(-1, -1);
    // With OpenCV's default border value, pixels beyond the image do not affect the result, so
    // holes at the edge are not eaten away from outside.
    cv::erode(holes, holes, disc, centre, kOneIteration, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::dilate(holes, holes, disc, centre, kOneIteration, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // Small holes drop out of the mask; only large ones stay 255.
    gSpeckleFilter.Compute(holes, 0, max_hole_size, kMaskRegionDifference);
    cv::Mat valid;
    // Inverts the mask: 0 becomes 255 (use the filled value), 255 becomes 0.
    cv::compare(holes, cv::Scalar::all(0), valid, cv::CMP_EQ);
    return valid;
}

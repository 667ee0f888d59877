// Hole filling of 16-bit depth in place (the depth parse path).
#include "DepthInpainter.h"
#include "ImgProc.h"

namespace orvantis {
namespace {

constexpr int kRefused = -1;

// One inpainter serves every call; calls must not overlap.
DepthInpainter& sharedInpainter() {
    static DepthInpainter inpainter;
    return inpainter;
}

}  // namespace

int ImgProc::do_depth_fill_hole(QX_IMAGE_DATA* image, int kernel, int max_hole) {
    if (image->pixelFormat != QX_PIXEL_FORMAT_DEPTH16) return kRefused;
    DepthInpainter& inpainter = sharedInpainter();
    inpainter.kernel_size = kernel;
    inpainter.max_hole_size = max_hole;
    inpainter.fill_all = false;
    cv::Mat depth(image->height, image->width, CV_16UC1, image->buffer);
    inpainter.inpaint(depth, depth, cv::Mat());
    return 0;
}

}  // namespace orvantis

// The pipeline's entry: the ToF step, then display conversion or
// registration. A unit of its own so that users of the pipeline's other
// parts do not link the conversion units.
#include "post_processing_filters_v2.h"

namespace orvantis {

namespace {

// Display mode of the entry; any other mode registers.
constexpr int kDisplayMode = 0;

}  // namespace

std::vector<QX_IMAGE_CACHE> post_processing_filters_v2::orvantis_image_process(QX_IMAGE_CACHE& frame, int scheme,
                                                                               int mode, float depth_scale) {
    doTofDepthImageUndistort(frame);
    if (mode == kDisplayMode) return orvantis_image_display(frame, scheme, depth_scale);
    return orvantis_image_registration(frame, scheme, depth_scale);
}

}  // namespace orvantis

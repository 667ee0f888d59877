// QXDepthSpeckleFilter: the speckle kernel on one 16-bit depth image the
// application holds, in place.
//
// The work memory (about nine bytes a pixel) is kept per calling thread and
// reused: allocating and faulting it in anew for every frame cost several
// times the filtering itself. It holds nothing from one call to the next
// that a result depends on, and goes with its thread.
#include "QXApi.h"
#include "imgproc/QxImageCall.h"
#include "imgproc/image_util.h"

namespace {

// Removed pixels become 0, the depth of "no measurement".
constexpr int kSpeckleNewValue = 0;

}  // namespace

QX_STATUS QXDepthSpeckleFilter(QX_IMAGE_DATA* image, const QX_DEPTH_SPECKLE_PARAMS* params) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (image == nullptr || params == nullptr || image->buffer == nullptr) {
            return QX_ERR_NULL_POINTER;
        }
        if (params->max_speckle_size <= 0 || params->max_speckle_diff <= 0 || image->width < 1 || image->height < 1) {
            return QX_ERR_INVALID_PARAMETER;
        }
        // The image is width x height 16-bit values; its format and size
        // fields are the caller's promise and are not examined.
        thread_local orvantis::SpeckleWorkBuffer work;
        orvantis::filterSpecklesImpl<uint16_t>(image->width, image->height, reinterpret_cast<uint16_t*>(image->buffer),
                                               kSpeckleNewValue, params->max_speckle_size, params->max_speckle_diff,
                                               work);
        return 0;
    });
}

/*
 * Removes speckles in place from the 16-bit depth images of a frame. Init decodes the two
 * parameters into the filter, and Process passes each qualifying image through Compute to the
 * kernel. Parameters and work buffer are plain members without a lock, so calls on one stage must
 * not overlap.
 */
#include "imgproc/SpeckleFilterPostProcess.h"

#include <algorithm>

#include "buffer/QxFrameBufferManager.h"

namespace orvantis {

namespace {

constexpr std::size_t kDepthBytesPerPixel = 2;

int32_t readU16(const unsigned char* bytes) { return static_cast<int32_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

void ImageSpeckleFilter::Compute(int width, int height, unsigned short* pixels) {
    // Zero turns the filter off here, although the kernel would accept it: a maxDiff of 0 still
    // joins neighbours of equal value and can remove them.
    if (m_maxSpeckleSize <= 0 || m_maxDiff <= 0) {
        return;
    }
    filterSpecklesImpl<unsigned short>(width, height, pixels, m_newValue, m_maxSpeckleSize, m_maxDiff, m_work);
}

int PostSpeckleFilter::Init(const unsigned char* params, std::size_t available, std::size_t* consumed) {
    if (params == nullptr || available < kStageParamBytes) {
        return QX_ERR_INVALID_PARAMETER;
    }
    m_filter.setParameters(readU16(params), readU16(params + 2));
    if (consumed != nullptr) {
        *consumed = kStageParamBytes;
    }
    return 0;
}

int PostSpeckleFilter::Process(QxFrameBuffer* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    QX_FRAME_DATA& frame = buffer->frame();
    // A negative or oversized validCount must not lead the loop outside frame.image.
    const int count = std::clamp(frame.validCount, 0, QX_FRAME_MAX_IMAGES);
    for (int i = 0; i < count; ++i) {
        const QX_IMAGE_DATA& image = frame.image[i];
        if (image.componentID != QX_COMPONENT_DEPTH || image.pixelFormat != QX_PIXEL_FORMAT_DEPTH16 ||
            !imageHolds(image, kDepthBytesPerPixel)) {
            continue;
        }
        m_filter.Compute(image.width, image.height, reinterpret_cast<unsigned short*>(image.buffer));
    }
    return 0;
}

PostProcessStageInfo PostSpeckleFilter::info() const {
    return {PostProcessKind::SpeckleFilter, m_filter.maxSpeckleSize(), m_filter.maxDiff(), 0};
}

}  // namespace orvantis

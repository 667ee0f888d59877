// The speckle stage of the post-process chain: removes small isolated regions
// from the 16-bit depth images of every frame.
#pragma once

#include <cstdint>

#include "imgproc/PostProcessStage.h"
#include "imgproc/image_util.h"

namespace orvantis {

// The speckle kernel with its parameters and a work buffer kept from frame
// to frame.
class ImageSpeckleFilter {
public:
    ImageSpeckleFilter(int32_t maxSpeckleSize, int32_t maxDiff)
        : m_maxSpeckleSize(maxSpeckleSize), m_maxDiff(maxDiff) {}

    void setParameters(int32_t maxSpeckleSize, int32_t maxDiff) {
        m_maxSpeckleSize = maxSpeckleSize;
        m_maxDiff = maxDiff;
    }
    int32_t newValue() const { return m_newValue; }
    int32_t maxSpeckleSize() const { return m_maxSpeckleSize; }
    int32_t maxDiff() const { return m_maxDiff; }
    const SpeckleWorkBuffer& work() const { return m_work; }

    // Filters width x height 16-bit pixels in place; does nothing unless the
    // size and the difference are both above 0.
    void Compute(int width, int height, unsigned short* pixels);

private:
    int32_t m_newValue = 0;
    int32_t m_maxSpeckleSize;
    int32_t m_maxDiff;
    SpeckleWorkBuffer m_work;
};

class PostSpeckleFilter : public PostProcessStage {
public:
    // Parameters until Init overwrites them.
    static constexpr int32_t kDefaultMaxSpeckleSize = 150;
    static constexpr int32_t kDefaultMaxDiff = 64;

    PostSpeckleFilter() = default;

    // Parameters: u16 max speckle size, u16 max difference, little-endian.
    // QX_ERR_INVALID_PARAMETER when fewer than four bytes are left.
    int Init(const unsigned char* params, std::size_t available, std::size_t* consumed) override;
    // Filters every valid image of the depth component in 16-bit depth format.
    int Process(QxFrameBuffer* buffer) override;
    PostProcessStageInfo info() const override;

    const ImageSpeckleFilter& filter() const { return m_filter; }

private:
    ImageSpeckleFilter m_filter{kDefaultMaxSpeckleSize, kDefaultMaxDiff};
};

}  // namespace orvantis

// One stage of the frame post-process chain (ImageFramePostProcess), and what
// the stages share: the record type bytes of the chain's declaration, a
// read-only description of a built stage, and the test that an image record
// really holds the pixels a stage would touch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QXApi.h"

namespace orvantis {

class QxFrameBuffer;

// Type byte of a stage record in the chain's declaration.
enum class PostProcessKind : uint8_t {
    SpeckleFilter = 1,
    TofPhaseToIr = 2,
};

// Bytes of parameters each stage kind reads after its type byte.
inline constexpr std::size_t kStageParamBytes = 4;

// What a built stage does, for inspection. Fields a kind does not use are 0.
struct PostProcessStageInfo {
    PostProcessKind kind;
    int32_t maxSpeckleSize;  // speckle filter
    int32_t maxDiff;         // speckle filter
    int32_t mode;            // ToF phase to IR

    bool operator==(const PostProcessStageInfo&) const = default;
};

class PostProcessStage {
public:
    virtual ~PostProcessStage() = default;

    // Reads the stage's parameters from `params`, which has `available`
    // bytes left of the declaration; never reads beyond them. On 0 the stage
    // is ready and *consumed tells how many bytes it read; any other status
    // refuses the record.
    virtual int Init(const unsigned char* params, std::size_t available, std::size_t* consumed) = 0;

    // Changes pixels of the buffer's images in place; never an image record
    // field. Always 0.
    virtual int Process(QxFrameBuffer* buffer) = 0;

    virtual PostProcessStageInfo info() const = 0;
};

// True when the image record describes pixels a stage may touch: width and
// height of at least 1, a pixel pointer, and a size field that covers
// width x height x bytesPerPixel bytes.
inline bool imageHolds(const QX_IMAGE_DATA& image, std::size_t bytesPerPixel) {
    if (image.width < 1 || image.height < 1 || image.buffer == nullptr || image.size < 0) {
        return false;
    }
    const uint64_t needed = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) * bytesPerPixel;
    return needed <= static_cast<uint64_t>(image.size);
}

}  // namespace orvantis

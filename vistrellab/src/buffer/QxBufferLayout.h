// Where the image of each enabled image component lies inside one lent frame
// buffer. A layout is an ordered list of parts; each part starts on a multiple
// of 4 bytes, right after the previous part and its padding. A layout never
// changes once it has been built: cameras, buffers and transports share it by
// reference, and transports read it without any lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QXApi.h"

namespace orvantis {

// One part of a frame.
struct BufferDesc {
    int32_t componentID;   // component id bit of the image in this part
    uint32_t size;         // bytes of the image
    int32_t offset;        // bytes from the buffer start to the part
    uint32_t paddingSize;  // bytes after the image up to the next multiple of 4
};

class QxBufferLayout;
using QxBufferLayoutPtr = std::shared_ptr<const QxBufferLayout>;

class QxBufferLayout {
public:
    // One image a layout is built from: a component and its image mode.
    struct ImagePart {
        int32_t componentID;
        uint32_t pixelFormat;  // pixel format code; its top four bits give the bits per pixel
        uint32_t width;
        uint32_t height;
    };

    // Most parts a layout may have: a frame record holds this many images.
    static constexpr std::size_t maxParts = QX_FRAME_MAX_IMAGES;

    // The layout of no parts (volume 0).
    QxBufferLayout() = default;

    // Bits per pixel of a pixel format code, from its top four bits:
    // 0x2 16, 0x3 24, 0x4 32, 0x5 10, 0x6 12, 0x8 48, 0xA 64, any other 8.
    static uint32_t bitsPerPixel(uint32_t pixelFormat);

    // Bytes of one image: height x (width x bits per pixel / 8), the division
    // dropping its remainder (a packed row that does not end on a byte
    // boundary is cut to whole bytes). Computed in 64 bits, never overflows.
    static uint64_t imageSize(uint32_t width, uint32_t height, uint32_t pixelFormat);

    // Builds a new layout of the given images, in the order given, the first
    // at offset 0, and logs one "Layout info" line per part at info level.
    // Returns 0 and sets `out`; -1011 when the layout would not fit a buffer
    // (its volume exceeds 2^31 - 1 bytes); -1006 for more than maxParts images
    // or a component given twice. On failure `out` is not changed.
    static int build(const std::vector<ImagePart>& images, QxBufferLayoutPtr& out);

    // Bytes a buffer needs: the sum of size plus padding over all parts.
    uint32_t volume() const { return m_volume; }

    // The part of a component; null when the layout has none for it.
    const BufferDesc* descByID(int32_t componentID) const;

    // Number of parts.
    std::size_t count() const { return m_descs.size(); }
    const std::vector<BufferDesc>& descs() const { return m_descs; }

private:
    std::vector<BufferDesc> m_descs;
    uint32_t m_volume = 0;
};

}  // namespace orvantis

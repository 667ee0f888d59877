/*
 * Lays the images of one frame end to end in a buffer and publishes the result as a shared,
 * read-only layout. build takes each image's byte count from imageSize, pads its end and starts
 * the next image there. It fills a local object and hands it over only after the last image fits,
 * so an early return leaves the caller's pointer alone.
 */
#include "buffer/QxBufferLayout.h"

#include <limits>

#include "log/QxSpdLog.h"

namespace orvantis {

// An unlisted code counts as 8 bits rather than failing, so build has no error for an unknown
// format.
uint32_t QxBufferLayout::bitsPerPixel(uint32_t pixelFormat) {
    switch (pixelFormat >> 28) {
    case 0x2:
        return 16;
    case 0x3:
        return 24;
    case 0x4:
        return 32;
    case 0x5:
        return 10;
    case 0x6:
        return 12;
    case 0x8:
        return 48;
    case 0xA:
        return 64;
    default:
        return 8;
    }
}

uint64_t QxBufferLayout::imageSize(uint32_t width, uint32_t height, uint32_t pixelFormat) {
    // width < 2^32 and bits per pixel <= 64: the row fits 64 bits, and the
    // row bytes (< 2^35) times a 32-bit height fit as well.
    const uint64_t rowBytes = uint64_t{width} * bitsPerPixel(pixelFormat) / 8;
    return rowBytes * height;
}

int QxBufferLayout::build(const std::vector<ImagePart>& images, QxBufferLayoutPtr& out) {
    if (images.size() > maxParts) {
        QxSpdLogPrint(5, "Layout of %zu images refused: a frame holds at most %zu", images.size(), maxParts);
        return QX_ERR_INVALID_PARAMETER;
    }
    // Offsets are stored as int32_t in BufferDesc, hence the signed limit.
    constexpr uint64_t kMaxVolume = std::numeric_limits<int32_t>::max();

    auto layout = std::make_shared<QxBufferLayout>();
    uint64_t offset = 0;
    for (const ImagePart& image : images) {
        // Lookup returns the first match, so a second part with the same ID could never be found.
        if (layout->descByID(image.componentID) != nullptr) {
            QxSpdLogPrint(5, "Layout refused: component 0x%x given twice", static_cast<unsigned>(image.componentID));
            return QX_ERR_INVALID_PARAMETER;
        }
        const uint64_t size = imageSize(image.width, image.height, image.pixelFormat);
        const uint64_t end = offset + size;  // both < 2^31 + 2^35: no overflow
        // Rounds up to a multiple of 4: end 10 gives 12 and padding 2, while end 12 gives padding
        // 0.
        const uint64_t padding = ((end + 3) & ~uint64_t{3}) - end;
        // Padding counts too, so the largest volume accepted is 2147483644, the last multiple of 4
        // under the limit.
        if (end + padding > kMaxVolume) {
            QxSpdLogPrint(5, "Layout refused: component 0x%x (%ux%u, format 0x%x) needs %llu bytes from offset %llu",
                          static_cast<unsigned>(image.componentID), image.width, image.height, image.pixelFormat,
                          static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset));
            return QX_ERR_WRONG_SIZE;
        }
        BufferDesc desc{image.componentID, static_cast<uint32_t>(size), static_cast<int32_t>(offset),
                        static_cast<uint32_t>(padding)};
        layout->m_descs.push_back(desc);
        QxSpdLogPrint(3, "Layout info: component ID (0x%x), size (%d), offset (%d), padding size (%d)",
                      static_cast<unsigned>(desc.componentID), static_cast<int>(desc.size), desc.offset,
                      static_cast<int>(desc.paddingSize));
        offset = end + padding;
    }
    // An empty image list also succeeds, with volume 0.
    layout->m_volume = static_cast<uint32_t>(offset);
    out = std::move(layout);
    return 0;
}

// The pointer refers into m_descs, so the caller must keep the layout alive while using it.
const BufferDesc* QxBufferLayout::descByID(int32_t componentID) const {
    for (const BufferDesc& desc : m_descs) {
        if (desc.componentID == componentID) {
            return &desc;
        }
    }
    return nullptr;
}

}  // namespace orvantis

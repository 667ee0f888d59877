// A frame record over given bytes: the header values a test names, the size
// the bytes' count. Header-only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "QXImageCache.h"

namespace vxtest {

inline QX_IMAGE_CACHE imageFrame(int32_t component, int32_t format, int32_t width, int32_t height,
                                 std::vector<uint8_t> bytes) {
    QX_IMAGE_CACHE frame;
    frame.componentID = component;
    frame.pixelFormat = format;
    frame.width = width;
    frame.height = height;
    frame.size = static_cast<int32_t>(bytes.size());
    frame.data = std::move(bytes);
    return frame;
}

}  // namespace vxtest

// Filling a frame cache from an SDK image.
#include "QXImageCache.h"

#include <cstring>

void map_image_to_cache(const QX_IMAGE_DATA& image, QX_IMAGE_CACHE& cache) {
    cache.size = image.size;
    cache.width = image.width;
    cache.height = image.height;
    cache.componentID = static_cast<int32_t>(image.componentID);
    cache.pixelFormat = image.pixelFormat;
    // A negative size would become a huge size_t in the cast, so it counts as 0 bytes and nothing
    // is resized or copied.
    const size_t bytes = image.size > 0 ? static_cast<size_t>(image.size) : 0;
    if (cache.data.size() < bytes) cache.data.resize(bytes);
    if (bytes > 0 && image.buffer != nullptr) std::memcpy(cache.data.data(), image.buffer, bytes);
}

// The record-file player's side of its device: the image callback that hands
// each played image to the device's parse function, and registration with
// the device's callback block.
#include <array>

#include "CallbackData.h"
#include "RecFileWrapper.h"
#include "qx_device.h"

namespace {

// A fresh cache per parse, whose arrays keep their storage from the last
// image of the component (the reader thread's own).
QX_IMAGE_CACHE& fresh_cache(QX_IMAGE_CACHE& cache) {
    cache.size = 0;
    cache.width = 0;
    cache.height = 0;
    cache.componentID = 0;
    cache.pixelFormat = 0;
    cache.reserved = 0;
    cache.data.clear();
    cache.points.clear();
    cache.depth_raw.clear();
    cache.aux.clear();
    return cache;
}

}  // namespace

void framePlayback(QX_IMAGE_DATA* image, void* user) {
    auto* device = static_cast<OrvantisDevice*>(user);
    if (image == nullptr || device == nullptr) return;
    CallbackData& data = device->callback_data;
    QX_IMAGE_DATA copy = *image;

    thread_local std::array<QX_IMAGE_CACHE, 4> caches;
    ImageParseFn parse = nullptr;
    QX_IMAGE_CACHE* cache = nullptr;
    switch (copy.componentID) {
    case QX_COMPONENT_DEPTH:
        parse = data.parse_depth;
        cache = &caches[0];
        break;
    case QX_COMPONENT_COLOR:
        parse = data.parse_color;
        cache = &caches[1];
        break;
    case QX_COMPONENT_LEFT_IR:
        parse = data.parse_ir_left;
        cache = &caches[2];
        break;
    case QX_COMPONENT_RIGHT_IR:
        parse = data.parse_ir_right;
        cache = &caches[3];
        break;
    default:
        return;
    }
    if (parse != nullptr) parse(&data, copy, fresh_cache(*cache));
}

int RecFileWrapper::QXRegisterPlayback(QX_FRAME_PLAYBACK callback, void* user, const std::string& path) {
    auto* device = static_cast<OrvantisDevice*>(user);
    return QXRegisterPlayback(callback, user, path, device != nullptr ? &device->callback_data : nullptr);
}

/*
 * Keeps a tile's frame size, texture and visibility in step as frames arrive, the stream is
 * relinked or the tile is reset. Size and upload share one mutex, so stream_size waits for a
 * running upload. Zoom state lives in the linked sub-device when there is one.
 */
#include "stream_model.h"

#include <utility>

#include "subdevice_model.h"
#include "tile_zoom.h"
#include "types.h"

namespace orvantis {

namespace {

float2 size_of(const QX_IMAGE_CACHE& frame) {
    return float2{static_cast<float>(frame.width), static_cast<float>(frame.height)};
}

}  // namespace

stream_model::stream_model() : texture(std::make_shared<texture_buffer>()) {}

void stream_model::begin_stream(std::shared_ptr<subdevice_model> sub) {
    dev = std::move(sub);
    texture->clear_last_frame();
}

std::shared_ptr<texture_buffer> stream_model::orvantis_upload_frame(QX_IMAGE_CACHE& frame, int) {
    std::lock_guard<std::mutex> lock(upload_mutex);
    // JPEG frames take the texture's fixed size, not their own width and height.
    if (frame.pixelFormat == QX_PIXEL_FORMAT_JPEG)
        size = float2{static_cast<float>(texture_buffer::kJpegWidth), static_cast<float>(texture_buffer::kJpegHeight)};
    else
        size = size_of(frame);
    texture->orvantis_upload(frame);
    return texture;
}

void stream_model::orvantis_update_stream_size(const QX_IMAGE_CACHE& frame) {
    std::lock_guard<std::mutex> lock(upload_mutex);
    size = size_of(frame);
}

void stream_model::stream_reset() {
    // Stays set until stream_reload; neither begin_stream nor an upload clears it.
    is_reset = true;
    texture->clear_last_frame();
}

void stream_model::stream_reload() { is_reset = false; }

bool stream_model::is_stream_visible() const { return dev && dev->streaming && !is_reset; }

float2 stream_model::stream_size() {
    std::lock_guard<std::mutex> lock(upload_mutex);
    return size;
}

rect stream_model::get_normalized_zoom(const rect& stream_rect, const mouse_info& mouse, bool held, float factor) {
    // A reference, so the new zoom is stored where it was read.
    rect& zoom = dev ? dev->normalized_zoom : normalized_zoom;
    // The qualifier is needed: the bare name would find this method, not the free function.
    zoom = orvantis::get_normalized_zoom(zoom, stream_rect, mouse.cursor, drag_anchor, held, factor);
    return zoom;
}

}  // namespace orvantis

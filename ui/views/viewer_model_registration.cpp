// The registration view: the blended depth-over-colour and colour-over-depth
// tiles.
#include "viewer_model.h"

#include <array>
#include <mutex>

#include "registration_blend.h"
#include "tile_view.h"
#include "types.h"

namespace orvantis {

namespace {

// The registration stage's images: three bytes per pixel, R, G, B.
constexpr int32_t kRgbFormat = static_cast<int32_t>(0x30000000u);

bool blendable(const QX_IMAGE_CACHE& a, const QX_IMAGE_CACHE& b) {
    return a.pixelFormat == kRgbFormat && b.pixelFormat == kRgbFormat && a.size == b.size && a.width == b.width &&
           a.height == b.height && a.size >= 0 && a.data.size() >= static_cast<size_t>(a.size) &&
           b.data.size() >= static_cast<size_t>(b.size);
}

// out = the tile's blend of a and b; out takes a's header values.
void blend_into(registration_tile tile, const QX_IMAGE_CACHE& a, const QX_IMAGE_CACHE& b, QX_IMAGE_CACHE& out) {
    const size_t n = static_cast<size_t>(a.size);
    if (!blend_registration(tile, {a.data.data(), n}, {b.data.data(), n}, out.data)) return;
    out.size = a.size;
    out.width = a.width;
    out.height = a.height;
    out.componentID = a.componentID;
    out.pixelFormat = kRgbFormat;
}

// The four frames of the last take; their storage is kept between takes.
// UI thread only.
std::array<QX_IMAGE_CACHE, viewer_model::kRegistrationQueues>& last_take() {
    static std::array<QX_IMAGE_CACHE, viewer_model::kRegistrationQueues> taken;
    return taken;
}

// The take and blend, with the view model's streams_mutex held by the
// caller. Whether frames were taken (they are then in last_take()).
bool take_and_blend(viewer_model& viewer) {
    if (viewer.paused) return false;
    auto& queues = viewer.handoff.registration_queues;
    for (auto& q : queues)
        if (q.length() == 0) return false;
    auto& taken = last_take();
    // Only this thread pops these queues: each one still holds its frame.
    for (int i = 0; i < viewer_model::kRegistrationQueues; ++i)
        if (!queues[i].try_pop(taken[i])) return false;

    auto& records = viewer_model::data_cache.records;
    if (blendable(taken[0], taken[1]))
        blend_into(registration_tile::depth, taken[0], taken[1], records[viewer_model::kDepthBlendRecord]);
    if (blendable(taken[2], taken[3]))
        blend_into(registration_tile::color, taken[2], taken[3], records[viewer_model::kColorBlendRecord]);
    return true;
}

}  // namespace

void viewer_model::render_registration_view(const rect& viewport, ux_window& window, std::shared_ptr<texture_buffer>,
                                            ImFont* font, const mouse_info& mouse, std::string&) {
    // Held for the whole view: a stream start or stop cannot quit and ready
    // the queues in the middle of a take.
    std::lock_guard<std::mutex> lock(streams_mutex);
    stream_model& depth_tile = orvantis_image_streams[kDepthSlot];
    stream_model& color_tile = orvantis_image_streams[kColorSlot];
    if (take_and_blend(*this)) {
        const auto& taken = last_take();
        depth_tile.orvantis_update_stream_size(taken[0]);
        color_tile.orvantis_update_stream_size(taken[3]);
    }
    // Both tiles show the last blends, also when nothing new came.
    depth_tile.orvantis_upload_frame(data_cache.records[kDepthBlendRecord]);
    color_tile.orvantis_upload_frame(data_cache.records[kColorBlendRecord]);
    depth_tile.stream_reload();
    color_tile.stream_reload();

    begin_screen_projection(window);
    for (const auto& [slot, laid_out] : calc_layout_for_register(viewport)) {
        stream_model& tile = orvantis_image_streams[slot];
        const rect stream_rect = tile_image_rect(laid_out, tile.stream_size());
        draw_tile_image(tile, stream_rect, mouse, true);
        tile.show_registration_stream_header(font, stream_rect, *this);
        draw_tile_outline(stream_rect);
    }
}

bool viewer_model::take_registration_frames() {
    std::lock_guard<std::mutex> lock(streams_mutex);
    return take_and_blend(*this);
}

}  // namespace orvantis

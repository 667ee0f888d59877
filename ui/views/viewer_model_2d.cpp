// The 2D view and the tile layout of the view model.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "subdevice_model.h"
#include "tile_view.h"
#include "types.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// The tiles that take a place in the layout, in the order the layout fills
// them: by the tiles' addresses, which stay fixed while the tiles live. The
// registration view lays out the depth and colour tiles only.
std::vector<layout_tile> layout_candidates(std::map<int, stream_model>& tiles, layout_purpose purpose) {
    // The slot travels with the pointer because the sort needs the address while the resulting
    // layout_tile needs the slot.
    std::vector<std::pair<stream_model*, int>> shown;
    for (auto& [slot, tile] : tiles) {
        if (!tile.is_stream_visible()) continue;
        const int type = tile.dev->stream_type;
        // This filter applies to the registration layout only; for streams_2d the type is not
        // tested, so each visible tile becomes a candidate.
        if (purpose == layout_purpose::registration && type != subdevice_model::kDepthType &&
            type != subdevice_model::kColorType)
            continue;
        shown.emplace_back(&tile, slot);
    }
    // std::less gives a total order even for pointers to unrelated objects, which the built-in <
    // does not guarantee. Slot numbers play no part in the order.
    std::sort(shown.begin(), shown.end(),
              [](const auto& a, const auto& b) { return std::less<stream_model*>{}(a.first, b.first); });
    std::vector<layout_tile> candidates;
    candidates.reserve(shown.size());
    for (const auto& [tile, slot] : shown) candidates.push_back(layout_tile{slot, tile->stream_size()});
    return candidates;
}

}  // namespace

// Chooses the target layout for the visible tiles, then passes it through the interpolation with
// the current time, so the returned rectangles need not equal `best` in a given frame.
layout_map viewer_model::calc_layout(const rect& viewport) {
    const layout_map best = choose_layout(
        viewport, layout_candidates(orvantis_image_streams, layout_purpose::streams_2d), layout_purpose::streams_2d);
    return get_interpolated_layout(layout_state, best, clock.now());
}

// Differs from calc_layout in the purpose, which both the candidate filter and choose_layout
// receive. It uses the same layout_state, so the two views do not keep separate interpolation
// states.
layout_map viewer_model::calc_layout_for_register(const rect& viewport) {
    const layout_map best =
        choose_layout(viewport, layout_candidates(orvantis_image_streams, layout_purpose::registration),
                      layout_purpose::registration);
    return get_interpolated_layout(layout_state, best, clock.now());
}

void viewer_model::render_2d_view(const rect& viewport, ux_window& window, int log_height, ImFont* font,
                                  ImFont* second_font, size_t device_count, mouse_info& mouse, std::string&,
                                  QX_IMAGE_CACHE& depth, QX_IMAGE_CACHE& color) {
    begin_screen_projection(window);
    const layout_map layout = calc_layout(viewport);
    // An empty layout with no device connected draws no overlay. The log's height is taken off so
    // that the overlay covers only the area above it.
    if (layout.empty() && device_count != 0) {
        show_no_stream_overlay(second_font, static_cast<int>(viewport.x), static_cast<int>(viewport.y), window.width,
                               static_cast<int>(static_cast<float>(window.height) - static_cast<float>(log_height)));
    }

    for (const auto& [slot, laid_out] : layout) {
        // operator[] inserts a tile when the slot is absent, so the device check has to come
        // before `dev` is dereferenced below.
        stream_model& tile = orvantis_image_streams[slot];
        if (!tile.dev) continue;
        subdevice_model& sub = *tile.dev;
        const bool aec_region = sub.support_aec_roi_show();
        const bool depth_region = sub.support_depth_roi_show() != 0;

        // The image, header, footer and outline all take this one rectangle, which keeps them
        // aligned when it differs from the laid-out tile.
        const rect stream_rect = tile_image_rect(laid_out, tile.stream_size());
        // Tiles that draw regions with the mouse always show the whole image.
        draw_tile_image(tile, stream_rect, mouse, !(aec_region || depth_region));
        tile.show_stream_header(font, stream_rect, *this);
        // Only depth and colour tiles have a footer; other types get just the header and outline.
        // The region footer replaces the pixel footer when the device supports regions for that
        // type.
        if (sub.stream_type == subdevice_model::kDepthType) {
            if (depth_region)
                tile.show_depth_stream_footer_by_roi(this, font, stream_rect, mouse, depth);
            else
                tile.show_depth_stream_footer_by_pixel(this, font, stream_rect, mouse, depth);
        } else if (sub.stream_type == subdevice_model::kColorType) {
            if (aec_region)
                tile.show_color_stream_footer_by_ae_roi(this, font, stream_rect, mouse, color);
            else
                tile.show_color_stream_footer_by_pixel(this, font, stream_rect, mouse, color);
        }
        draw_tile_outline(stream_rect);
    }
}

}  // namespace orvantis

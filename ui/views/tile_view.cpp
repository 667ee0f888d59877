/*
 * Sets up window coordinates for OpenGL and draws a tile's image, zoom preview and outline in
 * them. The tile itself carries the zoom rectangle, the drag anchor and the held flag from one
 * frame to the next, so draw_tile_image has to see every frame of a drag to pan without jumps.
 */
#include "tile_view.h"

#include <imgui.h>

#include "gl_api.h"
#include "liborvantis.h"
#include "qx_model_dlg.h"
#include "stream_model.h"
#include "theme.h"
#include "tile_layout.h"
#include "tile_zoom.h"
#include "types.h"
#include "ux_window.h"

namespace orvantis {

namespace {

// Depth range of the views' orthographic projection.
constexpr double kNear = -1;
constexpr double kFar = 1;
constexpr int kOutlineWidth = 1;

bool pan_button_down() {
    return ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseDown(ImGuiMouseButton_Middle);
}

}  // namespace

void begin_screen_projection(const ux_window& window) {
    glViewport(0, 0, window.fb_width, window.fb_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Top is 0 and bottom is the height, so y grows downwards as in ImGui. The viewport above is
    // in framebuffer pixels but this is in window units, which keeps positions right where the two
    // differ.
    glOrtho(0, window.width, window.height, 0, kNear, kFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

rect tile_image_rect(const rect& laid_out, float2 size) {
    const rect fitted = laid_out.adjust_ratio(size);
    const rect r{fitted.x + kTileImageInset, fitted.y + kTileImageInset, fitted.w - 2 * kTileImageInset,
                 fitted.h - 2 * kTileImageInset};
    LOG_DEBUG(
        liborvantis::format("show_frame, stream_rect.x: %f, stream_rect.y: %f, stream_rect.w: %f, "
                            "stream_rect.h: %f ",
                            r.x, r.y, r.w, r.h));
    return r;
}

void draw_tile_image(stream_model& tile, const rect& stream_rect, const mouse_info& mouse, bool zooms) {
    const bool dialog_shown = model_dlg.shown;
    float factor = 1;
    // Without the cursor in this tile the factor stays 1, so the wheel does not zoom the other
    // tiles.
    if (!dialog_shown && cursor_in_tile(stream_rect, mouse.cursor)) factor = wheel_zoom_factor(mouse.mouse_wheel);

    const bool held = pan_button_down();
    if (held && !tile.mouse_dragging) tile.drag_anchor = mouse.cursor;
    tile.mouse_dragging = held;

    // A shown dialog freezes the zoom as it was; otherwise a tile that does not zoom is set back
    // to the whole frame.
    if (!dialog_shown) {
        tile.normalized_zoom = zooms ? tile.get_normalized_zoom(stream_rect, mouse, held, factor) : rect{0, 0, 1, 1};
    }

    tile.texture->show(stream_rect, 1, tile.normalized_zoom);
    tile.texture->show_preview(stream_rect, tile.normalized_zoom);

    // The next frame measures the drag from here.
    if (held) tile.drag_anchor = mouse.cursor;
}

void draw_tile_outline(const rect& stream_rect) {
    glColor4f(header_window_bg.x, header_window_bg.y, header_window_bg.z, header_window_bg.w);
    // Includes the header bar: an image at y 100 with height 300 gets an outline from 68 to 400.
    draw_rect(
        rect{stream_rect.x, stream_rect.y - kTileHeaderHeight, stream_rect.w + 1, stream_rect.h + kTileHeaderHeight},
        kOutlineWidth);
}

}  // namespace orvantis

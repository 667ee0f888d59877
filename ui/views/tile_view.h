// The image part of one stream tile as the 2D and the registration views
// draw it: the image rectangle inside the laid-out one, this frame's mouse
// applied to the tile's zoom, the image with its zoom preview, and the
// outline around image and header. UI thread, GL context current.
#pragma once

#include "rect.h"

namespace orvantis {

class stream_model;
class ux_window;
struct mouse_info;

// The image sits this far inside the laid-out rectangle on every side.
constexpr float kTileImageInset = 3;

// The views' projection: the whole framebuffer, screen units of the window
// with the origin at the top left and y growing downwards.
void begin_screen_projection(const ux_window& window);

// The image rectangle of a tile laid out at `laid_out` whose frames are
// `size` large.
rect tile_image_rect(const rect& laid_out, float2 size);

// One frame of a tile's image at `stream_rect`: unless a modal dialog is
// shown, the wheel and a left or middle drag move the tile's zoom (`zooms`)
// or the whole image is shown (tiles that draw regions with the mouse);
// then the zoomed image, opaque, and the preview of the whole image.
void draw_tile_image(stream_model& tile, const rect& stream_rect, const mouse_info& mouse, bool zooms);

// The outline around a tile's image and the header bar above it, in the
// header background colour.
void draw_tile_outline(const rect& stream_rect);

}  // namespace orvantis

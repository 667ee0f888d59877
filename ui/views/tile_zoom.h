// Zooming and panning a 2D tile with the mouse, one frame of input at a time.
// Window-free: the tile passes its sub-device's zoom state, the image
// rectangle, the cursor and its drag anchor.
#pragma once

#include "rect.h"

namespace orvantis {

// One wheel step away from the user shows this share of the visible part...
constexpr float kZoomInFactor = 0.9f;
// ...one step towards the user this share.
constexpr float kZoomOutFactor = 1.1f;
// Zooming in keeps the longer side of the visible part at least this long
// (screen units).
constexpr float kMinZoomSide = 40;
// A drag moves the visible part this many times the mouse's movement.
constexpr float kPanSpeed = 1.1f;

// Whether the cursor lies in r: left and top edges in, right and bottom out.
bool cursor_in_tile(const rect& r, float2 cursor);

// The zoom factor of a frame's wheel value: kZoomInFactor for a positive
// one, kZoomOutFactor for a negative one, 1 for none.
float wheel_zoom_factor(int wheel);

// Applies one frame of mouse input to the normalised zoom state `zoom` of
// the image drawn in `stream_rect` and returns the new state. Outside the
// image nothing changes. While `held`, the view pans by the cursor's move
// since `drag_anchor`; otherwise `factor` zooms in on the cursor (below 1)
// or out about the view's centre (above 1). The visible part always stays
// inside the image; zooming out past it gives the whole image (0, 0, 1, 1).
rect get_normalized_zoom(const rect& zoom, const rect& stream_rect, float2 cursor, float2 drag_anchor, bool held,
                         float factor);

}  // namespace orvantis

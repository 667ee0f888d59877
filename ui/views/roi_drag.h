// The pointer over a stream tile, without drawing: which image pixel lies
// under the cursor, the steps of the region a user drags over the tile (kept
// by the tile's sub-device), when a region is too small for a sound plane
// fit, when its overlay is drawn, and the points a depth region covers.
// Window-free; the footers (stream_model_footer.cpp) draw from these.
#pragma once

#include <optional>
#include <vector>

#include "QXApi.h"
#include "QXImageCache.h"
#include "rect.h"

namespace orvantis {

class subdevice_model;

// A region this many screen units wide or high, or less, gets a warning
// that the fitted plane may be off.
constexpr int kRoiWarnSide = 9;
// A region being dragged shows once its corners differ by more than this
// (normalised units) in one direction; a finished one once it covers at
// least kRoiMinDrawnSide screen units in both.
constexpr float kRoiMinDragDelta = 0.001f;
constexpr float kRoiMinDrawnSide = 1.0f;

struct pixel_pos {
    int column = 0;
    int row = 0;
    bool operator==(const pixel_pos&) const = default;
};

// Whether `cursor` lies in r; the right and bottom edges are outside.
bool cursor_inside(const rect& r, float2 cursor);
// The cursor in r's normalised units (0..1 across r).
float2 normalized_cursor(const rect& r, float2 cursor);
// The pixel of a width x height image under the cursor, r showing the part
// `normalized_zoom` of the image; none while the cursor is outside r.
std::optional<pixel_pos> pixel_under_cursor(const rect& r, float2 cursor, const rect& normalized_zoom,
                                            float2 image_size);

// What one frame of pointer input did to the region.
enum class roi_step {
    none,       // nothing changed
    cancelled,  // the cursor left the tile during a drag: region cleared
    started,    // button down inside the tile: the drag began at p1
    dragged,    // button still down: corners p1 and the cursor
    released,   // button up inside the tile: the region is finished
};

// The corners of a drag, normalised to the tile's image rectangle: where it
// began and where the cursor is.
struct roi_drag {
    float2 p1;
    float2 p2;
};

// Advances the region that `sub` keeps by one frame of input: the cursor
// position and whether the button is down. A released region is of draw
// type 1, a dragged one of type 0.
roi_step step_roi_drag(subdevice_model& sub, roi_drag& drag, const rect& r, float2 cursor, bool button_down);

// Whether the two corners span at most kRoiWarnSide screen units across or
// down in r; false for anything but two corners.
bool roi_too_small(const rect& r, const std::vector<float2>& corners);
// The corners as screen offsets from r's top left.
std::vector<float2> roi_screen_offsets(const rect& r, const std::vector<float2>& corners);
// Whether the overlay of a region of draw type `type` with these screen
// offsets is drawn.
bool roi_overlay_shown(int type, const std::vector<float2>& offsets);

// The points with depth of the block that two normalised corners span over
// the cache's width x height grid, row by row. None for anything but two
// corners or a cache whose point array does not hold the whole grid.
std::optional<std::vector<QX_VECT_3F>> roi_points_of(const QX_IMAGE_CACHE& cache, const std::vector<float2>& corners);

}  // namespace orvantis

// The pointer over a stream tile: pixel under the cursor, the region drag
// and the points a region covers.
#include "roi_drag.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "subdevice_model.h"

namespace orvantis {

namespace {

// Bytes of one point of a cache's point array (x, y, z floats).
constexpr std::size_t kPointBytes = sizeof(QX_VECT_3F);

// The grid index a normalised coordinate falls on, truncated toward zero
// and kept within 0..cells (an end index may equal cells).
int grid_index(float normalised, int cells) {
    // The clamp comes before the cast because converting a float outside int's range is undefined.
    // With 640 cells, 0.5 gives 320, 1.25 gives 800 and is held at 640, and -0.1 gives 0.
    const float at = std::trunc(static_cast<float>(cells) * normalised);
    return static_cast<int>(std::clamp(at, 0.0f, static_cast<float>(cells)));
}

}  // namespace

// With the far edges excluded, tiles that share an edge never both claim the cursor, and a
// rectangle of zero width or height contains nothing.
bool cursor_inside(const rect& r, float2 cursor) {
    return cursor.x >= r.x && cursor.x < r.x + r.w && cursor.y >= r.y && cursor.y < r.y + r.h;
}

// Divides by r's sides, so they must not be zero. The callers here test cursor_inside first, which
// is false for such a rectangle.
float2 normalized_cursor(const rect& r, float2 cursor) { return {(cursor.x - r.x) / r.w, (cursor.y - r.y) / r.h}; }

std::optional<pixel_pos> pixel_under_cursor(const rect& r, float2 cursor, const rect& normalized_zoom,
                                            float2 image_size) {
    if (!cursor_inside(r, cursor)) return std::nullopt;
    const float2 n = normalized_cursor(r, cursor);
    // The zoom part is turned into image pixels, then the cursor's fraction is laid over it: a
    // part starting at x 320 and 640 wide, with n.x 0.25, gives 320 + 160 = column 480.
    const rect visible = normalized_zoom.unnormalize(rect{0, 0, image_size.x, image_size.y});
    const float px = visible.x + n.x * visible.w;
    const float py = visible.y + n.y * visible.h;
    return pixel_pos{static_cast<int>(px), static_cast<int>(py)};
}

// Meant to run once per frame of input. The draw flag kept in `sub` is the only record that a drag
// is running, while `drag` must keep p1 between calls.
roi_step step_roi_drag(subdevice_model& sub, roi_drag& drag, const rect& r, float2 cursor, bool button_down) {
    if (!cursor_inside(r, cursor)) {
        // Without a running drag, a cursor outside the tile leaves a finished region as it is.
        if (!sub.get_roi_draw_flag()) return roi_step::none;
        sub.set_roi_draw_flag(false);
        sub.update_roi_info();
        return roi_step::cancelled;
    }
    const float2 n = normalized_cursor(r, cursor);
    if (button_down) {
        // The first frame stores only the anchor; `sub` gets corners from the next frame with the
        // button down. Only the button's state is seen, so one already held when the cursor enters
        // also starts a drag, at the point of entry.
        if (!sub.get_roi_draw_flag()) {
            sub.set_roi_draw_flag(true);
            drag.p1 = n;
            return roi_step::started;
        }
        drag.p2 = n;
        sub.update_roi_info(drag.p1, drag.p2);
        sub.update_roi_draw_type(0);
        return roi_step::dragged;
    }
    if (!sub.get_roi_draw_flag()) return roi_step::none;
    // The release position is not stored: the finished region keeps the corners of the last
    // dragged frame.
    sub.set_roi_draw_flag(false);
    sub.update_roi_draw_type(1);
    return roi_step::released;
}

bool roi_too_small(const rect& r, const std::vector<float2>& corners) {
    if (corners.size() != 2) return false;
    const float2 a = corners[0];
    const float2 b = corners[1];
    // Truncation comes before the comparison, so 9.4 units counts as 9 and gets the warning, while
    // 10 does not.
    const float across = std::trunc(std::fabs(r.w * b.x - r.w * a.x));
    const float down = std::trunc(std::fabs(r.h * b.y - r.h * a.y));
    return across <= kRoiWarnSide || down <= kRoiWarnSide;
}

std::vector<float2> roi_screen_offsets(const rect& r, const std::vector<float2>& corners) {
    std::vector<float2> offsets;
    offsets.reserve(corners.size());
    for (const float2& c : corners) offsets.push_back({c.x * r.w, c.y * r.h});
    return offsets;
}

bool roi_overlay_shown(int type, const std::vector<float2>& offsets) {
    if (offsets.size() != 2) return false;
    const float across = std::fabs(offsets[1].x - offsets[0].x);
    const float down = std::fabs(offsets[1].y - offsets[0].y);
    // A finished region needs both sides, a dragged one either. Offsets 50 apart across and 0 down
    // are therefore drawn during the drag but not after release.
    if (type == 1) return across >= kRoiMinDrawnSide && down >= kRoiMinDrawnSide;
    return type == 0 && (across > kRoiMinDragDelta || down > kRoiMinDragDelta);
}

std::optional<std::vector<QX_VECT_3F>> roi_points_of(const QX_IMAGE_CACHE& cache, const std::vector<float2>& corners) {
    if (corners.size() != 2 || cache.width <= 0 || cache.height <= 0) return std::nullopt;
    const std::size_t grid = static_cast<std::size_t>(cache.width) * static_cast<std::size_t>(cache.height);
    // The point array is measured in bytes, so the grid count is scaled by the point size before
    // comparing. This check keeps every read in the loops below inside the array.
    if (cache.points.size() < grid * kPointBytes) return std::nullopt;

    // Taking min and max lets the drag run in any direction: corners at 0.75 and 0.25 of 640
    // columns give 160 to 480. The end index is exclusive, so c1 equal to the width still covers
    // the last column.
    const int c0 = grid_index(std::min(corners[0].x, corners[1].x), cache.width);
    const int c1 = grid_index(std::max(corners[0].x, corners[1].x), cache.width);
    const int r0 = grid_index(std::min(corners[0].y, corners[1].y), cache.height);
    const int r1 = grid_index(std::max(corners[0].y, corners[1].y), cache.height);

    std::vector<QX_VECT_3F> points;
    // An upper bound, as points without depth are dropped. Corners on the same row or column index
    // give an empty vector, not nullopt.
    points.reserve(static_cast<std::size_t>(c1 - c0) * static_cast<std::size_t>(r1 - r0));
    for (int row = r0; row < r1; ++row) {
        for (int column = c0; column < c1; ++column) {
            const std::size_t index = static_cast<std::size_t>(row) * cache.width + column;
            QX_VECT_3F p;
            // Copied out by bytes, so the array need not be aligned for a point.
            std::memcpy(&p, cache.points.data() + index * kPointBytes, kPointBytes);
            // Only NaN counts as missing depth; a z of 0 is kept. After this filter an entry's
            // position no longer tells its grid cell.
            if (!std::isnan(p.z)) points.push_back(p);
        }
    }
    return points;
}

}  // namespace orvantis

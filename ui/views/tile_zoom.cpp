/*
 * Turns one frame of mouse input into a new zoom rectangle, keeping no state: the normalised zoom
 * becomes screen units, is panned or scaled there, fitted into the image and divided back into
 * fractions. A held drag wins over the wheel.
 */
#include "tile_zoom.h"

#include <algorithm>
#include <cmath>

namespace orvantis {

bool cursor_in_tile(const rect& r, float2 cursor) {
    return r.x <= cursor.x && cursor.x < r.x + r.w && r.y <= cursor.y && cursor.y < r.y + r.h;
}

float wheel_zoom_factor(int wheel) {
    if (wheel > 0) {
        return kZoomInFactor;
    }
    if (wheel < 0) {
        return kZoomOutFactor;
    }
    return 1;
}

rect get_normalized_zoom(const rect& zoom, const rect& stream_rect, float2 cursor, float2 drag_anchor, bool held,
                         float factor) {
    // An image rectangle without area holds no cursor, so the divisions
    // below never see a zero side.
    if (!cursor_in_tile(stream_rect, cursor)) {
        return zoom;
    }
    const rect cur = zoom.unnormalize(stream_rect);
    rect next;
    if (held) {
        const float dx = cursor.x - drag_anchor.x;
        const float dy = cursor.y - drag_anchor.y;
        if (!(std::sqrt(dx * dx + dy * dy) > 0)) {
            return zoom;
        }
        // The view moves against the mouse so the picture follows it: dragging 10 units right
        // shifts the visible part 11 left.
        next = rect{cur.x - kPanSpeed * dx, cur.y - kPanSpeed * dy, cur.w, cur.h};
    } else if (factor < 1) {
        const float w = factor * cur.w;
        const float h = factor * cur.h;
        // Fitting into the current view keeps a zoom near its edge from revealing parts outside
        // it.
        const rect box{cursor.x - w / 2, cursor.y - h / 2, std::max(w, kMinZoomSide), std::max(h, kMinZoomSide)};
        next = box.adjust_ratio(float2{w, h}).enclose_in(cur);
    } else if (factor > 1) {
        const float w = factor * cur.w;
        const float h = factor * cur.h;
        // Growth is split evenly: x 200 and width 400 at factor 1.1 give x 180 and width 440.
        next = rect{cur.x + (cur.w - w) / 2, cur.y + (cur.h - h) / 2, w, h};
    } else {
        return zoom;
    }
    next = next.enclose_in(stream_rect);
    return rect{(next.x - stream_rect.x) / stream_rect.w, (next.y - stream_rect.y) / stream_rect.h,
                next.w / stream_rect.w, next.h / stream_rect.h};
}

}  // namespace orvantis

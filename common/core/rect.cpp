/*
 * Maps normalised rectangles into a target, moves one inside a container and fits an aspect ratio
 * into an area. The operations share no state and return new values, so their inputs stay
 * unchanged. The ratio fit alone tests for non-finite or non-positive lengths and rounds its
 * position.
 */
#include "rect.h"

#include <algorithm>
#include <cmath>

#include "liborvantis.h"

namespace orvantis {
namespace {

// A positive, finite length (NaN and infinities fail the test).
bool positive(float v) { return v > 0 && std::isfinite(v); }

}  // namespace

rect rect::unnormalize(const rect& r) const {
    rect out;
    // With a 0 side the products are skipped, so an infinite or NaN x or w here cannot turn the
    // result into NaN.
    if (r.w == 0) {
        out.x = r.x;
        out.w = 0;
    } else {
        // For example, x 0.25 and w 0.5 in a target at 100 of width 200 give x 150 and w 100.
        out.x = r.x + x * r.w;
        out.w = w * r.w;
    }
    if (r.h == 0) {
        out.y = r.y;
        out.h = 0;
    } else {
        out.y = r.y + y * r.h;
        out.h = h * r.h;
    }
    return out;
}

rect rect::enclose_in(const rect& c) const {
    if (w > c.w || h > c.h) {
        return c;
    }
    rect out = *this;
    out.x = std::max(c.x, x);
    // An x of 90 with w 20 in a container 0..100 ends at 110, so x becomes 80. The size test above
    // keeps this from falling below c.x.
    if (out.x + w > c.x + c.w) {
        out.x = c.x + c.w - w;
    }
    out.y = std::max(c.y, y);
    if (out.y + h > c.y + c.h) {
        out.y = c.y + c.h - h;
    }
    return out;
}

rect rect::adjust_ratio(float2 size) const {
    LOG_DEBUG(liborvantis::format("adjust_ratio, size.x: %f, size.y: %f", size.x, size.y));
    if (!positive(size.x) || !positive(size.y) || !positive(w) || !positive(h)) {
        // Nothing to fit (no frame yet, or no room): an empty rectangle that
        // stays finite, so the layout compares equal from frame to frame.
        rect empty{x + w / 2, y + h / 2, 0, 0};
        LOG_DEBUG(liborvantis::format("adjust_ratio, x: %f, y: %f, w: %f, h: %f", empty.x, empty.y, empty.w, empty.h));
        return empty;
    }
    // Full height is tried first. A 1920 x 1080 size in a 400 x 300 area gives a width of 533.3,
    // too wide, so both sides shrink by 0.75 to 400 x 225.
    float big_w = h * size.x / size.y;
    float big_h = h;
    if (big_w > w) {
        LOG_DEBUG(liborvantis::format("adjust_ratio, W: %f, H: %f", big_w, big_h));
        const float scale = w / big_w;
        big_w *= scale;
        big_h *= scale;
        LOG_DEBUG(liborvantis::format("adjust_ratio, W: %f, H: %f", big_w, big_h));
    }
    rect out;
    out.x = static_cast<float>(std::floor(static_cast<double>(x) + 0.5 * std::floor(w - big_w)));
    out.y = static_cast<float>(std::floor(static_cast<double>(y) + 0.5 * std::floor(h - big_h)));
    out.w = big_w;
    out.h = big_h;
    LOG_DEBUG(liborvantis::format("adjust_ratio, x: %f, y: %f, w: %f, h: %f", out.x, out.y, out.w, out.h));
    return out;
}

}  // namespace orvantis

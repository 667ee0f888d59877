// The rectangle of the view code and its operations: screen units with y
// growing downwards, or normalised 0..1 coordinates of a texture or a tile.
#pragma once

#include "geometry.h"

namespace orvantis {

struct rect {
    float x = 0, y = 0, w = 0, h = 0;

    // Exact equality of all four values (an unchanged layout compares equal).
    bool operator==(const rect&) const = default;

    // Maps this normalised rectangle into r. A side of r that is 0 gives
    // that side's start and a 0 extent.
    rect unnormalize(const rect& r) const;
    // This rectangle moved into c, or c itself when this one is wider or
    // taller than c.
    rect enclose_in(const rect& c) const;
    // The largest rectangle of the aspect ratio size.x : size.y that fits in
    // this one, centred, its position floored. A size or a rectangle with a
    // side that is not positive has no ratio to fit: the result is then the
    // empty rectangle at this one's centre.
    rect adjust_ratio(float2 size) const;
};

}  // namespace orvantis

// The 3D view's per-frame arrays: the frame's points in metres and the
// texture coordinate of every grid point, as the fixed-function point draw
// takes them. Pure functions over caller-owned vectors.
#pragma once

#include <vector>

#include "QXApi.h"

namespace orvantis {

// Points arrive in millimetres; the view draws metres.
constexpr float kMillimetresPerMetre = 1000.0f;

// `metres` becomes `millimetres` with every coordinate divided by 1000 (NaN
// stays NaN). The division runs over the float array eight lanes at a time
// and never touches a float past the last point; `metres` is resized only
// when the count differs.
void points_to_metres(const std::vector<QX_VECT_3F>& millimetres, std::vector<QX_VECT_3F>& metres);

// Fills `coords` with two floats per point of a width x height grid in row
// order: ((c + 1) / width, (r + 1) / height), the lower-right corner of the
// pixel. Does nothing when `coords` already holds 2 x width x height values.
void fill_corner_texture_coordinates(int width, int height, std::vector<float>& coords);

}  // namespace orvantis

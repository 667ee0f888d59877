// The 3D view's camera: an eye/target/up triple that one frame of mouse
// motion turns (arcball), pans and zooms, and the view matrix built from it.
// Plain functions over caller-owned values, without state or locks; time
// comes in as the frame's step in seconds.
#pragma once

#include "geometry.h"

namespace orvantis {

// Column-major 4 x 4, as OpenGL loads it.
constexpr int kViewMatrixSize = 16;

// Bit 0 of the look-to flags: keep the look direction as the matrix's third
// row. Clear, the row is negated: the usual right-handed camera looking
// along -z.
constexpr int kArcballKeepLookDirection = 1;

// Turns one frame of mouse motion into a rotation (rotate_held), a pan
// (pan_held) and a zoom of eye, target and up, in this order, and writes the
// view matrix when `view` is not null. (x0, y0) is the previous and (x1, y1)
// the current cursor, in pixels of a width x height area, y downwards.
// Degenerate input (eye on the target, an empty area, no motion) leaves the
// values finite.
void arcball_camera_update(float3& eye, float3& target, float3& up, float* view, float delta_time, float zoom_per_tick,
                           float pan_speed, float rotation_multiplier, int width, int height, int x0, int x1, int y0,
                           int y1, bool pan_held, bool rotate_held, int zoom_ticks, int flags);

// The look-at matrix of an eye looking along `look` with `up` (neither needs
// to be of unit length). Does nothing when `view` is null.
void arcball_camera_look_to(const float3& eye, const float3& look, const float3& up, float* view, int flags);

struct camera_pose {
    float3 position;
    float3 target;
    float3 up;
};

// The eye at `position` looking at the origin, its up vector square to the
// look direction on the side of -y. The view matrix is left to the next
// camera update.
camera_pose reset_camera(float3 position);

}  // namespace orvantis

// The arcball camera. Single precision throughout: one acos and one sincos
// per rotating frame at most.
#include "arcball_camera.h"

#include <algorithm>
#include <cmath>

namespace orvantis {

namespace {

// The eye never zooms closer to the target than this.
constexpr float kMinEyeDistance = 0.00001f;
// Below this share of |P0| |P1| the two sphere points count as opposite.
constexpr float kOppositeTolerance = 0.000001f;
// Above this cosine the rotation is scaled linearly (its angle is too small
// for acos to be precise).
constexpr float kNearIdentityCos = 0.9995f;

float3 operator+(const float3& a, const float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float3 operator-(const float3& a, const float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float3 operator-(const float3& a) { return {-a.x, -a.y, -a.z}; }
float3 operator*(float s, const float3& a) { return {s * a.x, s * a.y, s * a.z}; }
float dot(const float3& a, const float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(const float3& a) { return std::sqrt(dot(a, a)); }

// Unit length; a zero vector stays as it is.
float3 normalise(const float3& a) {
    const float len = length(a);
    if (!(len > 0)) {
        return a;
    }
    return {a.x / len, a.y / len, a.z / len};
}

struct quaternion {
    float x = 0, y = 0, z = 0, w = 1;
};

quaternion normalise(const quaternion& q) {
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(len > 0)) {
        return q;
    }
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}

quaternion conjugate(const quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// v turned by the unit quaternion q (q v q*).
float3 rotate(const quaternion& q, const float3& v) {
    const float3 u{q.x, q.y, q.z};
    const float3 t = 2.0f * cross(u, v);
    return v + q.w * t + cross(u, t);
}

// The rotation that takes p0 to p1, or nothing when either is of length 0.
bool rotation_between(const float3& p0, const float3& p1, quaternion& q) {
    const float k = std::sqrt(dot(p0, p0) * dot(p1, p1));
    if (!(k > 0)) {
        return false;
    }
    float w = dot(p0, p1) + k;
    float3 axis;
    if (w < kOppositeTolerance * k) {
        // Half a turn about any axis square to p0.
        w = 0;
        axis = std::fabs(p0.x) > std::fabs(p0.z) ? float3{-p0.y, p0.x, 0} : float3{0, -p0.z, p0.y};
    } else {
        axis = cross(p0, p1);
    }
    q = normalise(quaternion{axis.x, axis.y, axis.z, w});
    return true;
}

// q's angle times m: interpolation from the identity, extrapolated for m > 1.
quaternion scale_rotation(const quaternion& q, float m) {
    if (q.w > kNearIdentityCos) {
        return normalise(quaternion{m * q.x, m * q.y, m * q.z, 1 + m * (q.w - 1)});
    }
    const float cos_theta = std::clamp(q.w, -1.0f, 1.0f);
    const float theta = std::acos(cos_theta);
    const quaternion v = normalise(quaternion{q.x, q.y, q.z, q.w - cos_theta});
    const float c = std::cos(m * theta);
    const float s = std::sin(m * theta);
    return {s * v.x, s * v.y, s * v.z, c + s * v.w};
}

// A cursor position on the virtual sphere of radius r around the area's
// centre, in the camera's right/up/back axes. False when it lies outside the
// sphere's outline and `pull_onto_rim` is not set.
bool sphere_point(int x, int y, int width, int height, float r, bool pull_onto_rim, const float3& right,
                  const float3& up, const float3& back, float3& point) {
    float a = static_cast<float>(x - width / 2);
    float b = static_cast<float>(height - height / 2 - y - 1);
    float c = 0;
    const float len = std::sqrt(a * a + b * b);
    if (len > r) {
        if (!pull_onto_rim) {
            return false;
        }
        a = a / len * r;
        b = b / len * r;
    } else {
        c = std::sqrt(std::max(0.0f, r * r - a * a - b * b));
    }
    point = a * right + b * up + c * back;
    return true;
}

void arcball_rotate(float3& eye, const float3& target, float3& up, float rotation_multiplier, int width, int height,
                    int x0, int x1, int y0, int y1) {
    const float r = static_cast<float>(std::max(width, height));
    const float3 back = normalise(eye - target);
    const float3 right = cross(up, back);
    float3 p0, p1;
    if (!sphere_point(x0, y0, width, height, r, false, right, up, back, p0)) {
        return;
    }
    sphere_point(x1, y1, width, height, r, true, right, up, back, p1);
    quaternion q;
    if (!rotation_between(p0, p1, q)) {
        return;
    }
    // The camera turns against the drag, so the scene follows the mouse.
    const quaternion inverse = conjugate(scale_rotation(q, rotation_multiplier));
    eye = target + rotate(inverse, eye - target);
    up = normalise(rotate(inverse, up));
}

}  // namespace

void arcball_camera_update(float3& eye, float3& target, float3& up, float* view, float delta_time, float zoom_per_tick,
                           float pan_speed, float rotation_multiplier, int width, int height, int x0, int x1, int y0,
                           int y1, bool pan_held, bool rotate_held, int zoom_ticks, int flags) {
    if (rotate_held) {
        arcball_rotate(eye, target, up, rotation_multiplier, width, height, x0, x1, y0, y1);
    }

    if (pan_held) {
        const float3 back = normalise(eye - target);
        const float3 right = cross(up, back);
        const float dx = static_cast<float>(x1 - x0);
        const float dy = static_cast<float>(y0 - y1);
        const float3 move = (delta_time * pan_speed) * (dx * right + dy * up);
        eye = eye + move;
        target = target + move;
    }

    const float3 forward = target - eye;
    const float distance = length(forward);
    const float3 look =
        distance > 0 ? float3{forward.x / distance, forward.y / distance, forward.z / distance} : float3{};
    float zoom = static_cast<float>(zoom_ticks) * zoom_per_tick;
    if (!rotate_held) {
        zoom = std::min(zoom, distance - kMinEyeDistance);
    }
    eye = eye + zoom * look;
    if (rotate_held) {
        target = target + zoom * look;
    }

    arcball_camera_look_to(eye, look, up, view, flags);
}

void arcball_camera_look_to(const float3& eye, const float3& look, const float3& up, float* view, int flags) {
    if (view == nullptr) {
        return;
    }
    float3 l = normalise(look);
    const float3 u = normalise(up);
    const float3 s = normalise(cross(l, u));
    const float3 v = normalise(cross(s, l));
    if ((flags & kArcballKeepLookDirection) == 0) {
        l = -l;
    }
    const float m[kViewMatrixSize] = {
        s.x,          v.x,          l.x,          0,  //
        s.y,          v.y,          l.y,          0,  //
        s.z,          v.z,          l.z,          0,  //
        -dot(s, eye), -dot(v, eye), -dot(l, eye), 1,
    };
    std::copy(m, m + kViewMatrixSize, view);
}

camera_pose reset_camera(float3 position) {
    camera_pose pose;
    pose.position = position;
    pose.target = float3{};
    const float3 forward = normalise(pose.target - pose.position);
    const float3 side = cross(forward, float3{0, 1, 0});
    pose.up = -normalise(cross(side, forward));
    return pose;
}

}  // namespace orvantis

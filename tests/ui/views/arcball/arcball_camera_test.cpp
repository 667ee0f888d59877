// The 3D view's arcball camera: rotation, pan and zoom of the eye/target/up
// triple, the view matrix built from it, the reset pose, and degenerate
// input that must stay finite.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "arcball_camera.h"

namespace {

using orvantis::arcball_camera_look_to;
using orvantis::arcball_camera_update;
using orvantis::camera_pose;
using orvantis::float3;
using orvantis::kViewMatrixSize;
using orvantis::reset_camera;

using Matrix = std::array<float, kViewMatrixSize>;

// The 3D view's step: zoom per wheel tick, pan speed and rotation multiplier.
constexpr float kZoomPerTick = 0.2f;
constexpr float kPanSpeed = -0.1f;
constexpr float kMultiplier = 3;
constexpr float kFrameStep = 0.016f;

const float3 kStartEye{0, 0, -1};
const float3 kStartUp{0, -1, 0};

struct Vec {
    double x, y, z;
};
Vec vec(const float3& v) { return {v.x, v.y, v.z}; }
Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(double s, const Vec& a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }
Vec unit(const Vec& a) { return (1 / norm(a)) * a; }

// v turned by `angle` about the unit axis n (Rodrigues).
Vec turn(const Vec& v, const Vec& n, double angle) {
    return std::cos(angle) * v + std::sin(angle) * cross(n, v) + ((1 - std::cos(angle)) * dot(n, v)) * n;
}

// A point or direction (w 0) through the column-major view matrix.
Vec apply(const Matrix& m, const Vec& p, double w) {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12] * w, m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13] * w,
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] * w};
}

void expect_near(const Vec& actual, const Vec& expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

bool finite(const float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// One frame of the camera from the reset pose, as the 3D view steps it.
struct Drag {
    int width = 640, height = 480;
    int x0 = 320, x1 = 320, y0 = 240, y1 = 240;
    bool pan = false, rotate = false;
    int ticks = 0;
    float multiplier = kMultiplier;
};

struct Camera {
    float3 eye = kStartEye;
    float3 target{};
    float3 up = kStartUp;
    Matrix view{};

    void step(const Drag& d, float* out_view) {
        arcball_camera_update(eye, target, up, out_view, kFrameStep, kZoomPerTick, kPanSpeed, d.multiplier, d.width,
                              d.height, d.x0, d.x1, d.y0, d.y1, d.pan, d.rotate, d.ticks, 0);
    }
    void step(const Drag& d) { step(d, view.data()); }
};

}  // namespace

// A 10-pixel drag to the right from the centre: the eye turns about the up
// vector, away from the right vector, by three times the angle between the
// two sphere points; the target and the distance stay.
TEST(ArcballCamera, CentreDragTurnsAboutUpKeepingDistance) {
    Camera cam;
    Drag drag;
    drag.rotate = true;
    drag.x1 = drag.x0 + 10;
    cam.step(drag);

    // The sphere points as the arcball sees them, in world axes (right +x,
    // up (0, -1, 0), back (0, 0, -1)); the centre row lies one pixel below
    // the middle (b = -1).
    const double r = 640;
    const Vec right{1, 0, 0}, up{0, -1, 0}, back{0, 0, -1};
    const Vec p0 = -1.0 * up + std::sqrt(r * r - 1) * back;
    const Vec p1 = 10.0 * right + -1.0 * up + std::sqrt(r * r - 100 - 1) * back;
    const double angle = std::acos(dot(p0, p1) / (norm(p0) * norm(p1)));
    const Vec axis = unit(cross(p0, p1));
    const Vec expected = turn(vec(kStartEye), axis, -kMultiplier * angle);

    expect_near(vec(cam.eye), expected, 1e-5, "eye");
    EXPECT_LT(cam.eye.x, 0) << "the eye turns away from the right vector";
    EXPECT_NEAR(cam.eye.y, 0, 1e-3) << "the turn is about the up vector";
    EXPECT_NEAR(norm(vec(cam.eye) - vec(cam.target)), 1.0, 1e-6);
    expect_near(vec(cam.target), {0, 0, 0}, 0, "target");
    EXPECT_NEAR(norm(vec(cam.up)), 1.0, 1e-6);
    EXPECT_NEAR(dot(vec(cam.up), unit(vec(cam.eye))), 0, 1e-5) << "up stays square to the look direction";
}

struct MotionCase {
    const char* name;
    Drag drag;
    float3 eye, target, up;
};

// One frame from the reset pose per row; the expected triple is worked out
// by hand (right is +x, up (0, -1, 0), back (0, 0, -1)).
TEST(ArcballCamera, OneFrameOfMotion) {
    auto drag = [](auto&& set) {
        Drag d;
        set(d);
        return d;
    };
    const MotionCase cases[] = {
        {"pan right 10 moves both by -0.016 along right",
         drag([](Drag& d) {
             d.pan = true;
             d.x1 = d.x0 + 10;
         }),
         {-0.016f, 0, -1},
         {-0.016f, 0, 0},
         kStartUp},
        {"pan upwards 10 moves both by -0.016 along up",
         drag([](Drag& d) {
             d.pan = true;
             d.y1 = d.y0 - 10;
         }),
         {0, 0.016f, -1},
         {0, 0.016f, 0},
         kStartUp},
        {"previous cursor outside the sphere's outline: no turn",
         drag([](Drag& d) {
             d.rotate = true;
             d.x0 = 320 + 641;
             d.x1 = 320 + 600;
         }),
         kStartEye,
         {},
         kStartUp},
        {"current cursor far outside is pulled onto the rim: a quarter turn",
         drag([](Drag& d) {
             d.width = d.height = 100;
             d.rotate = true;
             d.x0 = 50, d.y0 = d.y1 = 49;
             d.x1 = 50 + 1000;
             d.multiplier = 1;
         }),
         {-1, 0, 0},
         {},
         kStartUp},
        {"multiplier 2 doubles the quarter turn",
         drag([](Drag& d) {
             d.width = d.height = 100;
             d.rotate = true;
             d.x0 = 50, d.y0 = d.y1 = 49;
             d.x1 = 50 + 1000;
             d.multiplier = 2;
         }),
         {0, 0, 1},
         {},
         kStartUp},
        {"opposite points on the rim: half a turn",
         drag([](Drag& d) {
             d.width = d.height = 100;
             d.rotate = true;
             d.x0 = 50 - 100, d.y0 = d.y1 = 49;
             d.x1 = 50 + 100;
             d.multiplier = 1;
         }),
         {0, 0, 1},
         {},
         kStartUp},
        {"no motion with the button held",
         drag([](Drag& d) {
             d.rotate = true;
             d.pan = true;
         }),
         kStartEye,
         {},
         kStartUp},
        {"two ticks zoom the eye 0.4 towards the target",
         drag([](Drag& d) { d.ticks = 2; }),
         {0, 0, -0.6f},
         {},
         kStartUp},
        {"ticks backwards move the eye away", drag([](Drag& d) { d.ticks = -5; }), {0, 0, -2}, {}, kStartUp},
        {"zoom stops short of the target", drag([](Drag& d) { d.ticks = 10; }), {0, 0, -0.00001f}, {}, kStartUp},
        {"zoom while turning moves the target too",
         drag([](Drag& d) {
             d.rotate = true;
             d.ticks = 10;
         }),
         {0, 0, 1},
         {0, 0, 2},
         kStartUp},
    };
    for (const MotionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam;
        cam.step(c.drag);
        expect_near(vec(cam.eye), vec(c.eye), 1e-6, "eye");
        expect_near(vec(cam.target), vec(c.target), 1e-6, "target");
        expect_near(vec(cam.up), vec(c.up), 1e-6, "up");
        if (!c.drag.rotate) {
            EXPECT_LT(cam.eye.z, cam.target.z) << "the eye stays in front of the target";
        }
    }
}

// After a run of drags, pans and zooms the matrix is still a rigid camera
// at the eye: the eye maps to the origin, the target onto -z at the eye's
// distance, and up into the upper half of the view.
TEST(ArcballCamera, ViewMatrixFollowsTheCamera) {
    Camera cam;
    const Drag frames[] = {
        {640, 480, 320, 360, 240, 200, false, true, 0, kMultiplier},
        {640, 480, 100, 140, 100, 60, false, true, 1, kMultiplier},
        {640, 480, 300, 310, 300, 320, true, false, 0, kMultiplier},
        {640, 480, 600, 500, 400, 470, false, true, -2, kMultiplier},
        {640, 480, 320, 321, 240, 240, true, true, 0, kMultiplier},
    };
    for (const Drag& d : frames) {
        cam.step(d);
    }
    const double distance = norm(vec(cam.target) - vec(cam.eye));
    expect_near(apply(cam.view, vec(cam.eye), 1), {0, 0, 0}, 1e-5, "eye");
    expect_near(apply(cam.view, vec(cam.target), 1), {0, 0, -distance}, 1e-4, "target");
    const Vec up_in_view = apply(cam.view, vec(cam.up), 0);
    EXPECT_NEAR(up_in_view.x, 0, 1e-5);
    EXPECT_GT(up_in_view.y, 0.99);
    for (int column = 0; column < 3; ++column) {
        const Vec axis{cam.view[4 * column], cam.view[4 * column + 1], cam.view[4 * column + 2]};
        EXPECT_NEAR(norm(axis), 1.0, 1e-5) << "column " << column;
    }

    // Without a matrix the camera moves the same.
    Camera without;
    for (const Drag& d : frames) {
        without.step(d, nullptr);
    }
    expect_near(vec(without.eye), vec(cam.eye), 0, "eye");
    expect_near(vec(without.target), vec(cam.target), 0, "target");
    expect_near(vec(without.up), vec(cam.up), 0, "up");
}

struct LookCase {
    const char* name;
    int flags;
    Vec target, down, world_x;  // where the target, (0, -1, 0) and +x land
};

// From the reset pose: the standard right-handed view looking along -z, or
// with bit 0 the look direction kept as the third row.
TEST(ArcballCamera, LookToFromTheResetPose) {
    const LookCase cases[] = {
        {"flags 0", 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {"look direction kept", orvantis::kArcballKeepLookDirection, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix view{};
        arcball_camera_look_to(kStartEye, {0, 0, 1}, kStartUp, view.data(), c.flags);
        expect_near(apply(view, {0, 0, 0}, 1), c.target, 1e-6, "target");
        expect_near(apply(view, {0, -1, 0}, 0), c.down, 1e-6, "(0, -1, 0)");
        expect_near(apply(view, {1, 0, 0}, 0), c.world_x, 1e-6, "+x");
        EXPECT_EQ(view[3], 0);
        EXPECT_EQ(view[7], 0);
        EXPECT_EQ(view[11], 0);
        EXPECT_EQ(view[15], 1);
    }

    // A camera update without input writes the same matrix for flags 0.
    Camera cam;
    cam.step(Drag{});
    expect_near(apply(cam.view, {0, 0, 0}, 1), {0, 0, -1}, 1e-6, "target after an update");

    // No matrix: nothing written, nothing read.
    arcball_camera_look_to(kStartEye, {0, 0, 1}, kStartUp, nullptr, 0);
}

struct ResetCase {
    const char* name;
    float3 position;
    Vec up;
};

TEST(ArcballCamera, ResetLooksAtTheOrigin) {
    const ResetCase cases[] = {
        {"behind the origin", {0, 0, -1}, {0, -1, 0}},
        {"further behind", {0, 0, -3}, {0, -1, 0}},
        {"on the x axis", {1, 0, 0}, {0, -1, 0}},
        {"above and behind", {0, -1, -1}, {0, -std::sqrt(0.5), std::sqrt(0.5)}},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const camera_pose pose = reset_camera(c.position);
        expect_near(vec(pose.position), vec(c.position), 0, "position");
        expect_near(vec(pose.target), {0, 0, 0}, 0, "target");
        expect_near(vec(pose.up), c.up, 1e-6, "up");
        EXPECT_NEAR(dot(vec(pose.up), vec(c.position)), 0, 1e-6) << "up square to the look direction";
    }
}

struct DegenerateCase {
    const char* name;
    float3 eye, target, up;
    Drag drag;
};

// Input the formulas leave undefined: every value stays finite, frame after
// frame.
TEST(ArcballCamera, DegenerateInputStaysFinite) {
    Drag turn_pan_zoom;
    turn_pan_zoom.rotate = turn_pan_zoom.pan = true;
    turn_pan_zoom.x1 = 330;
    turn_pan_zoom.y1 = 250;
    turn_pan_zoom.ticks = 3;
    Drag zoom_only;
    zoom_only.ticks = 3;
    Drag empty_area = turn_pan_zoom;
    empty_area.width = empty_area.height = 0;
    empty_area.x0 = 0, empty_area.y0 = -1;
    empty_area.x1 = 0, empty_area.y1 = -1;
    Drag empty_area_moved = empty_area;
    empty_area_moved.x1 = 5;
    Drag flat_area = turn_pan_zoom;
    flat_area.height = 0;
    Drag tiny_area = turn_pan_zoom;
    tiny_area.width = tiny_area.height = 2;
    tiny_area.x0 = 0, tiny_area.y0 = 0;
    tiny_area.x1 = 2, tiny_area.y1 = 0;

    const DegenerateCase cases[] = {
        {"no drag", kStartEye, {}, kStartUp, Drag{}},
        {"eye on the target", {}, {}, kStartUp, turn_pan_zoom},
        {"eye on the target, zoom only", {1, 2, 3}, {1, 2, 3}, kStartUp, zoom_only},
        {"empty area, cursor at the centre", kStartEye, {}, kStartUp, empty_area},
        {"empty area, cursor moved", kStartEye, {}, kStartUp, empty_area_moved},
        {"area without height", kStartEye, {}, kStartUp, flat_area},
        {"up along the look direction", kStartEye, {}, {0, 0, 1}, turn_pan_zoom},
        {"up of length 0", kStartEye, {}, {}, turn_pan_zoom},
        {"area of 2 x 2", kStartEye, {}, kStartUp, tiny_area},
    };
    for (const DegenerateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam;
        cam.eye = c.eye;
        cam.target = c.target;
        cam.up = c.up;
        for (int frame = 0; frame < 3; ++frame) {
            cam.step(c.drag);
            ASSERT_TRUE(finite(cam.eye) && finite(cam.target) && finite(cam.up)) << "frame " << frame;
            for (float v : cam.view) {
                ASSERT_TRUE(std::isfinite(v)) << "frame " << frame;
            }
        }
    }

    const float3 positions[] = {{0, 0, 0}, {0, 2, 0}, {0, -1e-30f, 0}};
    for (const float3& p : positions) {
        const camera_pose pose = reset_camera(p);
        EXPECT_TRUE(finite(pose.up)) << p.x << " " << p.y << " " << p.z;
    }
}

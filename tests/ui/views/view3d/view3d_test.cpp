// The 3D view in the main window under Xvfb: the point cloud of a synthetic
// plane in its texture's colours over the floor grid and the axes, the
// frames that draw grid and axes only, an empty cloud that draws nothing;
// the camera step from keys, wheel and drag, the cursor wrapped around the
// view during a drag; the export dialog walked with the pointer.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "GlReadback.h"
#include "MainWindowPastSplash.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "texture_buffer.h"
#include "imgui_binding.h"
#include "qx_model_dlg.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace {

using orvantis::float3;
using orvantis::rect;
using orvantis::texture_buffer;
using orvantis::viewer_model;
using vxtest::Rgba;

// The plane: a grid of kCols x kRows points 2000 mm ahead of the origin
// (3 m from the eye), spaced so that neighbours land less than a pixel
// apart; the texture's quadrants are red, green, blue and yellow.
constexpr int kCols = 160;
constexpr int kRows = 120;
constexpr float kPlaneZ = 2000.0f;
constexpr float kEyeDistanceToPlane = 3.0f;
constexpr float kPointsPerPixel = 1.0f / 0.7f;
constexpr float kFocal = 1.7320509f;

const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kYellow{255, 255, 0, 255};
const Rgba kBlack{0, 0, 0, 255};
const Rgba kGridGrey{102, 102, 102, 255};

// The view's area in screen units for the toolbar and camera tests.
const rect kView{100, 80, 600, 400};

std::string describe(const Rgba& p) {
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
           std::to_string(p[3]) + ")";
}

float distance(const float3& a, const float3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

class View3d : public ::testing::Test {
protected:
    void SetUp() override {
        window = vxtest::openMainWindowPastSplash(windowClock, "vx-view3d-home");
        ASSERT_NE(window, nullptr);
        viewer = std::make_unique<viewer_model>(cameraClock);
        ASSERT_TRUE(nextFrame());
        glfwGetFramebufferSize(window->get_window(), &fbWidth, &fbHeight);
    }

    void TearDown() override {
        if (model_dlg.shown) model_dlg.close();
        viewer.reset();
        texture.reset();
        window.reset();
    }

    // The frame boundary: presents the last frame and begins the next.
    bool nextFrame() { return static_cast<bool>(*window); }

    // Pixels of the framebuffer per metre at the plane's depth.
    float pixelsPerMetre() const { return kFocal * static_cast<float>(fbWidth) / 2.0f / kEyeDistanceToPlane; }

    // Where a point in metres lands in the framebuffer (from the top left)
    // seen from the home camera: eye at (0, 0, -1) looking along +z, y down.
    std::array<int, 2> project(float x, float y, float z) const {
        const float depth = z + 1.0f;
        const float sx = static_cast<float>(fbWidth) / 2.0f * (1.0f + kFocal * x / depth);
        const float sy = static_cast<float>(fbHeight) / 2.0f + kFocal * static_cast<float>(fbWidth) / 2.0f * y / depth;
        return {static_cast<int>(std::floor(sx)), static_cast<int>(std::floor(sy))};
    }

    // Millimetres between neighbouring points.
    float spacingMm() const { return 1000.0f / pixelsPerMetre() / kPointsPerPixel; }

    std::vector<QX_VECT_3F> planePoints() const {
        std::vector<QX_VECT_3F> points;
        const float s = spacingMm();
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
                points.push_back({(c - (kCols - 1) / 2.0f) * s, (r - (kRows - 1) / 2.0f) * s, kPlaneZ});
            }
        }
        return points;
    }

    // The depth tile's size and the quadrant texture.
    void preparePlane() {
        QX_IMAGE_CACHE size;
        size.width = kCols;
        size.height = kRows;
        viewer->orvantis_image_streams[viewer_model::kDepthSlot].orvantis_update_stream_size(size);
        std::vector<uint8_t> rgba;
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
                const bool right = c >= kCols / 2, bottom = r >= kRows / 2;
                const Rgba& q = bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed);
                rgba.insert(rgba.end(), q.begin(), q.end());
            }
        }
        texture = std::make_shared<texture_buffer>();
        texture->upload_rgba(kCols, kRows, rgba.data());
    }

    rect wholeFramebuffer() const { return {0, 0, static_cast<float>(fbWidth), static_cast<float>(fbHeight)}; }

    Rgba pixel(const std::array<int, 2>& at) const { return vxtest::readPixel(window->get_window(), at[0], at[1]); }

    // Whether `colour` is at `at` or a row above or below (a one-pixel line
    // may round to either row).
    bool nearRow(const std::array<int, 2>& at, const Rgba& colour) const {
        for (int dy = -1; dy <= 1; ++dy) {
            if (pixel({at[0], at[1] + dy}) == colour) return true;
        }
        return false;
    }

    static void pressKey(int key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[key] = true;
        io.KeysDownDuration[key] = 0.0f;
    }
    static void releaseKey(int key) { ImGui::GetIO().KeysDown[key] = false; }

    // The pointer as the views see it this frame.
    void pointer(float x, float y, float prev_x, float prev_y) {
        window->mouse.cursor = {x, y};
        window->mouse.prev_cursor = {prev_x, prev_y};
    }

    // A real click at (x, y) in screen units, over the next frames.
    void click(float x, float y, const std::function<void()>& draw) {
        const float scale = window->get_scale_factor();
        glfwSetCursorPos(window->get_window(), x * scale, y * scale);
        ASSERT_TRUE(nextFrame());
        draw();
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(nextFrame());
            draw();
        }
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    }

    // Moves the pointer over `window_name` until the widget `label` of that
    // window is under it; its place, or none.
    std::optional<ImVec2> find(const char* window_name, const char* label, const std::function<void()>& draw) {
        ImGuiWindow* w = ImGui::FindWindowByName(window_name);
        if (w == nullptr) return std::nullopt;
        const ImGuiID id = w->GetID(label);
        const float scale = window->get_scale_factor();
        for (float y = w->Pos.y + 1; y < w->Pos.y + w->Size.y; y += 4.0f) {
            for (float x = w->Pos.x + 1; x < w->Pos.x + w->Size.x; x += 8.0f) {
                glfwSetCursorPos(window->get_window(), x * scale, y * scale);
                if (!nextFrame()) return std::nullopt;
                draw();
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }

    vxtest::SteppedUiClock windowClock;
    vxtest::SteppedUiClock cameraClock;
    std::unique_ptr<orvantis::ux_window> window;
    std::unique_ptr<viewer_model> viewer;
    std::shared_ptr<texture_buffer> texture;
    int fbWidth = 0;
    int fbHeight = 0;
};

// ---- drawing ---------------------------------------------------------------

TEST_F(View3d, AnEmptyCloudDrawsNothingAndLeavesStateAndCameraAlone) {
    preparePlane();
    viewer->handoff.depth_streaming = true;
    viewer->camera_position = {1, 2, 3};
    glViewport(0, 0, fbWidth, fbHeight);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::array<GLint, 4> before{};
    glGetIntegerv(GL_VIEWPORT, before.data());

    std::vector<QX_VECT_3F> none;
    pressKey(GLFW_KEY_R);
    viewer->render_3d_view({10, 10, 300, 200}, texture, nullptr, none, false);
    releaseKey(GLFW_KEY_R);
    glFinish();

    std::array<GLint, 4> after{};
    glGetIntegerv(GL_VIEWPORT, after.data());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(viewer->point_cloud_texture, nullptr);
    EXPECT_EQ(viewer->camera_position.z, 3.0f) << "R does nothing without points";
    const Rgba marker{51, 102, 153, 255};
    for (const auto& at : {std::array<int, 2>{fbWidth / 2, fbHeight / 2}, std::array<int, 2>{20, 20},
                           std::array<int, 2>{fbWidth - 2, fbHeight - 2}}) {
        EXPECT_EQ(pixel(at), marker) << "at " << at[0] << ", " << at[1];
    }
}

// The plane in its quadrant colours, or, when a condition for the points is
// missing, the grid and the axes alone; both always show grid and axes.
TEST_F(View3d, APlaneShowsInItsTextureColoursOnlyWhenEveryConditionHolds) {
    struct Case {
        const char* name;
        int missing_points;  // fewer points than the tile has pixels
        bool streaming;
        bool skip;
        bool drawn;
    };
    const Case cases[] = {
        {"plane", 0, true, false, true},
        {"grid-only", 1, true, false, false},  // 19,199 points on a 160 x 120 tile
        {"not-streaming", 0, false, false, false},
        {"skipped", 0, true, true, false},
    };
    preparePlane();
    const float s = spacingMm() / 1000.0f;
    const float qx = kCols / 4.0f * s, qy = kRows / 4.0f * s, z = kPlaneZ / 1000.0f;
    const struct {
        std::array<int, 2> at;
        Rgba colour;
    } quadrants[] = {{project(-qx, -qy, z), kRed},
                     {project(qx, -qy, z), kGreen},
                     {project(-qx, qy, z), kBlue},
                     {project(qx, qy, z), kYellow}};
    const float halfWidth = kCols / 2.0f * s;
    const std::array<int, 2> leftOfPlane = project(-halfWidth, -qy, z);
    const std::array<int, 2> rightOfPlane = project(halfWidth, qy, z);
    // The grid line across z = 5 m, between two lengthwise lines; the x axis
    // three quarters along (the plane is behind the axes).
    const std::array<int, 2> gridLine = project(0.5f, 1.0f, 5.0f);
    const std::array<int, 2> xAxis = project(0.3f, 0.0f, 0.0f);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(nextFrame());
        std::vector<QX_VECT_3F> points = planePoints();
        points.resize(points.size() - c.missing_points);
        viewer->handoff.depth_streaming = c.streaming;
        viewer->render_3d_view(wholeFramebuffer(), texture, nullptr, points, c.skip);
        glFinish();
        vxtest::saveFramebuffer(window->get_window(), std::string("view3d-") + c.name);

        EXPECT_EQ(viewer->point_cloud_texture, texture);
        for (const auto& q : quadrants) {
            EXPECT_EQ(pixel(q.at), c.drawn ? q.colour : kBlack) << "at " << q.at[0] << ", " << q.at[1];
        }
        EXPECT_EQ(pixel({leftOfPlane[0] - 3, leftOfPlane[1]}), kBlack) << "left of the plane";
        EXPECT_EQ(pixel({rightOfPlane[0] + 3, rightOfPlane[1]}), kBlack) << "right of the plane";
        EXPECT_TRUE(nearRow(gridLine, kGridGrey))
            << "grid at " << gridLine[0] << ", " << gridLine[1] << ": " << describe(pixel(gridLine));
        EXPECT_TRUE(nearRow(xAxis, kRed))
            << "x axis at " << xAxis[0] << ", " << xAxis[1] << ": " << describe(pixel(xAxis));
    }
}

// The viewport counts rows from the top: a view in the lower half of the
// window draws there, not in the upper half.
TEST_F(View3d, AViewportInTheLowerHalfDrawsInTheLowerHalf) {
    preparePlane();
    viewer->handoff.depth_streaming = true;
    std::vector<QX_VECT_3F> points = planePoints();
    const float half = static_cast<float>(fbHeight) / 2;
    viewer->render_3d_view({0, half, static_cast<float>(fbWidth), half}, texture, nullptr, points, false);
    glFinish();
    vxtest::saveFramebuffer(window->get_window(), "view3d-lower-half");
    const int x = fbWidth / 2 - 4;
    EXPECT_NE(pixel({x, fbHeight * 3 / 4 - 4}), kBlack) << "the plane's centre in the lower half";
    EXPECT_EQ(pixel({x, fbHeight / 4 - 4}), kBlack) << "nothing at the upper half's centre";
}

// Later frames without a texture keep colouring from the last one, and R
// puts the camera home once points are shown.
TEST_F(View3d, TheLastTextureStaysAndRResetsTheCamera) {
    preparePlane();
    viewer->handoff.depth_streaming = true;
    std::vector<QX_VECT_3F> points = planePoints();
    viewer->render_3d_view(wholeFramebuffer(), texture, nullptr, points, false);
    ASSERT_TRUE(nextFrame());
    viewer->camera_position = {0.5f, 0.25f, -2.0f};
    viewer->camera_target = {0.5f, 0.25f, 0.0f};
    pressKey(GLFW_KEY_R);
    viewer->render_3d_view(wholeFramebuffer(), nullptr, nullptr, points, false);
    releaseKey(GLFW_KEY_R);
    EXPECT_EQ(viewer->camera_position.x, 0.0f);
    EXPECT_EQ(viewer->camera_position.y, 0.0f);
    EXPECT_EQ(viewer->camera_position.z, -1.0f);
    EXPECT_EQ(viewer->camera_target.x, 0.0f);
    EXPECT_EQ(viewer->camera_up.y, -1.0f);

    // The next frame, from home, still in the first frame's colours.
    ASSERT_TRUE(nextFrame());
    viewer->render_3d_view(wholeFramebuffer(), nullptr, nullptr, points, false);
    glFinish();
    EXPECT_EQ(viewer->point_cloud_texture, texture);
    const float s = spacingMm() / 1000.0f;
    EXPECT_EQ(pixel(project(-kCols / 4.0f * s, -kRows / 4.0f * s, kPlaneZ / 1000.0f)), kRed);
}

// ---- camera ----------------------------------------------------------------

// One step of 100 ms on the camera's clock: keys move eye and target by
// 0.3 x 0.1 along the unnormalised forward or side vector, two wheel steps
// by 5 x 0.1 x 2 along forward.
TEST_F(View3d, KeysAndWheelMoveEyeAndTargetByTheClocksStep) {
    struct Case {
        const char* name;
        int key;  // -1: none
        int wheel;
        float3 delta;
    };
    const Case cases[] = {
        {"W", GLFW_KEY_W, 0, {0, 0, 0.03f}},  {"S", GLFW_KEY_S, 0, {0, 0, -0.03f}}, {"D", GLFW_KEY_D, 0, {0.03f, 0, 0}},
        {"A", GLFW_KEY_A, 0, {-0.03f, 0, 0}}, {"wheel", -1, 2, {0, 0, 1.0f}},       {"nothing", -1, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewer = std::make_unique<viewer_model>(cameraClock);
        ASSERT_TRUE(nextFrame());
        pointer(5, 5, 5, 5);  // outside the view: no drag
        viewer->update_3d_camera(*window, kView, false);
        cameraClock.advance(std::chrono::milliseconds(100));

        ASSERT_TRUE(nextFrame());
        pointer(5, 5, 5, 5);
        window->mouse.mouse_wheel = c.wheel;
        if (c.key >= 0) pressKey(c.key);
        viewer->update_3d_camera(*window, kView, false);
        if (c.key >= 0) releaseKey(c.key);
        window->mouse.mouse_wheel = 0;

        constexpr float kTolerance = 1e-5f;
        EXPECT_NEAR(viewer->camera_position.x, c.delta.x, kTolerance);
        EXPECT_NEAR(viewer->camera_position.y, c.delta.y, kTolerance);
        EXPECT_NEAR(viewer->camera_position.z, -1.0f + c.delta.z, kTolerance);
        EXPECT_NEAR(viewer->camera_target.x, c.delta.x, kTolerance);
        EXPECT_NEAR(viewer->camera_target.z, c.delta.z, kTolerance);
        EXPECT_FALSE(viewer->cursor_wrap_active);
    }
}

// A left drag turns the eye around the target; a jump of 200 units or more
// in one frame (a cursor warp) does not count as a drag.
TEST_F(View3d, ADragTurnsTheEyeButAJumpDoesNot) {
    struct Case {
        float dx;
        bool turns;
    };
    for (const Case c : {Case{10, true}, Case{199, true}, Case{200, false}}) {
        SCOPED_TRACE(c.dx);
        viewer = std::make_unique<viewer_model>(cameraClock);
        ASSERT_TRUE(nextFrame());
        const float cx = kView.w / 2, cy = kView.h / 2 + 50;  // inside the view
        pointer(cx + c.dx, cy, cx, cy);
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
        viewer->update_3d_camera(*window, kView, false);

        const float3 eye = viewer->camera_position;
        EXPECT_EQ(std::fabs(eye.x) > 1e-3f, c.turns) << "eye x " << eye.x;
        EXPECT_NEAR(distance(eye, viewer->camera_target), 1.0f, 1e-4f);
        EXPECT_EQ(viewer->camera_target.z, 0.0f);
        EXPECT_TRUE(viewer->cursor_wrap_active);
        EXPECT_EQ(window->mouse.prev_cursor.x, cx + c.dx) << "the step ends with the cursor as previous";
    }
}

// With a drag going on, a cursor that leaves the wrap area (the view less
// 10 units on the right) is put on the other side and the offset keeps the
// drag continuous; without a button the wrap ends.
TEST_F(View3d, ADragWrapsTheCursorAroundTheView) {
    const float wrap = kView.w - 10;  // 590
    struct Case {
        const char* name;
        float x, y;
        bool button;
        std::optional<orvantis::float2> placed;  // where the cursor goes
        orvantis::float2 offset;
        bool active_after;
    };
    const Case cases[] = {
        {"past the right edge", kView.x + wrap + 5, 200, true, orvantis::float2{kView.x + 5, 200}, {wrap, 0}, true},
        {"past the left edge", kView.x - 5, 200, true, orvantis::float2{kView.x + wrap - 5, 200}, {-wrap, 0}, true},
        {"above the top", 300, kView.y - 4, true, orvantis::float2{300, kView.y + kView.h - 4}, {0, -kView.h}, true},
        {"inside", 300, 200, true, std::nullopt, {0, 0}, true},
        {"released outside", kView.x - 5, 200, false, std::nullopt, {0, 0}, false},
    };
    const float scale = window->get_scale_factor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewer = std::make_unique<viewer_model>(cameraClock);
        // The drag begins inside the view.
        ASSERT_TRUE(nextFrame());
        pointer(300, 200, 300, 200);
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
        viewer->update_3d_camera(*window, kView, false);
        ASSERT_TRUE(viewer->cursor_wrap_active);

        const orvantis::float2 parked{20, 20};
        glfwSetCursorPos(window->get_window(), parked.x * scale, parked.y * scale);
        ASSERT_TRUE(nextFrame());
        pointer(c.x, c.y, c.x, c.y);
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = c.button;
        viewer->update_3d_camera(*window, kView, false);

        double x = 0, y = 0;
        glfwGetCursorPos(window->get_window(), &x, &y);
        const orvantis::float2 expected = c.placed.value_or(parked);
        EXPECT_NEAR(x / scale, expected.x, 0.5) << "cursor x";
        EXPECT_NEAR(y / scale, expected.y, 0.5) << "cursor y";
        EXPECT_EQ(viewer->cursor_wrap_offset.x, c.offset.x);
        EXPECT_EQ(viewer->cursor_wrap_offset.y, c.offset.y);
        EXPECT_EQ(viewer->cursor_wrap_active, c.active_after);
    }
}

// ---- toolbar and export dialog ---------------------------------------------

// The export button opens the dialog with a copy of the shown frame; PLY
// chosen and OK ask the save dialog with the PLY filter, write the chosen
// path with ".ply" appended and post the toast; the dialog then stays closed.
TEST_F(View3d, TheExportDialogWritesThePlyFileItWasGiven) {
    vxtest::TempDir dir("vx-view3d");
    const std::string chosen = dir.file("cloud");
    std::vector<std::string> filters;
    viewer->save_dialog = [&](orvantis::file_dialog_mode mode, const char* f, const char*, const char*) {
        EXPECT_EQ(mode, orvantis::save_file);
        filters.emplace_back(f);
        return chosen.c_str();
    };

    // The shown frame: a 2 x 2 grid with colours.
    QX_IMAGE_CACHE frame;
    frame.componentID = QX_COMPONENT_DEPTH;
    frame.pixelFormat = QX_PIXEL_FORMAT_RGB;
    frame.width = frame.height = 2;
    const std::vector<QX_VECT_3F> points = {{-10, -10, 1000}, {10, -10, 1000}, {-10, 10, 1000}, {10, 10, 1000}};
    frame.points.resize(points.size() * sizeof(QX_VECT_3F));
    std::memcpy(frame.points.data(), points.data(), frame.points.size());
    frame.data = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    frame.size = static_cast<int32_t>(frame.data.size());
    viewer->orvantis_image_streams[viewer_model::kDepthSlot].orvantis_update_stream_size(frame);
    texture = std::make_shared<texture_buffer>();
    texture->orvantis_upload(frame);
    viewer->point_cloud_texture = texture;
    viewer->export_ply = true;
    viewer->export_xyz = false;

    bool paused = false;
    std::string error;
    const auto draw = [&] {
        window->begin_viewport();
        viewer->show_3dviewer_header(nullptr, kView, paused, error);
    };
    click(kView.x + kView.w - 165 + 12, kView.y + 16, draw);
    ASSERT_TRUE(model_dlg.shown) << "the export button opens the dialog";
    const std::optional<ImVec2> ok = find("3D File Format", "OK", draw);
    ASSERT_TRUE(ok.has_value());
    vxtest::saveFramebuffer(window->get_window(), "view3d-export-dialog");
    click(ok->x, ok->y, draw);
    viewer->exports.wait_all();

    EXPECT_EQ(filters, std::vector<std::string>{"Polygon File Format (PLY)"});
    EXPECT_TRUE(dir.exists("cloud.ply"));
    {
        std::lock_guard<std::mutex> lock(viewer->notifications.mutex);
        ASSERT_EQ(viewer->notifications.toasts.size(), 1u);
        EXPECT_EQ(viewer->notifications.toasts[0].text, "Finished saving 3D view to " + chosen + ".ply");
    }
    EXPECT_FALSE(model_dlg.shown);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(nextFrame());
        draw();
    }
    EXPECT_FALSE(ImGui::IsPopupOpen("3D File Format", ImGuiPopupFlags_AnyPopupId));
}

// Without a shown frame the export button does nothing; a narrow view gets
// the tall toolbar and the help box below it.
TEST_F(View3d, TheToolbarFitsTheViewAndExportsOnlyAShownFrame) {
    struct Case {
        rect view;
        float toolbar_height;
    };
    bool paused = false;
    std::string error;
    for (const Case& c : {Case{kView, 32}, Case{{100, 80, 199, 400}, 64}}) {
        SCOPED_TRACE(c.view.w);
        const auto draw = [&] {
            window->begin_viewport();
            viewer->show_3dviewer_header(nullptr, c.view, paused, error);
        };
        click(c.view.x + c.view.w - 165 + 12, c.view.y + 16, draw);
        EXPECT_FALSE(model_dlg.shown) << "no texture, no dialog";
        ImGuiWindow* toolbar = ImGui::FindWindowByName("header of 3dviewer");
        ImGuiWindow* help = ImGui::FindWindowByName("3D Info box");
        ASSERT_NE(toolbar, nullptr);
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(toolbar->Size.y, c.toolbar_height);
        EXPECT_EQ(toolbar->Size.x, c.view.w);
        EXPECT_EQ(help->Pos.x, c.view.x + c.view.w - 232);
        EXPECT_EQ(help->Pos.y, c.view.y + c.toolbar_height + 5);
    }
    // The last frame, as presented by the boundary.
    ASSERT_TRUE(nextFrame());
    vxtest::saveFramebuffer(window->get_window(), "view3d-toolbar");
}

}  // namespace

// One frame of the 3D view with a 1280 x 800 depth frame (1,024,000 points,
// 2 % without depth) and a 1280 x 960 colour texture uploaded per frame:
// the view's own path (points converted to metres into client arrays, one
// draw call) against the same points converted the same way and handed to
// GL through a GL_STREAM_DRAW buffer in the same context, and a frame with
// no points (grid, axes and the texture upload) as the floor. Prints the
// least wall time per frame of each over a number of rounds, the ratio of
// the frame rates (target: the view's path at least 0.9 x the buffer's) and
// the CPU time of the copy and metre conversion (target: within 5 ms).
//
// Opens a window: run it on a display, e.g. inside the private namespace
// under a private Xvfb screen:
//
//   scripts/netns-run tests/support/xvfb-launch build/bench/point_cloud_bench
#include <benchmark/benchmark.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "QXApi.h"
#include "arcball_camera.h"
#include "gl_api.h"
#include "texture_buffer.h"
#include "point_cloud_points.h"
#include "support/least_cpu_time.h"
#include "viewer_model.h"

namespace {

constexpr int kDepthWidth = 1280;
constexpr int kDepthHeight = 800;
constexpr int kColorWidth = 1280;
constexpr int kColorHeight = 960;
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr int kNanEvery = 50;  // 2 % of the points without depth
constexpr int kSummaryRounds = 10;
constexpr double kTargetRatio = 0.9;
constexpr double kTargetConversionMs = 5.0;

// The frames and the view model the passes share; the window's context is
// current on the calling thread.
struct Scene {
    GLFWwindow* window = nullptr;
    std::unique_ptr<orvantis::viewer_model> viewer;
    std::shared_ptr<orvantis::texture_buffer> texture;
    QX_IMAGE_CACHE color;
    QX_IMAGE_CACHE depth;             // the frame the points come from (millimetres)
    std::vector<QX_VECT_3F> point3d;  // the view model's copy of the points
    std::vector<QX_VECT_3F> metres;   // the reference's converted points
    std::vector<float> coords;
    GLuint point_buffer = 0;
    GLuint coord_buffer = 0;
    orvantis::rect viewport{0, 0, 0, 0};
};

Scene* scene = nullptr;

// A tilted plane 1.5 to 2.5 m ahead, every 50th point without depth.
QX_IMAGE_CACHE depthFrame() {
    QX_IMAGE_CACHE frame;
    frame.componentID = QX_COMPONENT_DEPTH;
    frame.width = kDepthWidth;
    frame.height = kDepthHeight;
    std::vector<QX_VECT_3F> points(static_cast<size_t>(kDepthWidth) * kDepthHeight);
    for (int r = 0; r < kDepthHeight; ++r) {
        for (int c = 0; c < kDepthWidth; ++c) {
            const size_t k = static_cast<size_t>(r) * kDepthWidth + c;
            const float z = 1500.0f + 1000.0f * static_cast<float>(c) / kDepthWidth;
            points[k] = {(c - kDepthWidth / 2.0f) * z / 1000.0f, (r - kDepthHeight / 2.0f) * z / 1000.0f, z};
            if (k % kNanEvery == 0) points[k].z = std::numeric_limits<float>::quiet_NaN();
        }
    }
    frame.points.resize(points.size() * sizeof(QX_VECT_3F));
    std::memcpy(frame.points.data(), points.data(), frame.points.size());
    return frame;
}

QX_IMAGE_CACHE colorFrame() {
    QX_IMAGE_CACHE frame;
    frame.componentID = QX_COMPONENT_COLOR;
    frame.pixelFormat = QX_PIXEL_FORMAT_RGB;
    frame.width = kColorWidth;
    frame.height = kColorHeight;
    frame.data.resize(static_cast<size_t>(kColorWidth) * kColorHeight * 3);
    for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<uint8_t>(i * 7 / 3);
    frame.size = static_cast<int32_t>(frame.data.size());
    return frame;
}

// The hand-off's copy of the frame's points into the view model's vector.
void copyPoints(Scene& s) {
    const size_t n = static_cast<size_t>(s.depth.width) * s.depth.height;
    if (s.point3d.size() != n) s.point3d.resize(n);
    std::memcpy(s.point3d.data(), s.depth.points.data(), n * sizeof(QX_VECT_3F));
}

// The view's frame: texture upload, copy, and the 3D view with its points.
void viewFrame(Scene& s) {
    s.texture->orvantis_upload(s.color);
    copyPoints(s);
    s.viewer->render_3d_view(s.viewport, s.texture, nullptr, s.point3d, false);
    glFinish();
}

// The floor: the same frame without points.
void emptyFrame(Scene& s) {
    s.texture->orvantis_upload(s.color);
    copyPoints(s);
    s.viewer->render_3d_view(s.viewport, s.texture, nullptr, s.point3d, true);
    glFinish();
}

// The reference: the frame without points, then the same points in metres
// from a GL_STREAM_DRAW buffer (texture corners from a static buffer) under
// the same projection and view.
void bufferFrame(Scene& s) {
    const auto& gl = orvantis::gl::fn();
    s.texture->orvantis_upload(s.color);
    copyPoints(s);
    s.viewer->render_3d_view(s.viewport, s.texture, nullptr, s.point3d, true);

    orvantis::points_to_metres(s.point3d, s.metres);
    const float aspect = s.viewport.w / s.viewport.h;
    const float projection[16] = {1.7320509f, 0,         0,  0, 0, 1.7320509f * aspect, 0, 0, 0,
                                  0,          -1.00002f, -1, 0, 0, -0.00200002f,        0};
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(projection);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(s.viewer->view_matrix.data());
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, s.texture->get_gl_handle());
    glColor4f(1, 1, 1, 1);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.point_buffer);
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.metres.size() * sizeof(QX_VECT_3F)), s.metres.data(),
                  GL_STREAM_DRAW);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.coord_buffer);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(s.metres.size()));
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glFinish();
}

void conversion(Scene& s) {
    copyPoints(s);
    orvantis::points_to_metres(s.point3d, s.metres);
    benchmark::DoNotOptimize(s.metres.data());
}

void BM_View3dClientArrays(benchmark::State& state) {
    for (auto _ : state) viewFrame(*scene);
}
void BM_View3dStreamDrawBuffer(benchmark::State& state) {
    for (auto _ : state) bufferFrame(*scene);
}
void BM_View3dNoPoints(benchmark::State& state) {
    for (auto _ : state) emptyFrame(*scene);
}
void BM_View3dCopyAndMetres(benchmark::State& state) {
    for (auto _ : state) conversion(*scene);
}

BENCHMARK(BM_View3dClientArrays)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View3dStreamDrawBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View3dNoPoints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View3dCopyAndMetres)->Unit(benchmark::kMillisecond);

// The least wall time of one run of body over `rounds` runs, after one
// warm-up run (the GL work runs on the rasteriser's own threads).
double leastWallSeconds(int rounds, const std::function<void()>& body) {
    body();
    double least = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return least;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!glfwInit()) {
        std::fprintf(stderr, "no display: run under tests/support/xvfb-launch\n");
        return 1;
    }
    GLFWwindow* window = glfwCreateWindow(kWindowWidth, kWindowHeight, "point cloud bench", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "no GL window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    if (!orvantis::gl::load_entry_points()) {
        std::fprintf(stderr, "no buffer objects in this context\n");
        return 1;
    }
    ImGui::CreateContext();  // the view reads its key state

    int ok = 0;
    {
        Scene s;
        s.window = window;
        s.viewer = std::make_unique<orvantis::viewer_model>();
        s.texture = std::make_shared<orvantis::texture_buffer>();
        s.color = colorFrame();
        s.depth = depthFrame();
        s.viewer->orvantis_image_streams[orvantis::viewer_model::kDepthSlot].orvantis_update_stream_size(s.depth);
        s.viewer->handoff.depth_streaming = true;
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window, &fbw, &fbh);
        s.viewport = {0, 0, static_cast<float>(fbw), static_cast<float>(fbh)};
        const auto& gl = orvantis::gl::fn();
        gl.GenBuffers(1, &s.point_buffer);
        gl.GenBuffers(1, &s.coord_buffer);
        orvantis::fill_corner_texture_coordinates(kDepthWidth, kDepthHeight, s.coords);
        gl.BindBuffer(GL_ARRAY_BUFFER, s.coord_buffer);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.coords.size() * sizeof(float)), s.coords.data(),
                      GL_STATIC_DRAW);
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        // The view matrix of the home camera, as the first camera update
        // leaves it.
        const orvantis::float3 look{0, 0, 1};
        orvantis::arcball_camera_look_to(s.viewer->camera_position, look, s.viewer->camera_up,
                                         s.viewer->view_matrix.data(), 0);
        s.viewer->view_matrix_set = true;
        scene = &s;

        benchmark::RunSpecifiedBenchmarks();

        const double view = leastWallSeconds(kSummaryRounds, [&] { viewFrame(s); });
        const double buffer = leastWallSeconds(kSummaryRounds, [&] { bufferFrame(s); });
        const double floor = leastWallSeconds(kSummaryRounds, [&] { emptyFrame(s); });
        const double convert = benchsupport::leastSeconds(kSummaryRounds, [&] { conversion(s); });
        const double ratio = buffer / view;  // frame rate of the view over the buffer's
        std::printf("\nSummary: %d x %d depth (%d points, 2 %% NaN), %d x %d texture per frame, least of %d rounds\n",
                    kDepthWidth, kDepthHeight, kDepthWidth * kDepthHeight, kColorWidth, kColorHeight, kSummaryRounds);
        std::printf("  client arrays (the view)   %8.2f ms per frame\n", view * 1e3);
        std::printf("  GL_STREAM_DRAW buffer      %8.2f ms per frame\n", buffer * 1e3);
        std::printf("  no points (floor)          %8.2f ms per frame\n", floor * 1e3);
        std::printf("  frame rate ratio view/buffer: %.2f (target >= %.1f)\n", ratio, kTargetRatio);
        std::printf("  copy + mm to m: %.2f ms CPU (target <= %.1f ms)\n", convert * 1e3, kTargetConversionMs);

        gl.DeleteBuffers(1, &s.point_buffer);
        gl.DeleteBuffers(1, &s.coord_buffer);
        scene = nullptr;
        s.texture->clear_last_frame();
    }
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    benchmark::Shutdown();
    return ok;
}

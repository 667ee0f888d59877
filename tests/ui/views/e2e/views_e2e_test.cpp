// The views end to end in the main window: the device layer opens the
// data-packet camera emulator and streams depth and colour, a test-local
// mover carries the device's output frames into the view queues as the
// streams' frame pumps would, and the view model's frame hand-off runs once
// per UI frame. The 2D view shows both streams as tiles, then the
// registration view blends the registered pairs and the 3D view draws the
// point cloud. Screenshots are kept as views-e2e-*.png.
#include <gtest/gtest.h>

#include <QXApi.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "GlReadback.h"
#include "MainWindowPastSplash.h"
#include "SteppedUiClock.h"
#include "ViewQueueMover.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "tile_layout.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace {

using orvantis::layout_map;
using orvantis::rect;
using orvantis::subdevice_model;
using orvantis::viewer_model;

// The emulator's default image sizes (depth index 9, colour index 2).
constexpr int kDepthWidth = 640;
constexpr int kDepthHeight = 400;
constexpr int kColorWidth = 640;
constexpr int kColorHeight = 480;

// View modes.
constexpr int kMode2d = 0;
constexpr int kModeRegistration = 1;
constexpr int kMode3d = 2;

// One device model is open.
constexpr int kDeviceCount = 1;
// Room the stream area leaves for the collapsed event log.
constexpr float kCollapsedLogReserve = 15;
// The stepped clock moves this much per UI frame, so the tile layout's
// transition settles within a few frames.
constexpr std::chrono::milliseconds kUiFrameStep{33};
// Bound of the wait for frames to reach a view (sanitizer builds and a busy
// machine included); the wait ends as soon as the view shows them.
constexpr std::chrono::seconds kViewWait{90};
// A channel sum above this is not black.
constexpr int kBlackLimit = 24;
// Probes per side of the grid sampled over the stream area in 3D.
constexpr int kGridProbes = 40;
// Sampled pixels the 3D view must light: its grid and axes alone light a
// few, the point cloud of a 640 x 400 plane a good part of the area.
constexpr int kLit3dProbes = kGridProbes * kGridProbes / 5;
// Inset of a tile's image inside its fitted rectangle.
constexpr float kTileInset = 3;
// A tile smaller than this on a side shows no image worth probing.
constexpr float kMinTileSide = 40;
// Where a tile is probed, as fractions of its image: the middles of colour
// bars 1, 3 and 5 of eight across, three rows down; the depth plane's
// gradient runs along both axes.
constexpr float kProbeU[] = {0.1875f, 0.4375f, 0.6875f};
constexpr float kProbeV[] = {0.25f, 0.5f, 0.75f};
// Per-channel difference allowed between a drawn pixel and the frame's
// pixel under it (the texture is scaled with linear filtering).
constexpr int kChannelTolerance = 24;
constexpr int kRgbBytes = 3;

bool isBlack(const vxtest::Rgba& p) { return int(p[0]) + int(p[1]) + int(p[2]) <= kBlackLimit; }

class ViewsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        window = vxtest::openMainWindowPastSplash(clock, "vx-views-e2e-home");
        ASSERT_NE(window, nullptr);
        std::string error;
        ASSERT_TRUE(rig.start({"--serial", "OD1-VIEWS-1"}, error)) << error;
        device = std::make_unique<OrvantisDevice>(rig.info());
        ASSERT_NE(device->handle, nullptr);
        viewer = std::make_unique<viewer_model>(clock);

        // The panel's part: a streaming sub-device per stream, its tile
        // begun, the view model told what runs, the device started.
        std::string sub_error;
        depth_sub = std::make_shared<subdevice_model>(device.get(), subdevice_model::kDepthType, sub_error);
        color_sub = std::make_shared<subdevice_model>(device.get(), subdevice_model::kColorType, sub_error);
        depth_sub->streaming = true;
        color_sub->streaming = true;
        viewer->orvantis_begin_stream(depth_sub);
        viewer->orvantis_begin_stream(color_sub);
        viewer->handoff.depth_streaming = true;
        viewer->handoff.color_streaming = true;
        ASSERT_EQ(0, device->device_start(QX_COMPONENT_DEPTH, true));
        ASSERT_EQ(0, device->device_start(QX_COMPONENT_COLOR, true));
        mover.emplace(*device, viewer->handoff, viewer->view_mode,
                      vxtest::ViewQueueMover::Streams{.depth = true, .color = true});
    }

    void TearDown() override {
        if (device) device->device_stop();
        mover.reset();
        viewer.reset();
        depth_sub.reset();
        color_sub.reset();
        device.reset();
        rig.stop();
        window.reset();
    }

    // The stream area as the program's frame loop gives it.
    rect viewport() const {
        const viewer_model& v = *viewer;
        return rect{v.panel_width, v.top_bar_y + v.panel_y, static_cast<float>(window->width) - v.panel_width,
                    static_cast<float>(window->height) - v.panel_y - v.top_bar_y - kCollapsedLogReserve};
    }

    // A mode change as the top bar makes it.
    void switchMode(int mode, bool registration) {
        device->cam_wrapper.enable_RGBD_Registration(registration);
        viewer->view_mode = mode;
        viewer->view_changed = true;
    }

    // UI frames (mover pass, hand-off and views, then the frame boundary)
    // until `shown` holds right after a frame's views drew, that frame then
    // presented; false when the bound passed first or the window closed.
    bool runUntil(const std::function<bool()>& shown) {
        const auto deadline = std::chrono::steady_clock::now() + kViewWait;
        for (;;) {
            mover->pass();
            viewer->handle_ready_frames(viewport(), *window, kDeviceCount, error_message, left_ir, right_ir, depth,
                                        color);
            glFinish();
            const bool done = shown();
            clock.advance(kUiFrameStep);
            if (!static_cast<bool>(*window)) return false;
            if (done) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }

    // The framebuffer pixel under a point in screen units.
    vxtest::Rgba pixelAt(float x, float y) const {
        const float sx = window->width > 0 ? static_cast<float>(window->fb_width) / window->width : 1.0f;
        const float sy = window->height > 0 ? static_cast<float>(window->fb_height) / window->height : 1.0f;
        return vxtest::readPixel(window->get_window(), static_cast<int>(x * sx), static_cast<int>(y * sy));
    }

    // Empty when the tile of `slot`, where the view's settled layout puts
    // it, shows `frame` (RGB) at the probe points; else what differs.
    std::string tileMismatch(int slot, const QX_IMAGE_CACHE& frame) const {
        const layout_map& layout = viewer->layout_state.layout;
        const auto placed = layout.find(slot);
        if (placed == layout.end()) return "slot " + std::to_string(slot) + " is not in the layout";
        const size_t bytes = size_t(std::max(frame.width, 0)) * size_t(std::max(frame.height, 0)) * kRgbBytes;
        if (bytes == 0 || frame.data.size() < bytes) return "slot " + std::to_string(slot) + ": no frame";
        const rect fitted = placed->second.adjust_ratio({float(frame.width), float(frame.height)});
        const rect image{fitted.x + kTileInset, fitted.y + kTileInset, fitted.w - 2 * kTileInset,
                         fitted.h - 2 * kTileInset};
        std::ostringstream out;
        if (image.w < kMinTileSide || image.h < kMinTileSide) {
            out << "slot " << slot << ": image rectangle " << image.x << ", " << image.y << ", " << image.w << " x "
                << image.h;
            return out.str();
        }
        for (float u : kProbeU) {
            for (float v : kProbeV) {
                const vxtest::Rgba drawn = pixelAt(image.x + u * image.w, image.y + v * image.h);
                const size_t at = (size_t(v * frame.height) * frame.width + size_t(u * frame.width)) * kRgbBytes;
                for (int c = 0; c < kRgbBytes; ++c) {
                    if (std::abs(int(drawn[c]) - int(frame.data[at + c])) > kChannelTolerance) {
                        out << "slot " << slot << " at (" << u << ", " << v << ") of its image: drawn " << int(drawn[0])
                            << "/" << int(drawn[1]) << "/" << int(drawn[2]) << ", frame " << int(frame.data[at]) << "/"
                            << int(frame.data[at + 1]) << "/" << int(frame.data[at + 2]);
                        return out.str();
                    }
                }
            }
        }
        return {};
    }

    // Both tiles show their frames; otherwise `why` tells what differs.
    bool tilesShow(const QX_IMAGE_CACHE& depth_tile, const QX_IMAGE_CACHE& color_tile, std::string& why) const {
        why = tileMismatch(viewer_model::kDepthSlot, depth_tile);
        if (why.empty()) why = tileMismatch(viewer_model::kColorSlot, color_tile);
        return why.empty();
    }

    // Lit probes of a regular grid over the stream area.
    int litProbes() const {
        const rect area = viewport();
        int lit = 0;
        for (int i = 0; i < kGridProbes; ++i) {
            for (int j = 0; j < kGridProbes; ++j) {
                const float x = area.x + area.w * (i + 0.5f) / kGridProbes;
                const float y = area.y + area.h * (j + 0.5f) / kGridProbes;
                if (!isBlack(pixelAt(x, y))) ++lit;
            }
        }
        return lit;
    }

    // The shown frame as <test-artifacts>/views-e2e-<name>.png, opaque: the
    // views leave the framebuffer's alpha as the blending left it.
    std::string screenshot(const std::string& name) const {
        const int w = window->fb_width;
        const int h = window->fb_height;
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * kRgbBytes);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        std::filesystem::create_directories(VX_TEST_ARTIFACT_DIR);
        const std::string path = std::string(VX_TEST_ARTIFACT_DIR) + "/views-e2e-" + name + ".png";
        stbi_flip_vertically_on_write(1);
        EXPECT_NE(0, stbi_write_png(path.c_str(), w, h, kRgbBytes, rgb.data(), w * kRgbBytes)) << path;
        return path;
    }

    vxtest::SteppedUiClock clock;
    std::unique_ptr<orvantis::ux_window> window;
    vxtest::EmulatedOrvantisDevice rig;
    std::unique_ptr<OrvantisDevice> device;
    std::shared_ptr<subdevice_model> depth_sub;
    std::shared_ptr<subdevice_model> color_sub;
    std::unique_ptr<viewer_model> viewer;
    std::optional<vxtest::ViewQueueMover> mover;
    std::string error_message;
    QX_IMAGE_CACHE left_ir, right_ir, depth, color;
};

TEST_F(ViewsEndToEnd, StreamsShowIn2dThenRegistrationThen3d) {
    // 2D: two tiles where the layout puts them, each showing its stream's
    // latest frame (depth rendered in colour, the colour bars).
    ASSERT_EQ(kMode2d, viewer->view_mode.load());
    std::string why;
    EXPECT_TRUE(runUntil([&] { return tilesShow(depth, color, why); }))
        << why << "; moved " << mover->total() << " frames";
    screenshot("2d");
    EXPECT_EQ(2u, viewer->layout_state.layout.size());
    EXPECT_EQ(kDepthWidth, depth.width);
    EXPECT_EQ(kDepthHeight, depth.height);
    EXPECT_EQ(kColorWidth, color.width);
    EXPECT_EQ(kColorHeight, color.height);

    // Registration: the depth tile shows the rendered depth mapped into the
    // colour view blended over the colour image (colour size), the colour
    // tile the colour image mapped onto depth blended over the rendered
    // depth (depth size).
    switchMode(kModeRegistration, true);
    const QX_IMAGE_CACHE& depth_blend = viewer_model::data_cache.records[viewer_model::kDepthBlendRecord];
    const QX_IMAGE_CACHE& color_blend = viewer_model::data_cache.records[viewer_model::kColorBlendRecord];
    EXPECT_TRUE(runUntil([&] { return tilesShow(depth_blend, color_blend, why); }))
        << why << "; moved " << mover->total() << " frames";
    screenshot("registration");
    EXPECT_EQ(2u, viewer->layout_state.layout.size());
    EXPECT_EQ(kColorWidth, depth_blend.width);
    EXPECT_EQ(kColorHeight, depth_blend.height);
    EXPECT_EQ(kDepthWidth, color_blend.width);
    EXPECT_EQ(kDepthHeight, color_blend.height);

    // 3D: depth frames with their points reach the hand-off again and the
    // point cloud lights a good part of the stream area.
    switchMode(kMode3d, false);
    depth.points.clear();
    EXPECT_TRUE(runUntil([&] { return !depth.points.empty() && litProbes() >= kLit3dProbes; }))
        << "points " << depth.points.size() / sizeof(QX_VECT_3F) << ", lit probes " << litProbes();
    screenshot("3d");
    EXPECT_EQ(size_t{kDepthWidth} * kDepthHeight * sizeof(QX_VECT_3F), depth.points.size());
    EXPECT_TRUE(error_message.empty()) << error_message;
}

}  // namespace

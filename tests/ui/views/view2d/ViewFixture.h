// The stream views under test: the viewer's main window past its splash, a
// view model on a stepped clock of its own (the layout animation moves only
// when a test steps it), sub-devices without a device that stream, frames
// filled with one colour per region, and one frame boundary per drawn view
// with pixels read back after it was presented.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlReadback.h"
#include "ImageFrame.h"
#include "MainWindowPastSplash.h"
#include "SteppedUiClock.h"
#include "qx_model_dlg.h"
#include "subdevice_model.h"
#include "types.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace vxtest {

using Rgb = std::array<uint8_t, 3>;

constexpr int32_t kRgbFormat = static_cast<int32_t>(0x30000000u);

// A width x height RGB frame whose four quadrants have the given colours
// (top left, top right, bottom left, bottom right).
inline QX_IMAGE_CACHE quadrantFrame(int width, int height, Rgb tl, Rgb tr, Rgb bl, Rgb br) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = 2 * x >= width;
            const bool bottom = 2 * y >= height;
            const Rgb& c = bottom ? (right ? br : bl) : (right ? tr : tl);
            bytes.insert(bytes.end(), c.begin(), c.end());
        }
    }
    return imageFrame(0, kRgbFormat, width, height, std::move(bytes));
}

inline QX_IMAGE_CACHE solidFrame(int width, int height, Rgb c) { return quadrantFrame(width, height, c, c, c, c); }

class ViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        window = openMainWindowPastSplash(windowClock, "vx-views2d-home");
        ASSERT_NE(window, nullptr);
        viewer = std::make_unique<orvantis::viewer_model>(layoutClock);
        orvantis::viewer_model::data_cache.reset();
    }

    void TearDown() override {
        model_dlg.shown = false;
        viewer.reset();
        orvantis::viewer_model::data_cache.reset();
        window.reset();
    }

    // A sub-device of `type` that streams, linked to the tile of `slot`.
    orvantis::stream_model& streamingTile(int slot, int type) {
        std::string error;
        auto sub = std::make_shared<orvantis::subdevice_model>(nullptr, type, error);
        sub->streaming = true;
        orvantis::stream_model& tile = viewer->orvantis_image_streams[slot];
        tile.begin_stream(sub);
        return tile;
    }

    // The stream area: right of the panel, below the top bar, above the
    // event log.
    orvantis::rect viewport() const {
        using orvantis::viewer_model;
        return orvantis::rect{viewer_model::kPanelWidth, viewer_model::kTopBarY,
                              static_cast<float>(window->width) - viewer_model::kPanelWidth,
                              static_cast<float>(window->height) - viewer_model::kTopBarY - kLogHeight};
    }

    // One frame: the boundary, the left button as `left_down` says, `draw`,
    // then the frame presented; pixel() reads it until the next frame.
    void frame(const std::function<void()>& draw) {
        ASSERT_TRUE(static_cast<bool>(*window));
        window->begin_viewport();
        ImGui::GetIO().MouseDown[0] = left_down;
        draw();
        window->end_frame();
        mouse.mouse_wheel = 0;
    }

    void draw2d(std::size_t device_count = 1) {
        frame([&] {
            viewer->render_2d_view(viewport(), *window, kLogHeight, window->font_14, window->font_18, device_count,
                                   mouse, error, depth, color);
        });
    }

    void drawRegistration() {
        frame([&] { viewer->render_registration_view(viewport(), *window, nullptr, window->font_14, mouse, error); });
    }

    // Lets a layout change run its whole transition.
    void settle(const std::function<void()>& draw) {
        draw();
        layoutClock.advance(std::chrono::milliseconds(100));
        draw();
    }

    // The pixel at (x, y) in screen units of the last presented frame.
    Rgb pixel(float x, float y) const {
        const float scale = window->get_scale_factor();
        const Rgba p = readPixel(window->get_window(), static_cast<int>(x * scale), static_cast<int>(y * scale));
        return Rgb{p[0], p[1], p[2]};
    }
    Rgb pixel(orvantis::float2 at) const { return pixel(at.x, at.y); }

    // The image rectangle of `slot` in the settled layout.
    orvantis::rect imageRect(int slot) {
        const orvantis::rect laid_out = viewer->layout_state.layout.at(slot);
        const orvantis::rect fitted = laid_out.adjust_ratio(viewer->orvantis_image_streams[slot].stream_size());
        return orvantis::rect{fitted.x + 3, fitted.y + 3, fitted.w - 6, fitted.h - 6};
    }

    static orvantis::float2 centre(const orvantis::rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
    // A point of r given in fractions of its size.
    static orvantis::float2 at(const orvantis::rect& r, float fx, float fy) { return {r.x + fx * r.w, r.y + fy * r.h}; }

    // The last presented frame as <test-artifacts>/<name>.png, opaque: the
    // opaque image drawing leaves alpha 0 in the framebuffer, which a PNG
    // viewer would show as empty.
    std::string screenshot(const std::string& name) const {
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window->get_window(), &fbw, &fbh);
        std::vector<uint8_t> rgba(static_cast<std::size_t>(fbw) * fbh * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, fbw, fbh, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
        std::filesystem::create_directories(VX_TEST_ARTIFACT_DIR);
        const std::string path = std::string(VX_TEST_ARTIFACT_DIR) + "/" + name + ".png";
        stbi_flip_vertically_on_write(1);
        stbi_write_png(path.c_str(), fbw, fbh, 4, rgba.data(), fbw * 4);
        return path;
    }

    static constexpr int kLogHeight = 110;

    SteppedUiClock windowClock;
    SteppedUiClock layoutClock;
    std::unique_ptr<orvantis::ux_window> window;
    // The frames the tiles show; they outlive the view model.
    std::vector<std::unique_ptr<QX_IMAGE_CACHE>> frames;
    std::unique_ptr<orvantis::viewer_model> viewer;
    orvantis::mouse_info mouse;
    bool left_down = false;
    std::string error;
    QX_IMAGE_CACHE depth;
    QX_IMAGE_CACHE color;

    // Uploads `frame` to `tile`, kept alive by the fixture.
    void show(orvantis::stream_model& tile, QX_IMAGE_CACHE frame) {
        frames.push_back(std::make_unique<QX_IMAGE_CACHE>(std::move(frame)));
        tile.orvantis_upload_frame(*frames.back());
    }
};

// Colours within one step of rounding.
inline ::testing::AssertionResult near(const Rgb& got, const Rgb& want) {
    bool same = true;
    for (int i = 0; i < 3; ++i) same = same && std::abs(got[i] - want[i]) <= 1;
    const auto text = [](const Rgb& c) {
        return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
    };
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << text(got) << ", expected " << text(want);
}

}  // namespace vxtest

// The top bar above the stream area and the overlays drawn over it: where
// the mode buttons stand, what a mode change does to the open devices (both
// processing switches, paused playback, the 3D camera), the fall back to 2D
// when a stream stops, and the recording icon's blink on a stepped clock.
// Runs under Xvfb in the viewer's main window; the screenshots land in the
// build's test-artifacts/ folder.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlReadback.h"
#include "HeadlessImGui.h"
#include "MainWindowPastSplash.h"
#include "StartedSdk.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "device_model.h"
#include "imgui_binding.h"
#include "qx_device.h"
#include "qx_model_dlg.h"
#include "record_file.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace {

using orvantis::viewer_model;

constexpr int k2d = 0, kRegistration = 1, k3d = 2, kColor3d = 3;
constexpr int kPlaying = 1, kPaused = 2;
constexpr float kSlot = 80;

using vxtest::StartedSdk;

// A record file of a depth and colour recording: its head only.
void writeRecordHead(const std::string& path) {
    orvantis::record::RecordHead head;
    head.depth_streaming = 1;
    head.color_streaming = 1;
    head.depth = {640, 480};
    head.color = {640, 480};
    std::strcpy(head.base_info.id, "SN-TOPBAR");
    orvantis::record::SyntheticRecordWriter writer;
    ASSERT_TRUE(writer.open(path, head));
    ASSERT_TRUE(writer.close());
}

// The main window with the top bar drawn in it every frame, over two
// record-file devices.
class TopBar : public ::testing::Test {
protected:
    void SetUp() override {
        window = vxtest::openMainWindowPastSplash(clock, "vx-topbar-home");
        ASSERT_NE(window, nullptr);
        const std::string path = dir.file("two-streams.bag");
        writeRecordHead(path);
        for (int i = 0; i < 2; ++i) devices.push_back(std::make_unique<OrvantisDevice>(path));
        viewer.set_device_list(&devices);
        model_dlg.shown = false;
    }

    void TearDown() override {
        model_dlg.shown = false;
        devices.clear();
        window.reset();
    }

    void setStreaming(bool depth, bool color) {
        viewer.handoff.depth_streaming = depth;
        viewer.handoff.color_streaming = color;
    }

    // The stream area below the bar; the pointer on the bar is outside it.
    orvantis::rect viewport() const {
        const float top = viewer.top_bar_y + viewer.panel_y;
        return {viewer.panel_width, top, static_cast<float>(window->width) - viewer.panel_width,
                static_cast<float>(window->height) - top};
    }

    // One frame boundary with the pointer at (x, y), then the bar.
    void frame(float x, float y) {
        const float scale = window->get_scale_factor();
        glfwSetCursorPos(window->get_window(), x * scale, y * scale);
        ASSERT_TRUE(static_cast<bool>(*window));
        window->begin_viewport();
        // The pointer rests: a camera step takes no jump for a drag.
        window->mouse.prev_cursor = window->mouse.cursor;
        viewer.show_top_bar(*window, viewport(), models);
    }

    // The vertical middle of the bar.
    float barMiddle() const { return viewer.top_bar_y + viewer.panel_y / 2; }

    // Left edge of the button in `slot`, in screen units.
    float slotLeft(int slot) const { return static_cast<float>(window->width) - kSlot * static_cast<float>(slot); }

    // Press and release a little right of the left edge of the button in `slot`.
    void clickSlot(int slot) {
        const float x = slotLeft(slot) + 10;
        frame(x, barMiddle());
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        frame(x, barMiddle());
        frame(x, barMiddle());
        frame(x, barMiddle());
    }

    static ImGuiID buttonId(const char* label) {
        ImGuiWindow* bar = ImGui::FindWindowByName("Toolbar Panel");
        return bar == nullptr ? 0 : ImHashStr(label, 0, bar->ID);
    }

    // The widget under the pointer in the frame just drawn.
    static ImGuiID hovered() { return ImGui::GetCurrentContext()->HoveredId; }

    void screenshot(const std::string& name) {
        window->end_frame();
        vxtest::saveFramebuffer(window->get_window(), name);
    }

    // Every device's processing switches, capture and record-file wrapper.
    void expectSwitches(bool registration, bool color3d) {
        for (size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE("device " + std::to_string(i));
            EXPECT_EQ(devices[i]->cam_wrapper.rgbd_registration.load(), registration);
            EXPECT_EQ(devices[i]->cam_wrapper.color3d.load(), color3d);
            EXPECT_EQ(devices[i]->rec_file_wrapper.rgbd_registration.load(), registration);
            EXPECT_EQ(devices[i]->rec_file_wrapper.color3d.load(), color3d);
        }
    }

    void setSwitches(bool registration, bool color3d) {
        for (auto& device : devices) {
            device->cam_wrapper.enable_RGBD_Registration(registration);
            device->cam_wrapper.enable_Color3D(color3d);
            device->rec_file_wrapper.enable_RGBD_Registration(registration);
            device->rec_file_wrapper.enable_Color3D(color3d);
        }
    }

    vxtest::SteppedUiClock clock;
    std::unique_ptr<orvantis::ux_window> window;
    StartedSdk sdk;
    vxtest::TempDir dir{"vx-topbar"};
    std::vector<std::unique_ptr<OrvantisDevice>> devices;
    orvantis::device_models_list models;
    viewer_model viewer{clock};
};

// ---- button slots ------------------------------------------------------------

// The buttons stand right-aligned in 80-unit slots, the row one slot further
// left in full screen; Registration and Color 3D only while both depth and
// colour stream.
TEST_F(TopBar, ButtonsStandInTheirSlots) {
    struct Button {
        const char* label;
        int slot;  // in a window; 0: not drawn
    };
    struct Case {
        const char* name;
        bool fullscreen;
        bool depth, color;
        std::vector<Button> buttons;
    };
    const std::vector<Button> both{{"2D", 8}, {"3D", 7}, {"Registration", 6}, {"Color 3D", 3}};
    const std::vector<Button> alone{{"2D", 4}, {"3D", 3}, {"Registration", 0}, {"Color 3D", 0}};
    const Case cases[] = {
        {"window-both", false, true, true, both},    {"fullscreen-both", true, true, true, both},
        {"window-depth", false, true, false, alone}, {"fullscreen-depth", true, true, false, alone},
        {"window-none", false, false, false, alone}, {"window-color", false, false, true, alone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->fullscreen = c.fullscreen;
        setStreaming(c.depth, c.color);
        const int shift = c.fullscreen ? 1 : 0;
        frame(0, 0);
        screenshot(std::string("topbar-") + c.name);
        for (const Button& b : c.buttons) {
            SCOPED_TRACE(b.label);
            if (b.slot == 0) {
                // Where it would stand with both streams: something else or nothing.
                for (int slot : {6 + shift, 3 + shift}) {
                    frame(slotLeft(slot) + 2, barMiddle());
                    EXPECT_NE(hovered(), buttonId(b.label));
                }
                continue;
            }
            const float left = slotLeft(b.slot + shift);
            frame(left + 2, barMiddle());
            EXPECT_EQ(hovered(), buttonId(b.label)) << "right of the left edge " << left;
            frame(left - 2, barMiddle());
            EXPECT_NE(hovered(), buttonId(b.label)) << "left of the left edge " << left;
        }
    }
}

// ---- mode changes --------------------------------------------------------------

// A click on another mode's button switches both wrappers of every device
// (one switch on at most), marks the view changed and, into a 3D mode, runs
// one camera update though the pointer is outside the stream area.
TEST_F(TopBar, ModeChangeSwitchesEveryDeviceAndForcesACameraUpdateInto3d) {
    struct Case {
        int from;
        int slot;
        int to;
        bool registration, color3d;
        bool camera;
    };
    const Case cases[] = {
        {k2d, 7, k3d, false, false, true},
        {k2d, 6, kRegistration, true, false, false},
        {k2d, 3, kColor3d, false, true, true},
        {kRegistration, 3, kColor3d, false, true, true},
        {kColor3d, 6, kRegistration, true, false, false},
        {kColor3d, 8, k2d, false, false, false},
        {k3d, 8, k2d, false, false, false},
    };
    setStreaming(true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " to " + std::to_string(c.to));
        viewer.view_mode = c.from;
        viewer.view_changed = false;
        viewer.view_matrix_set = false;
        setSwitches(c.from == kRegistration, c.from == kColor3d);

        clickSlot(c.slot);
        EXPECT_EQ(viewer.view_mode.load(), c.to);
        EXPECT_TRUE(viewer.view_changed);
        expectSwitches(c.registration, c.color3d);
        EXPECT_EQ(viewer.view_matrix_set, c.camera) << "forced camera update";
    }
    screenshot("topbar-registration-selected");
}

// A click on the current mode's button changes nothing.
TEST_F(TopBar, ClickOnTheCurrentModeChangesNothing) {
    setStreaming(true, true);
    const struct {
        int mode;
        int slot;
    } cases[] = {{k2d, 8}, {k3d, 7}, {kRegistration, 6}, {kColor3d, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        viewer.view_mode = c.mode;
        viewer.view_changed = false;
        viewer.view_matrix_set = false;
        viewer.paused = true;
        setSwitches(c.mode == kRegistration, c.mode == kColor3d);
        devices[0]->set_playback_status(kPaused);

        clickSlot(c.slot);
        EXPECT_EQ(viewer.view_mode.load(), c.mode);
        EXPECT_FALSE(viewer.view_changed);
        EXPECT_FALSE(viewer.view_matrix_set);
        EXPECT_TRUE(viewer.paused);
        EXPECT_EQ(devices[0]->get_playback_status(), kPaused);
        expectSwitches(c.mode == kRegistration, c.mode == kColor3d);
    }
}

// A mode change while paused clears the pause and sets every player that is
// not playing to playing (never set, paused); one already playing stays so.
TEST_F(TopBar, ModeChangeWhilePausedResumesPlayback) {
    setStreaming(true, true);
    devices.push_back(std::make_unique<OrvantisDevice>(dir.file("two-streams.bag")));
    devices[0]->paused_playback();
    devices[1]->resume_playback();
    ASSERT_EQ(devices[2]->get_playback_status(), 0);
    viewer.paused = true;

    clickSlot(6);
    EXPECT_FALSE(viewer.paused);
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i]->get_playback_status(), kPlaying) << "device " << i;
        EXPECT_FALSE(devices[i]->rec_file_wrapper.paused.load()) << "device " << i;
    }

    // Not paused: the players are left alone.
    devices[0]->paused_playback();
    clickSlot(8);
    EXPECT_EQ(viewer.view_mode.load(), k2d);
    EXPECT_EQ(devices[0]->get_playback_status(), kPaused);
}

// Without devices a mode change still takes effect; with the modal dialog
// open the camera is not updated.
TEST_F(TopBar, ModeChangeWithoutDevicesOrUnderTheModalDialog) {
    setStreaming(true, true);
    viewer.set_device_list(nullptr);
    clickSlot(7);
    EXPECT_EQ(viewer.view_mode.load(), k3d);
    EXPECT_TRUE(viewer.view_changed);

    std::vector<std::unique_ptr<OrvantisDevice>> none;
    viewer.set_device_list(&none);
    viewer.view_changed = false;
    clickSlot(3);
    EXPECT_EQ(viewer.view_mode.load(), kColor3d);
    EXPECT_TRUE(viewer.view_changed);

    viewer.set_device_list(&devices);
    viewer.view_matrix_set = false;
    model_dlg.shown = true;
    clickSlot(7);
    EXPECT_EQ(viewer.view_mode.load(), k3d);
    EXPECT_FALSE(viewer.view_matrix_set) << "no camera update under the modal dialog";
}

// ---- fall back to 2D ------------------------------------------------------------

// Registration and Color 3D need both streams: when one stops the next
// frame shows 2D and switches both off on every device, leaving the pause
// and the view-changed mark as they were. 2D and 3D need no colour.
TEST_F(TopBar, RegistrationAndColor3dFallBackTo2dWhenAStreamStops) {
    struct Case {
        int mode;
        bool depth, color;
        int shown;
    };
    const Case cases[] = {
        {kRegistration, true, false, k2d},  {kRegistration, false, true, k2d},
        {kRegistration, false, false, k2d}, {kColor3d, true, false, k2d},
        {kColor3d, false, true, k2d},       {kRegistration, true, true, kRegistration},
        {kColor3d, true, true, kColor3d},   {k3d, true, false, k3d},
        {k3d, false, false, k3d},           {k2d, false, false, k2d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", depth " + std::to_string(c.depth) + ", colour " +
                     std::to_string(c.color));
        viewer.view_mode = c.mode;
        viewer.paused = true;
        viewer.view_changed = false;
        setSwitches(c.mode == kRegistration, c.mode == kColor3d);
        setStreaming(c.depth, c.color);

        frame(0, 0);
        EXPECT_EQ(viewer.view_mode.load(), c.shown);
        EXPECT_TRUE(viewer.paused);
        EXPECT_FALSE(viewer.view_changed);
        const bool fell_back = c.shown != c.mode;
        expectSwitches(!fell_back && c.mode == kRegistration, !fell_back && c.mode == kColor3d);
    }
}

// ---- overlays -------------------------------------------------------------------

// Each overlay is its own borderless window placed from its arguments.
TEST_F(TopBar, OverlaysStandWhereTheirArgumentsPlaceThem) {
    struct Case {
        const char* name;
        const char* window;
        std::function<void()> draw;
        ImVec2 pos, size;
    };
    ImFont* font = window->font_18;
    const Case cases[] = {
        {"paused", "paused_icon4", [&] { viewer.show_paused_icon(font, 400, 120, 4); }, {400, 120}, {320, 32}},
        {"no-stream",
         "nostreaming_popup",
         [&] { viewer.show_no_stream_overlay(font, 340, 82, 1000, 600); },
         {520, 321},
         {660, 50}},
        {"no-device",
         "nostreaming_popup",
         [&] { viewer.show_no_device_overlay(window->font_21, 50, 100); },
         {50, 100},
         {250, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame(0, 0);
        c.draw();
        ImGuiWindow* w = ImGui::FindWindowByName(c.window);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->Active);
        EXPECT_EQ(w->Pos.x, c.pos.x);
        EXPECT_EQ(w->Pos.y, c.pos.y);
        EXPECT_EQ(w->Size.x, c.size.x);
        EXPECT_EQ(w->Size.y, c.size.y);
        screenshot(std::string("topbar-overlay-") + c.name);
    }

    // The recording icon in the second it shows.
    clock.advance(std::chrono::milliseconds(1000));
    frame(0, 0);
    viewer.show_recording_icon(font, 400, 120, 4, 1.0f);
    ImGuiWindow* icon = ImGui::FindWindowByName("recording_icon4");
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->Active);
    screenshot("topbar-overlay-recording");
}

// ---- recording blink -------------------------------------------------------------

// The icon shows every other second of the view model's clock; a clock that
// went back toggles at once.
TEST(RecordingIcon, BlinksOneSecondOnAndOneOff) {
    vxtest::HeadlessImGui gui;
    vxtest::SteppedUiClock clock;
    viewer_model viewer(clock);
    struct Step {
        long long advance_ms;
        bool shown;
    };
    const Step steps[] = {
        {0, false},     // no second counted yet
        {999, false},   // 999 ms is not a step
        {1, true},      // 1000 ms: the first second
        {500, true},    //
        {499, true},    // 999 ms into it
        {1, false},     // the second one
        {999, false},   //
        {1, true},      //
        {-1, false},    // the clock went back: a step at once
        {0, false},     //
        {1000, true},   //
        {5000, false},  // a long gap is one step
    };
    long long at = 0;
    for (const Step& s : steps) {
        at += s.advance_ms;
        SCOPED_TRACE("at " + std::to_string(at) + " ms");
        clock.advance(std::chrono::milliseconds(s.advance_ms));
        bool active = false;
        gui.frame([&] {
            viewer.show_recording_icon(nullptr, 10, 10, 1, 0.5f);
            ImGuiWindow* w = ImGui::FindWindowByName("recording_icon1");
            active = w != nullptr && w->Active;
        });
        EXPECT_EQ(active, s.shown);
    }
}

// The icon that starts its visible second takes neither the focus nor the
// press of the widget under the pointer: a click held across that frame
// still counts, whether the press falls in it or before it.
TEST(RecordingIcon, ShowingUpTakesNoClickFromTheWidgetUnderThePointer) {
    constexpr int kFrames = 4;  // press in frame 1, release in frame 3
    const struct {
        const char* name;
        int shows_at;  // the frame in which the icon's second starts
    } cases[] = {{"with the press", 1}, {"while held", 2}, {"with the release", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::HeadlessImGui gui;
        vxtest::SteppedUiClock clock;
        viewer_model viewer(clock);
        int clicks = 0;
        ImVec2 middle;
        for (int i = 0; i < kFrames; ++i) {
            if (i == c.shows_at) clock.advance(std::chrono::milliseconds(1000));
            gui.left = i == 1 || i == 2;
            gui.frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(200, 200));
                ImGui::Begin("panel");
                if (ImGui::Button("Stop", ImVec2(100, 40))) ++clicks;
                middle = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                                (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
                ImGui::End();
                viewer.show_recording_icon(nullptr, 400, 10, 1, 0.5f);
            });
            gui.mouse = middle;
        }
        EXPECT_EQ(clicks, 1);
        ImGuiWindow* icon = ImGui::FindWindowByName("recording_icon1");
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(icon->Active) << "the icon showed";
    }
}

}  // namespace

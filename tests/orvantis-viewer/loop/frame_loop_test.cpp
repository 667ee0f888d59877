// The frame loop in the real main window: the device chooser's rows and
// height, a row of a device whose probe failed, the window-size flag, the
// empty control panel, and a camera that goes away while shown. The pointer
// is scripted through GLFW; the discovery side is a detector the test
// drives, so nothing is found behind the test's back.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MainWindowPastSplash.h"
#include "ScriptedDetector.h"
#include "EmulatedOrvantisDevice.h"
#include "GlReadback.h"
#include "PinLoadedLibraries.h"
#include "QXApiAdapter.h"
#include "FakeZenity.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "config_file.h"
#include "device_detection.h"
#include "device_model.h"
#include "frame_loop.h"
#include "imgui_binding.h"
#include "qx_device.h"
#include "qx_ip_setting.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_app.h"
#include "viewer_model.h"
#include "window_size_tracking.h"

namespace {

using orvantis::QX_DEVICE_INFO;

using vxtest::ScriptedDetector;

QX_DEVICE_INFO entry(const std::string& id, int32_t status = 0, uint32_t fw_error = 0)
{
    QX_DEVICE_INFO info;
    std::snprintf(info.base_info.id, sizeof info.base_info.id, "%s", id.c_str());
    info.open_status = status;
    info.fw_error_code = fw_error;
    return info;
}

std::vector<QX_DEVICE_INFO> entries(int count)
{
    std::vector<QX_DEVICE_INFO> list;
    for (int i = 0; i < count; ++i) list.push_back(entry("SN-" + std::to_string(i)));
    return list;
}

constexpr int kMaxChooserRows = 12;
// The middle of the device bar's button (below the 32-pixel menu bar).
constexpr float kBarButtonX = 170;
constexpr float kBarButtonY = 57;
// Somewhere in the stream area, away from every window of the shell.
constexpr float kOutsideX = 600;
constexpr float kOutsideY = 300;
constexpr int kWaitTimeoutMs = 60000;

class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = vxtest::openMainWindowPastSplash(clock, "vx-loop-home");
        ASSERT_NE(window, nullptr);
        // Devices give their resources back through the running library.
        ASSERT_EQ(QXAdapterInitLib(), QX_SUCCESS);
        sdk_started = true;
        viewer = std::make_unique<orvantis::viewer_model>();
        ip_setting = std::make_unique<qx_ip_setting>();
        app = std::make_unique<viewer_app>(
            viewer_app{*window, names, devices, detector, error, models, *viewer, *ip_setting});
    }

    void TearDown() override
    {
        models.clear();
        devices.clear();
        stopSdk();
        app.reset();
        ip_setting.reset();
        viewer.reset();
        window.reset();
    }

    // For a test whose emulated camera starts the library itself.
    void stopSdk()
    {
        if (sdk_started) QXAdapterDeinitLib();
        sdk_started = false;
    }

    // One frame boundary with the pointer at (x, y), then one pass.
    void pass(float x = kOutsideX, float y = kOutsideY)
    {
        const float scale = window->get_scale_factor();
        glfwSetCursorPos(window->get_window(), x * scale, y * scale);
        ASSERT_TRUE(static_cast<bool>(*window));
        frame_loop_pass(*app);
    }

    // Press and release at (x, y).
    void click(float x, float y)
    {
        pass(x, y);
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        pass(x, y);
        pass(x, y);
        pass(x, y);
    }

    // The pop-up drawn in the last pass, if one is open.
    static ImGuiWindow* open_popup()
    {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }

    // Shows the last pass's frame; its pixels can be read until the next.
    void present() { window->end_frame(); }

    std::vector<std::string> event_log()
    {
        std::lock_guard<std::mutex> lock(viewer->notifications.mutex);
        return viewer->notifications.log_lines;
    }

    vxtest::SteppedUiClock clock;
    std::unique_ptr<orvantis::ux_window> window;
    bool sdk_started = false;
    std::vector<QX_DEVICE_INFO> names;
    device_list devices;
    ScriptedDetector detector;
    std::string error;
    orvantis::device_models_list models;
    std::unique_ptr<orvantis::viewer_model> viewer;
    std::unique_ptr<qx_ip_setting> ip_setting;
    std::unique_ptr<viewer_app> app;
    vxtest::TempDir dir{"vx-loop"};
};

// The chooser lists every found device plus its fixed rows and is at most
// twelve rows high; taller lists scroll. A record file that answers with a
// listed camera's information keeps that camera's row.
TEST_F(FrameLoop, ChooserIsAtMostTwelveRowsHighAndScrolls)
{
    struct Case {
        int found;
        const char* playing;  // id a record-file device answers with, or null
        int rows;
    };
    const std::vector<Case> cases{
        {0, nullptr, 3},
        {2, nullptr, 5},
        {9, nullptr, 12},
        {20, nullptr, 23},
        {20, "SN-4", 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("found " + std::to_string(c.found) + (c.playing ? std::string(", playing ") + c.playing : ""));
        names = entries(c.found);
        devices.clear();
        if (c.playing != nullptr) {
            devices.push_back(std::make_unique<OrvantisDevice>(dir.file("missing.bag")));
            std::strcpy(devices.back()->base_info.id, c.playing);
        }
        EXPECT_EQ(chooser_row_count(*app), c.rows);

        click(kBarButtonX, kBarButtonY);
        ImGuiWindow* popup = open_popup();
        ASSERT_NE(popup, nullptr) << "the device bar's button opens the chooser";
        const float line = window->font_21->FontSize + ImGui::GetStyle().ItemSpacing.y;
        EXPECT_FLOAT_EQ(popup->Size.y, line * static_cast<float>(std::min(c.rows, kMaxChooserRows)));
        EXPECT_EQ(popup->ScrollMax.y > 0, c.rows > kMaxChooserRows) << "scroll range " << popup->ScrollMax.y;
        present();
        vxtest::saveFramebuffer(window->get_window(), "loop-chooser-" + std::to_string(c.found) +
                                                          (c.playing ? "-playing" : ""));

        click(kOutsideX, kOutsideY);
        ASSERT_EQ(open_popup(), nullptr);
    }
}

TEST_F(FrameLoop, RowLabelShowsAFailedProbe)
{
    struct Case {
        QX_DEVICE_INFO info;
        const char* label;
    };
    const std::vector<Case> cases{
        {entry("SN-OK"), "SN-OK"},
        {entry("ABC123", -1005, 0), "ABC123(-1005, 0x00000000)"},
        {entry("FW-ERR", -1024, 0x1234abcd), "FW-ERR(-1024, 0x1234abcd)"},
    };
    for (const Case& c : cases) EXPECT_EQ(chooser_row_label(c.info), c.label);
}

// Choosing the row of a device whose probe failed only says why in the
// event log.
TEST_F(FrameLoop, ChoosingAFailedProbeLogsItsStatusAndOpensNothing)
{
    names = {entry("ABC123", -1005, 0)};
    click(kBarButtonX, kBarButtonY);
    ImGuiWindow* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    // The first row: the pop-up's top, its 5-pixel margin, half a row.
    const float first_row_y = popup->Pos.y + 5 + window->font_18->FontSize / 2;
    present();
    vxtest::saveFramebuffer(window->get_window(), "loop-chooser-failed-probe");
    click(kBarButtonX, first_row_y);

    const std::string expected =
        std::string("Device status err(-1005):") + QXAdapterErrorString(-1005) + ".\n";
    const std::vector<std::string> log = event_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), expected), 1) << "log lines: " << log.size();
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(models.empty());
    EXPECT_TRUE(detector.showing.empty());
    EXPECT_TRUE(error.empty()) << error;
}

// A camera that cannot be opened leaves nothing behind; the reason reaches
// the error pop-up.
TEST_F(FrameLoop, ChoosingACameraThatFailsToOpenLeavesNoDevice)
{
    names = {entry("NO-SUCH-CAMERA")};
    click(kBarButtonX, kBarButtonY);
    ImGuiWindow* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    click(kBarButtonX, popup->Pos.y + 5 + window->font_18->FontSize / 2);

    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(models.empty());
    EXPECT_TRUE(detector.showing.empty());
    EXPECT_FALSE(error.empty()) << "the open's reason for the error pop-up";
    EXPECT_EQ(names.size(), 1u) << "the row stays for another try";
}

// A record file plays with the information of the camera that recorded it;
// removing it through its panel also makes the discovery lists forget that
// camera, so that the next cycle reports it again.
TEST_F(FrameLoop, RemovingAPanelDropsItsDeviceAndTheMatchingEntries)
{
    names = {entry("SN-REC-1"), entry("SN-OTHER")};
    devices.push_back(std::make_unique<OrvantisDevice>(dir.file("missing.bag")));
    std::strcpy(devices.back()->base_info.id, "SN-REC-1");
    models.push_back(std::make_unique<orvantis::device_model>(devices.back().get(), error, *viewer, false));
    pass();
    ImGuiWindow* panel = ImGui::FindWindowByName("Control Panel");
    ASSERT_NE(panel, nullptr);
    // The remove button: 47 units from the panel's right edge, 33 wide, in
    // the device's title band.
    const float x = panel->DC.CursorStartPos.x + viewer->panel_width - 47 + 16;
    const ImGuiID remove = panel->GetID((std::string(orvantis::textual_icons::xmark) + "##SN-REC-1").c_str());
    float y = panel->Pos.y;
    for (; y < panel->Pos.y + 60; y += 2) {
        pass(x, y);
        if (ImGui::GetCurrentContext()->HoveredId == remove) break;
    }
    ASSERT_LT(y, panel->Pos.y + 60) << "no remove button in the title band";
    click(x, y);

    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(models.empty());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names.front().base_info.id, "SN-OTHER");
    EXPECT_EQ(detector.forgotten, std::vector<std::string>{"SN-REC-1"});
    EXPECT_EQ(detector.last_removed, "SN-REC-1");
}

// A change of more than one unit in width or height flags the pass in which
// the window was resized, and only that pass.
TEST_F(FrameLoop, ResizeByMoreThanOneFlagsOnePass)
{
    GLFWwindow* w = window->get_window();
    int width = 0, height = 0;
    glfwGetWindowSize(w, &width, &height);
    pass();
    pass();
    ASSERT_FALSE(m_win_size_flush);

    // Sizes relative to the first one; a flagged pass stores the new size,
    // an unflagged one keeps the stored size.
    struct Step {
        int dw, dh;
        bool flagged;
    };
    const std::vector<Step> steps{
        {1, 0, false},  // +1 wide
        {0, 0, false},  // back
        {2, 0, true},   // +2 wide
        {2, 0, false},  // unchanged: one pass only
        {0, 2, true},   // 2 narrower and 2 taller
        {0, 1, false},  // 1 shorter than stored
        {0, 0, true},   // 2 shorter than stored
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("window " + std::to_string(width + s.dw) + "x" + std::to_string(height + s.dh));
        glfwSetWindowSize(w, width + s.dw, height + s.dh);
        ASSERT_TRUE(vxtest::waitUntil(
            [&] {
                int now_w = 0, now_h = 0;
                glfwGetWindowSize(w, &now_w, &now_h);
                return now_w == width + s.dw && now_h == height + s.dh;
            },
            kWaitTimeoutMs));
        pass();
        EXPECT_EQ(m_win_size_flush, s.flagged) << "stored " << f_win_width << "x" << f_win_height;
        EXPECT_EQ(main_window_is_need_flush(), s.flagged);
    }
}

// Colour counts over a rectangle of the frame last shown (UI units).
int countColour(orvantis::ux_window& window, const orvantis::rect& area, vxtest::Rgba colour)
{
    const float scale = window.get_scale_factor();
    int n = 0;
    for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.h); ++y) {
        for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.w); ++x) {
            const vxtest::Rgba p = vxtest::readPixel(window.get_window(), static_cast<int>(x * scale),
                                                     static_cast<int>(y * scale));
            if (p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2]) ++n;
        }
    }
    return n;
}

const vxtest::Rgba kBlack{0, 0, 0, 255};
const vxtest::Rgba kDarkFill{9, 11, 13, 255};
const vxtest::Rgba kHintText{112, 143, 168, 255};

// Without a device the panel's free region is filled dark under the hint to add a source,
// which sits 50 units right of the window's edge and below the device bar.
TEST_F(FrameLoop, EmptyControlPanelShowsTheHint)
{
    pass();
    pass();
    present();
    vxtest::saveFramebuffer(window->get_window(), "loop-empty-panel");
    const float panel_top = viewer->top_bar_y + viewer->panel_y;
    const orvantis::rect below_hint{1, panel_top + 120, viewer->panel_width - 30, 200};
    EXPECT_EQ(countColour(*window, below_hint, kDarkFill), static_cast<int>(below_hint.w * below_hint.h));
    const orvantis::rect hint{50, viewer->panel_y + 50, 250, 30};
    EXPECT_GT(countColour(*window, hint, kHintText), 0) << "Add Source For Preview";
}

// A shown camera that goes away while it streams is dropped in the pass
// whose health check notices, with the discovery lists told to forget it.
TEST_F(FrameLoop, CameraThatGoesAwayIsDropped)
{
    stopSdk();
    vxtest::EmulatedOrvantisDevice rig;
    std::string why;
    ASSERT_TRUE(rig.start({"--serial", "OD1-LOOP-1"}, why)) << why;
    names = {entry("OD1-LOOP-1")};
    names.front().base_info = rig.info();
    devices.push_back(std::make_unique<OrvantisDevice>(rig.info()));
    b_load_parameters = false;
    models.push_back(std::make_unique<orvantis::device_model>(devices.back().get(), error, *viewer, true));
    b_load_parameters = true;
    // A running stream notices the camera going: its fetches fail.
    ASSERT_EQ(devices.back()->device_start(QX_COMPONENT_DEPTH, false), 0);
    pass();
    pass();
    present();
    vxtest::saveFramebuffer(window->get_window(), "loop-camera-shown");
    ASSERT_EQ(devices.size(), 1u);
    // Below the device's rows: a black line across the panel, then the dark
    // fill.
    ImGuiWindow* panel = ImGui::FindWindowByName("Control Panel");
    ASSERT_NE(panel, nullptr);
    // The stream toggles are drawn after the line, so the line is found at
    // the panel's left edge: the first black pixel with the fill below it.
    float line_y = panel->Pos.y;
    const float panel_bottom = panel->Pos.y + panel->Size.y;
    while (line_y < panel_bottom && !(countColour(*window, {1, line_y, 1, 1}, kBlack) == 1 &&
                                      countColour(*window, {1, line_y + 1, 1, 1}, kDarkFill) == 1)) {
        line_y += 1;
    }
    const float inner = viewer->panel_width - 30;  // left of the scroll bar
    EXPECT_EQ(countColour(*window, {1, line_y, inner, 1}, kBlack), static_cast<int>(inner)) << "line at " << line_y;
    EXPECT_EQ(countColour(*window, {1, line_y + 1, inner, 100}, kDarkFill), static_cast<int>(inner) * 100);

    rig.emulator().stop();
    ASSERT_TRUE(vxtest::waitUntil(
        [&] {
            pass();
            return devices.empty();
        },
        kWaitTimeoutMs))
        << "the camera was never dropped";

    EXPECT_TRUE(models.empty());
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(detector.forgotten, std::vector<std::string>{"OD1-LOOP-1"});
    EXPECT_EQ(detector.results_raised, 1);
    EXPECT_FALSE(detector.ready) << "the results flag is cleared once the device is gone";
    const std::vector<std::string> log = event_log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.rfind("Frame acquisition failure, error code(", 0) == 0 &&
                                       l.find("), remove device.") != std::string::npos;
                            }),
              1);
    pass();
    EXPECT_TRUE(devices.empty());
}

}  // namespace

// Without zenity the record-file dialog cannot show: the event log says so
// and whatever is open stays.
TEST_F(FrameLoop, LoadRecordedSequenceWithoutAFileDialogSaysWhy)
{
    vxtest::FakeZenity none(false);
    load_recorded_sequence(*app);

    const std::vector<std::string> log = event_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("zenity"), std::string::npos) << log[0];
    EXPECT_TRUE(devices.empty());
}

// The dialog offers record files; a chosen file that is no recording is
// refused with its path.
TEST_F(FrameLoop, LoadRecordedSequenceOffersRecordFilesAndRefusesOthers)
{
    const std::string chosen = dir.file("notes.txt");
    std::ofstream(chosen) << "not a recording";
    vxtest::FakeZenity zenity;
    zenity.answer(0, chosen);
    load_recorded_sequence(*app);

    const std::vector<std::string> args = zenity.argv();
    EXPECT_NE(std::find(args.begin(), args.end(), "--file-filter=orvantis-bag | *.bag"), args.end());
    const std::vector<std::string> log = event_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Invalid stream file: " + chosen + ".\n");
    EXPECT_TRUE(devices.empty());
}

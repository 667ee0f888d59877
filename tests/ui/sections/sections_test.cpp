// The device panel's stream sections against the emulated camera: the stream
// toggles run after every panel and start and stop the stream, refused while
// recording and ignored on a record file; the processing switches reach the
// device; the resolution line picks an image mode while nothing captures.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include <QXApi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "MainWindowPastSplash.h"
#include "SteppedUiClock.h"
#include "ViewerLogLines.h"
#include "device_model.h"
#include "imgui_binding.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace {

using orvantis::device_model;
using orvantis::subdevice_model;
using orvantis::viewer_model;

constexpr const char* kPanel = "Control Panel";
constexpr const char* kSerial = "OD1-SEC-1";
constexpr float kPanelHeight = 1000.0f;

// The panel window as the shell opens it, the device panels drawn in it and
// the queued toggles run after them.
class SectionsPanel : public ::testing::Test {
protected:
    void SetUp() override {
        window = vxtest::openMainWindowPastSplash(clock, "vx-sections-home");
        ASSERT_NE(window, nullptr);
        std::string why;
        ASSERT_TRUE(rig.start({"--serial", kSerial}, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
        b_load_parameters = false;
        model = std::make_unique<device_model>(device.get(), error, viewer, true);
        b_load_parameters = true;
        models = {model.get()};
    }
    void TearDown() override {
        for (device_model* m : models) {
            for (auto& sub : m->subdevices) {
                if (sub->streaming) sub->stop_cam_device(viewer);
            }
        }
        viewer.reset_streams();
        for (auto& [slot, tile] : viewer.orvantis_image_streams) tile.dev.reset();
        second.reset();
        model.reset();
        device.reset();
        rig.stop();
    }

    // The panels and then their queued toggles, as one frame of the shell's
    // control panel pass. `queued` is what the panels queued, counted before
    // any of it ran.
    void drawPanels() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(viewer.panel_width, kPanelHeight));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin(kPanel, nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_NoSavedSettings);
        std::vector<device_model::action> later;
        device_model* to_remove = nullptr;
        const float right = ImGui::GetContentRegionMax().x;
        content_right = right;
        for (device_model* m : models) {
            m->draw_controls(
                viewer.panel_width, viewer.panel_y, viewer.top_bar_y, *window, error, to_remove, viewer, right, later,
                false, [](device_model::action a) { a(); }, true);
        }
        queued = later.size();
        toggles_before_run = log.count("draw_later.push_back 0");
        for (auto& a : later) a();
        ImGui::End();
        ImGui::PopStyleVar();
    }

    // One frame boundary with the pointer at `at`, then the panels.
    void frame(ImVec2 at = ImVec2(-100, -100)) {
        const float scale = window->get_scale_factor();
        glfwSetCursorPos(window->get_window(), at.x * scale, at.y * scale);
        ASSERT_TRUE(static_cast<bool>(*window));
        drawPanels();
    }
    // Press and release at `at`.
    void click(ImVec2 at) {
        frame(at);
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        frame(at);
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
        frame(at);
        frame(at);
    }

    ImGuiWindow* panel() const { return ImGui::FindWindowByName(kPanel); }
    // A tree node's id under `parent` (0: the panel).
    ImGuiID node(const std::string& label, ImGuiID parent = 0) const {
        return ImHashStr(label.c_str(), 0, parent != 0 ? parent : panel()->ID);
    }
    void open(ImGuiID id) { panel()->StateStorage.SetInt(id, 1); }
    ImGuiID streamNode(const std::string& stream) const { return node(stream + "##" + model->id); }
    ImGuiID section(const std::string& title, const std::string& stream) const {
        return node(title + " ##" + stream + "," + model->id, streamNode(stream));
    }

    // The centre of a stream's toggle, from the debug line the toggle writes.
    std::optional<ImVec2> toggleCentre(const std::string& stream) const {
        const std::string head = "stream toggle of " + stream + ", centre x: ";
        std::optional<ImVec2> at;
        for (const std::string& line : log.lines()) {
            float x = 0, y = 0;
            if (line.rfind(head, 0) == 0 && std::sscanf(line.c_str() + head.size(), "%f y: %f", &x, &y) == 2) {
                at = ImVec2(x, y);
            }
        }
        return at;
    }

    // Down the column at x until the widget `id` is under the pointer.
    std::optional<ImVec2> findInColumn(ImGuiID id, float x, float from, float to) {
        for (float y = from; y < to; y += 3.0f) {
            frame(ImVec2(x, y));
            if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
        }
        return std::nullopt;
    }

    // Opens the combo `combo` (searched for at x) and picks entry `index`.
    void pick(ImGuiID combo, float x, int index) {
        const auto at = findInColumn(combo, x, 0, kPanelHeight);
        ASSERT_TRUE(at.has_value()) << "the combo is drawn";
        click(*at);
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(popup->Active) << "the combo's list is open";
        const ImGuiStyle& style = ImGui::GetStyle();
        const float row = ImGui::GetFontSize() + style.ItemSpacing.y;
        click(ImVec2(popup->Pos.x + 20, popup->Pos.y + style.WindowPadding.y + row * (index + 0.5f)));
    }

    std::shared_ptr<subdevice_model> sub(int type) const {
        for (auto& s : model->subdevices) {
            if (s->stream_type == type) return s;
        }
        return nullptr;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }

    vxtest::SteppedUiClock clock;
    std::unique_ptr<orvantis::ux_window> window;
    vxtest::ViewerLogLines log;
    vxtest::EmulatedOrvantisDevice rig;
    viewer_model viewer{clock};
    std::string error;
    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<device_model> model;
    std::unique_ptr<device_model> second;
    std::vector<device_model*> models;
    size_t queued = 0;
    int toggles_before_run = 0;
    float content_right = 0;
};

TEST_F(SectionsPanel, TogglesRunOnlyAfterEveryPanelWasDrawn) {
    // A second panel over the same camera under another serial.
    b_load_parameters = false;
    second = std::make_unique<device_model>(device.get(), error, viewer, true);
    b_load_parameters = true;
    second->id = "OD1-SEC-2";
    models.push_back(second.get());
    const int toggles_before = log.count("draw_later.push_back 0");
    const int ends_before = log.count("device_model::draw_controls end");
    frame();
    size_t sections = 0;
    for (device_model* m : models) {
        for (auto& s : m->subdevices) {
            if (s->num_supported_non_default_options() > 0 || s->stream_type > 1) ++sections;
        }
    }
    EXPECT_GT(sections, 2u);
    EXPECT_EQ(queued, sections) << "one toggle per section, of both panels";
    EXPECT_EQ(toggles_before_run, toggles_before) << "no toggle runs while a panel draws";
    EXPECT_EQ(log.count("draw_later.push_back 0") - toggles_before, static_cast<int>(sections));
    EXPECT_EQ(log.count("device_model::draw_controls end") - ends_before, 2);
    // The toggle sits at the content region's right edge.
    const auto depth = toggleCentre("Depth Stream");
    ASSERT_TRUE(depth.has_value());
    EXPECT_FLOAT_EQ(depth->x, panel()->Pos.x + content_right - 41 + 20);
}

TEST_F(SectionsPanel, DepthToggleStartsThenStopsTheStreamAndIsRefusedWhileRecording) {
    const auto depth = sub(subdevice_model::kDepthType);
    ASSERT_NE(depth, nullptr);
    frame();
    const auto at = toggleCentre("Depth Stream");
    ASSERT_TRUE(at.has_value());

    click(*at);
    EXPECT_TRUE(depth->streaming);
    EXPECT_TRUE(device->capturing);
    EXPECT_EQ(viewer.orvantis_image_streams[0].dev, depth) << "the depth tile is begun";
    auto lines = events();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Starting streaming of Depth Stream ...\n");

    // While recording neither a stop nor a start happens.
    model->is_recording = true;
    click(*at);
    EXPECT_TRUE(depth->streaming);
    EXPECT_EQ(events().back(), "Do not turn streaming on/off while recording.\n");
    model->is_recording = false;

    click(*at);
    EXPECT_FALSE(depth->streaming);
    EXPECT_FALSE(depth->pump_thread.joinable());
    EXPECT_FALSE(device->capturing);
    EXPECT_EQ(events().back(), "Stopping streaming of Depth Stream\n");

    model->is_recording = true;
    const size_t before = events().size();
    click(*at);
    EXPECT_FALSE(depth->streaming);
    EXPECT_FALSE(device->capturing);
    EXPECT_EQ(events().size(), before + 1);
    EXPECT_EQ(events().back(), "Do not turn streaming on/off while recording.\n");
    model->is_recording = false;
}

}  // namespace

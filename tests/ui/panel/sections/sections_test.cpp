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

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "GlReadback.h"
#include "ImGuiWindowText.h"
#include "MainWindowPastSplash.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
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
    // The order matters: the window comes first, then the emulated camera, then the device built
    // from the camera's info, then the panel model that holds a raw pointer to that device. A
    // failed assertion leaves `models` empty, so TearDown still works on a half-built fixture.
    void SetUp() override {
        window = vxtest::openMainWindowPastSplash(clock, "vx-sections-home");
        ASSERT_NE(window, nullptr);
        std::string why;
        ASSERT_TRUE(rig.start({"--serial", kSerial}, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
        // The global is cleared just for the model's constructor and set back straight after, so
        // other code sees it as true.
        b_load_parameters = false;
        model = std::make_unique<device_model>(device.get(), error, viewer, true);
        b_load_parameters = true;
        models = {model.get()};
    }
    // Takes things down in the reverse order of their dependencies: streams stop while their
    // models and the device exist, the models go before the device they point to, and the device
    // goes before the emulated camera.
    void TearDown() override {
        for (device_model* m : models) {
            for (auto& sub : m->subdevices) {
                if (sub->streaming) sub->stop_cam_device(viewer);
            }
        }
        viewer.reset_streams();
        // A tile shares ownership of its subdevice, so the references are dropped here. Otherwise
        // a subdevice would outlive its model and the device behind it.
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
        // Collects the actions the panels put off. They run below, still between Begin and End, so
        // what they draw lands in the panel window and takes its ids from that window.
        std::vector<device_model::action> later;
        device_model* to_remove = nullptr;
        // Measured from the window's left edge, not the screen's. It is kept in `content_right` so
        // that a test can add the panel's position and work out where a toggle must be.
        const float right = ImGui::GetContentRegionMax().x;
        content_right = right;
        for (device_model* m : models) {
            m->draw_controls(
                viewer.panel_width, viewer.panel_y, viewer.top_bar_y, *window, error, to_remove, viewer, right, later,
                false, [](device_model::action a) { a(); }, true);
        }
        // Both figures are taken between the last panel and the first action. Taken after the loop
        // below, they could no longer show that a toggle had run too early.
        queued = later.size();
        toggles_before_run = log.count("draw_later.push_back 0");
        for (auto& a : later) a();
        ImGui::End();
        ImGui::PopStyleVar();
    }

    // One frame boundary with the pointer at `at`, then the panels.
    void frame(ImVec2 at = ImVec2(-100, -100)) {
        // `at` is in ImGui's units while GLFW takes unscaled window coordinates: at a scale of 1.5
        // the point (100, 40) becomes (150, 60). The default position lies outside the panel, so
        // no widget is hovered.
        const float scale = window->get_scale_factor();
        glfwSetCursorPos(window->get_window(), at.x * scale, at.y * scale);
        // A failed assertion returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(static_cast<bool>(*window));
        window->begin_viewport();
        drawPanels();
    }
    // Press and release at `at`.
    void click(ImVec2 at) {
        // The pointer rests on the spot for one frame before the press, and press and release each
        // get a frame of their own, since ImGui turns mouse state into clicks frame by frame.
        // Queued toggles run after the panels, so a change made by the release shows in the panels
        // one frame later, which is what the last frame is for.
        frame(at);
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        frame(at);
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
        frame(at);
        frame(at);
    }

    // Null until the panel has been drawn once. The id helpers below dereference it, so a test
    // calls frame() before using them.
    ImGuiWindow* panel() const { return ImGui::FindWindowByName(kPanel); }
    // A tree node's id under `parent` (0: the panel).
    ImGuiID node(const std::string& label, ImGuiID parent = 0) const {
        // Repeats ImGui's own id computation: the whole label, with the part after "##", hashed
        // with the parent's id as seed. A changed label in the panel therefore changes the id, and
        // lookups here stop matching.
        return ImHashStr(label.c_str(), 0, parent != 0 ? parent : panel()->ID);
    }
    // Sets the open flag ImGui keeps for a tree node, without a click. The node's content appears
    // with the next frame drawn.
    void open(ImGuiID id) { panel()->StateStorage.SetInt(id, 1); }
    ImGuiID streamNode(const std::string& stream) const { return node(stream + "##" + model->id); }
    // A section is nested in its stream's node, so the stream's id is the seed. Both ids contain
    // the id of `model`, so they do not fit the nodes of another panel.
    ImGuiID section(const std::string& title, const std::string& stream) const {
        return node(title + " ##" + stream + "," + model->id, streamNode(stream));
    }

    // The centre of a stream's toggle, from the debug line the toggle writes.
    std::optional<ImVec2> toggleCentre(const std::string& stream) const {
        const std::string head = "stream toggle of " + stream + ", centre x: ";
        std::optional<ImVec2> at;
        // The log grows with each frame, so the search runs to the end and keeps the last match,
        // which is the newest position. The result is empty if the toggle has not been drawn yet.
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
        // Each step draws a whole frame, since HoveredId is known after the widgets have been
        // submitted. From 0 to 400 that is up to 134 frames. The step of 3 would skip a widget
        // lower than that, and the point returned lies near the widget's upper edge.
        for (float y = from; y < to; y += 3.0f) {
            frame(ImVec2(x, y));
            if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
        }
        return std::nullopt;
    }

    // Opens the combo `combo` (searched for at x) and picks its entry
    // `index`, whose text is `text`.
    void pick(ImGuiID combo, float x, int index, const std::string& text) {
        const auto at = findInColumn(combo, x, 0, kPanelHeight);
        ASSERT_TRUE(at.has_value()) << "the combo is drawn";
        click(*at);
        // ImGui names combo popups by nesting depth, and this is the first level. The window
        // object remains after the list closes, so finding it is not enough and Active is checked
        // as well.
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(popup->Active) << "the combo's list is open";
        // An entry's id has two stages: the index pushed as an integer on the popup's id, then the
        // entry's text on top. Index and text must both match the list, or the search below finds
        // nothing.
        const ImGuiID item = ImHashStr(text.c_str(), 0, ImHashData(&index, sizeof index, popup->ID));
        const ImVec2 from = popup->Pos;
        const float to = popup->Pos.y + popup->Size.y;
        const auto entry = findInColumn(item, from.x + 20, from.y, to);
        ASSERT_TRUE(entry.has_value()) << "the entry is listed";
        click(*entry);
    }

    // The panel's text without blanks (the panel's font spaces them unevenly).
    std::string panelText() const {
        // Text to look for must be written without blanks too: "Serial Number:" is found as
        // "SerialNumber:". Line breaks are kept.
        std::string text = vxtest::windowText(kPanel, window->font_14);
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' '; }), text.end());
        return text;
    }
    // Option rows the panel tried to draw in one frame.
    int optionRowsDrawn() {
        // The log count covers everything since the fixture began, so the difference around one
        // frame gives that frame's rows, from all open sections together.
        const int before = log.count("orvantis_option_model::draw 0");
        frame();
        return log.count("orvantis_option_model::draw 0") - before;
    }

    std::shared_ptr<subdevice_model> sub(int type) const {
        for (auto& s : model->subdevices) {
            if (s->stream_type == type) return s;
        }
        return nullptr;
    }
    // A copy taken under the lock, so a test can hold it and compare it with a later one.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }

    // Declared ahead of `viewer`, which is initialised from it; members are constructed in the
    // order of declaration.
    vxtest::SteppedUiClock clock;
    std::unique_ptr<orvantis::ux_window> window;
    vxtest::ViewerLogLines log;
    vxtest::EmulatedOrvantisDevice rig;
    viewer_model viewer{clock};
    std::string error;
    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<device_model> model;
    std::unique_ptr<device_model> second;
    // The panels drawPanels draws, as plain pointers. A model must be taken out of this list
    // before it is destroyed, because TearDown walks the list as well.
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
    // The widget ids contain the model's id, so without a different one the two panels' widgets
    // would collide in the same window.
    second->id = "OD1-SEC-2";
    models.push_back(second.get());
    const int toggles_before = log.count("draw_later.push_back 0");
    const int ends_before = log.count("device_model::draw_controls end");
    frame();
    size_t sections = 0;
    for (device_model* m : models) {
        for (auto& s : m->subdevices) {
            // The test's own count of the subdevices that get a section. With three in each of the
            // two panels, 6 toggles must be queued, and the toggle's log line must appear 6 more
            // times once they have run.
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
    // The toggle begins 41 left of the content edge and its centre is 20 further right. With the
    // panel at x = 0 and the edge at 300, the centre is at 279.
    EXPECT_FLOAT_EQ(depth->x, panel()->Pos.x + content_right - 41 + 20);
}

TEST_F(SectionsPanel, DepthToggleStartsThenStopsTheStreamAndIsRefusedWhileRecording) {
    const auto depth = sub(subdevice_model::kDepthType);
    ASSERT_NE(depth, nullptr);
    frame();
    const auto at = toggleCentre("Depth Stream");
    ASSERT_TRUE(at.has_value());

    // The centre found before the first click serves for all clicks in this test, so the toggle
    // must stay in place when the stream starts or stops.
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
    // A thread that cannot be joined has already been joined, so the pump is really finished and
    // not merely told to stop.
    EXPECT_FALSE(depth->pump_thread.joinable());
    EXPECT_FALSE(device->capturing);
    EXPECT_EQ(events().back(), "Stopping streaming of Depth Stream\n");

    model->is_recording = true;
    const size_t before = events().size();
    click(*at);
    EXPECT_FALSE(depth->streaming);
    EXPECT_FALSE(device->capturing);
    // The count is checked along with the text: one click must leave exactly one refusal.
    EXPECT_EQ(events().size(), before + 1);
    EXPECT_EQ(events().back(), "Do not turn streaming on/off while recording.\n");
    model->is_recording = false;
}

TEST_F(SectionsPanel, ColourSchemeAndAnalyticalTypePicksReachTheirOwners) {
    const auto depth = sub(subdevice_model::kDepthType);
    ASSERT_NE(depth, nullptr);
    frame();
    open(streamNode("Depth Stream"));
    const ImGuiID visual = section("Depth Visualization", "Depth Stream");
    const ImGuiID analytical = section("Analytical/Optimize", "Depth Stream");
    open(visual);
    open(analytical);
    // One column, 210 from the panel's left edge, that crosses both combos searched for below.
    const float combo_x = panel()->Pos.x + 170 + 40;

    ASSERT_NO_FATAL_FAILURE(pick(ImHashStr("##Color Scheme: ", 0, visual), combo_x, 2, "Turbo"));
    // One pick has to reach three places: the panel model, the live camera's wrapper and the
    // record player's wrapper.
    EXPECT_EQ(model->color_scheme, 2);
    EXPECT_EQ(device->cam_wrapper.render_mode.load(), 2);
    EXPECT_EQ(device->rec_file_wrapper.color_scheme.load(), 2);

    // A drawn rectangle goes with a change of the measurement mode.
    depth->set_depth_frame_analytical_model(1);
    depth->update_roi_info(orvantis::float2{0.1f, 0.1f}, orvantis::float2{0.5f, 0.6f});
    // Makes sure there is a rectangle to lose; otherwise the check for an empty list at the end
    // would prove nothing.
    ASSERT_EQ(depth->roi_points.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(pick(ImHashStr(("## " + model->id).c_str(), 0, analytical), combo_x, 0, "single pixel"));
    EXPECT_EQ(depth->get_depth_frame_analytical_model(), 0);
    EXPECT_TRUE(depth->roi_points.empty());
}

TEST_F(SectionsPanel, EnhanceModelsShowOnlyTheirOwnGainOption) {
    ASSERT_NE(sub(subdevice_model::kIrLeftType), nullptr);
    // Both conditions are set by hand, so the rows depend on the enhance mode alone.
    device->is_tof = true;
    model->ir_enhancement = true;
    frame();
    open(streamNode("Left IR Stream"));
    open(section("Optimize", "Left IR Stream"));
    struct Case {
        int mode;
        int rows;
    };
    // Modes 1 to 3 each have one gain row; 0 and 4 have none. No other section is opened, so its
    // options do not enter the count.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 0}}) {
        SCOPED_TRACE(c.mode);
        device->set_enhance_mode(c.mode);
        EXPECT_EQ(optionRowsDrawn(), c.rows);
    }
    model->ir_enhancement = false;
    // Mode 1 gave one row in the loop above, so a count of zero here comes from the switched-off
    // flag.
    device->set_enhance_mode(1);
    EXPECT_EQ(optionRowsDrawn(), 0) << "no gain while the enhancement is off";
}

TEST_F(SectionsPanel, InformationRowsLeaveOutTheTechModelAndAutoIspNeedsABayerColourMode) {
    ASSERT_NE(sub(subdevice_model::kColorType), nullptr);
    model->show_device_details = true;
    // One row that must appear and one that must be left out; the first shows that the details are
    // drawn at all.
    model->info_rows = {{"Tech Model", "TM1"}, {"Serial Number", "OD1-SEC-1"}};
    frame();
    open(streamNode("Color Stream"));
    open(section("Post-Processing", "Color Stream"));
    struct Case {
        uint32_t color_mode;
        bool auto_isp;
    };
    for (const Case c : {Case{static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER8GB), true}, Case{0u, false}}) {
        SCOPED_TRACE(c.auto_isp);
        device->color_mode = c.color_mode;
        frame();
        const std::string text = panelText();
        EXPECT_NE(text.find("SerialNumber:"), std::string::npos) << text;
        EXPECT_EQ(text.find("TechModel"), std::string::npos) << text;
        // Expected in both cases: it shows that the section is open, so a missing AutoISP is due
        // to the colour mode.
        EXPECT_NE(text.find("UndistortEN"), std::string::npos) << text;
        EXPECT_EQ(text.find("AutoISP") != std::string::npos, c.auto_isp) << text;
    }
    // From here on nothing is checked; more sections are opened to fill the saved picture.
    open(streamNode("Depth Stream"));
    open(section("Depth Visualization", "Depth Stream"));
    open(section("Analytical/Optimize", "Depth Stream"));
    model->fill_hole = true;
    frame();
    // ImGui just gathers draw commands while the panels are drawn, so the frame is ended before
    // the framebuffer is read.
    window->end_frame();
    vxtest::saveFramebuffer(window->get_window(), "sections-panel");
}

TEST_F(SectionsPanel, ResolutionLineIsAComboWhileNothingCapturesAndTextWhileItDoes) {
    const auto depth = sub(subdevice_model::kDepthType);
    ASSERT_NE(depth, nullptr);
    ASSERT_GE(depth->resolutions.size(), 2u) << "the emulated depth stream offers two modes";
    frame();
    const ImGuiID depth_node = streamNode("Depth Stream");
    open(depth_node);
    const ImGuiID combo = ImHashStr("##Depth StreamDepth Stream resolution", 0, depth_node);
    // Any index but the current one, so that the pick is a real change: 0 leads to 1, anything
    // else to 0.
    const int other = depth->selection.resolution_index == 0 ? 1 : 0;
    ASSERT_NO_FATAL_FAILURE(
        pick(combo, panel()->Pos.x + 120 + 60, other, depth->resolutions[static_cast<size_t>(other)]));
    EXPECT_EQ(depth->selection.resolution_index, other);
    QX_ENUM_ENTRY entry{};
    // Asks the device for its mode instead of relying on the panel's selection, which could change
    // without the camera following.
    ASSERT_EQ(device->get_current_image_mode_info(QX_COMPONENT_DEPTH, entry), QX_SUCCESS);
    EXPECT_EQ(std::string(entry.description), depth->resolutions[static_cast<size_t>(other)])
        << "the camera took the mode";

    // While the device captures the line is plain text: no combo to hover.
    device->capturing = true;
    // Sweeps the same column in which the combo was found before, so not finding it means that it
    // is not drawn.
    EXPECT_FALSE(findInColumn(combo, panel()->Pos.x + 120 + 60, 0, 400).has_value());
    // Three characters are compared because the panel text has lost its blanks; a longer piece
    // with a blank in it would not match.
    EXPECT_NE(panelText().find(depth->resolutions[static_cast<size_t>(other)].substr(0, 3)), std::string::npos);
    // No stream was started, so the flag is put back by hand before TearDown.
    device->capturing = false;
}

TEST_F(SectionsPanel, RecordFileTogglesDoNotReact) {
    vxtest::TempDir dir{"vx-sections"};
    auto file = std::make_unique<OrvantisDevice>(dir.file("take.bag"));
    // This id becomes part of the toggle's label and so of the ImGui id checked below.
    std::strcpy(file->base_info.id, "SN-FILE-1");
    auto player = std::make_unique<device_model>(file.get(), error, viewer, false);
    player->record_file = dir.file("take.bag");
    auto depth = std::make_shared<subdevice_model>(file.get(), subdevice_model::kDepthType, error);
    player->subdevices = {depth};
    // Only the player's panel is drawn from here on, so the toggle position read from the log
    // belongs to it.
    models = {player.get()};
    frame();
    const auto at = toggleCentre("Depth Stream");
    ASSERT_TRUE(at.has_value());
    // The whole label goes into the id, icon, line break and state text included, so this is the
    // id of the toggle in its off state. The panel's id is the seed because the toggle is drawn
    // after the panels, outside their tree nodes.
    const std::string label =
        std::string("  ") + orvantis::textual_icons::toggle_off + "\noff   ##SN-FILE-1,Depth Stream";
    frame(*at);
    ASSERT_EQ(ImGui::GetCurrentContext()->HoveredId, ImHashStr(label.c_str(), 0, panel()->ID)) << "the toggle is there";
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording);
        player->is_recording = recording;
        const std::vector<std::string> before = events();
        click(*at);
        EXPECT_FALSE(depth->streaming);
        EXPECT_FALSE(file->capturing);
        // The whole list is compared, not its last line: on a live camera a click while recording
        // adds a refusal, and here even that must not appear.
        EXPECT_EQ(events(), before) << "no start, no refusal";
    }
    player->is_recording = false;
    // The list is restored before the player goes, so TearDown does not follow a dangling pointer.
    // The player and the subdevice are then released ahead of the device they were built on.
    models = {model.get()};
    player.reset();
    depth.reset();
    file.reset();
}

}  // namespace

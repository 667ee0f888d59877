// The device model's first cut: the remove button of its title band, pressed
// in the main window with a scripted pointer, and ending a recording when
// the device goes, on an emulated camera.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "MainWindowPastSplash.h"
#include "PinLoadedLibraries.h"
#include "StartedSdk.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "config_file.h"
#include "device_model.h"
#include "imgui_binding.h"
#include "qx_device.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace {

using orvantis::device_model;
using orvantis::viewer_model;

using vxtest::StartedSdk;

constexpr float kPanelWidth = viewer_model::kPanelWidth;
constexpr const char* kPanel = "Control Panel";

// The main window with one device panel drawn in it per frame.
class DevicePanel : public ::testing::Test {
protected:
    // The model gets a raw pointer to the device and references to the fixture's other members, so
    // the device has to exist first and must outlive it.
    void SetUp() override {
        window = vxtest::openMainWindowPastSplash(clock, "vx-viewmodel-home");
        ASSERT_NE(window, nullptr);
        // A device made from a missing file stands in for an open camera.
        device = std::make_unique<OrvantisDevice>(dir.file("missing.bag"));
        // The id is set before the model is built because the model takes its own id from it, and
        // the remove button's label ends in the same text.
        std::strcpy(device->base_info.id, "SN-REMOVE-1");
        model = std::make_unique<device_model>(device.get(), error, viewer, false);
    }

    void TearDown() override {
        // The reverse of the order in SetUp: the model goes while the device it points to is still
        // alive.
        model.reset();
        device.reset();
        window.reset();
    }

    void drawPanel() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kPanelWidth + 60, 300));
        ImGui::Begin(kPanel, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        // Actions put in this list are dropped when the function returns, while those handed to
        // the lambda below run at once.
        std::vector<device_model::action> later;
        model->draw_controls(
            kPanelWidth, viewer.panel_y, viewer.top_bar_y, *window, error, to_remove, viewer, kPanelWidth, later, false,
            [](device_model::action a) { a(); }, true);
        ImGui::End();
    }

    // One frame boundary with the pointer at (x, y), then the panel.
    void frame(float x, float y) {
        const float scale = window->get_scale_factor();
        glfwSetCursorPos(window->get_window(), x * scale, y * scale);
        // The window's bool conversion ends the last frame and begins the next, so the cursor has
        // to be placed before it for the new frame to see it. A failed assertion here leaves only
        // this helper; the caller goes on.
        ASSERT_TRUE(static_cast<bool>(*window));
        drawPanel();
    }

    // Down the column at x until the widget `id` is under the pointer.
    std::optional<ImVec2> findInColumn(ImGuiID id, float x) {
        // At most 60 frames, at y = 0, 2, ... 118. The hovered id is read after the panel is
        // drawn, as ImGui sets it while the widget is submitted.
        for (float y = 0; y < 120; y += 2.0f) {
            frame(x, y);
            if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
        }
        return std::nullopt;
    }

    // Press and release where the pointer is.
    void click(const ImVec2& at) {
        // Moving the cursor gives no button event, so the press is fed to the callback by hand
        // before the frames that take it up.
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        frame(at.x, at.y);
        frame(at.x, at.y);
        frame(at.x, at.y);
    }

    // Members are destroyed in reverse order, so the clock outlives the window, and the SDK and
    // the viewer outlive the device and the model.
    vxtest::SteppedUiClock clock;
    std::unique_ptr<orvantis::ux_window> window;
    StartedSdk sdk;
    vxtest::TempDir dir{"vx-viewmodel"};
    viewer_model viewer;
    std::string error;
    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<device_model> model;
    // Stays null until the panel names a model in it; the fixture does not clear it between
    // frames.
    device_model* to_remove = nullptr;
};

TEST_F(DevicePanel, RemoveButtonNamesTheModelToRemoveAndRefusesWhileRecording) {
    EXPECT_EQ(model->id, "SN-REMOVE-1");
    EXPECT_EQ(device->owner_model, model.get());
    // One frame has to be drawn before the window can be found by name and its start position
    // read.
    drawPanel();
    ImGuiWindow* panel = ImGui::FindWindowByName(kPanel);
    ASSERT_NE(panel, nullptr);
    // ImGui hashes the whole label, including the part after ## that is not shown, with the
    // window's own id as seed. The text must match the button's exactly.
    const ImGuiID remove = panel->GetID((std::string(orvantis::textual_icons::xmark) + "##SN-REMOVE-1").c_str());
    // The button's middle: 47 from the panel's right edge, 33 wide.
    const float x = panel->DC.CursorStartPos.x + kPanelWidth - 47 + 16;
    const auto at = findInColumn(remove, x);
    ASSERT_TRUE(at.has_value()) << "the remove button is drawn in the title band";

    // Paused starts as true so that both outcomes show: a refused click leaves it, an accepted one
    // clears it.
    model->is_recording = true;
    viewer.paused = true;
    click(*at);
    EXPECT_EQ(to_remove, nullptr);
    EXPECT_TRUE(viewer.paused);
    {
        // The lock ends with this block, so it is free again before the panel is next drawn.
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        ASSERT_FALSE(viewer.notifications.log_lines.empty());
        EXPECT_EQ(viewer.notifications.log_lines.back(), "Please stop record.\n");
    }

    model->is_recording = false;
    click(*at);
    EXPECT_EQ(to_remove, model.get());
    EXPECT_FALSE(viewer.paused);
}

// ---- a recording when the device goes ---------------------------------------

int64_t i64At(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    // Little-endian: byte i is shifted by 8 * i, so 01 02 followed by zeros gives 1 + 2 * 256 =
    // 513. The cast to uint8_t keeps a char of 0x80 or more from spreading its sign into the
    // higher bytes.
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
    return static_cast<int64_t>(value);
}

// Record-file head fields.
constexpr size_t kStartMsAt = 1880;
constexpr size_t kStopMsAt = 1888;
// The stop time's eight bytes end the head: 1888 + 8 = 1896.
constexpr size_t kHeadBytes = 1896;

class RecordingCamera : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // The rig has to be running before its info is used to open the device; the serial given
        // here comes back as the model's id.
        ASSERT_TRUE(rig.start({"--serial", "OD1-REC-1"}, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
        // This flag is shared beyond the fixture, so it is off only while the model is built.
        b_load_parameters = false;
        model = std::make_unique<device_model>(device.get(), error, viewer, true);
        b_load_parameters = true;
    }
    void TearDown() override {
        model.reset();
        device.reset();
    }

    std::vector<std::string> log() {
        // Returns a copy taken under the lock, so tests can compare lines and counts without
        // holding it.
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }

    vxtest::EmulatedOrvantisDevice rig;
    vxtest::TempDir dir{"vx-viewmodel-rec"};
    viewer_model viewer;
    std::string error;
    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<device_model> model;
};

TEST_F(RecordingCamera, ARemovedDevicesRecordFileIsKeptWithItsStopTime) {
    EXPECT_EQ(model->id, "OD1-REC-1");
    const std::string path = dir.file("take.bag");
    device->start_record_bag(path);
    ASSERT_TRUE(device->recording);
    model->is_recording = true;

    model->remove_recording_file();
    EXPECT_FALSE(model->is_recording);
    EXPECT_FALSE(device->recording);
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Recording stopped (device removed); saved to " + path + "\n");
    model->remove_recording_file();  // nothing left to end
    EXPECT_EQ(log().size(), lines.size());

    // The file is read only after both are gone, when the device can no longer write to it.
    model.reset();
    device.reset();  // the device goes after its model, as the shell drops them
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::string bytes = vxtest::readFile(path);
    // Also keeps i64At within the string, since at() throws past the end.
    ASSERT_GE(bytes.size(), kHeadBytes);
    const int64_t start = i64At(bytes, kStartMsAt);
    const int64_t stop = i64At(bytes, kStopMsAt);
    EXPECT_NE(stop, 0) << "the stop time is written";
    // Equal times are allowed, as a take this short can start and stop in the same millisecond.
    EXPECT_GE(stop, start);
}

TEST_F(RecordingCamera, AnImageSequenceIsStoppedWithoutARecordFileLine) {
    device->start_record_images(dir.path().string(), 1, 5);
    ASSERT_TRUE(device->recording);
    model->is_recording = true;
    // Counted after the start, so that lines logged by starting do not matter and only the stop is
    // measured.
    const size_t before = log().size();

    model->remove_recording_file();
    EXPECT_FALSE(device->recording);
    EXPECT_FALSE(model->is_recording);
    EXPECT_EQ(log().size(), before);
}

}  // namespace

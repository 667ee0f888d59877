// The device row of a camera's panel and its recording form, driven with a
// scripted pointer in the viewer's main window: when the record button may
// be pressed, what the form refuses and what it starts, the two-second stop
// rule on a stepped clock, and a record file that cannot be created. Runs
// under Xvfb; the form's screenshot lands in the build's test-artifacts/.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "GlReadback.h"
#include "ImGuiWindowText.h"
#include "MainWindowPastSplash.h"
#include "StartedSdk.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "device_model.h"
#include "imgui_binding.h"
#include "imgui_ext.h"
#include "qx_device.h"
#include "qx_model_dlg.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace {

using orvantis::device_model;
using orvantis::subdevice_model;
using orvantis::viewer_model;
using namespace std::chrono_literals;

// ImGui finds a window by its title, so both names must match the strings passed to Begin:
// drawPanel uses the first, the recording form's own code the second.
constexpr const char* kPanel = "Control Panel";
constexpr const char* kForm = "Option";
// Copied into the device's id and appended after "##" in the widget labels, so the IDs the tests
// look up depend on it.
constexpr const char* kSerial = "SN-ROW-1";
constexpr float kPanelWidth = viewer_model::kPanelWidth;
// Eight set bits, the image_types value expected when depth, colour and both IR streams are on and
// no box is cleared.
constexpr int kAllTypes = 255;
// Where a record file keeps its stop time.
constexpr size_t kStopMsAt = 1888;

TEST(RecordFilePath, OneSeparatorAndOneExtension) {
    struct Case {
        const char* folder;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"/data/rec", "20260101_120000.bag", "/data/rec/20260101_120000.bag"},
        {"/data/rec/", "20260101_120000.bag", "/data/rec/20260101_120000.bag"},
        {"D:\\rec\\", "take.bag", "D:\\rec\\take.bag"},
        {"/data/rec", "take", "/data/rec/take.bag"},
        {"/data/rec", "take.BAG", "/data/rec/take.BAG"},  // any case counts
        {"/data/rec", "take.bag.old", "/data/rec/take.bag.old.bag"},
        {"/data/rec.bag", "take", "/data/rec.bag/take.bag"},  // the folder's name is no extension
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orvantis::record_file_path(c.folder, c.name), c.path) << c.folder << " + " << c.name;
    }
}

// A camera panel in the main window: a device made from a missing file
// stands in for the camera, its stream sub-devices marked streaming by the
// test; the folder dialog is the test's.
class DeviceRow : public ::testing::Test {
protected:
    // The window comes first because the later steps and the drawing need its ImGui context. The
    // serial is written before the panel model is built over the device.
    void SetUp() override {
        window = vxtest::openMainWindowPastSplash(clock, "vx-devpanel-home");
        ASSERT_NE(window, nullptr);
        device = std::make_unique<OrvantisDevice>(dir.file("missing.bag"));
        std::strcpy(device->base_info.id, kSerial);
        device->trigger_mode = 0;
        // A global switch, off only while the model is constructed and set back to true right
        // after; the second panel in a later test is built the same way.
        b_load_parameters = false;
        model = std::make_unique<device_model>(device.get(), error, viewer, true);
        b_load_parameters = true;
        model->subdevices.clear();
        model->save_folder = dir.path().string();
        // Replaces the folder dialog: it notes the folder it was asked to start in and returns the
        // test's choice. An empty optional stands for a cancelled dialog.
        model->choose_folder = [this](const std::string& start) {
            folder_asked = start;
            return chosen_folder;
        };
        // The form state is static, shared by all panels, and the dialog state is global, so
        // values left by an earlier test would otherwise show up here.
        device_model::form = orvantis::recording_form_state{};
        model_dlg = qx_model_dlg{};
    }

    // This also runs when SetUp stopped at a failed assertion, hence the null check on the device.
    // Each model holds a raw pointer to its device and is therefore dropped before it; the window
    // goes last.
    void TearDown() override {
        device_model::form = orvantis::recording_form_state{};
        model_dlg = qx_model_dlg{};
        if (device) device->stop_record();
        second.reset();
        second_device.reset();
        model.reset();
        device.reset();
        window.reset();
    }

    // Stream sub-devices of these types, each streaming or not.
    void streams(const std::vector<std::pair<int, bool>>& types) {
        // Replaces the whole list. The streaming flag is set by hand, so no camera stream has to
        // start for the panel to see one as running.
        model->subdevices.clear();
        for (const auto& [type, on] : types) {
            auto sub = std::make_shared<subdevice_model>(device.get(), type, error);
            sub->streaming = on;
            model->subdevices.push_back(sub);
        }
    }

    // Position and size are fixed so that coordinates found in one frame still hit the same
    // widgets in later ones. Both panels share the window, the second below the first, and only
    // the first one's height is kept.
    void drawPanel() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kPanelWidth + 20, 400));
        ImGui::Begin(kPanel, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        row_height = model->draw_device_panel(kPanelWidth, 0, *window, error, viewer);
        if (second) second->draw_device_panel(kPanelWidth, 0, *window, error, viewer);
        ImGui::End();
    }

    // One frame boundary with the pointer at `at`, then the panel.
    void frame(const ImVec2& at) {
        // Test coordinates are in ImGui units and GLFW wants window units: at a scale of 2, x = 45
        // becomes 90.
        const float scale = window->get_scale_factor();
        glfwSetCursorPos(window->get_window(), at.x * scale, at.y * scale);
        // Testing the window as a bool moves it on to the next frame. A failure here returns from
        // this helper only, without drawing; the calling test carries on.
        ASSERT_TRUE(static_cast<bool>(*window));
        drawPanel();
    }

    // Press and release at `at`, then an idle frame.
    void click(const ImVec2& at) {
        // The pointer has to rest on the widget for a frame before the press arrives, because
        // ImGui decides hovering per frame. Only a press event is fed in; the frames after it let
        // the button act and come up again.
        frame(at);
        orvantis::gui::mouse_button_callback(window->get_window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        frame(at);
        frame(at);
        frame(at);
    }

    // Down the column at x in `window_name` until the widget `label` is
    // under the pointer.
    std::optional<ImVec2> find(const char* window_name, const std::string& label, float x, float top, float bottom) {
        // Each step draws a full frame and then reads which widget that frame marked as hovered.
        // The result is the first hit from the top, near the widget's upper edge; a widget less
        // than 3 units high could be stepped over.
        for (float y = top; y < bottom; y += 3.0f) {
            frame(ImVec2(x, y));
            ImGuiWindow* w = ImGui::FindWindowByName(window_name);
            // The ID is hashed from the label with the window's own seed, so a widget drawn inside
            // an extra PushID scope would not be found this way.
            if (w != nullptr && ImGui::GetCurrentContext()->HoveredId == w->GetID(label.c_str())) {
                return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }

    // The record button, found while it can be pressed.
    ImVec2 recordButton() {
        // The search runs once per test. It forces trigger mode 0 and a streaming depth
        // sub-device, then puts the caller's mode and sub-devices back; the copied list of shared
        // pointers keeps the old sub-devices alive meanwhile.
        if (!record_at) {
            const int mode = device->trigger_mode;
            const auto subs = model->subdevices;
            device->trigger_mode = 0;
            streams({{subdevice_model::kDepthType, true}});
            // The circle icon is part of the ID, so this label matches only while the panel is not
            // recording; during a recording the button carries the stop icon.
            const std::string label = std::string(orvantis::textual_icons::circle) + "##" + kSerial;
            record_at = find(kPanel, label, 45.0f, 0.0f, 80.0f);
            device->trigger_mode = mode;
            model->subdevices = subs;
            // One frame with the pointer outside the window ends the hover and redraws the row
            // from the restored state.
            frame(ImVec2(-100, -100));
        }
        EXPECT_TRUE(record_at.has_value()) << "the record button is drawn at the top of the row";
        // A failed search yields a point outside the window, so later clicks hit nothing and the
        // test goes on to report its own failures.
        return record_at.value_or(ImVec2(-100, -100));
    }

    // A button of the open form.
    ImVec2 formButton(const char* name) {
        // The form must have been drawn already, since the search runs down its actual position
        // and height, 40 units in from the left edge.
        ImGuiWindow* form = ImGui::FindWindowByName(kForm);
        EXPECT_NE(form, nullptr);
        if (form == nullptr) return {-100, -100};
        const auto at =
            find(kForm, std::string(name) + "##" + kSerial, form->Pos.x + 40, form->Pos.y, form->Pos.y + form->Size.y);
        EXPECT_TRUE(at.has_value()) << name << " is drawn in the form";
        return at.value_or(ImVec2(-100, -100));
    }

    static void clearBoxes() {
        orvantis::recording_form_state& f = device_model::form;
        f.depth_Checkstate = f.color_checkstatus = f.left_ir_checkstatus = f.right_ir_checkstatus = false;
        f.point3d_Checkstate = f.map_depth2color = f.map_color2depth = f.color3d_Checkstatus = false;
    }

    bool formOpen() {
        ImGuiWindow* form = ImGui::FindWindowByName(kForm);
        // Both checks are needed. ImGui keeps a window object after it is no longer drawn, so
        // finding it proves nothing, and a form closed by a click may still count as active for
        // the frame that handled it.
        return device_model::form.b_show_stream_save_page && form != nullptr && form->Active;
    }

    // The tooltip's text, read in whichever of the window's fonts drew it.
    // A tooltip may take a frame or two to size itself: the longest text of
    // a few frames with the pointer at `at`.
    std::string tooltipAt(const ImVec2& at) {
        std::string longest;
        for (int i = 0; i < 4; ++i) {
            frame(at);
            // ImGui's internal name for the first tooltip window of a frame.
            const std::string text = textOf("##Tooltip_00");
            if (text.size() > longest.size()) longest = text;
        }
        return longest;
    }
    static std::string textOf(const char* name) {
        std::string longest;
        for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
            const std::string text = vxtest::windowText(name, font);
            if (text.size() > longest.size()) longest = text;
        }
        return longest;
    }

    std::vector<std::string> log() {
        // The lines are copied under the lock, so callers can inspect them without holding the
        // mutex.
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }
    std::string lastLog() {
        const auto lines = log();
        return lines.empty() ? std::string() : lines.back();
    }
    bool logged(const std::string& start) {
        for (const std::string& line : log()) {
            // With a start position of 0, rfind can match only at the beginning of the line, which
            // makes this a prefix test.
            if (line.rfind(start, 0) == 0) return true;
        }
        return false;
    }

    vxtest::SteppedUiClock clock;
    std::unique_ptr<orvantis::ux_window> window;
    vxtest::StartedSdk sdk;
    vxtest::TempDir dir{"vx-devpanel"};
    // The panel's clock moves only when the test steps it; the window's
    // frame throttle steps its own.
    vxtest::SteppedUiClock panel_clock;
    // The viewer takes the clock by its constructor, so the clock must be declared before it and
    // outlive it.
    viewer_model viewer{panel_clock};
    std::string error;
    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<device_model> model;
    // A second camera's panel drawn under the first, when a test makes one.
    std::unique_ptr<OrvantisDevice> second_device;
    std::unique_ptr<device_model> second;
    // Empty until recordButton has found the button; the fixture is new for each test, so the
    // point is never carried over to another window.
    std::optional<ImVec2> record_at;
    std::optional<std::string> chosen_folder;
    std::string folder_asked;
    float row_height = 0;
};

// Modes 0 and 2 allow recording if a stream is on; modes 1 and 3 do not, and neither does mode 0
// without a stream. The tooltip and the effect of a click must agree in each row.
TEST_F(DeviceRow, RecordButtonOnlyForAContinuousOrHardwareTriggeredStream) {
    const ImVec2 record = recordButton();
    struct Case {
        const char* name;
        int trigger_mode;
        bool stream_on;
        bool allowed;
    };
    const Case cases[] = {
        {"continuous", 0, true, true},        {"hardware trigger", 2, true, true}, {"trigger mode 1", 1, true, false},
        {"software trigger", 3, true, false}, {"no stream on", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->trigger_mode = c.trigger_mode;
        // Colour stays off throughout, so the row with stream_on false has no running stream at
        // all.
        streams({{subdevice_model::kDepthType, c.stream_on}, {subdevice_model::kColorType, false}});
        EXPECT_EQ(tooltipAt(record),
                  c.allowed ? "Start Recording" : "Start streaming in continuous mode to enable recording");
        click(record);
        EXPECT_EQ(formOpen(), c.allowed);
        EXPECT_EQ(row_height, 60.0f);
        // Closes the form an allowed row has opened, so that the next row's formOpen reflects its
        // own click.
        device_model::form.b_show_stream_save_page = false;
        model_dlg = qx_model_dlg{};
        frame(ImVec2(-100, -100));
    }
}

TEST_F(DeviceRow, APausedViewOnlyLogsCameraPaused) {
    const ImVec2 record = recordButton();
    streams({{subdevice_model::kDepthType, true}});
    // The stream alone would allow recording, so the click's lack of effect comes from the pause.
    viewer.paused = true;
    click(record);
    EXPECT_EQ(lastLog(), "Camera paused.\n");
    EXPECT_FALSE(formOpen());
    EXPECT_FALSE(model->is_recording);
}

// The frame limits are tried on both sides: 0 and 101 are refused, 1 and 100 accepted. Rows run in
// one window, so each has to leave the device, the model and the form idle for the next.
TEST_F(DeviceRow, FormRefusesBadInputAndStartsAnImageSequence) {
    const ImVec2 record = recordButton();
    streams({{subdevice_model::kDepthType, true},
             {subdevice_model::kColorType, true},
             {subdevice_model::kIrLeftType, true},
             {subdevice_model::kIrRightType, true}});
    const std::string folder = dir.path().string();
    const std::string missing = dir.file("no-such-folder");
    struct Case {
        const char* name;
        int type;  // 0 record file, 1 image sequence
        int frames;
        bool no_boxes;
        const std::string& folder;
        const char* refusal;  // null: accepted
    };
    const Case cases[] = {
        {"0 frames", 1, 0, false, folder, "The number of frames must be greater than 0."},
        {"101 frames", 1, 101, false, folder, "The maximum number of frames cannot exceed 100."},
        {"1 frame", 1, 1, false, folder, nullptr},
        {"100 frames", 1, 100, false, folder, nullptr},
        {"no data type", 1, 5, true, folder, "Save at least one data type."},
        {"sequence, missing folder", 1, 5, false, missing,
         "The path is incorrect. Please check the spelling of the path name."},
        {"record file, missing folder", 0, 5, false, missing,
         "The path is incorrect. Please check the spelling of the path name."},
    };
    // Save's position is cached per record type, indexed by 0 or 1, rather than assuming that both
    // layouts place it alike. It stays valid because the form opens in the same place each time.
    std::optional<ImVec2> save[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->record_type = c.type;
        model->frame_count = c.frames;
        model->save_folder = c.folder;
        click(record);
        ASSERT_TRUE(formOpen());
        // Done after the form has opened and before Save is pressed, so the cleared boxes are what
        // Save gets to see.
        if (c.no_boxes) clearBoxes();
        if (!save[c.type]) save[c.type] = formButton("Save");
        click(*save[c.type]);
        if (c.refusal != nullptr) {
            EXPECT_EQ(lastLog(), std::string(c.refusal) + "\n");
            EXPECT_TRUE(formOpen()) << "a refusal keeps the form open";
            EXPECT_FALSE(model->is_recording);
            EXPECT_FALSE(device->recording);
        } else {
            EXPECT_FALSE(formOpen());
            EXPECT_TRUE(model->is_recording);
            EXPECT_TRUE(device->recording);
            EXPECT_EQ(device->image_count, c.frames);
            EXPECT_EQ(device->image_types, kAllTypes);
            // The device receives the folder with a trailing slash, although save_folder was set
            // without one.
            EXPECT_EQ(device->image_folder, folder + "/");
            EXPECT_EQ(device->owner_model, model.get());
        }
        // Stops the device directly, past the panel's button and its two-second rule, which is why
        // the model's flag has to be cleared by hand.
        device->stop_record();
        model->is_recording = false;
        device_model::form.b_show_stream_save_page = false;
        model_dlg = qx_model_dlg{};
        frame(ImVec2(-100, -100));
    }
}

TEST_F(DeviceRow, WithoutColourNoMappedTypesAreOfferedOrSaved) {
    const ImVec2 record = recordButton();
    streams({{subdevice_model::kDepthType, true}, {subdevice_model::kIrLeftType, true}});
    model->record_type = 1;
    click(record);
    ASSERT_TRUE(formOpen());
    const std::string shown = textOf(kForm);
    EXPECT_NE(shown.find("Point3D"), std::string::npos) << shown;
    // The search is by substring, so "Color" would also match inside "Color3D"; listing both makes
    // the failure message name the exact label.
    for (const char* absent : {"D2RGB", "RGB2D", "Color3D", "Color", "Right-IR"}) {
        EXPECT_EQ(shown.find(absent), std::string::npos) << absent << " in\n" << shown;
    }
    click(formButton("Save"));
    ASSERT_TRUE(device->recording);
    // An exact comparison: a bit for a type that was not offered fails the test just as a missing
    // one does.
    EXPECT_EQ(device->image_types, orvantis::kSaveDepth | orvantis::kSaveLeftIr | orvantis::kSavePoint3d);
}

// Both panels share the static form state, and the second is drawn after the first in the same
// frame. Its different serial keeps its widget IDs apart, and its lack of colour makes any
// interference visible in the saved types.
TEST_F(DeviceRow, OnlyThePanelThatOpenedTheFormDrawsIt) {
    const ImVec2 record = recordButton();
    streams({{subdevice_model::kDepthType, true}, {subdevice_model::kColorType, true}});
    second_device = std::make_unique<OrvantisDevice>(dir.file("missing-2.bag"));
    std::strcpy(second_device->base_info.id, "SN-ROW-2");
    b_load_parameters = false;
    second = std::make_unique<device_model>(second_device.get(), error, viewer, true);
    b_load_parameters = true;
    second->subdevices.clear();
    auto depth_only = std::make_shared<subdevice_model>(second_device.get(), subdevice_model::kDepthType, error);
    depth_only->streaming = true;
    second->subdevices.push_back(depth_only);

    model->record_type = 1;
    second->record_type = 1;
    click(record);
    ASSERT_TRUE(formOpen());
    // The other panel, without colour, would clear the colour boxes.
    click(formButton("Save"));
    ASSERT_TRUE(device->recording);
    // All eight bits less the two IR ones, as no IR stream is on; the colour and mapped types must
    // have survived the second panel's drawing.
    EXPECT_EQ(device->image_types, kAllTypes & ~(orvantis::kSaveLeftIr | orvantis::kSaveRightIr));
    EXPECT_FALSE(second_device->recording);
    EXPECT_FALSE(second->is_recording);
}

TEST_F(DeviceRow, FolderButtonTakesTheChosenFolderAndKeepsItOnCancel) {
    const ImVec2 record = recordButton();
    streams({{subdevice_model::kDepthType, true}});
    click(record);
    ASSERT_TRUE(formOpen());
    ImGuiWindow* form = ImGui::FindWindowByName(kForm);
    ASSERT_NE(form, nullptr);
    const std::string icon = std::string(orvantis::textual_icons::folder_open) + "##" + kSerial;
    // The folder icon sits at the right edge, so the search column is 20 units in from there
    // instead of formButton's 40 from the left.
    const auto at = find(kForm, icon, form->Pos.x + form->Size.x - 20, form->Pos.y, form->Pos.y + form->Size.y);
    ASSERT_TRUE(at.has_value());
    const std::string start = model->save_folder;

    chosen_folder.reset();  // cancelled
    click(*at);
    // The dialog must be opened at the current folder, and a cancel must leave that folder in
    // place.
    EXPECT_EQ(folder_asked, start);
    EXPECT_EQ(model->save_folder, start);

    chosen_folder = dir.file("takes");
    click(*at);
    EXPECT_EQ(model->save_folder, dir.file("takes"));
    EXPECT_TRUE(formOpen());
}

// Reads eight bytes at the fixed offset in the machine's byte order. A file that cannot be opened
// or is too short gives -1, which stays distinct from the 0 of a recording that has not been
// stopped.
int64_t stopTimeOf(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    int64_t value = 0;
    const bool read =
        std::fseek(f, static_cast<long>(kStopMsAt), SEEK_SET) == 0 && std::fread(&value, sizeof value, 1, f) == 1;
    std::fclose(f);
    return read ? value : -1;
}

TEST_F(DeviceRow, ARecordFileStopsTwoSecondsAfterItsStartOnTheSteadyClock) {
    const ImVec2 record = recordButton();
    streams({{subdevice_model::kDepthType, true}});
    model->record_type = 0;
    click(record);
    ASSERT_TRUE(formOpen());
    click(formButton("Save"));
    ASSERT_FALSE(formOpen());
    ASSERT_TRUE(model->is_recording);
    ASSERT_TRUE(device->recording);
    std::vector<std::filesystem::path> files;
    // The recording must be the only entry in the temporary folder; the device's "missing.bag" is
    // just a path and adds none.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string path = files[0].string();
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{8}_\d{6}\.bag)"))) << path;
    // The start is kept as wall time, the stepped clock's fixed wall start plus its elapsed
    // milliseconds.
    EXPECT_EQ(model->record_start_ms, vxtest::SteppedUiClock::kWallStartMs + panel_clock.ms());

    // One millisecond short of the limit. The further 1 ms below makes exactly 2000 ms, which is
    // already enough; drawing frames does not move this clock.
    panel_clock.advance(1999ms);
    const std::string stop_label = std::string(orvantis::textual_icons::stop) + "##" + kSerial;
    frame(record);
    // The button has changed its icon and thus its ID; this confirms that the cached position
    // still lies on it before it is clicked.
    ASSERT_EQ(ImGui::GetCurrentContext()->HoveredId, ImGui::FindWindowByName(kPanel)->GetID(stop_label.c_str()));
    EXPECT_EQ(tooltipAt(record), "Stop Recording");
    click(record);
    EXPECT_EQ(lastLog(), "The duration is too short.\n");
    EXPECT_TRUE(model->is_recording);
    EXPECT_TRUE(device->recording);
    EXPECT_EQ(stopTimeOf(path), 0) << "the file is still being written";

    panel_clock.advance(1ms);
    click(record);
    EXPECT_EQ(lastLog(), "Saved recording to: " + path + "\n");
    EXPECT_FALSE(model->is_recording);
    EXPECT_FALSE(device->recording);
    EXPECT_GT(stopTimeOf(path), 0);
    {
        // The lock lives in its own block because log() takes the same mutex, which cannot be
        // locked twice by one thread. The toast carries the log line's text without the newline.
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        ASSERT_EQ(viewer.notifications.toasts.size(), 1u);
        EXPECT_EQ(viewer.notifications.toasts[0].text, "Saved recording to: " + path);
    }
}

TEST_F(DeviceRow, ARecordFileThatCannotBeCreatedLeavesThePanelIdle) {
    const ImVec2 record = recordButton();
    streams({{subdevice_model::kDepthType, true}});
    model->record_type = 0;
    model->save_folder = "/proc";  // a folder in which nothing can be created
    click(record);
    click(formButton("Save"));
    // Unlike a missing folder, /proc exists and passes the form's check, so the form closes and
    // the failure appears only when the file is created.
    EXPECT_FALSE(formOpen());
    EXPECT_FALSE(model->is_recording);
    EXPECT_FALSE(device->recording);

    const std::string line = lastLog();
    std::smatch parts;
    ASSERT_TRUE(
        std::regex_match(line, parts, std::regex(R"(Failed to create record file (/proc/\d{8}_\d{6}\.bag): (.+)\n)")))
        << line;
    // Repeats the failing open on the logged path to learn the system's reason instead of fixing
    // an error text. errno is read at once, before another call can change it.
    std::FILE* again = std::fopen(parts[1].str().c_str(), "wb");
    const int why = errno;
    ASSERT_EQ(again, nullptr);
    EXPECT_EQ(parts[2].str(), std::strerror(why));

    // Later presses open the form again; nothing was saved.
    panel_clock.advance(5s);
    // Five seconds is past the two-second limit, so a panel that still believed it was recording
    // would take this click as a stop and not open the form.
    click(record);
    EXPECT_TRUE(formOpen());
    EXPECT_FALSE(logged("Saved recording"));
}

TEST_F(DeviceRow, ScreenshotOfTheOpenForm) {
    const ImVec2 record = recordButton();
    streams({{subdevice_model::kDepthType, true}, {subdevice_model::kColorType, true}});
    model->record_type = 1;
    // Only shown in the form; Save is not pressed, so the folder need not exist.
    model->save_folder = "/home/user/Pictures/";
    click(record);
    ASSERT_TRUE(formOpen());
    // Two frames with the pointer away let hover highlights and tooltips disappear from the
    // picture.
    frame(ImVec2(-100, -100));
    frame(ImVec2(-100, -100));
    // The last frame is still open at this point and has to be finished before the framebuffer is
    // read; the bool test at the end starts a new one.
    window->end_frame();
    vxtest::saveFramebuffer(window->get_window(), "devpanel-form");
    ASSERT_TRUE(static_cast<bool>(*window));
}

}  // namespace

// The menu bar, its dialogs and the shared dialog controller, in process on
// a window-less Dear ImGui: menus are clicked with scripted mouse input,
// refusals and results read back from the event log.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "HeadlessImGui.h"
#include "QXApiAdapter.h"
#include "ScopedEnv.h"
#include "ScriptedDetector.h"
#include "StartedSdk.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "device_model.h"
#include "menu_bar.h"
#include "qx_device.h"
#include "qx_ip_setting.h"
#include "qx_model_dlg.h"
#include "types.h"
#include "viewer_model.h"
#include "window_size_tracking.h"

namespace {

// Both titles are Dear ImGui window names as well as visible text: the tests pass them to
// FindWindowByName and IsPopupOpen, so they must match the dialogs' titles character for
// character.
constexpr const char* kParametersTitle = "Camera parameters configuration";
constexpr const char* kAboutTitle = "About";
constexpr int kWaitMs = 10000;
constexpr int kFocusAttempts = 3;

using vxtest::ScriptedDetector;

using vxtest::StartedSdk;

// Zeroing the struct first and copying at most size minus one bytes keeps each text field
// terminated by NUL, even when strncpy cuts a long argument short.
QX_DEVICE_BASE_INFO networkCamera(const char* id, const char* ip) {
    QX_DEVICE_BASE_INFO info{};
    std::strncpy(info.id, id, sizeof(info.id) - 1);
    std::strncpy(info.netInfo.ip, ip, sizeof(info.netInfo.ip) - 1);
    std::strncpy(info.iface.name, "eth1", sizeof(info.iface.name) - 1);
    return info;
}

// The window Dear ImGui made for the child region `name` of window `parent`.
const char* childWindowName(const char* parent, const char* name) {
    // Dear ImGui names a child window after its parent, a slash, the child's name, an underscore
    // and its id in hex. The id is not spelled out here, so the search goes by the prefix and
    // takes the first match. The returned pointer belongs to that window and ends with its
    // context.
    const std::string prefix = std::string(parent) + "/" + name + "_";
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (std::string(w->Name).rfind(prefix, 0) == 0) return w->Name;
    }
    ADD_FAILURE() << "no child window " << prefix;
    return "";
}

QX_INTERFACE_INFO hostInterface(const char* name) {
    QX_INTERFACE_INFO info{};
    std::strncpy(info.name, name, sizeof(info.name) - 1);
    std::strncpy(info.id, name, sizeof(info.id) - 1);
    return info;
}

// Drives the menus through two kinds of state: globals of the viewer, which outlive a test and are
// reset in SetUp, and the members below, which are new for each test. A test sets the pointer or a
// flag, draws frames, then reads flags, pop-ups and log lines.
class MenusTest : public ::testing::Test {
protected:
    // Can be run again in the middle of a test, as the IP setting cases do. It leaves the log, the
    // devices and the Dear ImGui context alone, so a caller that repeats it must clear those
    // itself.
    void SetUp() override {
        b_load_parameters = true;
        m_win_size_flush = false;
        closeDialogs();
        ifaces.clear();
        idevice_list.clear();
        model_dlg = qx_model_dlg{};
    }

    // Clears only the viewer's flags. Dear ImGui keeps its own record of open pop-ups, which is
    // why tests that go through several cases also call freshUi.
    static void closeDialogs() {
        b_open_license_dlg = false;
        b_open_paramters_dlg = false;
        b_ip_setting = false;
        b_ip_manual_setting = false;
    }

    // A fresh Dear ImGui context: no pop-up of an earlier case left open.
    void freshUi() {
        // The old context must be gone before the new one is built. Plain assignment would
        // construct the new object first and run the old one's destructor afterwards.
        ui.reset();
        ui = std::make_unique<vxtest::HeadlessImGui>();
    }

    // What the menus see: no fonts (Dear ImGui's default) and the window of
    // the headless frames.
    menu_context context() {
        // Built anew for each frame, so a test that changes windowWidth or windowHeight sees the
        // effect in the next one. The values are positional and must follow the order of
        // menu_context's fields.
        return menu_context{nullptr, nullptr,  nullptr,       nullptr, windowWidth, windowHeight,
                            devices, detector, device_models, viewer,  ip_setting};
    }

    std::vector<std::string> logLines() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }
    // Forgets the lines logged so far (a new device model logs its version).
    void clearLog() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        viewer.notifications.log_lines.clear();
    }

    // One frame of the menu bar and the dialogs, as the frame loop draws them.
    void frame() {
        const menu_context ctx = context();
        ui->frame([&] {
            draw_menu_bar(ctx);
            draw_dialogs(ctx);
        });
    }

    // The centre of the item `label` of window `window` as last drawn:
    // the item is made the navigation target, whose rectangle Dear ImGui
    // records when the item is drawn in the next frame.
    ImVec2 itemCentre(const char* window, const char* label, const char* scope = nullptr) {
        // A window that does not exist is a non-fatal failure: the caller goes on with a point
        // outside the screen, so the click that follows hits nothing.
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w == nullptr) {
            ADD_FAILURE() << "no window " << window;
            return ImVec2(-1, -1);
        }
        // Dear ImGui derives an item's id by hashing its label with the id of the enclosing scope
        // as seed. Items of a menu bar sit one scope deeper, under "##menubar", so their seed is
        // hashed first.
        const ImGuiID seed = scope == nullptr ? w->ID : ImHashStr(scope, 0, w->ID);
        const ImGuiID id = ImHashStr(label, 0, seed);
        // A window that has just appeared picks its own first item once.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // Each try sets the target and draws a frame, and the loop ends once the target has
        // survived one. If the item is the target already, no frame is drawn and the rectangle
        // recorded earlier is used.
        for (int attempt = 0; attempt < kFocusAttempts && g.NavId != id; ++attempt) {
            ImGui::SetFocusID(id, w);
            frame();
        }
        EXPECT_EQ(g.NavId, id) << label << " was not drawn in " << window;
        // The recorded rectangle is relative to where the window's content starts.
        const ImRect r = w->NavRectRel[g.NavLayer];
        const ImVec2 origin = w->DC.CursorStartPos;
        // With the content starting at (8, 30) and a recorded rectangle from (0, 10) to (60, 30),
        // the centre is (38, 50).
        return ImVec2(origin.x + (r.Min.x + r.Max.x) / 2, origin.y + (r.Min.y + r.Max.y) / 2);
    }

    // A click: the pointer moves there, the button goes down and up.
    void click(const ImVec2& at) {
        // Three frames are needed: one so that Dear ImGui knows what is under the pointer, one
        // that sees the press, and one that sees the release over the same item.
        ui->mouse = at;
        frame();
        ui->left = true;
        frame();
        ui->left = false;
        frame();
    }

    void chooseMenuItem(const char* menu, const char* item) {
        // The first frame makes the menu bar's window exist for the lookup. The item can be looked
        // up only after the menu is clicked open, and "##Menu_00" is Dear ImGui's name for
        // whichever first-level menu is open.
        frame();
        click(itemCentre("##MainMenuBar", menu, "##menubar"));
        click(itemCentre("##Menu_00", item));
    }

    // Whether the pop-up `title` is open after a frame like the frame loop's.
    bool popupOpen(const char* title) {
        const menu_context ctx = context();
        bool open = false;
        // IsPopupOpen hashes the title with the current window's id, so it has to be asked inside
        // the frame, at the level where the dialogs are drawn. The call therefore also advances
        // the UI by one frame.
        ui->frame([&] {
            draw_menu_bar(ctx);
            draw_dialogs(ctx);
            open = ImGui::IsPopupOpen(title);
        });
        return open;
    }

    std::unique_ptr<vxtest::HeadlessImGui> ui = std::make_unique<vxtest::HeadlessImGui>();
    ScriptedDetector detector;
    std::string error_message;
    float windowWidth = vxtest::HeadlessImGui::kWidth;
    float windowHeight = vxtest::HeadlessImGui::kHeight;
    device_list devices;
    // Each model is built on a raw pointer to an entry of devices, so tests clear the models first
    // and the devices after them.
    orvantis::device_models_list device_models;
    orvantis::viewer_model viewer;
    qx_ip_setting ip_setting;
};

TEST_F(MenusTest, AutoLoadChosenTwiceTurnsOffThenOn) {
    chooseMenuItem("    Settings    ", " Auto-Load ");
    EXPECT_FALSE(b_load_parameters);
    chooseMenuItem("    Settings    ", " Auto-Load ");
    EXPECT_TRUE(b_load_parameters);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"The parameters auto-loading is turned off.\n",
                                                    "The parameters auto-loading is turned on.\n"}));
}

TEST_F(MenusTest, IpSettingRefusesOrOpensTheCameraList) {
    struct Case {
        const char* name;
        bool device_open;
        int host_interfaces;
        std::vector<std::string> lines;
        bool list_open;
        int interface_queries;
    };
    // An open device is refused before the interfaces are asked for, hence no query and an empty
    // ifaces although the host has one. In the other cases one query decides between the "wait"
    // line and the list.
    const Case cases[] = {
        {"device open", true, 1, {"Please close all devices first.\n"}, false, 0},
        {"no interface yet", false, 0, {"Please wait a few seconds.\n"}, false, 1},
        {"interfaces known", false, 2, {}, true, 1},
    };
    // This local ends before the fixture's members do, so every round empties devices itself while
    // the SDK is still started.
    const StartedSdk sdk;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        freshUi();
        {
            std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
            viewer.notifications.log_lines.clear();
        }
        devices.clear();
        // The case only needs a device in the list, so the path may name a file that does not
        // exist.
        if (c.device_open) devices.push_back(std::make_unique<OrvantisDevice>(std::string("/nonexistent/rec.qxr")));
        detector.net_ifaces.assign(c.host_interfaces, hostInterface("eth1"));
        detector.interface_queries = 0;

        chooseMenuItem("    Tools    ", " IP setting ");
        EXPECT_EQ(logLines(), c.lines);
        EXPECT_EQ(b_ip_setting, c.list_open);
        EXPECT_EQ(popupOpen("Device IP Settings"), c.list_open);
        EXPECT_EQ(detector.interface_queries, c.interface_queries);
        EXPECT_EQ(ifaces.size(), static_cast<std::size_t>(c.device_open ? 0 : c.host_interfaces));
        closeDialogs();
        devices.clear();
    }
}

TEST_F(MenusTest, AboutOpenedOverTheParametersDialogClosesIt) {
    chooseMenuItem("    Tools    ", " Parameters ");
    frame();
    ASSERT_TRUE(b_open_paramters_dlg);
    ASSERT_TRUE(popupOpen(kParametersTitle));

    // Requested directly while the other dialog is still up. Flags and pop-ups are checked
    // separately because a cleared flag alone does not show that Dear ImGui has closed the pop-up.
    open_menu_dialog(menu_dialog::about);
    frame();
    EXPECT_FALSE(b_open_paramters_dlg);
    EXPECT_TRUE(b_open_license_dlg);
    EXPECT_FALSE(popupOpen(kParametersTitle));
    EXPECT_TRUE(popupOpen(kAboutTitle));
}

TEST_F(MenusTest, DialogReturnsToTheCentreOnlyWhenTheMainWindowChangedSize) {
    open_menu_dialog(menu_dialog::parameters);
    // A window's content size is known only after it has been drawn once, so two frames pass
    // before the size is read.
    frame();
    frame();
    ImGuiWindow* dialog = ImGui::FindWindowByName(kParametersTitle);
    ASSERT_NE(dialog, nullptr);
    const ImVec2 size = dialog->Size;

    // Moved by the user: it stays there while the main window keeps its size.
    ImGui::SetWindowPos(kParametersTitle, ImVec2(7, 9));
    frame();
    EXPECT_EQ(dialog->Pos.x, 7);
    EXPECT_EQ(dialog->Pos.y, 9);

    windowWidth = 1000;
    windowHeight = 900;
    // Nothing tracks a real window here, so the test raises the flag along with the new size.
    // Without it the dialog would be expected to stay at (7, 9).
    m_win_size_flush = true;
    frame();
    // Dear ImGui places windows on whole pixels.
    EXPECT_EQ(dialog->Pos.x, std::floor((windowWidth - size.x) / 2));
    // A dialog 301 high in a window of 900 would start at 299.5, which becomes 299.
    EXPECT_EQ(dialog->Pos.y, std::floor((windowHeight - size.y) / 2));
}

TEST_F(MenusTest, ParameterButtonsDoNothingWithoutALiveCamera) {
    const StartedSdk sdk;
    const char* const buttons[] = {"Save", "Load", "Copy", "Erase camera storage data"};
    struct Case {
        const char* name;
        bool record_file;
    };
    for (const Case c : {Case{"no device", false}, Case{"record file", true}}) {
        SCOPED_TRACE(c.name);
        device_models.clear();
        devices.clear();
        if (c.record_file) {
            devices.push_back(std::make_unique<OrvantisDevice>(std::string("/nonexistent/rec.qxr")));
            device_models.push_back(
                std::make_unique<orvantis::device_model>(devices.back().get(), error_message, viewer, false));
            clearLog();
        }
        EXPECT_FALSE(parameter_actions_enabled(device_models, 0));
        open_menu_dialog(menu_dialog::parameters);
        frame();
        for (const char* button : buttons) click(itemCentre(kParametersTitle, button));
        EXPECT_TRUE(logLines().empty());
        EXPECT_TRUE(b_open_paramters_dlg);

        // The device combo stands only over device models.
        ImGuiWindow* dialog = ImGui::FindWindowByName(kParametersTitle);
        ASSERT_NE(dialog, nullptr);
        const ImGuiID combo = ImHashStr("##device_index", 0, dialog->ID);
        // Unlike in itemCentre, the item may rightly be absent, so this loop makes all its tries
        // and reports no failure.
        for (int attempt = 0; attempt < kFocusAttempts; ++attempt) {
            ImGui::SetFocusID(combo, dialog);
            frame();
        }
        // SetFocusID sets NavId even for an item that is not there. NavIdIsAlive adds that the
        // item was really submitted in the last frame.
        EXPECT_EQ(ImGui::GetCurrentContext()->NavId == combo && ImGui::GetCurrentContext()->NavIdIsAlive,
                  c.record_file);

        click(itemCentre(kParametersTitle, "Exit"));
        EXPECT_FALSE(b_open_paramters_dlg);
        EXPECT_FALSE(popupOpen(kParametersTitle));
    }
    // Models go before the devices they point to, and both go before the SDK object at the end of
    // the test.
    device_models.clear();
    devices.clear();
}

TEST_F(MenusTest, ParameterActionOnALiveCameraReportsItsFailure) {
    vxtest::EmulatedOrvantisDevice rig;
    std::string error;
    ASSERT_TRUE(rig.start({"--serial", "MENU-PARAM-1"}, error)) << error;
    // The model loads nothing from the camera on its own.
    b_load_parameters = false;
    devices.push_back(std::make_unique<OrvantisDevice>(rig.info()));
    device_models.push_back(
        std::make_unique<orvantis::device_model>(devices.back().get(), error_message, viewer, true));
    clearLog();
    ASSERT_TRUE(parameter_actions_enabled(device_models, 0));

    open_menu_dialog(menu_dialog::parameters);
    frame();
    for (const char* button : {"Save", "Erase camera storage data "}) {
        click(itemCentre(kParametersTitle, button));
    }
    // The camera has no storage component: the SDK's refusal is the reason.
    const std::string failed =
        std::string("Operation failed with error message: ") + QXErrorString(QX_ERR_INVALID_COMPONENT) + "\n";
    // Each button adds exactly one line. Both fail for the same reason, so the same text is
    // expected twice, and the dialog stays open after a failure.
    EXPECT_EQ(logLines(), (std::vector<std::string>{failed, failed}));
    EXPECT_TRUE(b_open_paramters_dlg);
    EXPECT_TRUE(popupOpen(kParametersTitle));

    closeDialogs();
    device_models.clear();
    devices.clear();
}

TEST_F(MenusTest, CameraListRefreshesAndLeadsToTheIpPage) {
    // At least one interface must be known, or the menu item would answer with the "wait" line
    // instead of opening the list.
    detector.net_ifaces = {hostInterface("eth1")};
    detector.net_devices = {networkCamera("NET-A", "10.77.0.10"), networkCamera("NET-B", "10.77.0.11")};
    struct Case {
        const char* name;
        const char* window;  // the list itself or its camera rows
        const char* button;
        int mode;
        const char* camera;  // the camera the page is for
    };
    const Case cases[] = {
        {"second camera", "rows", "##NET-B", 0, "NET-B"},
        {"advanced form", "Device IP Settings", "Advanced", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshUi();
        // Without this the second case could still hold NET-B from the first, and its empty id
        // would prove nothing about the advanced form.
        ip_setting.device_info = QX_DEVICE_BASE_INFO{};
        chooseMenuItem("    Tools    ", " IP setting ");
        ASSERT_TRUE(b_ip_setting);
        frame();
        EXPECT_EQ(idevice_list.size(), 2u);

        // The camera rows live in a child window whose name carries a generated suffix, so it can
        // be looked up only after the list has been drawn.
        const std::string window = std::string(c.window) == "rows"
                                       ? childWindowName("Device IP Settings", "Child Window")
                                       : std::string(c.window);
        click(itemCentre(window.c_str(), c.button));
        EXPECT_FALSE(b_ip_setting);
        EXPECT_TRUE(b_ip_manual_setting);
        EXPECT_EQ(m_ip_manual_setting_mode, c.mode);
        EXPECT_STREQ(ip_setting.device_info.id, c.camera);
        closeDialogs();
    }

    freshUi();
    chooseMenuItem("    Tools    ", " IP setting ");
    frame();
    click(itemCentre("Device IP Settings", "Refresh"));
    // The count and the log cover the whole test, so they also show that opening the list and its
    // pages neither refreshes nor logs.
    EXPECT_EQ(detector.refreshes, 1);
    EXPECT_EQ(logLines(), std::vector<std::string>{"Refresh source.\n"});
    EXPECT_TRUE(b_ip_setting);
}

TEST_F(MenusTest, UserManualWithoutBrowserLogsOnceAndStartsNothing) {
    vxtest::TempDir empty("menus-path");
    // PATH names only an empty folder, so the search for the browser has to fail whatever the
    // machine has installed.
    vxtest::ScopedEnv path("PATH", empty.path().string());
    chooseMenuItem("      Help      ", "User Manual");
    EXPECT_EQ(logLines(), std::vector<std::string>{"x-www-browser not found.\n"});
    EXPECT_EQ(reap_user_manual_browsers(), 0);
}

TEST_F(MenusTest, UserManualStartsTheBrowserWithTheAddress) {
    vxtest::TempDir bin("menus-browser");
    // The browser stand-in writes its argument count and arguments, one a
    // line, beside itself.
    bin.write("x-www-browser", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\n");
    ASSERT_EQ(::chmod(bin.file("x-www-browser").c_str(), 0755), 0);
    vxtest::ScopedEnv path("PATH", bin.path().string());

    chooseMenuItem("      Help      ", "User Manual");
    // The leading 1 is the argument count, so the address must arrive as one single argument.
    const std::string expected = std::string("1\n") + kUserManualAddress + "\n";
    EXPECT_TRUE(vxtest::waitUntil([&] { return bin.read("x-www-browser.args") == expected; }, kWaitMs))
        << bin.read("x-www-browser.args");
    // The browser may still be exiting after its file is complete, so reaping is repeated until no
    // started browser is left.
    EXPECT_TRUE(vxtest::waitUntil([] { return reap_user_manual_browsers() == 0; }, kWaitMs));
    EXPECT_EQ(logLines(), std::vector<std::string>{std::string("Visiting the website: ") + kUserManualAddress + "\n"});
}

TEST_F(MenusTest, DialogControllerStatesAndTheClosingClick) {
    qx_model_dlg dlg;
    bool open = true;
    ui->frame([&] {
        // The first call only asks for the pop-up, which counts as busy until the second call
        // draws it. EndPopup belongs only to a call that returned true, and close() comes before
        // it, while the pop-up is still current.
        dlg.create("probe");
        EXPECT_TRUE(dlg.isPopupBusy());
        if (dlg.create("probe", &open, 0)) {
            EXPECT_FALSE(dlg.isPopupBusy());
            dlg.close();
            ImGui::EndPopup();
        }
    });
    EXPECT_FALSE(dlg.shown);
    EXPECT_FALSE(popupOpen("probe"));

    // The closing click is taken from the pointer once; a later press stays.
    orvantis::mouse_info mouse;
    // The answer comes from the close() above: the first question uses it up and clears
    // mouse_down, so that click cannot act on anything else.
    mouse.mouse_down = true;
    EXPECT_TRUE(dlg.isLastClickCloseButton(mouse));
    EXPECT_FALSE(mouse.mouse_down);
    mouse.mouse_down = true;
    EXPECT_FALSE(dlg.isLastClickCloseButton(mouse));
    EXPECT_TRUE(mouse.mouse_down);
}

TEST(LicenseText, PiecesEndAtTheFirstLineFeedFromTheir256thCharacter) {
    const std::string a255(255, 'a');
    const std::string a254(254, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> pieces;
    };
    // The line feed that ends a piece is dropped, but a carriage return before it stays. In the
    // fourth case the feed at index 254 comes too early, so the piece runs on to the one at index
    // 256. Counting starts afresh after each cut, and a feed at the very end leaves no empty
    // piece.
    const Case cases[] = {
        {"empty", "", {}},
        {"short, no line feed", "one\r\ntwo", {"one\r\ntwo"}},
        {"line feed as 256th character", a255 + "\nrest", {a255, "rest"}},
        {"line feed as 255th character", a254 + "\n" + "b\ntail", {a254 + "\nb", "tail"}},
        {"ends in a line feed", a255 + "\r\n", {a255 + "\r"}},
        {"two pieces", a255 + "x\r\n" + a255 + "y\r\nz", {a255 + "x\r", a255 + "y\r", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_license_text(c.text), c.pieces);
    }
}

TEST(LicenseText, EmbeddedTextIsCrLfLinesAndSplitsWithoutLoss) {
    const std::string text = orvantis_viewer_license_text_data;
    ASSERT_FALSE(text.empty());
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        // Stops the test before text[i - 1] could reach in front of the first character.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(text[i - 1], '\r') << "at " << i;
    }
    const std::vector<std::string> pieces = split_license_text(text);
    ASSERT_GT(pieces.size(), 1u);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Only the last piece may be shorter: any other ended at a line feed that was at least its
        // 256th character, which leaves 255 or more.
        if (i + 1 < pieces.size()) {
            EXPECT_GE(pieces[i].size(), 255u);
        }
        // Puts back the line feed that splitting removed between two pieces.
        joined += pieces[i] + (i + 1 < pieces.size() ? "\n" : "");
    }
    // A line feed that ends the text ends the last piece and leaves nothing after it.
    EXPECT_TRUE(joined == text || joined + "\n" == text);
}

}  // namespace

// The viewer program end to end under the test's own Xvfb screen: it opens
// its window with the splash, runs its frame loop once the splash is over,
// closes when asked the way a window manager asks (WM_DELETE_WINDOW, sent
// by tools/x11-close-window) and exits 0, leaving the window's place in the
// settings file of its home folder. Screenshots of the whole screen are
// taken with ImageMagick's import and kept in test-artifacts/.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "viewer_harness.h"

namespace {

using namespace viewer_e2e;

// The splash clears the window to this colour; without a splash picture
// nothing is drawn over it but the banner.
constexpr Rgb kSplashBackground{9, 11, 13};
// The frame loop has replaced the splash once more than this part (1/n) of
// the window differs from it.
constexpr int kLoopChangedFraction = 50;
const std::string kAutoShowKey = "viewer_model.auto_show_device";

// The settings the viewer saved in `home`, as JSON (null when unreadable).
nlohmann::json savedSettings(const vxtest::TempDir& home) {
    return nlohmann::json::parse(home.read(kSettingsFile), nullptr, false);
}

// The first frame is the splash: its banner over the dark background. Then
// the frame loop, which draws over all of the splash, until closed. The program is held right
// after its first frame (tools/first-frame-hold) while the screenshot is
// taken.
TEST(ViewerEndToEnd, ShowsTheSplashThenTheFrameLoop) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/xvfb-launch";
    ASSERT_FALSE(vxtest::findProgram("import").empty()) << "ImageMagick's import is missing (scripts/deps)";
    vxtest::TempDir home("viewer-home");
    vxtest::ScopedWorkDir work("viewer-work");
    ScopedHome scopedHome(home.path().string());
    const std::string fifo = home.file("first-frame");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    ViewerRun run(home, withFirstFrameHold({kViewer}, fifo));
    ASSERT_TRUE(run.started());

    // The pipe opens for writing once the viewer waits on it, its first
    // frame shown.
    int hold = -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWindowTimeoutMs);
    while ((hold = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        ASSERT_EQ(errno, ENXIO) << std::strerror(errno);
        ASSERT_FALSE(pastDeadline(deadline)) << "no first frame; " << run.errors();
        ASSERT_TRUE(run.running()) << "the viewer ended before its first frame; " << run.errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    const std::optional<WindowPlace> place = findWindow(kTitle);
    std::string error;
    const std::optional<Screenshot> splash = takeScreenshot("viewer-e2e-splash.png", error);
    const char go = 1;
    EXPECT_EQ(::write(hold, &go, 1), 1);
    ::close(hold);
    ASSERT_TRUE(place) << "no window titled " << kTitle;
    ASSERT_TRUE(splash) << error;

    const Rgb background = splash->commonest(*place);
    EXPECT_EQ(background, kSplashBackground)
        << "splash background " << int(background[0]) << "," << int(background[1]) << "," << int(background[2]);
    EXPECT_FALSE(splash->oneColour(*place, background)) << "no banner on the splash";

    // The splash ends into the frame loop, which draws a screen of its own:
    // its menu bar alone covers more than the banner did.
    const int enough = place->width * place->height / kLoopChangedFraction;
    const auto loopDeadline = Clock::now() + std::chrono::milliseconds(kSplashTimeoutMs);
    for (;;) {
        const std::optional<Screenshot> shot = takeScreenshot("viewer-e2e-loop.png", error);
        ASSERT_TRUE(shot) << error;
        if (shot->differing(*splash, *place) >= enough) break;
        ASSERT_FALSE(pastDeadline(loopDeadline)) << "the splash never ended; " << run.errors();
        ASSERT_TRUE(run.running()) << run.errors();
    }
    EXPECT_EQ(run.close(), 0) << run.errors();
}

// The window opens with its title, takes a move and a resize the way a
// window manager hands them over, keeps its place in the settings file,
// closes on WM_DELETE_WINDOW with exit status 0, and opens where it was
// left at the next start.
TEST(ViewerEndToEnd, KeepsItsPlaceAndExitsZeroWhenClosed) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/xvfb-launch";
    for (const char* tool : {"import", "xdotool"}) {
        ASSERT_FALSE(vxtest::findProgram(tool).empty()) << tool << " is missing (scripts/deps)";
    }
    vxtest::TempDir home("viewer-home");
    vxtest::ScopedWorkDir work("viewer-work");
    ScopedHome scopedHome(home.path().string());
    const WindowPlace moved{100, 80, 900, 600};
    auto isMoved = [&](const WindowPlace& p) {
        return p.x == moved.x && p.y == moved.y && p.width == moved.width && p.height == moved.height;
    };

    {
        ViewerRun run(home);
        ASSERT_TRUE(run.started());
        const std::optional<WindowPlace> opened = run.waitForWindow([](const WindowPlace&) { return true; });
        ASSERT_TRUE(opened) << run.lastPlace() << "; " << run.errors();
        EXPECT_GT(opened->width, 0);
        EXPECT_GT(opened->height, 0);

        std::string found;
        ASSERT_EQ(runCloser({"--find", kTitle}, found), kCloserFound);
        const std::string id = hexId(found);
        ASSERT_EQ(xdotool({"windowmove", id, std::to_string(moved.x), std::to_string(moved.y)}), 0);
        ASSERT_EQ(xdotool({"windowsize", id, std::to_string(moved.width), std::to_string(moved.height)}), 0);
        ASSERT_TRUE(run.waitForWindow(isMoved)) << run.lastPlace() << "; " << run.errors();

        // The window's handlers store what it was told.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWindowTimeoutMs);
        while (!savedSettings(home).contains("window.height") || !savedSettings(home).contains("window.position_y")) {
            ASSERT_FALSE(pastDeadline(deadline)) << "the window's place never reached the settings file";
            ASSERT_TRUE(run.running()) << run.errors();
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        std::string error;
        ASSERT_TRUE(takeScreenshot("viewer-e2e-moved.png", error)) << error;
        EXPECT_EQ(run.close(), 0) << run.errors();
    }

    const nlohmann::json saved = savedSettings(home);
    ASSERT_TRUE(saved.is_object()) << home.read(".orvantis-config.json");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"window.position_x", std::to_string(moved.x)}, {"window.position_y", std::to_string(moved.y)},
        {"window.width", std::to_string(moved.width)},  {"window.height", std::to_string(moved.height)},
        {"window.maximized", "0"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(saved.value(key, "(missing)"), value) << key << " in " << saved.dump();
    }

    // The next start opens the window where it was left.
    ViewerRun again(home);
    ASSERT_TRUE(again.started());
    EXPECT_TRUE(again.waitForWindow(isMoved)) << again.lastPlace() << "; " << again.errors();
    EXPECT_EQ(again.close(), 0) << again.errors();
}

// Without a display the window cannot open: the program ends with status 1.
TEST(ViewerEndToEnd, ExitsOneWithoutADisplay) {
    vxtest::TempDir home("viewer-home");
    std::string output;
    const int status =
        vxtest::runProgram({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home.path().string(),
                            kViewer},
                           kExitTimeoutMs, output);
    EXPECT_EQ(status, 1) << output;
}

// scripts/run-viewer's command line: its build folder, the viewer's home
// folder and the emulator's address (one of this test process's own), then
// `arguments`.
std::vector<std::string> runViewerCommand(const vxtest::TempDir& home, const std::vector<std::string>& environment,
                                          const std::vector<std::string>& arguments = {},
                                          const std::string& buildDir = VX_BUILD_DIR) {
    std::vector<std::string> command{"/usr/bin/env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back("VX_BUILD_DIR=" + buildDir);
    command.push_back("VX_RUN_HOME=" + home.path().string());
    command.push_back("VX_RUN_CAMERA_IP=" + scriptCameraAddress());
    command.push_back(kRunViewer);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// scripts/run-viewer on the test's display: the viewer beside the camera
// emulator, which it finds and opens by itself with its own settings (the
// device's panel shows), ending with the viewer's status once it is closed.
TEST(RunViewerScript, RunsTheViewerUntilItIsClosed) {
    vxtest::TempDir home("viewer-home");
    ViewerRun run(home, withFirstFrameHold(runViewerCommand(home, {})));
    ASSERT_TRUE(run.started());
    const std::optional<WindowPlace> window = run.waitForWindow();
    ASSERT_TRUE(window) << run.errors();
    EXPECT_TRUE(waitForText([&] { return run.output(); }, "Found: ", 1, [&] { return run.running(); }))
        << run.output() << run.errors();
    EXPECT_TRUE(waitForScreen("viewer-e2e-run-viewer.png",
                              [&](const Screenshot& shot) { return devicePanelShown(shot, *window); },
                              [&] { return run.running(); }))
        << "no device panel; " << run.output() << run.errors();
    EXPECT_EQ(run.close(), 0) << run.errors();
    EXPECT_EQ(savedSettings(home).value(kAutoShowKey, "(missing)"), "1") << home.read(kSettingsFile);
}

// Without a display the script gives the viewer a virtual screen of its
// own: the viewer runs there (discovery finds the camera) while nothing
// shows on the test's display, and a signal to the script ends both.
TEST(RunViewerScript, UsesAVirtualScreenWithoutADisplay) {
    ASSERT_FALSE(vxtest::findProgram("xvfb-run").empty()) << "xvfb-run is missing (scripts/deps)";
    vxtest::TempDir home("viewer-home");
    ViewerRun run(home, withFirstFrameHold(runViewerCommand(home, {"-u", "DISPLAY"})));
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(waitForText([&] { return run.output(); }, "Found: ", 1, [&] { return run.running(); }))
        << run.output() << run.errors();
    EXPECT_FALSE(findWindow(kTitle)) << "the viewer showed on the test's display";
    EXPECT_NE(run.stop(SIGTERM), -1) << run.errors();
}

// The script turns auto-show on in the viewer's settings file and keeps the
// other settings; it does so before it starts anything, so a build folder
// without the emulator shows it (the script then ends with status 1).
TEST(RunViewerScript, TurnsAutoShowOnAndKeepsTheOtherSettings) {
    struct Case {
        const char* name;
        std::string settings;  // empty: no file
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases{
        {"no settings file", "", {{kAutoShowKey, "1"}}},
        {"auto-show off",
         "{\n  \"viewer_model.auto_show_device\": \"0\",\n  \"window.width\": \"900\"\n}\n",
         {{kAutoShowKey, "1"}, {"window.width", "900"}}},
        {"auto-show not set", "{\n  \"window.width\": \"900\"\n}\n", {{kAutoShowKey, "1"}, {"window.width", "900"}}},
    };
    for (const Case& c : cases) {
        vxtest::TempDir home("viewer-home");
        vxtest::TempDir noBuild("no-build");
        if (!c.settings.empty()) home.write(kSettingsFile, c.settings);
        std::string output;
        EXPECT_EQ(vxtest::runProgram(runViewerCommand(home, {}, {}, noBuild.path().string()), kToolTimeoutMs, output),
                  1)
            << c.name << ": " << output;
        EXPECT_NE(output.find("emulator did not start"), std::string::npos) << c.name << ": " << output;
        const nlohmann::json saved = savedSettings(home);
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(saved.value(key, "(missing)"), value) << c.name << ": " << home.read(kSettingsFile);
        }
    }
}

// Where the viewer's display lies outside the private network namespace, or
// the command line is wrong, the script says so and ends with status 1
// before starting anything.
TEST(RunViewerScript, RefusesWithoutAReachableDisplay) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        const char* says;
    };
    const std::vector<Case> cases{
        {"a display over TCP", {"DISPLAY=somehost:0"}, {}, "reached over the network"},
        {"an unknown argument", {}, {"--frames"}, "usage"},
    };
    for (const Case& c : cases) {
        vxtest::TempDir home("viewer-home");
        std::string output;
        EXPECT_EQ(vxtest::runProgram(runViewerCommand(home, c.environment, c.arguments), kToolTimeoutMs, output), 1)
            << c.name << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.name << ": " << output;
    }
}

// The closer's answers when it finds nothing to close or cannot work.
TEST(WindowCloser, ReportsWhatItCouldNotDo) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        int status;
    };
    const std::vector<Case> cases{
        {"no window has the title", {kCloser, "no such window title"}, kCloserNoWindow},
        {"--find with no window of the title", {kCloser, "--find", "no such window title"}, kCloserNoWindow},
        {"no title", {kCloser}, kCloserError},
        {"two titles", {kCloser, "a", "b"}, kCloserError},
        {"no display", {"/usr/bin/env", "-u", "DISPLAY", kCloser, kTitle}, kCloserError},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(vxtest::runProgram(c.command, kToolTimeoutMs, output), c.status) << c.name << ": " << output;
    }
}

}  // namespace

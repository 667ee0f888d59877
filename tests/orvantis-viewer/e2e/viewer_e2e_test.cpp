// The viewer program end to end under the test's own Xvfb screen: it opens
// its window with the splash, runs its empty frame loop once the splash is
// over, closes when asked the way a window manager asks (WM_DELETE_WINDOW,
// sent by tools/x11-close-window) and exits 0, leaving the window's place
// in the settings file of its home folder. Screenshots of the whole screen
// are taken with ImageMagick's import and kept in test-artifacts/.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ProgramPath.h"
#include "TempDir.h"

namespace {

using vxtest::ChildProcess;
using Clock = std::chrono::steady_clock;

const std::string kViewer = std::string(VX_BUILD_DIR) + "/orvantis-viewer/orvantis-viewer";
const std::string kCloser = std::string(VX_BUILD_DIR) + "/tools/x11-close-window";
const std::string kArtifacts = VX_TEST_ARTIFACT_DIR;
const std::string kFirstFrameHold = std::string(VX_BUILD_DIR) + "/tools/libfirst-frame-hold.so";
const std::string kRunViewer = std::string(VX_TEST_DATA_DIR) + "/../../scripts/run-viewer";
const std::string kTitle = "orvantis-viewer v2.6.3";

// The closer's exit statuses.
constexpr int kCloserFound = 0;
constexpr int kCloserError = 1;
constexpr int kCloserNoWindow = 2;

// Generous bounds for a machine loaded with sanitizers and parallel tests;
// every wait polls a condition and ends as soon as it holds.
constexpr int kWindowTimeoutMs = 120000;
constexpr int kSplashTimeoutMs = 120000;
constexpr int kExitTimeoutMs = 60000;
constexpr int kToolTimeoutMs = 30000;
constexpr int kPollMs = 20;

using Rgb = std::array<uint8_t, 3>;
// The splash clears the window to this colour; without a splash picture
// nothing is drawn over it but the banner.
constexpr Rgb kSplashBackground{9, 11, 13};
// The empty frame loop clears the window to opaque black and draws nothing.
constexpr Rgb kBlack{0, 0, 0};

// Where a window is on the root window, in screen pixels.
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;  // mapped and on screen
};

// An RGB screenshot.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Pixels of `colour` inside `place`.
    int count(const WindowPlace& place, Rgb colour) const {
        int n = 0;
        for (int y = std::max(place.y, 0); y < std::min(place.y + place.height, height); ++y) {
            for (int x = std::max(place.x, 0); x < std::min(place.x + place.width, width); ++x) {
                if (at(x, y) == colour) ++n;
            }
        }
        return n;
    }
    bool oneColour(const WindowPlace& place, Rgb colour) const {
        return count(place, colour) == place.width * place.height;
    }
    // The colour most pixels inside `place` have.
    Rgb commonest(const WindowPlace& place) const {
        std::map<Rgb, int> counts;
        for (int y = std::max(place.y, 0); y < std::min(place.y + place.height, height); ++y) {
            for (int x = std::max(place.x, 0); x < std::min(place.x + place.width, width); ++x) ++counts[at(x, y)];
        }
        return std::max_element(counts.begin(), counts.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }
};

// The whole screen as import saves it to `name` in test-artifacts/.
std::optional<Screenshot> takeScreenshot(const std::string& name, std::string& error) {
    const std::string path = kArtifacts + "/" + name;
    std::string output;
    const int status = vxtest::runProgram({vxtest::findProgram("import"), "-window", "root", path}, kToolTimeoutMs,
                                          output);
    if (status != 0) {
        error = "import exited with " + std::to_string(status) + ": " + output;
        return std::nullopt;
    }
    Screenshot shot;
    int channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &shot.width, &shot.height, &channels, 3);
    if (pixels == nullptr) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    shot.rgb.assign(pixels, pixels + static_cast<size_t>(shot.width) * shot.height * 3);
    stbi_image_free(pixels);
    return shot;
}

// The closer's exit status and what it printed.
int runCloser(const std::vector<std::string>& args, std::string& output) {
    std::vector<std::string> command{kCloser};
    command.insert(command.end(), args.begin(), args.end());
    return vxtest::runProgram(command, kToolTimeoutMs, output, ChildProcess::Stderr::Discard);
}

// The window titled `title` as the closer reports it.
std::optional<WindowPlace> findWindow(const std::string& title) {
    std::string output;
    if (runCloser({"--find", title}, output) != kCloserFound) return std::nullopt;
    std::istringstream line(output);
    std::string id, state;
    WindowPlace place;
    if (!(line >> id >> place.x >> place.y >> place.width >> place.height >> state)) return std::nullopt;
    place.viewable = state == "viewable";
    return place;
}

// While alive, HOME names another folder.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        if (const char* previous = std::getenv("HOME")) m_previous = previous;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (m_previous) {
            ::setenv("HOME", m_previous->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    std::optional<std::string> m_previous;
};

bool pastDeadline(Clock::time_point deadline) { return Clock::now() >= deadline; }

// `command` with tools/first-frame-hold preloaded (it keeps the GL driver
// mapped for the leak check of a sanitized viewer, and holds the first frame
// when `holdFifo` names a pipe). A sanitized program takes the preloaded
// library before its runtime.
std::vector<std::string> withFirstFrameHold(const std::vector<std::string>& command,
                                            const std::string& holdFifo = "") {
    std::string asanOptions = "verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS")) asanOptions = std::string(options) + ":" + asanOptions;
    std::vector<std::string> full{"/usr/bin/env", "LD_PRELOAD=" + kFirstFrameHold, "ASAN_OPTIONS=" + asanOptions};
    if (!holdFifo.empty()) full.push_back("FIRST_FRAME_HOLD_FIFO=" + holdFifo);
    full.insert(full.end(), command.begin(), command.end());
    return full;
}

// One run of the viewer with HOME and the working directory set to the
// test's folders (the child inherits both).
class ViewerRun {
public:
    explicit ViewerRun(const vxtest::TempDir& home, const std::vector<std::string>& command = withFirstFrameHold({kViewer}))
        : m_stderrPath(home.file("viewer-stderr.txt")) {
        std::string error;
        m_started = m_viewer.start(command, m_stderrPath, error);
        EXPECT_TRUE(m_started) << error;
    }

    bool started() const { return m_started; }
    std::string errors() const { return "viewer's standard error: " + vxtest::readFile(m_stderrPath); }
    bool running() { return m_viewer.stop(0, 0) == -1; }

    // Polls the window titled kTitle until it is shown and `accept` takes
    // its place; that place, or none when the time ran out or the viewer
    // ended.
    std::optional<WindowPlace> waitForWindow(const std::function<bool(const WindowPlace&)>& accept) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWindowTimeoutMs);
        while (!pastDeadline(deadline) && running()) {
            m_lastPlace = findWindow(kTitle);
            if (m_lastPlace && m_lastPlace->viewable && accept(*m_lastPlace)) return m_lastPlace;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        return std::nullopt;
    }
    // The window's place as last seen, for messages.
    std::string lastPlace() const {
        if (!m_lastPlace) return "no window titled " + kTitle;
        const WindowPlace& p = *m_lastPlace;
        return "window at " + std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(p.width) + "x" +
               std::to_string(p.height);
    }

    // Asks the window to close as a window manager does; the exit status.
    int close() {
        std::string output;
        const int status = runCloser({kTitle}, output);
        EXPECT_EQ(status, kCloserFound) << output;
        return m_viewer.stop(0, kExitTimeoutMs);
    }

private:
    ChildProcess m_viewer;
    std::string m_stderrPath;
    bool m_started = false;
    std::optional<WindowPlace> m_lastPlace;
};

// The settings the viewer saved in `home`, as JSON (null when unreadable).
nlohmann::json savedSettings(const vxtest::TempDir& home) {
    return nlohmann::json::parse(home.read(".orvantis-config.json"), nullptr, false);
}

// Runs xdotool with `args`; its exit status.
int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command{vxtest::findProgram("xdotool")};
    command.insert(command.end(), args.begin(), args.end());
    std::string output;
    return vxtest::runProgram(command, kToolTimeoutMs, output);
}

std::string hexId(const std::string& findOutput) { return findOutput.substr(0, findOutput.find(' ')); }

// The first frame is the splash: its banner over the dark background. Then
// the empty frame loop, all black, until closed. The program is held right
// after its first frame (tools/first-frame-hold) while the screenshot is
// taken.
TEST(ViewerEndToEnd, ShowsTheSplashThenTheEmptyFrameLoop) {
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

    // The splash ends into the empty frame loop.
    const auto loopDeadline = Clock::now() + std::chrono::milliseconds(kSplashTimeoutMs);
    for (;;) {
        const std::optional<Screenshot> shot = takeScreenshot("viewer-e2e-loop.png", error);
        ASSERT_TRUE(shot) << error;
        if (shot->oneColour(*place, kBlack)) break;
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

// scripts/run-viewer on the test's display: the viewer beside the camera
// emulator, ending with the viewer's status once it is closed.
TEST(RunViewerScript, RunsTheViewerUntilItIsClosed) {
    vxtest::TempDir home("viewer-home");
    ScopedHome scopedHome(home.path().string());
    ViewerRun run(home, withFirstFrameHold({std::string("VX_BUILD_DIR=") + VX_BUILD_DIR, kRunViewer}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForWindow([](const WindowPlace&) { return true; })) << run.errors();
    EXPECT_EQ(run.close(), 0) << run.errors();
}

// Where the viewer has nothing to show its window on, the script says so
// and ends with status 1 before starting anything.
TEST(RunViewerScript, RefusesWithoutAReachableDisplay) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        const char* says;
    };
    const std::vector<Case> cases{
        {"no DISPLAY", {"-u", "DISPLAY"}, {}, "no X display"},
        {"a display over TCP", {"DISPLAY=somehost:0"}, {}, "reached over the network"},
        {"an unknown argument", {}, {"--frames"}, "usage"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{"/usr/bin/env"};
        command.insert(command.end(), c.environment.begin(), c.environment.end());
        command.push_back(std::string("VX_BUILD_DIR=") + VX_BUILD_DIR);
        command.push_back(kRunViewer);
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        std::string output;
        EXPECT_EQ(vxtest::runProgram(command, kToolTimeoutMs, output), 1) << c.name << ": " << output;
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

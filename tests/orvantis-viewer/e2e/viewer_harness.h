// What the viewer's end-to-end tests share: the viewer program run as a
// child under the test's Xvfb screen (its standard output and error kept in
// files, its environment given on its command line), the window found and
// closed by tools/x11-close-window, screenshots of the whole screen taken
// with ImageMagick's import (kept in test-artifacts/) and read with
// stb_image, the viewer log file in its working directory, and the
// data-packet camera emulator on a loopback address of its own.
#pragma once

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stdlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "EmulatorChild.h"
#include "ProgramPath.h"
#include "TempDir.h"

extern char** environ;

namespace viewer_e2e {

using vxtest::ChildProcess;
using Clock = std::chrono::steady_clock;

inline const std::string kViewer = std::string(VX_BUILD_DIR) + "/orvantis-viewer/orvantis-viewer";
inline const std::string kCloser = std::string(VX_BUILD_DIR) + "/tools/x11-close-window";
inline const std::string kEmulator = std::string(VX_BUILD_DIR) + "/tools/dpb-camera-emulator";
inline const std::string kArtifacts = VX_TEST_ARTIFACT_DIR;
inline const std::string kFirstFrameHold = std::string(VX_BUILD_DIR) + "/tools/libfirst-frame-hold.so";
inline const std::string kRunViewer = std::string(VX_TEST_DATA_DIR) + "/../../scripts/run-viewer";
inline const std::string kTitle = "orvantis-viewer v2.6.3";
// The settings file in the viewer's home folder.
inline const std::string kSettingsFile = ".orvantis-config.json";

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
constexpr int kLogTimeoutMs = 120000;
// Polls read the viewer's whole debug log or take a screenshot: often
// enough to follow it, rarely enough not to slow a sanitized viewer on a
// machine of two cores.
constexpr int kPollMs = 100;

using Rgb = std::array<uint8_t, 3>;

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
    // Pixels inside `place` for which `match` holds.
    int countIf(const WindowPlace& place, const std::function<bool(Rgb)>& match) const {
        int n = 0;
        for (int y = std::max(place.y, 0); y < std::min(place.y + place.height, height); ++y) {
            for (int x = std::max(place.x, 0); x < std::min(place.x + place.width, width); ++x) {
                if (match(at(x, y))) ++n;
            }
        }
        return n;
    }
    // Pixels of `colour` inside `place`.
    int count(const WindowPlace& place, Rgb colour) const {
        return countIf(place, [&](Rgb c) { return c == colour; });
    }
    // Pixels inside `place` whose channels are each within `tolerance` of
    // `colour`'s.
    int countNear(const WindowPlace& place, Rgb colour, int tolerance) const {
        return countIf(place, [&](Rgb c) {
            for (size_t i = 0; i < c.size(); ++i) {
                if (std::abs(int(c[i]) - int(colour[i])) > tolerance) return false;
            }
            return true;
        });
    }
    bool oneColour(const WindowPlace& place, Rgb colour) const {
        return count(place, colour) == place.width * place.height;
    }
    // Pixels inside `place` where `other` (of the same screen) differs.
    int differing(const Screenshot& other, const WindowPlace& place) const {
        int n = 0;
        for (int y = std::max(place.y, 0); y < std::min({place.y + place.height, height, other.height}); ++y) {
            for (int x = std::max(place.x, 0); x < std::min({place.x + place.width, width, other.width}); ++x) {
                if (at(x, y) != other.at(x, y)) ++n;
            }
        }
        return n;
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

inline std::string describe(Rgb c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// The part of the window at (x, y) of size (width, height) in window
// coordinates, as a place on the screen.
inline WindowPlace inside(const WindowPlace& window, int x, int y, int width, int height) {
    return {window.x + x, window.y + y, width, height, window.viewable};
}

// The whole screen as import saves it to `name` in test-artifacts/.
inline std::optional<Screenshot> takeScreenshot(const std::string& name, std::string& error) {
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
inline int runCloser(const std::vector<std::string>& args, std::string& output) {
    std::vector<std::string> command{kCloser};
    command.insert(command.end(), args.begin(), args.end());
    return vxtest::runProgram(command, kToolTimeoutMs, output, ChildProcess::Stderr::Discard);
}

// The window titled `title` as the closer reports it.
inline std::optional<WindowPlace> findWindow(const std::string& title) {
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
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> m_previous;
};

inline bool pastDeadline(Clock::time_point deadline) { return Clock::now() >= deadline; }

// `command` with tools/first-frame-hold preloaded (it keeps the GL driver
// mapped for the leak check of a sanitized viewer, and holds the first frame
// when `holdFifo` names a pipe). A sanitized program takes the preloaded
// library before its runtime.
inline std::vector<std::string> withFirstFrameHold(const std::vector<std::string>& command,
                                                   const std::string& holdFifo = "") {
    std::string asanOptions = "verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS")) asanOptions = std::string(options) + ":" + asanOptions;
    std::vector<std::string> full{"/usr/bin/env", "LD_PRELOAD=" + kFirstFrameHold, "ASAN_OPTIONS=" + asanOptions};
    if (!holdFifo.empty()) full.push_back("FIRST_FRAME_HOLD_FIFO=" + holdFifo);
    full.insert(full.end(), command.begin(), command.end());
    return full;
}

// A program started with an argument vector, its standard output and error
// written to files (nothing blocks on an unread pipe), ended by the
// destructor when it still runs.
class FileOutputChild {
public:
    FileOutputChild() = default;
    ~FileOutputChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    FileOutputChild(const FileOutputChild&) = delete;
    FileOutputChild& operator=(const FileOutputChild&) = delete;

    bool start(const std::vector<std::string>& args, const std::string& stdoutPath, const std::string& stderrPath,
               std::string& error) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            error = "cannot start " + copy[0] + ": " + std::strerror(rc);
            return false;
        }
        return true;
    }

    // Sends `signal` (none for 0) and waits at most timeoutMs for the end:
    // the exit status (128 + the signal number when a signal ended it), or
    // -1 when it still runs.
    int stop(int signal, int timeoutMs) {
        if (m_pid <= 0) return m_status;
        if (signal != 0) ::kill(m_pid, signal);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            if (pastDeadline(deadline)) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs / 2));
        }
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// One run of the viewer. The child inherits the test's environment and
// working directory; `command` may set more through /usr/bin/env. Its
// standard output and error go to files in `home`.
class ViewerRun {
public:
    explicit ViewerRun(const vxtest::TempDir& home, const std::vector<std::string>& command = withFirstFrameHold({kViewer}))
        : m_stdoutPath(home.file("viewer-stdout.txt")), m_stderrPath(home.file("viewer-stderr.txt")) {
        std::string error;
        m_started = m_viewer.start(command, m_stdoutPath, m_stderrPath, error);
        EXPECT_TRUE(m_started) << error;
    }

    bool started() const { return m_started; }
    std::string output() const { return vxtest::readFile(m_stdoutPath); }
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
    std::optional<WindowPlace> waitForWindow() {
        return waitForWindow([](const WindowPlace&) { return true; });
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
        const int exitStatus = m_viewer.stop(0, kExitTimeoutMs);
        return exitStatus == kSanitizerExit && leakCheckerCrashedAlone() ? 0 : exitStatus;
    }
    // Sends `signal` and waits for the end; the exit status.
    int stop(int signal) { return m_viewer.stop(signal, kExitTimeoutMs); }

private:
    // What a sanitized viewer exits with when a sanitizer ends it.
    static constexpr int kSanitizerExit = 1;

    // LeakSanitizer's own tracer sometimes crashes while it stops the
    // threads of a process that ends on a busy machine: the run then exits
    // with the sanitizers' status without any report (a fault of the tool,
    // not of the viewer). Such an end counts as clean and says so; a leak
    // report or any other sanitizer report still fails.
    bool leakCheckerCrashedAlone() const {
        const std::string errors = vxtest::readFile(m_stderrPath);
        const bool tracerCrashed = errors.find("Tracer caught signal") != std::string::npos &&
                                   errors.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
        const bool reported = errors.find("ERROR: ") != std::string::npos ||
                              errors.find("runtime error: ") != std::string::npos;
        if (tracerCrashed && !reported) {
            std::printf("note: LeakSanitizer's tracer crashed as the viewer ended; no leak check was made\n");
        }
        return tracerCrashed && !reported;
    }

    FileOutputChild m_viewer;
    std::string m_stdoutPath;
    std::string m_stderrPath;
    bool m_started = false;
    std::optional<WindowPlace> m_lastPlace;
};

// Runs xdotool with `args`; its exit status.
inline int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command{vxtest::findProgram("xdotool")};
    command.insert(command.end(), args.begin(), args.end());
    std::string output;
    return vxtest::runProgram(command, kToolTimeoutMs, output);
}

// A left click at (x, y) of the window, in window coordinates.
inline int clickAt(const WindowPlace& window, int x, int y) {
    return xdotool({"mousemove", "--sync", std::to_string(window.x + x), std::to_string(window.y + y), "click", "1"});
}

inline std::string hexId(const std::string& findOutput) { return findOutput.substr(0, findOutput.find(' ')); }

// Every viewer log file (named after the start time, ".log") in `folder`,
// concatenated.
inline std::string viewerLog(const std::filesystem::path& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".log") text += vxtest::readFile(entry.path().string());
    }
    return text;
}

inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Polls `read` until what it returns holds `part` at least `times` times,
// while `alive` holds; false when the time ran out or `alive` failed.
inline bool waitForText(const std::function<std::string()>& read, const std::string& part, size_t times,
                        const std::function<bool()>& alive, int timeoutMs = kLogTimeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (occurrences(read(), part) >= times) return true;
        if (pastDeadline(deadline) || !alive()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// The layout of the frame loop, in window pixels: the menu bar and the
// device bar above the control panel on the left.
constexpr int kPanelWidth = 340;
constexpr int kMenuBarHeight = 32;
constexpr int kDeviceBarHeight = 50;
constexpr int kPanelTop = kMenuBarHeight + kDeviceBarHeight;
// The no-device hint's window in the empty control panel.
constexpr int kHintX = 50;
constexpr int kHintY = kDeviceBarHeight + 50;
constexpr int kHintWidth = 250;
constexpr int kHintHeight = 70;

constexpr Rgb kDeviceBand{27, 33, 38};   // the title band of a device's panel
constexpr Rgb kHintText{112, 143, 168};  // "Add Source For Preview"
// Anti-aliased text reaches its colour in few pixels: near it counts.
constexpr int kTextTolerance = 8;
// How many pixels of a colour make it shown: more than stray pixels of
// anti-aliased text, far less than the element covers.
constexpr int kBandPixelsShown = 5000;
constexpr int kHintPixelsShown = 20;

inline WindowPlace panelOf(const WindowPlace& window) {
    return inside(window, 0, kPanelTop, kPanelWidth, window.height - kPanelTop);
}

// The control panel shows a device: its title band, no hint.
inline bool devicePanelShown(const Screenshot& shot, const WindowPlace& window) {
    const WindowPlace hint = inside(window, kHintX, kHintY, kHintWidth, kHintHeight);
    return shot.count(panelOf(window), kDeviceBand) >= kBandPixelsShown &&
           shot.countNear(hint, kHintText, kTextTolerance) < kHintPixelsShown;
}

// The control panel is empty: the hint "Add Source For Preview", no device.
inline bool hintShown(const Screenshot& shot, const WindowPlace& window) {
    const WindowPlace hint = inside(window, kHintX, kHintY, kHintWidth, kHintHeight);
    return shot.countNear(hint, kHintText, kTextTolerance) >= kHintPixelsShown &&
           shot.count(panelOf(window), kDeviceBand) < kBandPixelsShown;
}

// Takes screenshots (saved as `name`) until `shown` holds for one (that
// one), or none when the time ran out or `alive` failed.
inline std::optional<Screenshot> waitForScreen(const std::string& name,
                                               const std::function<bool(const Screenshot&)>& shown,
                                               const std::function<bool()>& alive) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWindowTimeoutMs);
    std::string error;
    for (;;) {
        std::optional<Screenshot> shot = takeScreenshot(name, error);
        EXPECT_TRUE(shot) << error;
        if (!shot) return std::nullopt;
        if (shown(*shot)) return shot;
        if (pastDeadline(deadline) || !alive()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// A loopback address for an emulator that a script starts, picked from the
// process id like CameraEmulator's but from another range.
inline std::string scriptCameraAddress() {
    constexpr unsigned kHosts = 250;
    const unsigned n = static_cast<unsigned>(::getpid());
    return "127.3." + std::to_string((n / kHosts) % kHosts) + "." + std::to_string(1 + n % kHosts);
}

// The data-packet camera emulator with a serial number of its own on a
// loopback address picked from the process id (the next when it is taken),
// so that test programs running side by side do not meet.
class CameraEmulator {
public:
    // `options` go to the emulator after its address and serial number.
    explicit CameraEmulator(const std::string& serial, const std::vector<std::string>& options = {}) {
        constexpr int kAttempts = 8;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::string address = addressFor(attempt);
            std::string error;
            std::vector<std::string> command{kEmulator, "--bind", address, "--serial", serial};
            command.insert(command.end(), options.begin(), options.end());
            if (m_child.start(command, ChildProcess::Stderr::Discard, error)) {
                m_address = address;
                return;
            }
            m_error = error;
            if (m_child.exitStatus() != vxtest::EmulatorChild::kCannotListen) return;
        }
    }
    ~CameraEmulator() { kill(); }
    CameraEmulator(const CameraEmulator&) = delete;
    CameraEmulator& operator=(const CameraEmulator&) = delete;

    bool started() const { return !m_address.empty(); }
    const std::string& address() const { return m_address; }
    const std::string& error() const { return m_error; }
    // Gone at once, the way a pulled cable leaves the viewer.
    void kill() { m_child.kill(); }

private:
    static std::string addressFor(int attempt) {
        constexpr unsigned kHosts = 250;
        const unsigned n = static_cast<unsigned>(::getpid()) + static_cast<unsigned>(attempt) * 7919u;
        return "127.2." + std::to_string((n / kHosts) % kHosts) + "." + std::to_string(1 + n % kHosts);
    }

    vxtest::EmulatorChild m_child;
    std::string m_address;
    std::string m_error;
};

// The viewer run with a camera, its debug log on: a home folder of its own
// (its settings file given), a working directory that takes the log file,
// and the camera addresses for discovery.
class LoggedViewer {
public:
    LoggedViewer(const std::string& settings, const std::string& cameras)
        : m_home("viewer-home"), m_work("viewer-work") {
        if (!settings.empty()) m_home.write(kSettingsFile, settings);
        std::vector<std::string> command{"/usr/bin/env", "HOME=" + m_home.path().string(), "ORVANTIS_LOG_LEVEL=debug"};
        if (!cameras.empty()) command.push_back("ORVANTIS_TCP_CAMERAS=" + cameras);
        command.push_back(kViewer);
        m_run.emplace(m_home, withFirstFrameHold(command));
    }

    ViewerRun& run() { return *m_run; }
    std::string log() const { return viewerLog(m_work.path()); }
    // The viewer's home folder.
    const std::filesystem::path& home() const { return m_home.path(); }

    // Waits for `times` lines of the log holding `part` while the viewer runs.
    bool logShows(const std::string& part, size_t times = 1) {
        return waitForText([this] { return log(); }, part, times, [this] { return m_run->running(); });
    }
    std::string output() const { return m_run->output(); }
    bool outputShows(const std::string& part) {
        return waitForText([this] { return output(); }, part, 1, [this] { return m_run->running(); });
    }
    // What the viewer wrote, for failure messages.
    std::string story() const {
        return "\n--- log ---\n" + log() + "\n--- output ---\n" + output() + "\n--- " + m_run->errors();
    }
    // Takes screenshots until `shown` holds for one (that one), or none when
    // the time ran out or the viewer ended.
    std::optional<Screenshot> waitForScreen(const std::string& name,
                                            const std::function<bool(const Screenshot&)>& shown) {
        return viewer_e2e::waitForScreen(name, shown, [this] { return m_run->running(); });
    }

private:
    vxtest::TempDir m_home;
    vxtest::ScopedWorkDir m_work;
    std::optional<ViewerRun> m_run;
};

// The line the viewer logs every frame for each stream section's on/off
// toggle, and the line that ends every frame.
inline const std::string kToggleLine = "draw_later.push_back 0, sub->streaming: ";
inline const std::string kFrameEndLine = "viewer_model::handle_ready_frames end";

// One stream section's toggle as a frame logged it: whether the stream ran,
// and the section header's position.
struct LoggedToggle {
    bool streaming = false;
    float x = 0, y = 0;
};

// The toggle lines of the last whole frame in `log`, in panel order (none
// before the first frame ended).
inline std::vector<LoggedToggle> lastFrameToggles(const std::string& log) {
    std::vector<LoggedToggle> frame, last;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(kFrameEndLine) != std::string::npos) {
            last = std::move(frame);
            frame.clear();
            continue;
        }
        const size_t at = line.find(kToggleLine);
        if (at == std::string::npos) continue;
        int streaming = 0;
        LoggedToggle toggle;
        if (std::sscanf(line.c_str() + at + kToggleLine.size(), "%d, pos.x: %f pos.y: %f", &streaming, &toggle.x,
                        &toggle.y) == 3) {
            toggle.streaming = streaming != 0;
            frame.push_back(toggle);
        }
    }
    return last;
}

// The line a device row logs every frame: whether it records, where its
// record button is and where the control panel window is.
inline const std::string kDeviceRowLine = "draw_device_panel, recording: ";

struct LoggedDeviceRow {
    bool recording = false;
    float buttonX = 0, buttonY = 0;  // the record button's top left
    float windowX = 0, windowY = 0;  // the control panel window's top left
};

// The device row as the last line of `log` placed it, or none.
inline std::optional<LoggedDeviceRow> lastDeviceRow(const std::string& log) {
    const size_t at = log.rfind(kDeviceRowLine);
    if (at == std::string::npos) return std::nullopt;
    int recording = 0;
    LoggedDeviceRow row;
    if (std::sscanf(log.c_str() + at + kDeviceRowLine.size(),
                    "%d, record button pos.x: %f pos.y: %f, window pos.x: %f pos.y: %f", &recording, &row.buttonX,
                    &row.buttonY, &row.windowX, &row.windowY) != 5) {
        return std::nullopt;
    }
    row.recording = recording != 0;
    return row;
}

}  // namespace viewer_e2e

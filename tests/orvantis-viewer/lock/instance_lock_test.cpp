// One viewer per user: the lock file's place, and the program run twice with
// one home folder under the test's Xvfb screen. The first viewer takes the
// lock (over a file a crashed viewer left behind), a second one says so and
// ends with status 0, and the first exits 0 when its window is closed the
// way a window manager asks (tools/x11-close-window).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "lock_file.h"

namespace {

const std::string kViewer = std::string(VX_BUILD_DIR) + "/orvantis-viewer/orvantis-viewer";
const std::string kCloser = std::string(VX_BUILD_DIR) + "/tools/x11-close-window";
const std::string kFirstFrameHold = std::string(VX_BUILD_DIR) + "/tools/libfirst-frame-hold.so";
const std::string kTitle = "orvantis-viewer v2.6.3";
constexpr const char* kLockName = ".orvantis-viewer.pid";

// Generous bounds for a machine loaded with sanitizers and parallel tests;
// every wait polls a condition and ends as soon as it holds.
constexpr int kStartTimeoutMs = 120000;
constexpr int kExitTimeoutMs = 60000;
constexpr int kToolTimeoutMs = 30000;
constexpr int kPollMs = 20;
constexpr int kCloserFound = 0;

TEST(LockFilePath, IsAHiddenFileInTheHomeFolder)
{
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const std::string long_home = "/tmp/" + std::string(200, 'h');
    struct Case {
        std::optional<std::string> home;
        std::string path;
    };
    const std::vector<Case> cases{
        {std::string("/home/someone"), "/home/someone/.orvantis-viewer.pid"},
        {long_home, long_home + "/.orvantis-viewer.pid"},
        {std::nullopt, std::string(user->pw_dir) + "/.orvantis-viewer.pid"},
    };
    for (const Case& c : cases) {
        vxtest::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(lock_file_path("orvantis-viewer"), c.path) << (c.home ? *c.home : "HOME unset");
    }
}

// The viewer with the GL driver kept mapped for a sanitized build's leak
// check (tools/first-frame-hold), HOME set to `home`.
std::vector<std::string> viewerCommand(const vxtest::TempDir& home)
{
    std::string asanOptions = "verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS")) asanOptions = std::string(options) + ":" + asanOptions;
    return {"/usr/bin/env", "HOME=" + home.path().string(), "LD_PRELOAD=" + kFirstFrameHold,
            "ASAN_OPTIONS=" + asanOptions, kViewer};
}

int runCloser(const std::vector<std::string>& args)
{
    std::vector<std::string> command{kCloser};
    command.insert(command.end(), args.begin(), args.end());
    std::string output;
    return vxtest::runProgram(command, kToolTimeoutMs, output, vxtest::ChildProcess::Stderr::Discard);
}

// The process id the lock file names when it holds "<decimal id>" and one
// NUL, else 0.
pid_t lockHolder(const vxtest::TempDir& home)
{
    const std::string text = home.read(kLockName);
    if (text.size() < 2 || text.back() != '\0') return 0;
    const std::string digits = text.substr(0, text.size() - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<pid_t>(std::stol(digits));
}

// The program a process runs.
std::string programOf(pid_t pid)
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

TEST(SingleInstance, SecondViewerSaysSoAndTheFirstKeepsTheLock)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/xvfb-launch";
    vxtest::TempDir home("lock-home");
    // Left behind by a viewer that crashed: nobody holds its lock.
    home.write(kLockName, std::string("999999", 6) + '\0');

    vxtest::ChildProcess first;
    std::string error;
    const std::string stderrPath = home.file("first-stderr.txt");
    ASSERT_TRUE(first.start(viewerCommand(home), stderrPath, error)) << error;
    const std::string canonicalViewer = std::filesystem::canonical(kViewer).string();
    ASSERT_TRUE(vxtest::waitUntil(
        [&] {
            const pid_t pid = lockHolder(home);
            return pid > 0 && programOf(pid) == canonicalViewer;
        },
        kStartTimeoutMs, kPollMs))
        << "lock file: '" << home.read(kLockName) << "'; " << vxtest::readFile(stderrPath);
    const pid_t holder = lockHolder(home);

    std::string output;
    EXPECT_EQ(vxtest::runProgram(viewerCommand(home), kExitTimeoutMs, output), 0) << output;
    EXPECT_EQ(output, "orvantis-viewer already running!\n");
    EXPECT_EQ(lockHolder(home), holder) << "the file still names the first viewer";
    EXPECT_EQ(::kill(holder, 0), 0);

    ASSERT_TRUE(vxtest::waitUntil([] { return runCloser({"--find", kTitle}) == kCloserFound; }, kStartTimeoutMs,
                                  kPollMs))
        << vxtest::readFile(stderrPath);
    EXPECT_EQ(runCloser({kTitle}), kCloserFound);
    EXPECT_EQ(first.stop(0, kExitTimeoutMs), 0) << vxtest::readFile(stderrPath);
}

}  // namespace

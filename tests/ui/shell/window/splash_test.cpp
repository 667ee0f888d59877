// The first frame boundary: the splash stays up until the load handler has
// returned true and the minimum time has passed, a throwing handler is tried
// again after a pause, and a close during the splash ends the loader before
// the frame loop hears of it. Time is the test's stepped clock: every splash
// frame pauses one throttle step on it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "WaitUntil.h"
#include "window_fixture.h"

namespace {

using vxtest::MainWindowTest;
// The loader thread's part (suites named Threaded*) runs under
// ThreadSanitizer as well.
using ThreadedMainWindow = vxtest::MainWindowTest;
using orvantis::window_timing::frame_throttle_ms;
using orvantis::window_timing::loader_retry_ms;
using orvantis::window_timing::splash_min_ms;

// The tables below run each case as a test of its own, one window each.
struct SplashLengthCase {
    const char* name;
    long long handler_done_ms;  // the handler returns true once the clock is there
};
class ThreadedMainWindowSplash : public MainWindowTest, public testing::WithParamInterface<SplashLengthCase> {};

TEST_P(ThreadedMainWindowSplash, LastsUntilTheHandlerIsDoneAndTheMinimumHasPassed) {
    const long long done_ms = GetParam().handler_done_ms;
    auto window = open();
    std::atomic<long long> returned_at{-1};
    window->on_load = [this, &returned_at, done_ms] {
        while (clock.ms() < done_ms) std::this_thread::yield();
        returned_at = clock.ms();
        return true;
    };

    ASSERT_TRUE(static_cast<bool>(*window));
    const long long ended = clock.ms();
    ASSERT_GE(returned_at.load(), done_ms);
    EXPECT_GE(ended, splash_min_ms);
    EXPECT_GE(ended, returned_at.load());
    if (returned_at + frame_throttle_ms <= splash_min_ms) {
        // Done long before: the splash ends with the first frame past the minimum.
        EXPECT_LT(ended, splash_min_ms + 2 * frame_throttle_ms);
    }
    // Later boundaries present, throttle once and return at once.
    const int pauses = clock.uiPauses();
    ASSERT_TRUE(static_cast<bool>(*window));
    EXPECT_EQ(clock.uiPauses(), pauses + 1);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ThreadedMainWindowSplash,
                         testing::Values(SplashLengthCase{"DoneAtOnce", 0}, SplashLengthCase{"SlowerThanTheMinimum", 3000}),
                         [](const testing::TestParamInfo<SplashLengthCase>& info) { return info.param.name; });

struct RetryCase {
    const char* name;
    void (*fail)();
};
class ThreadedMainWindowRetry : public MainWindowTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(ThreadedMainWindowRetry, ThrowingHandlerIsCalledAgainAfterThePause) {
    auto window = open();
    std::mutex mutex;
    std::vector<long long> calls;
    void (*fail)() = GetParam().fail;
    window->on_load = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(clock.ms());
        if (calls.size() == 1) fail();
        return true;
    };

    ASSERT_TRUE(static_cast<bool>(*window));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_GE(calls[1] - calls[0], loader_retry_ms);
    EXPECT_EQ(clock.otherPauses(), std::vector<long long>{loader_retry_ms});
}

INSTANTIATE_TEST_SUITE_P(Throws, ThreadedMainWindowRetry,
                         testing::Values(RetryCase{"StandardException", [] { throw std::runtime_error("no devices yet"); }},
                                         RetryCase{"AnythingElse", [] { throw 42; }}),
                         [](const testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

// What the program tears down once the frame loop ends, while the load
// handler may still be using it.
struct Devices {
    int refreshes = 0;
};

TEST_F(ThreadedMainWindow, CloseDuringSplashEndsTheLoaderBeforeTheLoopStops) {
    auto window = open();
    GLFWwindow* w = window->get_window();
    constexpr long long close_at_ms = 500;

    auto devices = std::make_unique<Devices>();
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::atomic<bool> handler_entered{false}, handler_done{false};
    window->on_load = [&] {
        Devices* refreshed = devices.get();
        handler_entered = true;
        std::unique_lock<std::mutex> lock(mutex);
        released_cv.wait(lock, [&] { return released; });
        ++refreshed->refreshes;  // a refresh of the device list
        handler_done = true;
        return false;
    };

    std::atomic<bool> close_requested{false};
    clock.on_ui_pause = [&](long long ms) {
        if (ms >= close_at_ms && !close_requested) {
            glfwSetWindowShouldClose(w, GLFW_TRUE);
            close_requested = true;
        }
    };

    // Releases the handler once the close is requested, giving a boundary
    // that would not wait for it the chance to return first.
    std::atomic<bool> boundary_returned{false};
    std::atomic<bool> returned_before_release{false};
    std::thread releaser([&] {
        vxtest::waitUntil([&] { return close_requested.load(); }, 60000);
        returned_before_release = vxtest::waitUntil([&] { return boundary_returned.load(); }, 200);
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        released_cv.notify_all();
    });

    const bool result = *window;
    boundary_returned = true;
    const bool done_when_returned = handler_done;
    devices.reset();  // the program drops its devices
    releaser.join();

    EXPECT_FALSE(result);
    EXPECT_TRUE(handler_entered);
    EXPECT_TRUE(done_when_returned);
    EXPECT_FALSE(returned_before_release);
    EXPECT_GE(clock.ms(), close_at_ms);
}

TEST_F(MainWindowTest, ClosedBeforeTheFirstFrameEndsWithoutASplashFrame) {
    auto window = open();
    window->on_load = [] { return true; };
    glfwSetWindowShouldClose(window->get_window(), GLFW_TRUE);
    EXPECT_FALSE(static_cast<bool>(*window));
    EXPECT_EQ(clock.uiPauses(), 1);  // the throttle step only
}

// The splash in both drawing paths: the first splash frame shows the
// background colour at a corner, no frame leaves a GL error, and a picture
// half way through is kept for a look. Without a splash picture the
// fixed-function path keeps the background after the fade too (it once
// faded the whole window to white, hiding the banner).
struct DrawingPathCase {
    const char* name;
    const char* glsl;  // "performance.glsl_for_rendering"
    bool background_after_fade;
};
class MainWindowSplashDrawing : public MainWindowTest, public testing::WithParamInterface<DrawingPathCase> {};

TEST_P(MainWindowSplashDrawing, ShowsTheBackgroundAndDrawsWithoutGlErrors) {
    settings().set("performance.glsl_for_rendering", GetParam().glsl);
    // A small window: the ray shader runs on the CPU here.
    settings().set("window.saved_size", "1");
    settings().set("window.width", "400");
    settings().set("window.height", "300");
    auto window = open();
    GLFWwindow* w = window->get_window();
    window->on_load = [] { return true; };

    constexpr long long screenshot_ms = 1500;
    constexpr long long faded_ms = 1900;  // fade near 0.9
    vxtest::Rgba corner{}, faded_corner{};
    bool probed = false, shot = false, probed_faded = false;
    std::vector<GLenum> errors;
    clock.on_ui_pause = [&](long long ms) {
        if (ms == 0) return;  // the throttle before the first splash frame
        for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) errors.push_back(e);
        if (!probed) {
            corner = vxtest::readPixel(w, 2, 2);
            probed = true;
        }
        if (!shot && ms >= screenshot_ms) {
            vxtest::saveFramebuffer(w, std::string("window-splash-") + GetParam().name);
            shot = true;
        }
        if (!probed_faded && ms >= faded_ms) {
            faded_corner = vxtest::readPixel(w, 2, 2);
            vxtest::saveFramebuffer(w, std::string("window-splash-faded-") + GetParam().name);
            probed_faded = true;
        }
    };

    ASSERT_TRUE(static_cast<bool>(*window));
    EXPECT_TRUE(probed);
    EXPECT_TRUE(shot);
    EXPECT_EQ(corner[0], 9);
    EXPECT_EQ(corner[1], 11);
    EXPECT_EQ(corner[2], 13);
    ASSERT_TRUE(probed_faded);
    if (GetParam().background_after_fade) {
        EXPECT_EQ(faded_corner[0], 9);
        EXPECT_EQ(faded_corner[1], 11);
        EXPECT_EQ(faded_corner[2], 13);
    }
    EXPECT_TRUE(errors.empty()) << "first GL error 0x" << std::hex << (errors.empty() ? 0 : errors[0]);
}

INSTANTIATE_TEST_SUITE_P(Paths, MainWindowSplashDrawing,
                         testing::Values(DrawingPathCase{"FixedFunction", "0", true}, DrawingPathCase{"Glsl", "1", false}),
                         [](const testing::TestParamInfo<DrawingPathCase>& info) { return info.param.name; });

}  // namespace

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
// The loader thread's part: run under ThreadSanitizer as well.
using ThreadedMainWindow = vxtest::MainWindowTest;
using orvantis::window_timing::frame_throttle_ms;
using orvantis::window_timing::loader_retry_ms;
using orvantis::window_timing::splash_min_ms;

TEST_F(ThreadedMainWindow, SplashLastsUntilTheHandlerIsDoneAndTheMinimumHasPassed) {
    struct Case {
        const char* name;
        long long handler_done_ms;  // the handler returns true once the clock is there
    };
    const Case cases[] = {{"handler done at once", 0}, {"handler slower than the minimum", 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::WindowTestClock clock;
        auto window = std::make_unique<orvantis::ux_window>("orvantis-viewer", 2, 6, 3, clock);
        std::atomic<long long> returned_at{-1};
        const long long done_ms = c.handler_done_ms;
        window->on_load = [&clock, &returned_at, done_ms] {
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
}

TEST_F(ThreadedMainWindow, ThrowingHandlerIsCalledAgainAfterTheRetryPause) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("no devices yet"); }},
        {"anything else", [] { throw 42; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::WindowTestClock clock;
        auto window = std::make_unique<orvantis::ux_window>("orvantis-viewer", 2, 6, 3, clock);
        std::mutex mutex;
        std::vector<long long> calls;
        window->on_load = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(clock.ms());
            if (calls.size() == 1) c.fail();
            return true;
        };

        ASSERT_TRUE(static_cast<bool>(*window));
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_GE(calls[1] - calls[0], loader_retry_ms);
        EXPECT_EQ(clock.otherPauses(), std::vector<long long>{loader_retry_ms});
    }
}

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
// half way through is kept for a look.
TEST_F(MainWindowTest, SplashFramesShowTheBackgroundAndDrawWithoutGlErrors) {
    struct Case {
        const char* glsl;
        const char* screenshot;
    };
    const Case cases[] = {{"0", "window-splash-fixed-function"}, {"1", "window-splash-glsl"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "performance.glsl_for_rendering " << c.glsl);
        settings().set("performance.glsl_for_rendering", c.glsl);
        vxtest::WindowTestClock clock;
        auto window = std::make_unique<orvantis::ux_window>("orvantis-viewer", 2, 6, 3, clock);
        GLFWwindow* w = window->get_window();
        window->on_load = [] { return true; };

        constexpr long long screenshot_ms = 1500;
        vxtest::Rgba corner{};
        bool probed = false, shot = false;
        std::vector<GLenum> errors;
        clock.on_ui_pause = [&](long long ms) {
            if (ms == 0) return;  // the throttle before the first splash frame
            for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) errors.push_back(e);
            if (!probed) {
                corner = vxtest::shownPixel(w, 2, 2);
                probed = true;
            }
            if (!shot && ms >= screenshot_ms) {
                vxtest::shownScreenshot(w, c.screenshot);
                shot = true;
            }
        };

        ASSERT_TRUE(static_cast<bool>(*window));
        EXPECT_TRUE(probed);
        EXPECT_TRUE(shot);
        EXPECT_EQ(corner[0], 9);
        EXPECT_EQ(corner[1], 11);
        EXPECT_EQ(corner[2], 13);
        EXPECT_TRUE(errors.empty()) << "first GL error 0x" << std::hex << (errors.empty() ? 0 : errors[0]);
    }
}

}  // namespace

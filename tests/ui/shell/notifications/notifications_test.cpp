// Toasts and the event log: the log's line rules, the toast limit, the
// fade and expiry on a stepped clock, the stack's layout and the close
// button on screen, and posts from a worker while the UI thread draws.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "GlWindowFixture.h"
#include "HeadlessImGui.h"
#include "SteppedUiClock.h"
#include "notifications.h"

namespace {

using namespace std::chrono_literals;
using orvantis::notification_data;
using orvantis::notification_model;
using orvantis::notifications_model;

// What the system's posters hand over: severity 1, a category of theirs.
constexpr int kSeverity = 1;
constexpr int kCategory = 3;

// The timestamp of 0.0 carries no meaning, since add_notification overwrites it with the model's
// clock.
notification_data note(const std::string& text) { return notification_data(text, 0.0, kSeverity, kCategory); }

// The copy is made while the lock is held, so the caller can compare it at leisure while other
// threads go on posting. The mutex is not recursive: a caller must not already hold it.
std::vector<std::string> log_of(notifications_model& model)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.log_lines;
}

TEST(NotificationsLog, AddLogEndsEveryLineInALineFeedAndSkipsEmptyOnes)
{
    struct Case {
        const char* name;
        std::string line;
        bool changed_before;
        std::vector<std::string> expected_lines;
        bool expected_changed;
    };
    // The last two rows differ in the flag's state beforehand: an empty line neither sets
    // log_changed nor clears it, so a change not yet picked up is not lost.
    const Case cases[] = {
        {"a line gets its line feed", "abc", false, {"abc\n"}, true},
        {"a line with its line feed is kept", "abc\n", false, {"abc\n"}, true},
        {"inner line feeds are kept", "a\nb", false, {"a\nb\n"}, true},
        {"an empty line adds nothing", "", false, {}, false},
        {"an empty line leaves a pending change", "", true, {}, true},
    };
    for (const Case& c : cases) {
        notifications_model model;
        model.log_changed = c.changed_before;
        model.add_log(c.line);
        EXPECT_EQ(model.log_lines, c.expected_lines) << c.name;
        EXPECT_EQ(model.log_changed, c.expected_changed) << c.name;
    }
}

TEST(NotificationsLog, SevenPostsKeepTheNewestSixToastsAndLogAllSeven)
{
    vxtest::SteppedUiClock clock;
    // Moving the clock off its start shows that toasts are stamped with the current time and not
    // with the start value.
    clock.advance(1234ms);
    notifications_model model(clock);
    std::vector<std::string> expected_log;
    for (int i = 1; i <= 7; ++i) {
        model.add_notification(note("post " + std::to_string(i)));
        expected_log.push_back("post " + std::to_string(i) + "\n");
    }

    ASSERT_EQ(model.toasts.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const notification_model& toast = model.toasts[i];
        // Post 1 was pushed out, so index 0 holds post 2 and index 5 holds post 7.
        EXPECT_EQ(toast.text, "post " + std::to_string(i + 2));
        EXPECT_EQ(toast.number, i + 2);
        EXPECT_EQ(toast.severity, kSeverity);
        EXPECT_EQ(toast.category, kCategory);
        // This is the height of a toast before it is first drawn; drawing replaces it with the
        // measured one.
        EXPECT_EQ(toast.height, 40);
        EXPECT_FALSE(toast.closed);
        // The poster's timestamp is replaced by the moment of posting.
        EXPECT_DOUBLE_EQ(toast.timestamp, static_cast<double>(vxtest::SteppedUiClock::kWallStartMs + 1234));
    }
    // Numbers are never handed back when a toast is dropped: seven posts use up 1 to 7 although
    // six toasts remain.
    EXPECT_EQ(model.next_number, 8);
    EXPECT_EQ(log_of(model), expected_log);
    EXPECT_TRUE(model.log_changed);
}

// Toasts drawn into the test window (800 pixels wide) on a stepped clock.
class ToastWindow : public vxtest::GlWindowFixture {
protected:
    // The clock must stay declared before the model: members are built in this order and destroyed
    // in reverse, and the model goes on reading the clock that the tests advance.
    vxtest::SteppedUiClock clock;
    notifications_model model{clock};

    void draw_toasts() { frame([this] { model.draw(nullptr, kWidth, kHeight); }); }
    // Each toast's window is named after its number, so it can be found by it; the result is null
    // if no such window was ever drawn.
    static ImGuiWindow* toast_window(int number)
    {
        return ImGui::FindWindowByName(("Notification##" + std::to_string(number)).c_str());
    }
    // This takes the model's mutex itself, so it must not be called while a test holds it.
    std::size_t toast_count()
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        return model.toasts.size();
    }
};

TEST_F(ToastWindow, StaysForSevenSecondsFadesOverThreeAndIsGoneAfterTen)
{
    model.add_notification(note("saved"));
    // A point inside the toast's body, clear of its text (the window is
    // cleared to black, so the pixel is the background's grey times alpha).
    const int probe_x = kWidth - 380 + 360;
    const int probe_y = 85 + 50;
    struct Step {
        long long at_ms;
        float fade;
    };
    // The fade runs from 7000 to 10000 ms: at 8500 it is 1500 / 3000 = 0.5. At exactly 10000 the
    // toast is fully transparent but still in the list; it goes only once that age is exceeded.
    const Step steps[] = {{0, 0.0f}, {7000, 0.0f}, {8500, 0.5f}, {10000, 1.0f}};
    for (const Step& s : steps) {
        // The steps are absolute times while the clock takes a difference, so this advances by 0,
        // 7000, 1500 and 1500 ms.
        clock.advance(std::chrono::milliseconds(s.at_ms - clock.ms()));
        {
            std::lock_guard<std::mutex> lock(model.mutex);
            ASSERT_EQ(model.toasts.size(), 1u) << s.at_ms;
            EXPECT_FLOAT_EQ(model.toasts[0].get_fade(), s.fade) << s.at_ms;
        }
        draw_toasts();
        ASSERT_EQ(toast_count(), 1u) << "still shown at " << s.at_ms;
        // A background of 0.3 over black gives 77 when opaque, 38 at half fade and 0 at the end;
        // the tolerance of 2 absorbs rounding in the blending.
        const int expected_grey = static_cast<int>(0.3f * 255.0f * (1.0f - s.fade) + 0.5f);
        EXPECT_NEAR(pixel(probe_x, probe_y)[0], expected_grey, 2) << s.at_ms;
        if (s.fade == 0.5f) screenshot("toast-half-faded");
    }
    clock.advance(1ms);
    draw_toasts();
    EXPECT_EQ(toast_count(), 0u);
    EXPECT_EQ(log_of(model), std::vector<std::string>{"saved\n"});

    // Numbers go on after a toast expires: the next one gets a window of
    // its own.
    model.add_notification(note("again"));
    draw_toasts();
    ASSERT_EQ(toast_count(), 1u);
    EXPECT_EQ(model.toasts[0].number, 2);
    EXPECT_NE(toast_window(2), nullptr);
}

TEST_F(ToastWindow, StackFromTheTopRightEachBelowThePreviousOnesHeight)
{
    model.add_notification(note("first line\nsecond line\nthird line"));
    model.add_notification(note("one line"));
    draw_toasts();
    // The second frame lets the windows settle, as their sizes follow from content measured in the
    // first.
    draw_toasts();
    screenshot("toast-stack");

    const ImGuiWindow* three = toast_window(1);
    const ImGuiWindow* one = toast_window(2);
    ASSERT_NE(three, nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(three->Pos.x, kWidth - 380);
    EXPECT_EQ(three->Pos.y, 85);
    EXPECT_EQ(three->Size.x, 375);
    EXPECT_EQ(three->Size.y, 122);
    EXPECT_EQ(model.toasts[0].height, 122);
    EXPECT_EQ(one->Pos.x, kWidth - 380);
    // The second toast starts 4 pixels below the first: 122 of height plus the gap is 126, counted
    // from the stack's top at 85.
    EXPECT_EQ(one->Pos.y, 85 + 126);
    EXPECT_EQ(one->Size.y, 54);
}

TEST_F(ToastWindow, TheCloseButtonDropsTheToastAndKeepsItsLogLine)
{
    model.add_notification(note("closable"));
    draw_toasts();
    const ImGuiWindow* window = toast_window(1);
    ASSERT_NE(window, nullptr);
    // The close button sits at the title bar's right end, one font size
    // square inside the frame padding.
    const ImRect title = window->TitleBarRect();
    const ImGuiStyle& style = ImGui::GetStyle();
    input.mouse = ImVec2(title.Max.x - style.FramePadding.x - ImGui::GetFontSize() / 2,
                         title.Min.y + title.GetHeight() / 2);
    // The pointer rests on the button for one frame before the press, and the click then completes
    // in the frame of the release.
    draw_toasts();
    input.left = true;
    draw_toasts();
    input.left = false;
    draw_toasts();
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        ASSERT_EQ(model.toasts.size(), 1u);
        // Closing only marks the toast during the frame that draws it; the next draw takes it out
        // of the list.
        EXPECT_TRUE(model.toasts[0].closed);
    }
    draw_toasts();
    EXPECT_EQ(toast_count(), 0u);
    EXPECT_EQ(log_of(model), std::vector<std::string>{"closable\n"});
}

TEST(ThreadedNotifications, AWorkerPostsWhileTheUiThreadDraws)
{
    constexpr int kPosts = 300;
    vxtest::HeadlessImGui frames;
    vxtest::SteppedUiClock clock;
    notifications_model model(clock);
    // Together the two flags make the threads overlap: the worker waits for the first finished
    // frame, and the drawing loop runs until the last post is in.
    std::atomic<bool> drawing{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Posting starts once the UI thread is in its frames.
        while (!drawing) std::this_thread::yield();
        for (int i = 0; i < kPosts; ++i) {
            if (i % 2 == 0) {
                model.add_notification(note("toast " + std::to_string(i)));
            } else {
                model.add_log("line " + std::to_string(i));
            }
        }
        done = true;
    });
    while (!done) {
        frames.frame([&] { model.draw(nullptr, 800, 600); });
        drawing = true;
    }
    worker.join();
    // One more frame after the join draws the final state, with no other thread left to change it.
    frames.frame([&] { model.draw(nullptr, 800, 600); });

    std::vector<std::string> expected;
    // A single worker does all the posting, so the log must match its order exactly, with toasts
    // and plain lines interleaved.
    for (int i = 0; i < kPosts; ++i) {
        expected.push_back((i % 2 == 0 ? "toast " : "line ") + std::to_string(i) + "\n");
    }
    EXPECT_EQ(log_of(model), expected);
    // The lock is taken only after log_of has returned, because that function locks the same
    // mutex.
    std::lock_guard<std::mutex> lock(model.mutex);
    ASSERT_EQ(model.toasts.size(), 6u);
    // The even indices make 150 toasts; the last is index 298 and carries number 150. The clock
    // never moves here, so toasts leave through the limit of six and not by expiry.
    EXPECT_EQ(model.toasts.back().text, "toast " + std::to_string(kPosts - 2));
    EXPECT_EQ(model.toasts.back().number, kPosts / 2);
}

}  // namespace

// The playback row of a record-file device: the time texts and the percent
// played, the speed table, and what the buttons and the speed combo send to
// the device's player in scripted Dear ImGui frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "HeadlessImGui.h"
#include "ImGuiWindowText.h"
#include "StartedSdk.h"
#include "TempDir.h"
#include "playback_panel.h"
#include "qx_device.h"

namespace {

constexpr uint64_t kSecond = 1'000'000'000ULL;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

TEST(PrettyTime, HoursMinutesSeconds) {
    struct Case {
        uint64_t ns;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00:00"},
        {65 * kSecond, "0:01:05"},
        {kSecond - 1, "0:00:00"},  // never rounded up
        {kHour - 1, "0:59:59"},
        {10 * kMinute, "0:10:00"},
        {3 * kHour + 5 * kMinute + 9 * kSecond, "3:05:09"},
        {10 * kHour, "10:00:00"},
        {123 * kHour + 59 * kSecond, "123:00:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(orvantis::pretty_time(c.ns), c.text) << c.ns << " ns";
}

TEST(PlaybackProgress, PercentOfTheRecord) {
    struct Case {
        uint64_t position, duration;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},                              // an empty record: nothing divided
        {5 * kSecond, 0, 0},                    // a position without a length
        {0, 10 * kMinute, 0},                   //
        {5 * kMinute, 10 * kMinute, 50},        //
        {2, 3, 66},                             // truncated, not rounded
        {1, 10 * kHour, 0},                     //
        {10 * kMinute, 10 * kMinute, 100},      //
        {10 * kMinute + 1, 10 * kMinute, 100},  // past the end
        {UINT64_MAX, 1, 100},                   //
    };
    for (const Case& c : cases)
        EXPECT_EQ(orvantis::playback_progress_percent(c.position, c.duration), c.percent)
            << c.position << " of " << c.duration;
}

TEST(PlaybackSpeed, TableAndGuard) {
    const char* items[] = {"Speed:   x0.25", "Speed:   x0.5", "Speed:   x1", "Speed:   x1.5", "Speed:   x2"};
    const float factors[] = {0.25f, 0.5f, 1.0f, 1.5f, 2.0f};
    for (int i = 0; i < orvantis::kPlaybackSpeedCount; ++i) {
        EXPECT_STREQ(orvantis::playback_speed_item(i), items[i]);
        EXPECT_EQ(orvantis::playback_speed_factor(i), factors[i]);
    }
    for (int bad : {-1, 5}) {
        try {
            orvantis::playback_speed_factor(bad);
            ADD_FAILURE() << "index " << bad << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Speed #" + std::to_string(bad) + " is unhandled");
        }
    }
}

TEST(RecordPosition, FramesPlayedPlusOffsetCappedAtDuration) {
    struct Case {
        const char* name;
        uint64_t duration;
        uint32_t frame_count, frames_played, offset;
        uint64_t position;
    };
    const Case cases[] = {
        {"not measured", 0, 1, 0, 0, 0},
        {"no frame count", 10 * kSecond, 0, 3, 7, 0},
        {"whole frames", 10 * kSecond, 10, 3, 0, 3 * kSecond},
        {"within a frame", 10 * kSecond, 10, 3, 250'000'000, 3 * kSecond + 250'000'000},
        {"past the end", 10 * kSecond, 10, 10, 900'000'000, 10 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecFileWrapper player;
        player.duration = c.duration;
        player.frame_count = c.frame_count;
        player.frames_played = c.frames_played;
        player.position_offset = c.offset;
        EXPECT_EQ(player.QXGetCurrent(), c.position);
        EXPECT_EQ(player.QXGetDuration(), c.duration);
    }
}

// A record-file device (its file missing: nothing plays) and the row drawn
// in a panel window over the display.
class PlaybackRow : public ::testing::Test {
protected:
    static constexpr const char* kPanel = "panel";

    void frame() {
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin(kPanel, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            height = orvantis::draw_playback_panel({device, state, id, nullptr, paused, [&] { info_drawn = true; }});
            ImGui::End();
        });
    }

    // Press and release at `at`, then an idle frame.
    void click(const ImVec2& at) {
        gui.mouse = at;
        gui.left = false;
        frame();
        gui.left = true;
        frame();
        gui.left = false;
        frame();
        frame();
    }

    // The middle of the row's n-th 28-unit button (0 play/pause, 1 repeat).
    static ImVec2 button(int n) {
        const ImGuiStyle& style = ImGui::GetStyle();
        return ImVec2(style.WindowPadding.x + static_cast<float>(n) * (28 + style.ItemSpacing.x) + 14,
                      style.WindowPadding.y + 14);
    }
    static ImVec2 speedCombo() { return ImVec2(button(2).x + 10, button(2).y + 3); }

    // Opens the speed combo and picks `index`.
    void chooseSpeed(int index) {
        click(speedCombo());
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(popup->Active);
        const float stride = ImGui::GetTextLineHeightWithSpacing();
        click(ImVec2(popup->Pos.x + 20, popup->Pos.y + popup->WindowPadding.y + static_cast<float>(index) * stride +
                                            ImGui::GetFontSize() / 2));
    }

    vxtest::HeadlessImGui gui;
    vxtest::StartedSdk sdk;
    vxtest::TempDir dir{"vx-playback-row"};
    OrvantisDevice device{dir.file("missing.bag")};
    orvantis::playback_panel_state state;
    std::string id = "SN-ROW";
    bool paused = false;
    bool info_drawn = false;
    int height = 0;
};

TEST_F(PlaybackRow, ReportsItsHeightAndDrawsTheInfoButton) {
    frame();
    EXPECT_EQ(height, 35 + 50);
    EXPECT_TRUE(info_drawn);
}

// The initial true, then false, then true: each press sends the new value.
TEST_F(PlaybackRow, RepeatPressedTwiceSendsFalseThenTrue) {
    ASSERT_TRUE(state.repeat);
    ASSERT_TRUE(device.rec_file_wrapper._repeat.load());
    for (bool expected : {false, true}) {
        click(button(1));
        EXPECT_EQ(state.repeat, expected);
        EXPECT_EQ(device.rec_file_wrapper._repeat.load(), expected);
    }
}

// Pause sets the view's pause and pauses the player; the play button that
// replaces it resumes both.
TEST_F(PlaybackRow, PauseThenPlay) {
    struct Step {
        bool paused;
        int status;
    };
    ASSERT_EQ(device.get_playback_status(), RecFileWrapper::kStatusNeverSet);  // counts as running
    for (const Step& step : {Step{true, RecFileWrapper::kStatusPaused}, Step{false, RecFileWrapper::kStatusPlaying}}) {
        click(button(0));
        EXPECT_EQ(paused, step.paused);
        EXPECT_EQ(device.get_playback_status(), step.status);
        EXPECT_EQ(device.rec_file_wrapper.paused.load(), step.paused);
    }
}

// The end of a file without repeat leaves the player paused: one press of
// the play button resumes it and clears the view's pause.
TEST_F(PlaybackRow, PlayAfterTheEndResumes) {
    device.set_playback_status(RecFileWrapper::kStatusPaused);
    paused = true;
    click(button(0));
    EXPECT_FALSE(paused);
    EXPECT_EQ(device.get_playback_status(), RecFileWrapper::kStatusPlaying);
}

// The chosen item's factor reaches the player exactly; the player keeps x1
// until the user changes the speed.
TEST_F(PlaybackRow, SpeedChoicePassesItsFactor) {
    frame();
    EXPECT_EQ(device.rec_file_wrapper.speed.load(), 1.0f);
    for (int index : {3, 0, 4, 1}) {
        SCOPED_TRACE(orvantis::playback_speed_item(index));
        chooseSpeed(index);
        EXPECT_EQ(state.speed_index, index);
        EXPECT_EQ(device.rec_file_wrapper.speed.load(), orvantis::playback_speed_factor(index));
    }
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The time row shows position and duration; an unmeasured record reads
// 0:00:00 twice and 0 percent.
TEST_F(PlaybackRow, TimeRowAndProgress) {
    struct Case {
        const char* name;
        uint64_t duration;
        uint32_t frames_played;
        const char* position_text;
        const char* duration_text;
        int progress;
    };
    const Case cases[] = {
        {"empty record", 0, 0, "0:00:00", "0:00:00", 0},
        {"start of ten minutes", 10 * kMinute, 0, "0:00:00", "0:10:00", 0},
        {"three of ten frames", 10 * kMinute, 3, "0:03:00", "0:10:00", 30},
        {"all frames", 10 * kMinute, 10, "0:10:00", "0:10:00", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.progress = -1;
        device.rec_file_wrapper.duration = c.duration;
        device.rec_file_wrapper.frame_count = 10;
        device.rec_file_wrapper.frames_played = c.frames_played;
        frame();
        EXPECT_EQ(state.progress, c.progress);
        const std::string text = vxtest::windowText(kPanel);
        const int expected = std::string(c.position_text) == c.duration_text ? 2 : 1;
        EXPECT_EQ(occurrences(text, c.position_text), expected) << text;
        EXPECT_EQ(occurrences(text, c.duration_text), expected) << text;
    }
}

}  // namespace

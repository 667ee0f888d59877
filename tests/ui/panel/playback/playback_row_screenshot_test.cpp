// The playback row as the viewer's main window draws it, in the viewer's
// fonts and palette: one record playing with repeat on, one paused with
// repeat off. The screenshot lands in the build's test-artifacts/ folder.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>

#include "GlReadback.h"
#include "MainWindowPastSplash.h"
#include "StartedSdk.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "playback_panel.h"
#include "qx_device.h"
#include "theme.h"
#include "ux_window.h"

namespace {

// Sixty seconds in nanoseconds. The ULL suffix keeps the products below in 64 bits: 185 * kMinute
// is 11'100'000'000'000, far past a 32-bit range.
constexpr uint64_t kMinute = 60'000'000'000ULL;

TEST(PlaybackRowScreenshot, PlayingAndPausedRows) {
    vxtest::SteppedUiClock clock;
    auto window = vxtest::openMainWindowPastSplash(clock, "vx-playback-home");
    ASSERT_NE(window, nullptr);
    vxtest::StartedSdk sdk;
    vxtest::TempDir dir("vx-playback-shot");
    OrvantisDevice playing(dir.file("playing.bag"));
    OrvantisDevice paused_device(dir.file("paused.bag"));
    playing.resume_playback();
    // Three frames played out of ten is what makes the row's progress come out as 30 below; the
    // duration takes no part in that ratio.
    playing.rec_file_wrapper.duration = 10 * kMinute;
    playing.rec_file_wrapper.frame_count = 10;
    playing.rec_file_wrapper.frames_played = 3;
    paused_device.paused_playback();
    // No frame counts are set for this device, so its progress is expected to stay 0 even though
    // it has a length of just over three hours.
    paused_device.rec_file_wrapper.duration = 185 * kMinute;

    orvantis::playback_panel_state playing_state;
    orvantis::playback_panel_state paused_state;
    paused_state.repeat = false;
    paused_state.speed_index = 3;
    const std::string playing_id = "SN-PLAYING";
    const std::string paused_id = "SN-PAUSED";
    bool view_paused = false;
    int height = 0;

    ASSERT_TRUE(static_cast<bool>(*window));
    window->begin_viewport();
    // Position and size apply to the next window begun, so both calls have to come before Begin.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(420, 260));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, orvantis::sensor_bg);
    ImGui::Begin("Control Panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    const auto info = [&] { ImGui::Button(orvantis::textual_icons::info_circle, ImVec2(28, 28)); };
    height += orvantis::draw_playback_panel({playing, playing_state, playing_id, window->font_18, view_paused, info});
    // The gap of 10 between the rows is made by moving the cursor here. It is not part of either
    // returned height, so the sum checked below is 2 * (35 + 50) = 170 and not 180.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 10);
    height +=
        orvantis::draw_playback_panel({paused_device, paused_state, paused_id, window->font_18, view_paused, info});
    ImGui::End();
    // Balances the PushStyleColor above; ImGui expects its style stack to be level again by the
    // end of the frame.
    ImGui::PopStyleColor();
    window->end_frame();
    vxtest::saveFramebuffer(window->get_window(), "playback-row");

    EXPECT_EQ(height, 2 * (35 + 50));
    EXPECT_EQ(playing_state.progress, 30);
    EXPECT_EQ(paused_state.progress, 0);
}

}  // namespace

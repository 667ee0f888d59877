// The playback row of a record-file device's panel: play or pause, repeat,
// the speed combo, the info button, and below them the elapsed and total
// time of the record. Drawn every frame on the UI thread; repeat and speed
// reach the player only when the user changes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class OrvantisDevice;
struct ImFont;

namespace orvantis {

// Heights the row reports: the controls and the time row below them.
inline constexpr int kPlaybackControlsHeight = 35;
inline constexpr int kPlaybackSeekBarHeight = 50;
inline constexpr int kPlaybackSpeedCount = 5;
// The player starts at x1 with repeat on; the panel starts the same.
inline constexpr int kPlaybackDefaultSpeedIndex = 2;

// What the panel keeps between frames for one record-file device.
struct playback_panel_state {
    bool repeat = true;
    int speed_index = kPlaybackDefaultSpeedIndex;
    // Percent of the record played, 0..100.
    int progress = 0;
};

// What the row draws with: `id` ends every label after "##", `paused` is the
// view model's pause (set with the player's pause, cleared with its resume),
// `info_button` draws the device's 28 x 28 info button.
struct playback_panel_context {
    OrvantisDevice& device;
    playback_panel_state& state;
    const std::string& id;
    ImFont* font;
    bool& paused;
    std::function<void()> info_button;
};

// "H:MM:SS" of a nanosecond duration; the hours take as many digits as they
// need.
std::string pretty_time(uint64_t nanoseconds);
// Percent of `duration` reached at `position`: 100 past the end, 0 for an
// empty record.
int playback_progress_percent(uint64_t position, uint64_t duration);
// The combo's item text and the factor it sends; an index outside the table
// throws std::runtime_error "Speed #<index> is unhandled".
const char* playback_speed_item(int index);
float playback_speed_factor(int index);

// Controls and time row; returns the height used (controls + time row).
int draw_playback_panel(const playback_panel_context& ctx);
// The controls row; returns its height.
int draw_playback_controls(const playback_panel_context& ctx);
// The read-only time row: position and duration texts; refreshes the
// progress. Returns its height.
int draw_seek_bar(const playback_panel_context& ctx);

}  // namespace orvantis

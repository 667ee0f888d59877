/*
 * Draws the playback row with ImGui and turns clicks into calls on the device. The panel function
 * sets the shared colours, draws the controls, then uses the height they return to place the time
 * row below them. State that outlives a frame sits behind references in the context, and a click
 * changes it in the same branch that calls the player, so the two move together. The time row asks
 * the device for position and duration, both in nanoseconds, and derives the percentage and the
 * two clock texts from them. One speed table supplies both the combo texts and the factors, so an
 * index means the same in both.
 */
#include "playback_panel.h"

#include <imgui.h>

#include <stdexcept>

#include "imgui_ext.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "theme.h"

namespace orvantis {

namespace {

constexpr uint64_t kNanosPerSecond = 1'000'000'000ULL;
constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kSecondsPerHour = 3600;

constexpr float kButtonSide = 28.0f;
const ImVec2 kButtonSize{kButtonSide, kButtonSide};
constexpr float kSpeedComboWidth = 90.0f;
// The combo sits this much lower than the buttons beside it.
constexpr float kSpeedComboDrop = 3.0f;
constexpr int kBlankButtons = 3;
// Time row: below the controls, its texts a little lower still.
constexpr float kSeekRowIndent = 4.0f;
constexpr float kSeekRowGap = 20.0f;
constexpr float kTimeTextDrop = 15.0f;
constexpr float kTotalTimeX = 255.0f;
constexpr float kSeekRowWidth = 300.0f;
constexpr int kPercent = 100;
// Must equal the number of colours draw_playback_panel pushes, because it pops them all in one
// call; a new push there needs a higher count here.
constexpr int kPanelColours = 5;

struct speed_entry {
    const char* item;
    float factor;
};
constexpr speed_entry kSpeeds[kPlaybackSpeedCount] = {
    {"Speed:   x0.25", 0.25f}, {"Speed:   x0.5", 0.5f}, {"Speed:   x1", 1.0f},
    {"Speed:   x1.5", 1.5f},   {"Speed:   x2", 2.0f},
};

const speed_entry& speed_at(int index) {
    if (index < 0 || index >= kPlaybackSpeedCount)
        throw std::runtime_error("Speed #" + std::to_string(index) + " is unhandled");
    return kSpeeds[index];
}

std::string two_digits(uint64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string pretty_time(uint64_t nanoseconds) {
    // Each unit is taken from the remainder of the larger one, and a started second is dropped.
    // For 3,725,900,000,000 ns the hours are 1, the remaining 125.9 s give 2 minutes, and 5.9 s
    // give 5, so the text is "1:02:05".
    const uint64_t hour = kSecondsPerHour * kNanosPerSecond;
    const uint64_t minute = kSecondsPerMinute * kNanosPerSecond;
    const uint64_t hours = nanoseconds / hour;
    const uint64_t minutes = (nanoseconds % hour) / minute;
    const uint64_t seconds = (nanoseconds % hour % minute) / kNanosPerSecond;
    return std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds);
}

// An empty record has played nothing: no division by its zero length.
int playback_progress_percent(uint64_t position, uint64_t duration) {
    if (duration == 0 || position == 0) return 0;
    if (position > duration) return kPercent;
    const double ratio = static_cast<double>(position) / static_cast<double>(duration);
    // The cast cuts the fraction instead of rounding: 999 of 1000 gives 99, not 100.
    return static_cast<int>(ratio * kPercent);
}

const char* playback_speed_item(int index) { return speed_at(index).item; }

float playback_speed_factor(int index) { return speed_at(index).factor; }

int draw_playback_panel(const playback_panel_context& ctx) {
    ImGui::PushStyleColor(ImGuiCol_Button, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, almost_white_bg);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, from_rgba(0, 174, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);

    const ImVec2 start = ImGui::GetCursorPos();
    const int controls = draw_playback_controls(ctx);
    // Computed from the saved start, since drawing the controls has moved the cursor. With a
    // controls height of 35 the time row begins 55 below the start and 4 to its right.
    ImGui::SetCursorPos(ImVec2(start.x + kSeekRowIndent, start.y + static_cast<float>(controls) + kSeekRowGap));
    ImGui::PushFont(ctx.font);
    const int seek_bar = draw_seek_bar(ctx);
    ImGui::PopFont();

    ImGui::PopStyleColor(kPanelColours);
    return controls + seek_bar;
}

int draw_playback_controls(const playback_panel_context& ctx) {
    ImGui::PushFont(ctx.font);
    const float buttons_y = ImGui::GetCursorPosY();

    // The status is asked for on each draw rather than taken from ctx.paused, so the button
    // follows the player itself. Any status other than paused shows the pause button.
    if (ctx.device.get_playback_status() == RecFileWrapper::kStatusPaused) {
        const std::string label = std::string(textual_icons::play) + "##Play " + ctx.id;
        if (ImGui::Button(label.c_str(), kButtonSize)) {
            ctx.paused = false;
            ctx.device.resume_playback();
        }
        if (ImGui::IsItemHovered()) gui::tooltip("Resume Playback");
    } else {
        const std::string label = std::string(textual_icons::pause) + "##Pause Playback " + ctx.id;
        if (ImGui::Button(label.c_str(), kButtonSize)) {
            ctx.paused = true;
            ctx.device.paused_playback();
        }
        if (ImGui::IsItemHovered()) gui::tooltip("Pause Playback");
    }

    ImGui::SameLine();
    // The colour is chosen before the click is handled, so a toggle recolours the icon on the next
    // draw, while the tooltip below already reads the new value.
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.state.repeat ? light_blue : white);
    const std::string repeat_label = std::string(textual_icons::repeat) + "##Repeat " + ctx.id;
    if (ImGui::Button(repeat_label.c_str(), kButtonSize)) {
        ctx.state.repeat = !ctx.state.repeat;
        ctx.device.repeat_playback(ctx.state.repeat);
    }
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) gui::tooltip("%sRepeat ", ctx.state.repeat ? "Disable " : "Enable ");

    ImGui::SameLine();
    ImGui::SetCursorPosY(buttons_y + kSpeedComboDrop);
    ImGui::PushItemWidth(kSpeedComboWidth);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, sensor_bg);
    const char* items[kPlaybackSpeedCount];
    for (int i = 0; i < kPlaybackSpeedCount; ++i) items[i] = kSpeeds[i].item;
    const std::string speed_label = "## " + ctx.id;
    int chosen = ctx.state.speed_index;
    // Picking the entry already in force sends nothing. The index is stored only after the device
    // call returns, so an exception from it leaves the old entry selected.
    if (gui::combo(speed_label.c_str(), &chosen, items, kPlaybackSpeedCount) && chosen != ctx.state.speed_index) {
        ctx.device.set_playback_speed(playback_speed_factor(chosen));
        ctx.state.speed_index = chosen;
    }
    ImGui::PopStyleColor(2);
    ImGui::PopItemWidth();
    if (ImGui::IsItemHovered()) gui::tooltip("Change playback speed rate");

    // Empty buttons of the normal size fill the places between the combo and the info button.
    // Their results are ignored, and the counter in the label keeps their ImGui IDs apart.
    for (int i = 0; i < kBlankButtons; ++i) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(buttons_y);
        const std::string blank = "##Blank " + std::to_string(i) + " " + ctx.id;
        gui::button(blank.c_str(), kButtonSize, true);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(buttons_y);
    // Calling an empty std::function throws, so a context without an info button just ends the row
    // here.
    if (ctx.info_button) ctx.info_button();

    ImGui::PopFont();
    return kPlaybackControlsHeight;
}

int draw_seek_bar(const playback_panel_context& ctx) {
    ctx.device.get_playback_status();
    const uint64_t duration = ctx.device.get_playback_duration();
    const uint64_t position = ctx.device.get_playback_position();
    LOG_DEBUG(liborvantis::format("playback_total_duration %llu, progress: %llu",
                                  static_cast<unsigned long long>(duration),
                                  static_cast<unsigned long long>(position)));
    ctx.state.progress = playback_progress_percent(position, duration);

    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::PushItemWidth(kSeekRowWidth);
    ImGui::SetCursorPos(ImVec2(start.x, start.y + kTimeTextDrop));
    ImGui::TextUnformatted(pretty_time(position).c_str());
    ImGui::SetCursorPos(ImVec2(start.x + kTotalTimeX, start.y + kTimeTextDrop));
    ImGui::TextUnformatted(pretty_time(duration).c_str());
    ImGui::PopItemWidth();
    return kPlaybackSeekBarHeight;
}

}  // namespace orvantis

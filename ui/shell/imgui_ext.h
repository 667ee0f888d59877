// The viewer's additions to Dear ImGui: seek-bar slider look, unframed
// combo, range slider, stepped int slider, disabled buttons with grey
// labels, the tooltip font, CJK glyph ranges and two extra style colours.
#pragma once

#include <imgui.h>

struct ImRect;

namespace orvantis {

// Style colours beyond the library's own: the progress-bar fill and the
// range slider's band (both start fully transparent; the theme sets them),
// and the background of our combos' popup lists, pushed as PopupBg around
// every combo (all zero: the popup keeps the style's PopupBg).
enum extra_style_color {
    progress_bar_fill = 0,
    range_slider_band = 1,
    combo_background = 2,
    extra_style_color_count = 3
};
extern ImVec4 extra_style_colors[extra_style_color_count];

}  // namespace orvantis

namespace orvantis::gui {

void set_tooltip_font(ImFont* font);
ImFont* tooltip_font();
// Every tooltip of the viewer goes through this (drawn in the tooltip font).
void tooltip(const char* fmt, ...) IM_FMTARGS(1);

// A button that, when disabled, draws its label in mid grey and never
// presses; enabled and hovered or held, its label takes TextSelectedBg.
bool button(const char* label, const ImVec2& size = ImVec2(0, 0), bool disabled = false);

// The CJK glyph ranges of the viewer's CJK and serif fonts.
const ImWchar* glyph_ranges_chinese_full();
// The base ranges of the full set followed by 2,500 common simplified
// ideographs, each a one-character range.
const ImWchar* glyph_ranges_chinese_simplified_common();

// The library's progress bar with its fill in
// extra_style_colors[progress_bar_fill].
void progress_bar(float fraction, const ImVec2& size = ImVec2(-1.0f, 0.0f), const char* overlay = nullptr);

// Slider value handling of the library plus its drawing: with seek_look
// false the library's frame and grab, with seek_look true no frame, a thin
// rounded track, a blue fill for v read as a percentage and a round grab.
// `flags` may hold ImGuiSliderFlags_Vertical. A power other than 1 makes
// the slider logarithmic (the library's only non-linear curve).
bool slider_behavior(const ImRect& frame, ImGuiID id, float* v, float v_min, float v_max, const char* format,
                     float power, ImGuiSliderFlags flags, bool seek_look);
// The library's sliders with the look chosen by seek_look; the value text is
// drawn on top in both looks.
bool slider_float(const char* label, float* v, float v_min, float v_max, const char* format = "%.3f",
                  float power = 1.0f, bool seek_look = false);
bool vslider_float(const char* label, const ImVec2& size, float* v, float v_min, float v_max,
                   const char* format = "%.3f", float power = 1.0f, bool seek_look = false);
// `format` may be an int ("%d") or a float ("%.0f") conversion.
bool slider_int(const char* label, int* v, int v_min, int v_max, const char* format = "%d", bool seek_look = false);
// An int slider over 0..100 in the seek-bar look.
bool seek_slider(const char* label, int* v, const char* format = "%.0f");

// A float slider whose result snaps to steps counted from v_min: the
// slider's value truncated to int, less (int - v_min) mod v_step when
// v_step >= 2.
bool slider_int_with_steps(const char* label, int* v, int v_min, int v_max, int v_step, const char* format = "%.0f");
// Two stepped sliders side by side: the first over v_min..v[1], the second
// over v[0]..v_max.
bool slider_int2_with_steps(const char* label, int v[2], int v_min, int v_max, int v_step, const char* format = "%.0f");
int snap_to_step(float value, int v_min, int v_step);

// A two-handle float slider: a click or drag moves the handle nearer to the
// pointer's value (v_high on a tie) and the band between the handles is
// drawn in extra_style_colors[range_slider_band]. Ctrl-click or tab focus
// edits v_low as text.
bool range_slider_float(const char* label, float* v_low, float* v_high, float v_min, float v_max,
                        const char* format = "(%.3f, %.3f)", float power = 1.0f);
bool range_slider_behavior(const ImRect& frame, ImGuiID id, float* v_low, float* v_high, float v_min, float v_max,
                           float power, int decimal_precision, ImGuiSliderFlags flags);
// Which handle takes `value`: none when it equals both.
enum class range_handle { none, low, high };
range_handle pick_range_handle(float v_low, float v_high, float value);

// The library's combo; with framed false neither its frame nor its arrow
// button is drawn (the current text is clipped at the frame's right edge).
// A height of -1 keeps the library's popup height.
bool combo(const char* label, int* current, bool (*getter)(void* data, int index, const char** text), void* data,
           int count, int height_in_items = -1, bool framed = true);
bool combo(const char* label, int* current, const char* const items[], int count, int height_in_items = -1,
           bool framed = true);
// Items as one text of zero-terminated entries ended by an empty one.
bool combo(const char* label, int* current, const char* zero_separated_items, int height_in_items = -1,
           bool framed = true);

// The text as a plain text line.
void icon(const char* text);

}  // namespace orvantis::gui

// The viewer's additions to Dear ImGui: seek-bar slider look, unframed
// combo, range slider, stepped int slider, disabled buttons with grey
// labels, the tooltip font, CJK glyph ranges and two extra style colours.
#pragma once

#include <imgui.h>

namespace orvantis {

// Style colours beyond the library's own: the progress-bar fill and the
// range slider's band.
enum extra_style_color { progress_bar_fill = 0, range_slider_band = 1, extra_style_color_count = 2 };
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

}  // namespace orvantis::gui

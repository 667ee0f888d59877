// The viewer's look: the named UI palette, the icon glyph texts, the fonts
// and the dark style.
#pragma once

#include <imgui.h>

#include <string>
#include <vector>

namespace orvantis {

ImVec4 from_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool consistent_with_dark_theme = false);
ImVec4 operator+(const ImVec4& c, float v);
ImVec4 flip(const ImVec4& c);

extern const ImVec4 light_blue, regular_blue, light_grey, dark_window_background, almost_white_bg, black, transparent,
    white, grey, scrollbar_bg, scrollbar_grab, sensor_header_light_blue, dark_grey, sensor_bg, light_red, redish,
    dark_red, button_color, header_window_bg, header_color, title_color, device_info_color, dark_sensor_bg, red, yellow,
    green, dark_green;

namespace textual_icons {
extern const char file_movie[4], xmark[4], download[4], refresh[4], camera[4], edit[4], step_backward[4],
    folder_open[4], bars[4], circle[4], toggle_on[4], net_type[4], plug_circle_bolt[4], play[4], pause[4], stop[4],
    plus_circle[4], question_mark[4], info_circle[4], exclamation_triangle[4], floppy[4], repeat[4], toggle_off[4],
    usb_type[4], window_restore[4];
}  // namespace textual_icons

// Loads the seven fonts into the atlas and sets the style; once per window
// opening, before the first frame.
void imgui_easy_theming(ImFont*& font_14, ImFont*& font_18, ImFont*& font_21, ImFont*& font_28, ImFont*& cjk_font_20,
                        ImFont*& cjk_font_14, ImFont*& serif_font_20);
// The same with the font files looked up under `font_dir` in place of the
// system's font folder. A missing file leaves the built-in font in its place
// (one warning in the viewer log); a missing icon font leaves the sizes
// without icons.
void imgui_easy_theming(const std::string& font_dir, ImFont*& font_14, ImFont*& font_18, ImFont*& font_21,
                        ImFont*& font_28, ImFont*& cjk_font_20, ImFont*& cjk_font_14, ImFont*& serif_font_20);

std::vector<const char*> get_string_pointers(const std::vector<std::string>& texts);
// A framed combo over the texts; true when the user picked an entry (then
// in `index`).
bool draw_combo_box(const std::string& label, const std::vector<std::string>& texts, int& index);

}  // namespace orvantis

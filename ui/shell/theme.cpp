// The viewer's palette, icon texts, fonts and dark style.
#include "theme.h"

#include <algorithm>
#include <filesystem>

#include "config_file.h"
#include "imgui_ext.h"
#include "liborvantis.h"

namespace orvantis {

namespace {

constexpr float kByteMax = 255.0f;

// The font files under the font folder.
constexpr const char* kLatinFontFile = "karla/Karla-Regular.otf";
// Merged into each of the four UI fonts. Text drawn in the CJK or serif fonts has no icons.
constexpr const char* kIconFontFile = "fork-awesome/forkawesome-webfont.ttf";
constexpr const char* kCjkFontFile = "droid/DroidSansFallbackFull.ttf";
constexpr const char* kSerifFontFile = "liberation2/LiberationSerif-Regular.ttf";

// The Latin UI face with the icons merged in, at these sizes in pixels.
constexpr float kFontSize14 = 14.0f;
constexpr float kFontSize18 = 18.0f;
constexpr float kFontSize21 = 21.0f;
constexpr float kFontSize28 = 28.0f;
constexpr float kCjkSize20 = 20.0f;
constexpr float kCjkSize14 = 14.0f;
constexpr float kSerifSize20 = 20.0f;

// The icon font's glyphs.
constexpr ImWchar kIconRanges[] = {0xF000, 0xF3FF, 0};

// The CJK face has no Latin letters: the Latin UI face fills in these
// ranges (Latin-1 and general punctuation), so Latin text in the CJK fonts
// (tooltips, toasts) shows.
constexpr ImWchar kCjkLatinRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0};

// The CJK-range faces are rasterised without horizontal oversampling: the
// library's default 3 doubles the atlas (4096 x 8192) for no visible gain.
constexpr int kCjkOversampleH = 1;

constexpr const char* kOversampleKey = "performance.font_oversample";
constexpr int kMinOversample = 1;

// The style's shade steps for hovered and pressed widgets.
constexpr float kHoverShade = 0.1f;
constexpr float kActiveShade = -0.1f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

std::string font_path(const std::string& folder, const char* file) {
    return (std::filesystem::path(folder) / file).string();
}

// A font file that cannot be found leaves the library's built-in font in
// its place; the library itself would stop on a missing file.
bool font_file_present(const std::string& path) {
    // The overload with an error code reports failures such as a forbidden folder as false instead
    // of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return true;
    LOG_WARNING("font file " << path << " not found, using the built-in font");
    return false;
}

// `config` is used only when the file is present. The fallback takes over just the size and the
// merge flag, so oversampling and glyph ranges do not apply to the built-in font. Either way the
// caller gets a font of the requested size.
ImFont* add_font(ImFontAtlas& atlas, const std::string& path, bool present, float size, ImFontConfig config,
                 const ImWchar* ranges) {
    if (present) return atlas.AddFontFromFileTTF(path.c_str(), size, &config, ranges);
    ImFontConfig fallback;
    fallback.SizePixels = size;
    fallback.MergeMode = config.MergeMode;
    return atlas.AddFontDefault(&fallback);
}

void set_style() {
    // Fills in the whole colour table first, so colours not assigned below keep their classic
    // values. Called later, it would undo the assignments.
    ImGui::StyleColorsClassic();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.ScrollbarRounding = 0.0f;

    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = dark_window_background;
    c[ImGuiCol_Border] = black;
    c[ImGuiCol_BorderShadow] = transparent;
    c[ImGuiCol_FrameBg] = dark_window_background;
    c[ImGuiCol_TitleBg] = title_color;
    c[ImGuiCol_TitleBgCollapsed] = title_color;
    c[ImGuiCol_TitleBgActive] = header_color;
    c[ImGuiCol_ScrollbarBg] = scrollbar_bg;
    c[ImGuiCol_ScrollbarGrab] = scrollbar_grab;
    // The shade is added to red, green and blue but not alpha: the grab's red of 54 / 255 = 0.212
    // becomes 0.312 when hovered and 0.112 when pressed.
    c[ImGuiCol_ScrollbarGrabHovered] = scrollbar_grab + kHoverShade;
    c[ImGuiCol_ScrollbarGrabActive] = scrollbar_grab + kActiveShade;
    c[ImGuiCol_CheckMark] = regular_blue;
    c[ImGuiCol_SliderGrab] = regular_blue;
    c[ImGuiCol_SliderGrabActive] = regular_blue;
    c[ImGuiCol_Button] = button_color;
    c[ImGuiCol_ButtonHovered] = button_color + kHoverShade;
    c[ImGuiCol_ButtonActive] = button_color + kActiveShade;
    c[ImGuiCol_Header] = header_color;
    c[ImGuiCol_HeaderHovered] = header_color + kHoverShade;
    c[ImGuiCol_HeaderActive] = header_color + kActiveShade;
    extra_style_colors[progress_bar_fill] = green;
    extra_style_colors[range_slider_band] = dark_green;
    // The library has no colour for the combos' lists: our combos push this
    // one as PopupBg.
    extra_style_colors[combo_background] = dark_window_background;
}

}  // namespace

ImVec4 from_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool /*consistent_with_dark_theme*/) {
    // Dividing by a float keeps the fraction: 62 gives 0.243 and 255 gives exactly 1. The last
    // parameter has no effect.
    return ImVec4(r / kByteMax, g / kByteMax, b / kByteMax, a / kByteMax);
}

ImVec4 operator+(const ImVec4& c, float v) {
    return ImVec4(clamp01(c.x + v), clamp01(c.y + v), clamp01(c.z + v), clamp01(c.w));
}

ImVec4 flip(const ImVec4& c) { return ImVec4(c.y, c.x, c.z, c.w); }

// These are defined by function calls, so they are set in this order during static initialisation.
// A static object in another source file cannot rely on them being filled in yet; use them once
// main() has begun.
const ImVec4 light_blue = from_rgba(0, 174, 239, 255);
const ImVec4 regular_blue = from_rgba(0, 115, 200, 255);
const ImVec4 light_grey = from_rgba(195, 213, 229, 255);
const ImVec4 dark_window_background = from_rgba(9, 11, 13, 255);
const ImVec4 almost_white_bg = from_rgba(230, 230, 230, 255);
const ImVec4 black = from_rgba(0, 0, 0, 255);
const ImVec4 transparent = from_rgba(0, 0, 0, 0);
const ImVec4 white = from_rgba(255, 255, 255, 255);
const ImVec4 grey{0.5f, 0.5f, 0.5f, 1.0f};
const ImVec4 scrollbar_bg = from_rgba(14, 17, 20, 255);
const ImVec4 scrollbar_grab = from_rgba(54, 66, 67, 255);
const ImVec4 sensor_header_light_blue = from_rgba(80, 99, 115, 255);
const ImVec4 dark_grey = from_rgba(30, 30, 30, 255);
const ImVec4 sensor_bg = from_rgba(36, 44, 51, 255);
const ImVec4 light_red = from_rgba(255, 146, 154, 255);
const ImVec4 redish = from_rgba(255, 46, 54, 255);
const ImVec4 dark_red = from_rgba(200, 46, 54, 255);
const ImVec4 button_color = from_rgba(62, 77, 89, 255);
const ImVec4 header_window_bg = from_rgba(36, 44, 54, 255);
const ImVec4 header_color = from_rgba(62, 77, 89, 255);
const ImVec4 title_color = from_rgba(27, 33, 38, 255);
const ImVec4 device_info_color = from_rgba(33, 40, 46, 255);
// Alpha 200 is about 0.78, so what lies behind shows through.
const ImVec4 dark_sensor_bg = from_rgba(27, 33, 37, 200);
const ImVec4 red = from_rgba(233, 0, 0, 255);
const ImVec4 yellow = from_rgba(229, 195, 101, 255);
const ImVec4 green = from_rgba(32, 224, 32, 255);
const ImVec4 dark_green = from_rgba(48, 224, 48, 150);

namespace textual_icons {
// UTF-8 of one glyph of the icon font each.
const char file_movie[4] = "\uf008";
// Code points from U+0800 to U+FFFF take three bytes in UTF-8, here EF 80 8D, and the fourth
// element holds the terminating NUL. A new icon must also lie within kIconRanges, or its glyph is
// never loaded.
const char xmark[4] = "\uf00d";
const char download[4] = "\uf019";
const char refresh[4] = "\uf021";
const char camera[4] = "\uf030";
const char edit[4] = "\uf044";
const char step_backward[4] = "\uf048";
const char folder_open[4] = "\uf07c";
const char bars[4] = "\uf0c9";
const char circle[4] = "\uf111";
const char toggle_on[4] = "\uf205";
const char net_type[4] = "\uf288";
const char plug_circle_bolt[4] = "\uf2ea";
const char play[4] = "\uf04b";
const char pause[4] = "\uf04c";
const char stop[4] = "\uf04d";
const char plus_circle[4] = "\uf055";
const char question_mark[4] = "\uf059";
const char info_circle[4] = "\uf05a";
const char exclamation_triangle[4] = "\uf071";
const char floppy[4] = "\uf0c7";
const char repeat[4] = "\uf0e2";
const char toggle_off[4] = "\uf204";
const char usb_type[4] = "\uf287";
const char window_restore[4] = "\uf2d2";
}  // namespace textual_icons

void imgui_easy_theming(ImFont*& font_14, ImFont*& font_18, ImFont*& font_21, ImFont*& font_28, ImFont*& cjk_font_20,
                        ImFont*& cjk_font_14, ImFont*& serif_font_20) {
    // Uses the font folder fixed at build time; the overload below does the work.
    imgui_easy_theming(ORVANTIS_FONT_DIR, font_14, font_18, font_21, font_28, cjk_font_20, cjk_font_14, serif_font_20);
}

// Needs a current ImGui context, and has to run before the font atlas is built, as it only
// registers fonts there. The references are filled with pointers to fonts that the atlas owns. It
// finishes by applying the style.
void imgui_easy_theming(const std::string& font_dir, ImFont*& font_14, ImFont*& font_18, ImFont*& font_21,
                        ImFont*& font_28, ImFont*& cjk_font_20, ImFont*& cjk_font_14, ImFont*& serif_font_20) {
    ImGuiIO& io = ImGui::GetIO();
    // A null name stops ImGui from loading and saving window settings in its ini file.
    io.IniFilename = nullptr;

    // Higher values give smoother glyphs but a larger atlas. The lower bound keeps a configured
    // zero or negative value from reaching the rasteriser.
    const int oversample = std::max(kMinOversample, static_cast<int>(config_file::instance().get(kOversampleKey)));

    const std::string latin = font_path(font_dir, kLatinFontFile);
    const std::string icons = font_path(font_dir, kIconFontFile);
    const std::string cjk = font_path(font_dir, kCjkFontFile);
    const std::string serif = font_path(font_dir, kSerifFontFile);
    // Each file is tested once, so a missing one is logged a single time although the Latin and
    // CJK files are used at several sizes.
    const bool latin_present = font_file_present(latin);
    const bool icons_present = font_file_present(icons);
    const bool cjk_present = font_file_present(cjk);
    const bool serif_present = font_file_present(serif);

    ImFontAtlas& atlas = *io.Fonts;
    ImFontConfig ui_config;
    ui_config.OversampleH = oversample;
    ui_config.OversampleV = oversample;
    ImFontConfig icon_config = ui_config;
    icon_config.MergeMode = true;

    ImFont** ui_fonts[] = {&font_14, &font_18, &font_21, &font_28};
    const float ui_sizes[] = {kFontSize14, kFontSize18, kFontSize21, kFontSize28};
    for (size_t i = 0; i < std::size(ui_sizes); ++i) {
        *ui_fonts[i] = add_font(atlas, latin, latin_present, ui_sizes[i], ui_config, nullptr);
        // Merging adds glyphs to the font added last, so this must directly follow the UI font of
        // the same size. The icons are merged even when that font is the built-in fallback.
        if (icons_present) atlas.AddFontFromFileTTF(icons.c_str(), ui_sizes[i], &icon_config, kIconRanges);
    }

    ImFontConfig cjk_config;
    cjk_config.OversampleH = kCjkOversampleH;
    // ImGui keeps the pointer to glyph ranges without copying them, so the array has to stay alive
    // until the atlas is built.
    const ImWchar* cjk_ranges = gui::glyph_ranges_chinese_full();
    ImFontConfig cjk_latin_config = cjk_config;
    cjk_latin_config.MergeMode = true;
    ImFont** cjk_fonts[] = {&cjk_font_20, &cjk_font_14};
    const float cjk_sizes[] = {kCjkSize20, kCjkSize14};
    for (size_t i = 0; i < std::size(cjk_sizes); ++i) {
        *cjk_fonts[i] = add_font(atlas, cjk, cjk_present, cjk_sizes[i], cjk_config, cjk_ranges);
        // Merged only into a real CJK face: if that file is missing, the built-in font standing in
        // for it already has Latin letters.
        if (cjk_present && latin_present) {
            atlas.AddFontFromFileTTF(latin.c_str(), cjk_sizes[i], &cjk_latin_config, kCjkLatinRanges);
        }
    }
    // Shares the CJK settings and ranges but gets nothing merged in; its own file supplies the
    // glyphs.
    serif_font_20 = add_font(atlas, serif, serif_present, kSerifSize20, cjk_config, cjk_ranges);

    set_style();
}

// The pointers borrow from `texts`: changing, moving or destroying those strings leaves them
// dangling. The order is kept, so an index into one vector fits the other.
std::vector<const char*> get_string_pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    return pointers;
}

bool draw_combo_box(const std::string& label, const std::vector<std::string>& texts, int& index) {
    // Rebuilt on each call, so the pointers match the current texts; `texts` has to stay unchanged
    // until the combo returns. The index is passed by address so that the combo can write a new
    // selection to it.
    const std::vector<const char*> items = get_string_pointers(texts);
    return gui::combo(label.c_str(), &index, items.data(), static_cast<int>(items.size()));
}

}  // namespace orvantis

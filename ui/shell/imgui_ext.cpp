// Tooltips, buttons, combos, the progress bar and glyph ranges of the
// viewer's Dear ImGui additions (the sliders are in imgui_sliders.cpp).
#include "imgui_ext.h"

#include <imgui_internal.h>

#include <cfloat>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace orvantis {

// Builds small widgets on the current ImGui context, mostly by pushing colours, fonts or flags
// around library calls and popping them again before returning. The widgets share two pieces of
// state that the application sets beforehand, this colour table and the tooltip font. The array
// and packed-text combos reduce to the getter combo through small adapter functions. The button
// repeats the library's layout, hit test and drawing itself, because its label colour depends on
// the outcome of the hit test.
ImVec4 extra_style_colors[extra_style_color_count] = {};

}  // namespace orvantis

namespace orvantis::gui {

namespace {

// The label colour of a disabled button (alpha: the style's global alpha).
constexpr float kDisabledLabelGrey = 0.5f;
// Stands in for a combo row whose getter returns false.
const char* const kUnknownItem = "*Unknown item*";

// Borrowed, not owned; while it is null, tooltips use whatever font is current.
ImFont* g_tooltip_font = nullptr;

// Does no range check; combo asks only for indices from 0 to count - 1.
bool array_getter(void* data, int index, const char** text) {
    *text = static_cast<const char* const*>(data)[index];
    return true;
}

// Skips one entry and its terminator per index. With the entries "A" and "BB", index 1 steps two
// bytes to "BB", while index 2 stops at the closing empty entry and returns false without setting
// the text.
bool zero_separated_getter(void* data, int index, const char** text) {
    const char* p = static_cast<const char*>(data);
    for (; index > 0 && *p; --index) p += std::strlen(p) + 1;
    if (!*p) return false;
    *text = p;
    return true;
}

// Stops at the first empty entry, so an empty text cannot be a row in the middle of the list.
int zero_separated_count(const char* items) {
    int count = 0;
    for (const char* p = items; *p; p += std::strlen(p) + 1) ++count;
    return count;
}

// The popup height the library gives a combo of `items` rows.
float popup_height_for(int items) {
    const ImGuiContext& g = *GImGui;
    // Zero or fewer rows means no height limit. Otherwise, with font size 13, spacing 4 and
    // padding 8, four rows give 17 * 4 - 4 + 16 = 80.
    if (items <= 0) return FLT_MAX;
    return (g.FontSize + g.Style.ItemSpacing.y) * items - g.Style.ItemSpacing.y + g.Style.WindowPadding.y * 2;
}

}  // namespace

void set_tooltip_font(ImFont* font) { g_tooltip_font = font; }

ImFont* tooltip_font() { return g_tooltip_font; }

void tooltip(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The override flag lets a later tooltip in the same frame replace an earlier one instead of
    // adding to it.
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
    // Pushed once the tooltip window has begun, so that the font applies to that window, and
    // popped before it ends to keep the font stack balanced.
    if (g_tooltip_font) ImGui::PushFont(g_tooltip_font);
    ImGui::TextV(fmt, args);
    if (g_tooltip_font) ImGui::PopFont();
    ImGui::EndTooltip();
    va_end(args);
}

bool button(const char* label, const ImVec2& size_arg, bool disabled) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    ImGuiContext& g = *GImGui;
    const ImGuiStyle& style = g.Style;
    const ImGuiID id = window->GetID(label);
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 pos = window->DC.CursorPos;
    // A zero component of size_arg takes the label's size plus padding; a negative one is measured
    // back from the right or bottom edge of the available region.
    const ImVec2 size = ImGui::CalcItemSize(size_arg, label_size.x + style.FramePadding.x * 2.0f,
                                            label_size.y + style.FramePadding.y * 2.0f);
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, style.FramePadding.y);

    // The library's disabled item flag: no hover, no press, same frame look.
    if (disabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    bool hovered = false, held = false, pressed = false;
    // ItemAdd records the item flags in LastItemData, so the disabled flag has to be pushed before
    // it. It returns false for a clipped item, whose space ItemSize has already reserved.
    if (ImGui::ItemAdd(bb, id)) {
        ImGuiButtonFlags flags = ImGuiButtonFlags_None;
        if (g.LastItemData.InFlags & ImGuiItemFlags_ButtonRepeat) flags |= ImGuiButtonFlags_Repeat;
        pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
    } else {
        // This early exit needs its own pop, or the widgets that follow would be disabled too.
        if (disabled) ImGui::PopItemFlag();
        return false;
    }
    if (disabled) ImGui::PopItemFlag();
    if (disabled) pressed = hovered = held = false;

    // The active colour needs the pointer to be over the button still; dragging off it while
    // holding goes back to the normal frame colour.
    const ImU32 frame_col = ImGui::GetColorU32((held && hovered) ? ImGuiCol_ButtonActive
                                               : hovered         ? ImGuiCol_ButtonHovered
                                                                 : ImGuiCol_Button);
    ImGui::RenderNavHighlight(bb, id);
    ImGui::RenderFrame(bb.Min, bb.Max, frame_col, true, style.FrameRounding);

    // Text colours are multiplied by the style's alpha when drawn.
    ImVec4 label_col = style.Colors[ImGuiCol_Text];
    if (disabled)
        label_col = ImVec4(kDisabledLabelGrey, kDisabledLabelGrey, kDisabledLabelGrey, 1.0f);
    else if (hovered || held)
        label_col = style.Colors[ImGuiCol_TextSelectedBg];
    ImGui::PushStyleColor(ImGuiCol_Text, label_col);
    ImGui::RenderTextClipped(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
                             ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y), label, nullptr,
                             &label_size, style.ButtonTextAlign, &bb);
    ImGui::PopStyleColor();
    return pressed;
}

// Pairs of inclusive first and last characters, ended by a zero. The table is static because the
// font atlas keeps the pointer until it is built.
const ImWchar* glyph_ranges_chinese_full() {
    static const ImWchar ranges[] = {
        0x0020, 0x00FF,  // Basic Latin + Latin-1 Supplement
        0x2000, 0x206F,  // General Punctuation
        0x3000, 0x30FF,  // CJK Symbols and Punctuation, Hiragana, Katakana
        0x31F0, 0x31FF,  // Katakana Phonetic Extensions
        0xFF00, 0xFFEF,  // Half-width and full-width forms
        0x4E00, 0x9FAF,  // CJK Unified Ideographs
        0,
    };
    return ranges;
}

const ImWchar* glyph_ranges_chinese_simplified_common() {
    // The library carries the ideograph table; its base ranges differ from
    // ours, so only its ideographs are taken.
    static const std::vector<ImWchar> ranges = [] {
        constexpr ImWchar kFirstIdeograph = 0x4E00;
        constexpr ImWchar kLastIdeograph = 0x9FAF;
        std::vector<ImWchar> r;
        const ImWchar* base = glyph_ranges_chinese_full();
        for (; base[0]; base += 2) {
            // The full ideograph block is left out here, since it would already cover the common
            // subset added below.
            if (base[0] != kFirstIdeograph) r.insert(r.end(), {base[0], base[1]});
        }
        // Serves only to reach the library's table; the ranges are copied out while it exists.
        ImFontAtlas atlas;
        for (const ImWchar* p = atlas.GetGlyphRangesChineseSimplifiedCommon(); p[0]; p += 2) {
            if (p[0] >= kFirstIdeograph && p[1] <= kLastIdeograph) r.insert(r.end(), {p[0], p[1]});
        }
        r.push_back(0);
        return r;
    }();
    // The vector is built on the first call and not changed afterwards, so this pointer stays
    // valid for the font atlas.
    return ranges.data();
}

void progress_bar(float fraction, const ImVec2& size, const char* overlay) {
    // PlotHistogram is the colour the library fills its progress bar with.
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, extra_style_colors[progress_bar_fill]);
    ImGui::ProgressBar(fraction, size, overlay);
    ImGui::PopStyleColor();
}

bool combo(const char* label, int* current, bool (*getter)(void*, int, const char**), void* data, int count,
           int height_in_items, bool framed) {
    ImGuiContext& g = *GImGui;
    const char* preview = nullptr;
    // An index outside the list, such as -1 for no choice, leaves the preview null and the closed
    // combo without text.
    if (*current >= 0 && *current < count) getter(data, *current, &preview);
    // A size constraint the caller has already set for the next window takes precedence over
    // height_in_items.
    if (height_in_items != -1 && !(g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint))
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, popup_height_for(height_in_items)));

    // Counts the pushes of both optional blocks below, so that one pop matches them on every path.
    int pushed_colors = 0;
    const ImVec4& popup_bg = extra_style_colors[combo_background];
    if (popup_bg.w > 0.0f) {
        ImGui::PushStyleColor(ImGuiCol_PopupBg, popup_bg);
        ++pushed_colors;
    }
    ImGuiComboFlags flags = ImGuiComboFlags_None;
    if (!framed) {
        const ImVec4 clear(0, 0, 0, 0);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, clear);
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, clear);
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, clear);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        pushed_colors += 3;
        flags |= ImGuiComboFlags_NoArrowButton;
    }
    const bool open = ImGui::BeginCombo(label, preview, flags);
    if (!framed) ImGui::PopStyleVar();
    // Popped before the rows are drawn and before the early return, so the transparent frame does
    // not reach widgets in the popup and the stacks stay balanced when it is closed.
    ImGui::PopStyleColor(pushed_colors);
    if (!open) return false;

    bool changed = false;
    for (int i = 0; i < count; ++i) {
        // The row index keeps rows with equal text apart.
        ImGui::PushID(i);
        const bool selected = (i == *current);
        const char* text = nullptr;
        if (!getter(data, i, &text)) text = kUnknownItem;
        if (ImGui::Selectable(text, selected)) {
            // Picking the row that is already selected also counts as a change.
            changed = true;
            *current = i;
        }
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    // Once EndCombo has run, the last item is the combo itself again and not a row, so the edit is
    // credited to the combo.
    if (changed) ImGui::MarkItemEdited(g.LastItemData.ID);
    return changed;
}

// The const_cast only lets the list pass through the void pointer; array_getter reads it as const
// again.
bool combo(const char* label, int* current, const char* const items[], int count, int height_in_items, bool framed) {
    return combo(label, current, array_getter, const_cast<const char**>(items), count, height_in_items, framed);
}

bool combo(const char* label, int* current, const char* zero_separated_items, int height_in_items, bool framed) {
    return combo(label, current, zero_separated_getter, const_cast<char*>(zero_separated_items),
                 zero_separated_count(zero_separated_items), height_in_items, framed);
}

// Takes the text literally, so a percent sign in it is not read as a format.
void icon(const char* text) { ImGui::TextUnformatted(text); }

}  // namespace orvantis::gui

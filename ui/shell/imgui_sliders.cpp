// The viewer's sliders over Dear ImGui's internals: the seek-bar look, the
// stepped int sliders and the two-handle range slider.
#include "imgui_ext.h"

#include <imgui_internal.h>

#include <cmath>

namespace orvantis::gui {

namespace {

// Gap between the frame and the grab, as the library keeps it.
constexpr float kGrabInset = 2.0f;
// Seek-bar look: track and fill rounding, fill colour, grab circle.
constexpr float kSeekRounding = 10.0f;
// Goes to the draw list directly, without GetColorU32, so the style's alpha does not affect it as
// it does the track and the grab.
constexpr ImU32 kSeekFillColour = IM_COL32(0, 112, 197, 255);
constexpr int kSeekGrabSegments = 16;
// On a horizontal slider, a grab 15 pixels high gets a circle of radius 6.
constexpr float kSeekGrabRadiusDivisor = 2.5f;
// The seek fill reads the value as a percentage of the frame.
constexpr float kPercent = 100.0f;
// The range slider's band leaves this much of the grab size free above and
// below.
constexpr float kBandInset = 0.9f;
// A power within this distance of 1 is linear.
constexpr float kLinearPowerTolerance = 0.00001f;
// Decimals the range slider rounds to when its format gives no precision, as with a plain "%f".
constexpr int kDefaultPrecision = 3;

// Decides for both kinds of slider whether the straight line or a curve applies, so a power that
// is off by float rounding still counts as linear.
bool is_linear(float power) { return std::fabs(power - 1.0f) <= kLinearPowerTolerance; }

// The frame's colour as the library's sliders draw it.
ImU32 frame_colour(ImGuiID id) {
    // Active is tested before hovered. The slider items call activate before drawing, so a slider
    // clicked in this frame is already shown as active.
    const ImGuiContext& g = *GImGui;
    return ImGui::GetColorU32(g.ActiveId == id    ? ImGuiCol_FrameBgActive
                              : g.HoveredId == id ? ImGuiCol_FrameBgHovered
                                                  : ImGuiCol_FrameBg);
}

ImU32 grab_colour(ImGuiID id) {
    return ImGui::GetColorU32(GImGui->ActiveId == id ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab);
}

// Seek-bar drawing around the library's grab rectangle; `percent` is the
// slider's value read as a percentage.
void draw_seek_look(const ImRect& frame, const ImRect& grab, float percent, ImGuiID id, bool vertical) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImRect track = frame;
    // The track is the middle third of the frame: a frame from y 0 to 30 gets a track from 10 to
    // 20. A frame less than 3 pixels high would give a track under one pixel, so that one is
    // widened by half a pixel on each side.
    if (!vertical) {
        track.Min.y = frame.Min.y + frame.GetHeight() / 3.0f;
        track.Max.y = frame.Max.y - frame.GetHeight() / 3.0f;
        if (track.GetHeight() < 1.0f) {
            track.Min.y -= 0.5f;
            track.Max.y += 0.5f;
        }
    } else {
        track.Min.x = frame.Min.x + frame.GetWidth() / 3.0f;
        track.Max.x = frame.Max.x - frame.GetWidth() / 3.0f;
        if (track.GetWidth() < 1.0f) {
            track.Min.x -= 0.5f;
            track.Max.x += 0.5f;
        }
    }
    draw->AddRectFilled(track.Min, track.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), kSeekRounding);
    if (!vertical) {
        // The fill comes from the value alone and not from the slider's range, so it meets the
        // grab only on a 0 to 100 range. A frame 202 pixels wide at 50 percent is filled for 100
        // pixels; at zero or below nothing is drawn.
        const float fill_right = track.Min.x + (frame.GetWidth() - 2.0f) * percent / kPercent;
        if (fill_right > track.Min.x)
            draw->AddRectFilled(track.Min, ImVec2(fill_right, track.Max.y), kSeekFillColour, kSeekRounding);
    } else if (grab.GetHeight() > 0.0f) {
        // A vertical slider grows upwards, so the fill runs from the grab's centre down to the
        // bottom of the track. It follows the grab and does not use the percentage.
        draw->AddRectFilled(ImVec2(track.Min.x, grab.GetCenter().y), track.Max, kSeekFillColour, kSeekRounding);
    }
    // The grab rectangle stays empty when there is no room for a grab, and then no circle is
    // drawn.
    if (grab.GetWidth() > 0.0f) {
        const float radius = vertical ? grab.GetWidth() : grab.GetHeight() / kSeekGrabRadiusDivisor;
        draw->AddCircleFilled(grab.GetCenter(), radius, grab_colour(id), kSeekGrabSegments);
    }
}

// The library's slider behaviour for one value of any type, drawn in the
// chosen look.
bool slider_scalar_behavior(const ImRect& frame, ImGuiID id, ImGuiDataType type, void* v, const void* v_min,
                            const void* v_max, const char* format, ImGuiSliderFlags flags, bool seek_look) {
    const ImGuiStyle& style = GImGui->Style;
    // The frame has to be drawn before the behaviour runs and the grab after it, because the
    // grab's place is only known once SliderBehavior has updated the value.
    if (!seek_look) {
        ImGui::RenderNavHighlight(frame, id);
        ImGui::RenderFrame(frame.Min, frame.Max, frame_colour(id), true, style.FrameRounding);
    }
    ImRect grab;
    const bool changed = ImGui::SliderBehavior(frame, id, type, v, v_min, v_max, format, flags, &grab);
    // Reads the value after SliderBehavior, so the fill shows this frame's drag at once. Types
    // other than float are read as int, so v must point to one of these two.
    if (seek_look) {
        const float percent =
            type == ImGuiDataType_Float ? *static_cast<float*>(v) : static_cast<float>(*static_cast<int*>(v));
        draw_seek_look(frame, grab, percent, id, (flags & ImGuiSliderFlags_Vertical) != 0);
    } else if (grab.Max.x > grab.Min.x) {
        ImGui::GetWindowDrawList()->AddRectFilled(grab.Min, grab.Max, grab_colour(id), style.GrabRounding);
    }
    return changed;
}

// True when the format's conversion prints a floating-point value.
bool is_float_format(const char* format) {
    // Finds the first conversion and looks at its last letter: "%.0f%%" ends its conversion at 'f'
    // and is a float format, "%d" is not.
    const char* end = ImParseFormatFindEnd(ImParseFormatFindStart(format));
    // With an empty format there is no character before the end to look at.
    if (end == format) return false;
    const char c = end[-1];
    return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G';
}

// Prints a slider's value through its format (an int value may come with a
// float conversion).
int format_value(char* buf, int size, ImGuiDataType type, const void* v, const char* format) {
    // A float conversion expects a double among the variable arguments, and passing an int there
    // would be undefined. The int 40 with "%.0f%%" prints as 40%.
    if (type == ImGuiDataType_S32 && is_float_format(format))
        return ImFormatString(buf, size, format, static_cast<double>(*static_cast<const int*>(v)));
    return ImGui::DataTypeFormatString(buf, size, type, v, format);
}

// Activation of a slider item by click, tabbing or navigation, as the
// library's sliders do it; true when it turns into a text input instead.
bool activate(ImGuiWindow* window, ImGuiID id, bool hovered, bool horizontal, bool text_input_allowed) {
    ImGuiContext& g = *GImGui;
    // Once the text input is open it keeps the item on later frames, until the library closes it.
    if (text_input_allowed && ImGui::TempInputIsActive(id)) return true;
    const bool focus_requested =
        text_input_allowed && (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
    const bool clicked = hovered && g.IO.MouseClicked[0];
    if (focus_requested || clicked || g.NavActivateId == id || g.NavActivateInputId == id) {
        ImGui::SetActiveID(id, window);
        ImGui::SetFocusID(id, window);
        ImGui::FocusWindow(window);
        // Claims the arrow keys along the slider's axis while it is active, so that they do not
        // move the navigation focus to another item.
        g.ActiveIdUsingNavDirMask |=
            horizontal ? ((1 << ImGuiDir_Left) | (1 << ImGuiDir_Right)) : ((1 << ImGuiDir_Up) | (1 << ImGuiDir_Down));
        // Tab focus, Ctrl-click and navigation's input request open the text field. A plain click
        // or navigation's activate request leaves the item active as a slider and returns false.
        if (text_input_allowed && (focus_requested || (clicked && g.IO.KeyCtrl) || g.NavActivateInputId == id))
            return true;
    }
    return false;
}

// Lays out a horizontal slider item as the library's sliders do (frame of
// the item width, label to its right); false when the item is clipped.
bool slider_item(const char* label, ImGuiWindow*& window, ImGuiID& id, ImRect& frame) {
    // The results go out through the reference parameters. If the window skips its items, id and
    // frame are left untouched, so callers must return on false before using them.
    window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = GImGui->Style;
    id = window->GetID(label);
    const float w = ImGui::CalcItemWidth();
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 pos = window->DC.CursorPos;
    frame = ImRect(pos, ImVec2(pos.x + w, pos.y + label_size.y + style.FramePadding.y * 2.0f));
    // Covers the label as well as the frame, so that the layout makes room for both; the callers
    // test hovering against the frame alone.
    const ImRect total(
        frame.Min,
        ImVec2(frame.Max.x + (label_size.x > 0.0f ? style.ItemInnerSpacing.x + label_size.x : 0.0f), frame.Max.y));
    // Moves the layout cursor before the clipping test, so a clipped slider still takes up its
    // space and the items below do not jump.
    ImGui::ItemSize(total, style.FramePadding.y);
    // The inputable flag makes the item reachable by tabbing, which activate then sees as the
    // FocusedByTabbing status. The frame is passed separately as the rectangle for navigation.
    return ImGui::ItemAdd(total, id, &frame, ImGuiItemFlags_Inputable);
}

// The label to the right of a slider's frame.
void render_label(const ImRect& frame, const char* label) {
    const ImGuiStyle& style = GImGui->Style;
    // A label such as "##low" has no visible part and draws nothing, though it still serves as the
    // item's ID.
    if (ImGui::CalcTextSize(label, nullptr, true).x > 0.0f)
        ImGui::RenderText(ImVec2(frame.Max.x + style.ItemInnerSpacing.x, frame.Min.y + style.FramePadding.y), label);
}

// A horizontal slider item of one value (layout, activation, text input,
// value text and label as the library's SliderScalar).
bool slider_scalar(const char* label, ImGuiDataType type, void* v, const void* v_min, const void* v_max,
                   const char* format, ImGuiSliderFlags flags, bool seek_look) {
    ImGuiWindow* window = nullptr;
    ImGuiID id = 0;
    ImRect frame;
    if (!slider_item(label, window, id, frame)) return false;

    // The behaviour rounds through the format: an int value rounds as an int.
    const char* value_format = (type == ImGuiDataType_S32 && is_float_format(format)) ? "%d" : format;
    const bool hovered = ImGui::ItemHoverable(frame, id);
    // While text is being entered, the input field takes the place of the slider's frame, value
    // text and label for this frame.
    if (activate(window, id, hovered, true, true))
        return ImGui::TempInputScalar(frame, id, label, type, v, value_format);

    const bool changed = slider_scalar_behavior(frame, id, type, v, v_min, v_max, value_format, flags, seek_look);
    if (changed) ImGui::MarkItemEdited(id);

    // Printed after the behaviour has run, so the text shows the new value. It uses the caller's
    // own format rather than value_format, and text longer than the buffer is cut off.
    char text[64];
    const char* text_end = text + format_value(text, IM_ARRAYSIZE(text), type, v, format);
    ImGui::RenderTextClipped(frame.Min, frame.Max, text, text_end, nullptr, ImVec2(0.5f, 0.5f));
    render_label(frame, label);
    return changed;
}

// The size of the power is lost here: 2 and 3 give the same logarithmic slider. Only the range
// slider uses the number itself, through range_axis.
ImGuiSliderFlags power_flags(float power) {
    return is_linear(power) ? ImGuiSliderFlags_None : ImGuiSliderFlags_Logarithmic;
}

// The value of one handle along the range slider (the library's older power
// curve, also across zero), rounded to the precision.
struct range_axis {
    float v_min, v_max, power;
    float linear_zero;  // 0..1: where zero sits on the slider of a non-linear range

    // Finds where zero falls when the range crosses it. For -100 to 400 with power 2 the roots are
    // 10 and 20, so zero sits at 10 / 30, a third of the way along. A range that does not cross
    // zero puts it at the right end if v_min is negative and at the left end otherwise.
    range_axis(float lo, float hi, float pw) : v_min(lo), v_max(hi), power(pw) {
        if (v_min * v_max < 0.0f) {
            const float to_min = std::pow(std::fabs(v_min), 1.0f / power);
            const float to_max = std::pow(std::fabs(v_max), 1.0f / power);
            linear_zero = to_min / (to_min + to_max);
        } else {
            linear_zero = v_min < 0.0f ? 1.0f : 0.0f;
        }
    }

    // Maps a slider position from 0 to 1 to a value, applying the curve outwards from zero on each
    // side. On -100 to 400 with power 2, position 1/6 is halfway from zero to the left end and
    // gives -25; position 2/3 is halfway to the right end and gives 100.
    float value_at(float t) const {
        if (is_linear(power)) return ImLerp(v_min, v_max, t);
        if (t < linear_zero) {
            const float a = std::pow(1.0f - t / linear_zero, power);
            return ImLerp(ImMin(v_max, 0.0f), v_min, a);
        }
        // With a wholly negative range linear_zero is 1, and only t = 1 gets this far. The test
        // avoids dividing by zero there, and the result is then v_max.
        const float a = std::fabs(linear_zero - 1.0f) > 1.e-6f ? (t - linear_zero) / (1.0f - linear_zero) : t;
        return ImLerp(ImMax(v_min, 0.0f), v_max, std::pow(a, power));
    }

    // Sorts the two limits first, so a range given from high to low clamps correctly too.
    float clamp(float v) const { return ImClamp(v, ImMin(v_min, v_max), ImMax(v_min, v_max)); }

    // The inverse of value_at, used to place the grabs. On -100 to 400 with power 2, the value 100
    // is a quarter of the positive side, whose root is 0.5, and so lands at 1/3 + 0.5 * 2/3 = 2/3.
    // Values outside the range are placed at its ends.
    float ratio_of(float v) const {
        const float c = clamp(v);
        // An empty range has no length to divide by, so its grabs sit at the start.
        if (v_max == v_min) return 0.0f;
        if (is_linear(power)) return (c - v_min) / (v_max - v_min);
        if (c < 0.0f) {
            const float f = 1.0f - (c - v_min) / (ImMin(0.0f, v_max) - v_min);
            return (1.0f - std::pow(f, 1.0f / power)) * linear_zero;
        }
        const float f = (c - ImMax(0.0f, v_min)) / (v_max - ImMax(0.0f, v_min));
        return linear_zero + std::pow(f, 1.0f / power) * (1.0f - linear_zero);
    }
};

// Rounds the magnitude to a multiple of the step and then restores the sign, so negative values
// mirror positive ones. With precision 0, 2.7 becomes 3, while an exact half goes towards zero:
// 2.5 becomes 2 and -2.5 becomes -2.
float round_to_precision(float value, int decimal_precision) {
    const float step = std::pow(10.0f, static_cast<float>(-decimal_precision));
    const bool negative = value < 0.0f;
    float v = std::fabs(value);
    const float remainder = std::fmod(v, step);
    v = remainder <= step * 0.5f ? v - remainder : v + (step - remainder);
    return negative ? -v : v;
}

}  // namespace

// Only updates and draws. Layout, activation and marking the item as edited are left to the
// caller, as vslider_float does them.
bool slider_behavior(const ImRect& frame, ImGuiID id, float* v, float v_min, float v_max, const char* format,
                     float power, ImGuiSliderFlags flags, bool seek_look) {
    return slider_scalar_behavior(frame, id, ImGuiDataType_Float, v, &v_min, &v_max, format, flags | power_flags(power),
                                  seek_look);
}

bool slider_float(const char* label, float* v, float v_min, float v_max, const char* format, float power,
                  bool seek_look) {
    return slider_scalar(label, ImGuiDataType_Float, v, &v_min, &v_max, format ? format : "%.3f", power_flags(power),
                         seek_look);
}

bool slider_int(const char* label, int* v, int v_min, int v_max, const char* format, bool seek_look) {
    return slider_scalar(label, ImGuiDataType_S32, v, &v_min, &v_max, format ? format : "%d", ImGuiSliderFlags_None,
                         seek_look);
}

// The int goes through a float format by default: slider_scalar drags it with "%d" and prints it
// with the given format. The fixed range of 0 to 100 makes the percentage fill agree with the
// grab.
bool seek_slider(const char* label, int* v, const char* format) {
    return slider_int(label, v, 0, static_cast<int>(kPercent), format, true);
}

bool vslider_float(const char* label, const ImVec2& size, float* v, float v_min, float v_max, const char* format,
                   float power, bool seek_look) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = GImGui->Style;
    const ImGuiID id = window->GetID(label);
    if (!format) format = "%.3f";
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect frame(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    const ImRect total(
        frame.Min,
        ImVec2(frame.Max.x + (label_size.x > 0.0f ? style.ItemInnerSpacing.x + label_size.x : 0.0f), frame.Max.y));
    ImGui::ItemSize(total, style.FramePadding.y);
    // Only the frame is registered as the item, although the layout above also reserved room for
    // the label.
    if (!ImGui::ItemAdd(frame, id)) return false;

    const bool hovered = ImGui::ItemHoverable(frame, id);
    // The result can be ignored: with text input not allowed, activate returns false on every
    // path.
    activate(window, id, hovered, false, false);
    const bool changed =
        slider_behavior(frame, id, v, v_min, v_max, format, power, ImGuiSliderFlags_Vertical, seek_look);
    if (changed) ImGui::MarkItemEdited(id);

    char text[64];
    const char* text_end = text + ImGui::DataTypeFormatString(text, IM_ARRAYSIZE(text), ImGuiDataType_Float, v, format);
    // The value text sits at the top centre of the frame, one padding below its edge.
    ImGui::RenderTextClipped(ImVec2(frame.Min.x, frame.Min.y + style.FramePadding.y), frame.Max, text, text_end,
                             nullptr, ImVec2(0.5f, 0.0f));
    render_label(frame, label);
    return changed;
}

// Cuts the fraction off first and then steps back to the last step counted from v_min. With v_min
// 5 and step 5, 17.9 becomes 17, which is 12 above the minimum; the remainder 2 is taken off and
// 15 is left. A step below 2 needs no snapping, and returning early also keeps a zero step out of
// the modulo.
int snap_to_step(float value, int v_min, int v_step) {
    const int v = static_cast<int>(value);
    if (v_step < 2) return v;
    return v - (v - v_min) % v_step;
}

// Slides a float copy and writes the snapped result back on every call that gets here, dragged or
// not: 17 with v_min 5 and step 5 turns into 15 at once. The return value tells only whether the
// slider itself reported a change.
bool slider_int_with_steps(const char* label, int* v, int v_min, int v_max, int v_step, const char* format) {
    float value = static_cast<float>(*v);
    const bool changed = slider_float(label, &value, static_cast<float>(v_min), static_cast<float>(v_max),
                                      format ? format : "%.0f", 1.0f, false);
    *v = snap_to_step(value, v_min, v_step);
    return changed;
}

bool slider_int2_with_steps(const char* label, int v[2], int v_min, int v_max, int v_step, const char* format) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = GImGui->Style;
    bool changed = false;
    // The group makes the two sliders and the label one item to the caller's layout and queries.
    ImGui::BeginGroup();
    // Both inner labels are fixed texts, so the outer label has to enter the ID to keep several of
    // these sliders apart.
    ImGui::PushID(label);
    // Pushes a width for each of the two sliders; each PopItemWidth below removes one.
    ImGui::PushMultiItemsWidths(2, ImGui::CalcItemWidth());
    changed |= slider_int_with_steps("##low", &v[0], v_min, v[1], v_step, format);
    ImGui::PopItemWidth();
    ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    // Runs after the first slider, so its lower limit is the v[0] of this frame. Its steps are
    // counted from v[0] as well, not from v_min: with v[0] at 15 and step 10, a value of 37 snaps
    // to 35.
    changed |= slider_int_with_steps("##high", &v[1], v[0], v_max, v_step, format);
    ImGui::PopItemWidth();
    ImGui::PopID();
    // The part of the label after "##" belongs to the ID only and is not drawn.
    const char* label_end = ImGui::FindRenderedTextEnd(label);
    if (label != label_end) {
        ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        ImGui::TextEx(label, label_end);
    }
    ImGui::EndGroup();
    return changed;
}

// Compares the distances to the two handles: with handles at 20 and 80, the value 40 is 20 from
// the low one and 40 from the high one, so low takes it. When both handles already equal the
// value, none keeps the drag from being reported as a change.
range_handle pick_range_handle(float v_low, float v_high, float value) {
    if (value == v_low && value == v_high) return range_handle::none;
    return std::fabs(v_high - value) > std::fabs(v_low - value) ? range_handle::low : range_handle::high;
}

bool range_slider_behavior(const ImRect& frame, ImGuiID id, float* v_low, float* v_high, float v_min, float v_max,
                           float power, int decimal_precision, ImGuiSliderFlags flags) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiStyle& style = g.Style;

    ImGui::RenderFrame(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), true, style.FrameRounding);

    const bool horizontal = (flags & ImGuiSliderFlags_Vertical) == 0;
    const float slider_size = (horizontal ? frame.GetWidth() : frame.GetHeight()) - kGrabInset * 2.0f;
    // Integer ranges give the grab one unit's length where they can.
    const float grab_size =
        decimal_precision > 0
            ? ImMin(style.GrabMinSize, slider_size)
            : ImMin(ImMax(slider_size / (std::fabs(v_max - v_min) + 1.0f), style.GrabMinSize), slider_size);
    // The distance the grab's centre can travel. A frame 204 pixels wide from x 0 has a slider
    // size of 200; with a grab of 10 that leaves 190, from pos_min 7 to pos_max 197.
    const float usable = slider_size - grab_size;
    const float pos_min = (horizontal ? frame.Min.x : frame.Min.y) + kGrabInset + grab_size * 0.5f;
    const float pos_max = (horizontal ? frame.Max.x : frame.Max.y) - kGrabInset - grab_size * 0.5f;
    const range_axis axis(v_min, v_max, power);

    bool changed = false;
    // The caller must have made the item active already, as range_slider_float does through
    // activate. No handle is remembered between frames: each frame of a drag picks one again from
    // the current values.
    if (g.ActiveId == id) {
        if (g.IO.MouseDown[0]) {
            const float mouse = horizontal ? g.IO.MousePos.x : g.IO.MousePos.y;
            // When the grab fills the whole slider there is no travel to divide by, and the
            // position is taken as the start.
            float t = usable > 0.0f ? ImClamp((mouse - pos_min) / usable, 0.0f, 1.0f) : 0.0f;
            // Screen y grows downwards while a vertical slider grows upwards; grab_rect turns the
            // position round in the same way.
            if (!horizontal) t = 1.0f - t;
            const float value = round_to_precision(axis.value_at(t), decimal_precision);
            switch (pick_range_handle(*v_low, *v_high, value)) {
            case range_handle::low:
                *v_low = value;
                changed = true;
                break;
            case range_handle::high:
                *v_high = value;
                changed = true;
                break;
            case range_handle::none:
                break;
            }
        } else {
            // Ends the drag on release. An activation by navigation, without the mouse button
            // down, is dropped here as well.
            ImGui::ClearActiveID();
        }
    }

    // Called after the drag has been applied, so the grabs are drawn where this frame's values put
    // them. The rectangle is centred on the value's position along the slider and inset from the
    // frame across it.
    auto grab_rect = [&](float v) {
        float t = axis.ratio_of(v);
        if (!horizontal) t = 1.0f - t;
        const float at = ImLerp(pos_min, pos_max, t);
        if (horizontal)
            return ImRect(ImVec2(at - grab_size * 0.5f, frame.Min.y + kGrabInset),
                          ImVec2(at + grab_size * 0.5f, frame.Max.y - kGrabInset));
        return ImRect(ImVec2(frame.Min.x + kGrabInset, at - grab_size * 0.5f),
                      ImVec2(frame.Max.x - kGrabInset, at + grab_size * 0.5f));
    };
    const ImRect low = grab_rect(*v_low);
    const ImRect high = grab_rect(*v_high);
    const ImU32 grab_col = grab_colour(id);
    window->DrawList->AddRectFilled(low.Min, low.Max, grab_col, style.GrabRounding);
    window->DrawList->AddRectFilled(high.Min, high.Max, grab_col, style.GrabRounding);
    // On a horizontal slider the band runs from the right edge of the low grab to the left edge of
    // the high one, as each grab is grab_size wide.
    window->DrawList->AddRectFilled(ImVec2(low.Min.x + grab_size, low.Min.y + kBandInset * grab_size),
                                    ImVec2(high.Max.x - grab_size, high.Max.y - kBandInset * grab_size),
                                    ImGui::GetColorU32(extra_style_colors[range_slider_band]), style.GrabRounding);
    return changed;
}

bool range_slider_float(const char* label, float* v_low, float* v_high, float v_min, float v_max, const char* format,
                        float power) {
    ImGuiWindow* window = nullptr;
    ImGuiID id = 0;
    ImRect frame;
    if (!slider_item(label, window, id, frame)) return false;
    if (!format) format = "(%.3f, %.3f)";

    const bool hovered = ImGui::ItemHoverable(frame, id);
    if (activate(window, id, hovered, true, true))
        return ImGui::TempInputScalar(frame, id, label, ImGuiDataType_Float, v_low, format);

    // Read from the first conversion, so "(%.3f, %.3f)" gives 3. It sets the rounding of both
    // handles, and a precision of 0 also selects the grab size for integer ranges.
    const int precision = ImParseFormatPrecision(format, kDefaultPrecision);
    const bool changed = range_slider_behavior(frame, id, v_low, v_high, v_min, v_max, power, precision, 0);
    if (changed) ImGui::MarkItemEdited(id);

    char text[64];
    // One format prints both values, so a caller's own format needs two float conversions, the low
    // value first.
    const char* text_end = text + ImFormatString(text, IM_ARRAYSIZE(text), format, *v_low, *v_high);
    ImGui::RenderTextClipped(frame.Min, frame.Max, text, text_end, nullptr, ImVec2(0.5f, 0.5f));
    render_label(frame, label);
    return changed;
}

}  // namespace orvantis::gui

// One option row of the device panel: the widget its kind and range call
// for, the write rules every change passes, and the event-log lines that
// report it.
#include "orvantis_option_model.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>

#include "imgui_ext.h"
#include "liborvantis.h"
#include "notifications.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "theme.h"

namespace orvantis {

// Draws option rows and sends the user's changes to the device. For each row, draw() checks
// support and visibility, refreshes the value, then picks a checkbox, a combo or a value row,
// which in turn chooses a slider, text field, byte fields or read-only display. Changes pass the
// refusal check and go out through write(), except that combos and byte arrays call the device
// themselves. This flag is shared by all models: an attempted change sets it, and the next row
// drawn then reads from the device instead of the cache. It starts true so that the first row does
// a real read.
bool b_redraw = true;

namespace {

// The feature types as int32_t, so that they can serve as case labels for an option's value_type.
constexpr int32_t kTypeInt = static_cast<int32_t>(QX_FEATURE_TYPE_INT);
constexpr int32_t kTypeFloat = static_cast<int32_t>(QX_FEATURE_TYPE_FLOAT);
constexpr int32_t kTypeEnum = static_cast<int32_t>(QX_FEATURE_TYPE_ENUM);
constexpr int32_t kTypeBool = static_cast<int32_t>(QX_FEATURE_TYPE_BOOL);
constexpr int32_t kTypeBytes = static_cast<int32_t>(QX_FEATURE_TYPE_BYTEARRAY);

// Row geometry, in screen units.
constexpr float kComboOffset = 100.0f;
constexpr float kComboWidth = 175.0f;
constexpr float kComboTextOffset = 135.0f;
// A refused combo's text is centred in this span: a text 40 wide starts (92 - 40) / 2 = 26 past
// the text offset.
constexpr float kComboTextSpan = 92.0f;
constexpr float kComboTextDrop = 5.0f;
constexpr float kHelpX = 275.0f;
// A read-only row has no edit button, so its help mark moves into that button's place at 298.
constexpr float kHelpXReadOnly = 298.0f;
constexpr float kEditX = 298.0f;
constexpr float kIconButtonSide = 20.0f;
constexpr float kValueWidth = 275.0f;
constexpr float kProgressHeight = 20.0f;
constexpr float kByteFieldWidth = 120.0f;
constexpr int kByteFieldsPerLine = 2;
constexpr size_t kEditBufferSize = 4096;
constexpr size_t kDescriptionLogMax = 255;
constexpr int kHexBytesPerLine = 9;
// Elements are assembled in a uint32_t, so four bytes is the widest unit the byte fields can edit.
constexpr uint32_t kMaxUnitSize = 4;
// A remainder below the smallest normal float counts as no fraction.
constexpr double kNoFraction = 1.1754943508222875e-38;

// Zero alpha leaves just the icon text of a button visible.
const ImVec4 kClearButton(1, 1, 1, 0);
const ImVec4 kSelectedText(1, 1, 1, 1);

// The fabs lets negative values pass the same test: -3 leaves 0 and is whole, -2.5 leaves 0.5 and
// is not. NaN and infinity count as not whole, since the comparison with NaN is false.
bool whole(float v) { return std::fabs(std::fmod(static_cast<double>(v), 1.0)) < kNoFraction; }

// Numbers in the stream's default format (up to six significant digits).
std::string plain_number(double v) {
    std::ostringstream out;
    // Seven digits already switch to an exponent: 1234567 comes out as 1.23457e+06.
    out << v;
    return out.str();
}

std::string fixed_number(double v, int decimals) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << v;
    return out.str();
}

std::string out_of_bounds(double v, double lo, double hi) {
    return plain_number(v) + " is out of bounds [" + plain_number(lo) + ", " + plain_number(hi) + "]";
}

void report_invalid_input(std::string& error_text) {
    std::printf("error_message.\n");
    error_text = "Invalid numeric input!";
}

// Pushes style colours for a scope and pops exactly those.
class style_colors {
public:
    style_colors() = default;
    // A copy would carry the count along and pop the same colours a second time.
    style_colors(const style_colors&) = delete;
    style_colors& operator=(const style_colors&) = delete;
    // Popping in the destructor keeps ImGui's colour stack balanced on early returns and when a
    // device call throws in the middle of a row.
    ~style_colors() {
        if (m_count > 0) ImGui::PopStyleColor(m_count);
    }
    void push(ImGuiCol index, const ImVec4& colour) {
        ImGui::PushStyleColor(index, colour);
        ++m_count;
    }

private:
    int m_count = 0;
};

// The colours last as long as the caller's style_colors object, so it must outlive the widgets
// that are to look grey.
void push_greyed(style_colors& colours) {
    colours.push(ImGuiCol_Text, grey);
    colours.push(ImGuiCol_FrameBg, dark_grey);
    colours.push(ImGuiCol_SliderGrab, grey);
    colours.push(ImGuiCol_SliderGrabActive, grey);
}

// A read-only text field showing `text`.
void read_only_field(const std::string& label, const std::string& text) {
    // InputText wants a writable buffer even for a read-only field. Text beyond 4095 characters is
    // cut off.
    std::vector<char> buffer(kEditBufferSize, '\0');
    std::snprintf(buffer.data(), buffer.size(), "%s", text.c_str());
    ImGui::InputText(label.c_str(), buffer.data(), buffer.size(), ImGuiInputTextFlags_ReadOnly);
}

std::string int_text(int v) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", v);
    return text;
}

std::string float_text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

// The element at `index` of a byte array: unit_size bytes, little endian.
uint32_t element_at(const option_data& data, uint32_t index, uint32_t unit) {
    uint32_t v = 0;
    // With a unit of 2, the bytes 34 12 (hex) give 0x1234. There is no bounds check here: index
    // must be below byte_array_element_count().
    for (uint32_t b = 0; b < unit; ++b) v |= static_cast<uint32_t>(data.value.bytes[index * unit + b]) << (8 * b);
    return v;
}

// The inverse of element_at(). Bits above the unit are dropped: 300 stored with a unit of 1
// becomes 44.
void put_element(option_data& data, uint32_t index, uint32_t unit, uint32_t v) {
    for (uint32_t b = 0; b < unit; ++b) data.value.bytes[index * unit + b] = static_cast<uint8_t>(v >> (8 * b));
}

}  // namespace

// Parses a float, so "1.5" is accepted and gives 1.5. Empty text, text without a number and
// out-of-range numbers return false and leave value alone. With trailing characters, as in "12ab",
// the result is also false, but value has already become 12.
bool string_to_int(const std::string& text, float& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(begin, &end);
    if (end == begin || errno == ERANGE) return false;
    value = v;
    return *end == '\0';
}

// Rounds to the nearest multiple of step, counted from zero and not from the option's minimum.
// With step 5, 7 leaves r = 2 and d = 3 and goes to 5, while 8 goes to 10; -7 and -8 mirror this
// to -5 and -10. A tie moves away from zero: 3 with step 2 becomes 4. A zero step returns v
// unchanged, as fmod by zero would give NaN.
double snap_to_option_step(double v, double step) {
    if (step == 0.0) return v;
    const double r = std::fabs(std::fmod(v, step));
    const double d = step - r;
    if (v >= 0) return r < d ? v - r : v + d;
    return r < d ? v + r : v - d;
}

// The common float form the widgets work with. Byte arrays and unknown types read as 0.
float option_value(const option_data& data) {
    switch (data.value_type) {
    case kTypeInt:
    case kTypeEnum:
        return static_cast<float>(data.value.i);
    case kTypeFloat:
        return data.value.f;
    case kTypeBool:
        return data.value.bytes[0] != 0 ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

// The counterpart of option_value(). Integers and enums are cut towards zero, so 2.9 is stored as
// 2. For a type that cannot hold a single number it returns false and leaves data untouched.
bool store_option_value(option_data& data, float v) {
    switch (data.value_type) {
    case kTypeInt:
    case kTypeEnum:
        data.value.i = static_cast<int32_t>(v);
        return true;
    case kTypeFloat:
        data.value.f = v;
        return true;
    case kTypeBool:
        data.value.bytes[0] = v != 0.0f ? 1 : 0;
        return true;
    default:
        return false;
    }
}

uint32_t byte_array_element_count(const option_data& data) {
    // Rejected before the divisions below, which need a unit of at least 1.
    if (data.attr.unitSize < 1 || static_cast<uint32_t>(data.attr.unitSize) > kMaxUnitSize) return 0;
    if (data.attr.validSize < 0) return 0;
    const uint32_t unit = static_cast<uint32_t>(data.attr.unitSize);
    // validSize counts elements, the other two limits are bytes divided by the unit. With a unit
    // of 2, a validSize of 10 and 12 bytes received, the count is at most 6, which keeps
    // element_at() and put_element() inside the bytes.
    return std::min({static_cast<uint32_t>(data.attr.validSize), data.byte_count / unit, kOptionBytesMax / unit});
}

// ---------------------------------------------------------------------------
// Queries

bool orvantis_option_model::is_checkbox() const { return max_value == 1.0f && min_value == 0.0f && step_value == 1.0f; }

// Range, default and step must all be whole: a range of 0 to 10 with step 0.5 gets the float
// slider.
bool orvantis_option_model::is_all_integers() const {
    return kind != kByteArray && whole(min_value) && whole(max_value) && whole(default_value) && whole(step_value);
}

// The pointer does not own its target, so second must outlive the link. A previous partner keeps
// its is_sub mark; whoever replaces a link has to clear that first.
void orvantis_option_model::register_sub_option(orvantis_option_model* second) {
    sub_option = second;
    if (second != nullptr) second->is_sub = true;
}

// Returns the number of text lines. Bytes are written nine to a line and the ninth adds a line
// break, so exactly 9 bytes already count as 2 lines. Types without a case, enum among them, leave
// the text empty and return 1.
int orvantis_option_model::gen_string_from_opt_data(std::string& out) const {
    out.clear();
    int lines = 1;
    switch (data.value_type) {
    case kTypeInt:
        out = int_text(data.value.i);
        break;
    case kTypeFloat:
        out = float_text(data.value.f);
        break;
    case kTypeBool:
        out = int_text(data.value.bytes[0]);
        break;
    case kTypeBytes: {
        const uint32_t count = std::min(data.byte_count, kOptionBytesMax);
        for (uint32_t i = 0; i < count; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x  ", data.value.bytes[i]);
            out += hex;
            if ((i + 1) % kHexBytesPerLine == 0) {
                out += '\n';
                ++lines;
            }
        }
        break;
    }
    default:
        break;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// Device calls and the write rules

std::string orvantis_option_model::name() const {
    if (!option_table || option_table->device == nullptr) return "unknown";
    return option_table->device->qx_get_option_name(option_table->component, option_id);
}

std::string orvantis_option_model::description() const {
    // Callers test for the empty text and then show no tooltip.
    if (!option_table || option_table->device == nullptr) return {};
    return option_table->device->qx_get_option_descripiton(option_id);
}

bool orvantis_option_model::owner_running() const { return owner != nullptr && owner->isRuning(); }

// A read-only option refuses at any time; one that is not writable at run refuses just while its
// owner is running.
bool orvantis_option_model::write_refused() const { return read_only || (!writable_at_run && owner_running()); }

// Adds a log line on each refusal, so callers reach it after a user action and not on each frame.
// Plain drawing decisions use write_refused() instead.
bool orvantis_option_model::refuse(notifications_model& log) const {
    if (!write_refused()) return false;
    log.add_log("The option " + name() + " is read-only or unwritable at runtime.");
    return true;
}

// The sliders raise it after a write attempt, whether or not the device accepted the value.
// Checkboxes, combos, byte fields and text entries do not.
void orvantis_option_model::raise_owner_flag() const {
    if (owner_flag != nullptr) *owner_flag = true;
}

// Sends v in the option's own type and returns true when the device took it. The "Set" line is
// logged before the call, so a rejected value leaves both that line and the "Failed" line.
bool orvantis_option_model::write(float v, const std::string& value_text, notifications_model& log) {
    try {
        const std::string option_name = name();
        log.add_log("Set " + option_name + " to " + value_text + ".");
        // Set before the call, so a rejected or throwing write also makes the next row read the
        // device's real value.
        b_redraw = true;
        // The value travels in a separate option_data: data changes after the device has accepted
        // it, so a failed write leaves the old value on show.
        option_data out;
        out.value_type = data.value_type;
        store_option_value(out, v);
        if (option_table && option_table->device != nullptr &&
            option_table->device->qx_set_option(option_table->component, option_id, out)) {
            store_option_value(data, v);
            return true;
        }
        log.add_log("Failed to set " + option_name + ".");
    } catch (const std::exception&) {
        // A write that throws is dropped like one never made.
    }
    return false;
}

// ---------------------------------------------------------------------------
// Drawing

bool orvantis_option_model::draw_option(std::string& error_text, notifications_model& log, bool force_read) {
    return draw(error_text, log, true, true, force_read);
}

bool orvantis_option_model::draw(std::string& error_text, notifications_model& log, bool own_row, bool use_name,
                                 bool force_read) {
    LOG_DEBUG("orvantis_option_model::draw 0");
    LOG_DEBUG("=== qx_options, supports");
    if (!option_table || option_table->device == nullptr) return false;
    OrvantisDevice& dev = *option_table->device;
    const uint32_t component = option_table->component;
    if (!dev.qx_support_option(component, option_id)) return false;
    // The owner's device sets the visibility level if there is one; otherwise the table's device
    // does.
    const OrvantisDevice* level_device = owner != nullptr && owner->device != nullptr ? owner->device : &dev;
    if (level_device->visibility_level.load() < dev.qx_get_option_visibility(component, option_id)) return false;

    try {
        const std::string desc = description();
        LOG_DEBUG("desc: " << desc.substr(0, kDescriptionLogMax));
        if (b_redraw || force_read) {
            dev.qx_get_option(component, option_id, data);
            // Cleared after the read, so a read that throws leaves the flag set for the next row.
            b_redraw = false;
        } else {
            dev.qx_get_option_cache(component, option_id, data);
        }
        if (!own_row) ImGui::SameLine();

        // Tested first, so an integer or enum option with range 0 to 1 and step 1 is drawn as a
        // checkbox too.
        if (is_checkbox()) {
            draw_checkbox(log);
        } else if (is_enum()) {
            draw_combo(log, own_row, use_name);
        } else {
            draw_value_row(error_text, log);
        }
    } catch (const std::exception& e) {
        // The exception costs this row alone; the caller goes on with the next one.
        LOG_ERROR("option row " << option_id << ": " << e.what());
    }
    // The read above has cleared the flag, so true here tells the caller that this row attempted a
    // change.
    return b_redraw;
}

std::string orvantis_option_model::row_label(bool use_name) const {
    // A pair shares one row, so its label names both halves unless it is the depth range. use_name
    // matters for single options alone.
    if (sub_option != nullptr) {
        if (option_id == kDepthRangeLow) return "Depth Range:";
        return name() + "/" + sub_option->name() + ":";
    }
    return (use_name ? name() : description()) + ":";
}

void orvantis_option_model::draw_checkbox(notifications_model& log) {
    style_colors colours;
    const bool refused = write_refused();
    if (refused) {
        colours.push(ImGuiCol_Text, grey);
        colours.push(ImGuiCol_FrameBg, dark_grey);
        colours.push(ImGuiCol_FrameBgHovered, grey);
        colours.push(ImGuiCol_FrameBgActive, grey);
        colours.push(ImGuiCol_CheckMark, grey);
    }
    bool state = option_value(data) != 0.0f;
    // A refused box is greyed but still takes clicks. The && calls refuse() just after a click,
    // which logs the reason once. As state is a local copy, the tick falls back to the stored
    // value on the next frame.
    if (ImGui::Checkbox(check_label.c_str(), &state) && !refuse(log)) {
        const std::string text = std::string(state ? "1" : "0") + " (" + (state ? "ON" : "OFF") + ")";
        write(state ? 1.0f : 0.0f, text, log);
    }
    const std::string desc = description();
    if (ImGui::IsItemHovered() && !desc.empty()) gui::tooltip("%s", desc.c_str());
}

void orvantis_option_model::draw_combo(notifications_model& log, bool own_row, bool use_name) {
    const float x0 = ImGui::GetCursorPosX();
    ImGui::Text("%s", row_label(use_name).c_str());
    const std::string desc = description();
    if (ImGui::IsItemHovered() && !desc.empty()) gui::tooltip("%s", desc.c_str());
    ImGui::SameLine();
    // A fixed column lines up the combos of separate rows whatever the length of their labels; a
    // combo sharing a row follows its label directly.
    if (own_row) ImGui::SetCursorPosX(x0 + kComboOffset);
    ImGui::PushItemWidth(kComboWidth);

    std::vector<const char*> items;
    items.reserve(entries.size());
    // Stays on the first entry when none matches the current value.
    int selected = 0;
    const int current = static_cast<int>(option_value(data));
    for (size_t i = 0; i < entries.size(); ++i) {
        // The pointers refer into entries, which must not change before the combo is drawn.
        items.push_back(entries[i].description);
        if (entries[i].value == current) selected = static_cast<int>(i);
    }

    {
        style_colors colours;
        colours.push(ImGuiCol_TextSelectedBg, kSelectedText);
        // A refused option shows its current entry as plain text, so there is no list to open.
        if (write_refused()) {
            if (!entries.empty()) {
                const char* text = items[static_cast<size_t>(selected)];
                ImGui::SetCursorPosX(x0 + kComboTextOffset + (kComboTextSpan - ImGui::CalcTextSize(text).x) / 2);
                ImGui::Text("%s", text);
                if (owner_running() && ImGui::IsItemHovered()) gui::tooltip("%s", "Can't modify while streaming");
            }
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kComboTextDrop);
        } else if (gui::combo(widget_id.c_str(), &selected, items.data(), static_cast<int>(items.size()), -1, true) &&
                   selected >= 0 && static_cast<size_t>(selected) < entries.size()) {
            // The combo logs no "Set" line: only a failure is reported.
            try {
                b_redraw = true;
                const auto value = static_cast<float>(entries[static_cast<size_t>(selected)].value);
                option_data out;
                out.value_type = data.value_type;
                store_option_value(out, value);
                // The table is not checked again here because draw() has already returned when it
                // or its device is null.
                if (option_table->device->qx_set_option(option_table->component, option_id, out)) {
                    store_option_value(data, value);
                } else {
                    log.add_log("Failed to set " + name() + ".");
                }
            } catch (const std::exception&) {
                // Dropped like a write never made.
            }
        }
    }
    ImGui::PopItemWidth();
}

void orvantis_option_model::draw_value_row(std::string& error_text, notifications_model& log) {
    ImGui::Text("%s", row_label(true).c_str());
    // Drawn before the value, so a click on the edit button takes effect in the same frame.
    draw_help_and_edit_buttons(log);
    // The width stays for whatever the caller draws next in this window.
    ImGui::GetCurrentWindow()->DC.ItemWidth = kValueWidth;

    // The order matters: read-only wins over text editing, and text editing wins over the sliders.
    if (read_only) {
        draw_read_only_value();
    } else if (text_edit) {
        if (sub_option != nullptr) {
            draw_pair_text_entry(error_text, log);
        } else {
            draw_text_entry(error_text, log);
        }
    } else if (kind == kByteArray) {
        draw_byte_array(log);
    } else if (is_all_integers()) {
        draw_integer_widgets(log);
    } else {
        draw_float_slider(log);
    }
}

void orvantis_option_model::draw_help_and_edit_buttons(notifications_model& log) {
    ImGui::SameLine(read_only ? kHelpXReadOnly : kHelpX);
    {
        style_colors colours;
        colours.push(ImGuiCol_Text, grey);
        colours.push(ImGuiCol_TextSelectedBg, grey);
        colours.push(ImGuiCol_Button, kClearButton);
        colours.push(ImGuiCol_ButtonHovered, kClearButton);
        colours.push(ImGuiCol_ButtonActive, kClearButton);
        const std::string label = std::string(textual_icons::question_mark) + "##help" + widget_id;
        ImGui::Button(label.c_str(), ImVec2(kIconButtonSide, kIconButtonSide));
        const std::string desc = description();
        if (ImGui::IsItemHovered() && !desc.empty()) gui::tooltip("%s", desc.c_str());
    }
    if (read_only) return;
    if (kind == kByteArray) {
        // Byte arrays have no edit button; their fields start on a line of their own.
        ImGui::NewLine();
        return;
    }
    ImGui::SameLine(kEditX);
    style_colors colours;
    colours.push(ImGuiCol_Text, light_grey);
    colours.push(ImGuiCol_TextSelectedBg, light_grey);
    colours.push(ImGuiCol_Button, kClearButton);
    colours.push(ImGuiCol_ButtonHovered, kClearButton);
    const std::string label = std::string(textual_icons::edit) + "##" + widget_id;
    const bool clicked = ImGui::Button(label.c_str(), ImVec2(kIconButtonSide, kIconButtonSide));
    if (text_edit) {
        if (ImGui::IsItemHovered()) gui::tooltip("%s", "Exit text-edit mode");
        // Leaving this way writes nothing; typed text that was not confirmed with Enter is
        // dropped.
        if (clicked) text_edit = false;
        return;
    }
    if (ImGui::IsItemHovered()) gui::tooltip("%s", "Enter text-edit mode");
    if (!clicked) return;
    // The field starts from the current value: an integer 5 as "5", a float 0.5 as "0.500000".
    edit_text = is_all_integers() ? int_text(static_cast<int>(option_value(data))) : float_text(option_value(data));
    // The pair entry shows two fields, so the partner's text is prepared as well, in the partner's
    // own format.
    if (sub_option != nullptr) {
        const orvantis_option_model& sub = *sub_option;
        const bool sub_whole =
            whole(sub.min_value) && whole(sub.max_value) && whole(sub.default_value) && whole(sub.step_value);
        if (sub.kind == kByteArray) {
            sub_option->edit_text = float_text(sub.data.value.f);
        } else if (sub_whole) {
            sub_option->edit_text = int_text(static_cast<int>(option_value(sub.data)));
        } else {
            sub_option->edit_text = float_text(option_value(sub.data));
        }
    }
    // Edit mode opens only if a write would be allowed now; otherwise the reason is logged.
    if (!refuse(log)) text_edit = true;
}

void orvantis_option_model::draw_read_only_value() {
    std::string text;
    gen_string_from_opt_data(text);
    // Equal limits would divide by zero below, so such options get the box instead. A value of 30
    // in 0 to 120 fills a quarter of the bar.
    if (min_value != max_value) {
        const float fraction = (option_value(data) - min_value) / (max_value - min_value);
        ImGui::ProgressBar(fraction, ImVec2(-1.0f, kProgressHeight), text.c_str());
        return;
    }
    // A box that never lights up and never writes. The value text holds
    // digits, hex and blanks only, so it is safe as the display format.
    style_colors colours;
    ImVec4 frame = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
    frame.w *= ImGui::GetStyle().Alpha;
    colours.push(ImGuiCol_FrameBgHovered, frame);
    colours.push(ImGuiCol_FrameBgActive, frame);
    float v = std::floor(min_value);
    ImGui::DragFloat(widget_id.c_str(), &v, 1.0f, 0.0f, 0.0f, text.c_str(), 1.0f);
}

namespace {

// The number a text entry confirmed, in the option's type: false after
// printing the reason when the type is not a number type.
bool typed_value(int32_t type, float v, float& out) {
    // Cuts a typed 3.7 to 3 for an integer option. Enum, bool and byte array options end in the
    // message below, so text entry does not write them.
    if (type == kTypeInt) {
        out = static_cast<float>(static_cast<int32_t>(v));
        return true;
    }
    if (type == kTypeFloat) {
        out = v;
        return true;
    }
    std::printf("Invalid feature type : %d\n", type);
    return false;
}

}  // namespace

void orvantis_option_model::draw_text_entry(std::string& error_text, notifications_model& log) {
    std::vector<char> buffer(kEditBufferSize, '\0');
    std::snprintf(buffer.data(), buffer.size(), "%s", edit_text.c_str());
    const bool entered =
        ImGui::InputText(widget_id.c_str(), buffer.data(), buffer.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    // The buffer is rebuilt on each frame, so the typed text is kept in edit_text until Enter.
    edit_text = buffer.data();
    if (!entered) return;
    float v = 0.0f;
    float out = 0.0f;
    if (!string_to_int(edit_text, v)) {
        report_invalid_input(error_text);
    } else if (v < min_value || v > max_value) {
        error_text = out_of_bounds(v, min_value, max_value);
    } else if (typed_value(data.value_type, v, out) && !refuse(log)) {
        write(out, plain_number(v), log);
    }
    // Enter closes the field whatever the outcome; after an error the user has to reopen it.
    text_edit = false;
}

// Edits both halves of a pair side by side and writes the one confirmed with Enter. Unlike the
// single entry it stays open afterwards, until the edit button is clicked.
void orvantis_option_model::draw_pair_text_entry(std::string& error_text, notifications_model& log) {
    orvantis_option_model& sub = *sub_option;
    const float half = ImGui::CalcItemWidth() / 2;
    std::vector<char> first(kEditBufferSize, '\0');
    std::vector<char> second(kEditBufferSize, '\0');
    std::snprintf(first.data(), first.size(), "%s", edit_text.c_str());
    std::snprintf(second.data(), second.size(), "%s", sub.edit_text.c_str());

    ImGui::SetNextItemWidth(half - 2);
    const bool first_entered =
        ImGui::InputText(widget_id.c_str(), first.data(), first.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    // After a widget the cursor stands at the start of the next line, which gives the row's left
    // edge for placing the second field.
    const float next_line_x = ImGui::GetCursorPosX();
    ImGui::SameLine(next_line_x + half - 1);
    ImGui::SetNextItemWidth(half - 1);
    const bool second_entered =
        ImGui::InputText(sub.widget_id.c_str(), second.data(), second.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    if (!first_entered && !second_entered) return;

    float lo = 0.0f;
    float hi = 0.0f;
    // Both texts must parse even if one was confirmed, because each bound is checked against the
    // other.
    if (!string_to_int(first.data(), lo) || !string_to_int(second.data(), hi)) {
        report_invalid_input(error_text);
        return;
    }
    float out = 0.0f;
    if (first_entered) {
        // The low value must stay strictly below the high one: 500 typed against a high of 300 and
        // a minimum of 0 reports "500 is out of bounds [0, 300]".
        if (min_value <= lo && lo < hi) {
            if (typed_value(data.value_type, lo, out) && !refuse(log)) write(out, plain_number(lo), log);
        } else {
            error_text = out_of_bounds(lo, min_value, hi);
        }
    }
    if (second_entered) {
        if (lo < hi && hi <= max_value) {
            // The partner writes through its own model, with its own type and its own refusal
            // check.
            if (typed_value(sub.data.value_type, hi, out) && !sub.refuse(log)) sub.write(out, plain_number(hi), log);
        } else {
            error_text = out_of_bounds(hi, lo, max_value);
        }
    }
}

void orvantis_option_model::draw_byte_array(notifications_model& log) {
    const uint32_t count = byte_array_element_count(data);
    if (count == 0) {
        // Unit sizes the fields cannot show are shown as hex, read-only.
        if (data.attr.unitSize < 1 || static_cast<uint32_t>(data.attr.unitSize) > kMaxUnitSize) {
            std::string text;
            gen_string_from_opt_data(text);
            if (!text.empty()) ImGui::TextUnformatted(text.c_str());
        }
        return;
    }
    const uint32_t unit = static_cast<uint32_t>(data.attr.unitSize);
    // Edits go into a copy, which replaces data once the device has accepted the whole array.
    option_data copy = data;
    bool changed = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t element = element_at(copy, i, unit);
        char buffer[kEditBufferSize];
        // Shown as signed: a four-byte element of ff ff ff ff reads -1, and typing -1 gives the
        // same bytes back.
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(element));
        if (i % kByteFieldsPerLine != 0) ImGui::SameLine();
        ImGui::SetNextItemWidth(kByteFieldWidth);
        // The index keeps the ImGui ids of the fields apart.
        const std::string label = widget_id + std::to_string(i);
        if (ImGui::InputText(label.c_str(), buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue)) {
            const auto typed = static_cast<uint32_t>(std::strtol(buffer, nullptr, 10));
            if (typed != element) {
                put_element(copy, i, unit, typed);
                changed = true;
            }
        }
    }
    // One device call carries the whole array, made after the loop and just when an element
    // differs.
    if (!changed) return;
    try {
        b_redraw = true;
        if (option_table->device->qx_set_option(option_table->component, option_id, copy)) {
            data = copy;
        } else {
            log.add_log("Failed to set " + name() + ".");
        }
    } catch (const std::exception&) {
        // Dropped like a write never made.
    }
}

void orvantis_option_model::draw_integer_widgets(notifications_model& log) {
    int v = static_cast<int>(option_value(data));
    if (write_refused()) {
        style_colors colours;
        push_greyed(colours);
        if (sub_option == nullptr) {
            read_only_field(widget_id, int_text(v));
            return;
        }
        const float half = ImGui::CalcItemWidth() / 2;
        ImGui::SetNextItemWidth(half - 2);
        read_only_field(widget_id, int_text(v));
        ImGui::SameLine(ImGui::GetCursorPosX() + half - 1);
        ImGui::SetNextItemWidth(half - 1);
        read_only_field(sub_option->widget_id, int_text(static_cast<int>(option_value(sub_option->data))));
        return;
    }
    // One slider with two handles, bounded by this option's limits. A move of either handle writes
    // both values, each cut to a whole number and each under its own refusal check.
    if (sub_option != nullptr) {
        orvantis_option_model& sub = *sub_option;
        auto a = static_cast<float>(v);
        auto b = static_cast<float>(static_cast<int>(option_value(sub.data)));
        if (!gui::range_slider_float(widget_id.c_str(), &a, &b, min_value, max_value, "%.f - %.f", 1.0f)) return;
        if (!refuse(log)) {
            const auto low = static_cast<float>(static_cast<int>(a));
            write(low, plain_number(low), log);
            raise_owner_flag();
        }
        if (!sub.refuse(log)) {
            const auto high = static_cast<float>(static_cast<int>(b));
            sub.write(high, plain_number(high), log);
            sub.raise_owner_flag();
        }
        return;
    }
    if (!gui::slider_int_with_steps(widget_id.c_str(), &v, static_cast<int>(min_value), static_cast<int>(max_value),
                                    static_cast<int>(step_value), "%.f")) {
        return;
    }
    if (refuse(log)) return;
    write(static_cast<float>(v), int_text(v), log);
    raise_owner_flag();
}

void orvantis_option_model::draw_float_slider(notifications_model& log) {
    float v = option_value(data);
    if (write_refused()) {
        style_colors colours;
        push_greyed(colours);
        read_only_field(widget_id, float_text(v));
        return;
    }
    if (!gui::slider_float(widget_id.c_str(), &v, min_value, max_value, "%.4f", 1.0f, false)) return;
    double snapped = snap_to_option_step(v, step_value);
    // Clamped after snapping, because snapping can leave the range: with step 4 and maximum 10,
    // the value 10 snaps to 12 and is brought back to 10.
    snapped = std::clamp(snapped, static_cast<double>(min_value), static_cast<double>(max_value));
    if (refuse(log)) return;
    write(static_cast<float>(snapped), fixed_number(snapped, 4), log);
    raise_owner_flag();
}

}  // namespace orvantis

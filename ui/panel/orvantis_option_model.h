// The panel's model of one option of one device component: its kind, range,
// list entries, write rules and current value, and the one widget row it
// draws each frame in a sub-device's "Controls" list or the
// post-processing section. Every change goes through the device wrapper
// and is reported in the event log. UI thread only.
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_option.h"

class OrvantisDevice;

namespace orvantis {

class subdevice_model;
class notifications_model;

// One flag for every option model: set just before any widget writes, and
// cleared by the next row that reads its value from the device. True at
// program start, so the first rows drawn read the camera.
extern bool b_redraw;

// Reads `text` as a decimal float (leading blanks, exponent form). False
// when no number starts the text or it is out of float range; otherwise
// `value` holds the number and the result tells whether the whole text
// was the number (a trailing blank or letter gives false).
bool string_to_int(const std::string& text, float& value);

// `v` moved to the nearest multiple of `step` (ties away from zero); a step
// of 0 leaves it unchanged.
double snap_to_option_step(double v, double step);

// The value of `data` read by its type code: the integer for integer and
// list values, the float, the boolean byte, 0 for any other code.
float option_value(const option_data& data);
// Stores `v` by the type code of `data`; false (nothing stored) for a code
// that is not one of the four plain ones.
bool store_option_value(option_data& data, float v);

// How many elements of unit_size bytes a byte-array value shows: its valid
// size in units, bounded by the bytes it holds and by the value storage.
// 0 for unit sizes outside 1..4 (those are shown as read-only hex).
uint32_t byte_array_element_count(const option_data& data);

class orvantis_option_model {
public:
    // Option kinds of option_info.
    static constexpr uint32_t kPlain = 0;
    static constexpr uint32_t kList = 1;
    static constexpr uint32_t kByteArray = 2;
    // The range pair of the depth cut-off: its first option draws both.
    static constexpr qx_option kDepthRangeLow = 23;
    static constexpr qx_option kDepthRangeHigh = 24;

    bool is_enum() const { return kind == kList; }
    bool is_array() const { return kind == kByteArray; }
    bool is_checkbox() const;
    bool is_all_integers() const;

    float get_opt_data() const { return option_value(data); }
    bool set_opt_data(float v) { return store_option_value(data, v); }

    void register_sub_option(orvantis_option_model* second);
    orvantis_option_model* get_sub_option() const { return sub_option; }
    bool is_sub_option() const { return is_sub; }

    // Replaces `out` with the value text; 1 plus the line breaks written.
    int gen_string_from_opt_data(std::string& out) const;

    // Draws the row and handles its input for this frame. The result is
    // b_redraw after drawing (true for the row that wrote), false when the
    // option is not shown. `error_text` is replaced on input errors.
    bool draw(std::string& error_text, notifications_model& log, bool own_row, bool use_name, bool force_read);
    bool draw_option(std::string& error_text, notifications_model& log, bool force_read);

    qx_option option_id = kNoOption;
    uint32_t kind = kPlain;
    float min_value = 0.0f;
    float max_value = 0.0f;
    float step_value = 0.0f;
    float default_value = 0.0f;
    std::vector<QX_ENUM_ENTRY> entries;
    std::shared_ptr<qx_options> option_table;
    bool supported = false;
    bool read_only = false;
    bool writable_at_run = false;
    int visibility = 0;
    option_data data;
    std::string check_label;
    std::string widget_id;
    subdevice_model* owner = nullptr;
    bool* owner_flag = nullptr;
    bool text_edit = false;
    std::string edit_text;
    OrvantisDevice* device = nullptr;
    bool is_sub = false;
    orvantis_option_model* sub_option = nullptr;

private:
    // The option's name as the device reports it.
    std::string name() const;
    std::string description() const;
    // Whether a write must be refused now: read-only, or not writable while
    // the owner's device captures.
    bool write_refused() const;
    // The refusal test with its event-log line; true when refused.
    bool refuse(notifications_model& log) const;
    // Logs "Set", writes `v` by the type code and keeps it on success.
    bool write(float v, const std::string& value_text, notifications_model& log);
    void raise_owner_flag() const;
    bool owner_running() const;

    void draw_checkbox(notifications_model& log);
    void draw_combo(notifications_model& log, bool own_row, bool use_name);
    void draw_value_row(std::string& error_text, notifications_model& log);
    void draw_help_and_edit_buttons(notifications_model& log);
    void draw_read_only_value();
    void draw_text_entry(std::string& error_text, notifications_model& log);
    void draw_pair_text_entry(std::string& error_text, notifications_model& log);
    void draw_byte_array(notifications_model& log);
    void draw_integer_widgets(notifications_model& log);
    void draw_float_slider(notifications_model& log);
    std::string row_label(bool use_name) const;
};

}  // namespace orvantis

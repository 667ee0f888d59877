// Toasts stacked at the top right of the window and the event log: posts
// from any thread, drawing on the UI thread, one mutex over both.
#pragma once

#include <imgui.h>

#include <mutex>
#include <string>
#include <vector>

#include "ui_clock.h"

namespace orvantis {

// One notification as a poster hands it over.
class notification_data {
public:
    notification_data(std::string description, double timestamp, int severity, int category);

    const std::string& get_description() const { return m_description; }
    double get_timestamp() const { return m_timestamp; }
    int get_severity() const { return m_severity; }
    int get_category() const { return m_category; }

private:
    std::string m_description;
    double m_timestamp;
    int m_severity;
    int m_category;
};

// One toast on screen. Its age, fade and expiry read the clock it was made
// with.
class notification_model {
public:
    // A toast stays fully visible for 7 s, then fades out over 3 s.
    static constexpr double max_lifetime_ms = 10000.0;
    static constexpr double fade_start = 0.7;
    // Height in pixels before the first draw.
    static constexpr int initial_height = 40;
    // Severity of a toast made without data.
    static constexpr int no_severity = 5;

    explicit notification_model(const ui_clock& clock = ui_clock::system());
    // A toast of `data` made now (the data's timestamp is replaced by now).
    notification_model(const notification_data& data, const ui_clock& clock = ui_clock::system());

    double get_age_in_ms() const;
    static double get_max_lifetime_ms() { return max_lifetime_ms; }
    // 0 while fully visible, 1 when gone: smoothstep over the last 30 % of
    // the lifetime.
    float get_fade() const;
    static float fade_at(double age_ms);

    // Pushes the toast's window colours for a fade value; unset pops them.
    void set_color_scheme(float fade) const;
    void unset_color_scheme() const;

    // Draws the toast with its right edge at x and its top at y; sets
    // `height` and, when the user closes it, `closed`.
    void draw(int x, int y);

    int height = initial_height;
    int number = 0;
    std::string text;
    double timestamp = 0;  // milliseconds since the epoch
    int severity = no_severity;
    ui_clock::steady::time_point created_at;
    int category = 0;
    bool closed = false;

private:
    const ui_clock* m_clock;
};

class notifications_model {
public:
    static constexpr int default_max_toasts = 6;
    // The first toast's top and the gap between toasts, in pixels.
    static constexpr int first_toast_y = 85;
    static constexpr int toast_gap = 4;

    explicit notifications_model(const ui_clock& clock = ui_clock::system());

    // Appends one line to the event log (a line feed is added when the line
    // has none; an empty line adds nothing).
    void add_log(std::string line);
    // Shows a toast (dropping the oldest beyond max_toasts) and appends its
    // description to the event log.
    void add_notification(const notification_data& data);
    // UI thread, once per frame: drops closed and expired toasts, draws the
    // rest in `font` from the top right of a window `width` wide.
    void draw(ImFont* font, int width, int height);

    // Everything below is guarded by `mutex`; the event-log window reads
    // `log_lines` and clears `log_changed` holding it.
    std::mutex mutex;
    std::vector<notification_model> toasts;  // oldest first
    int next_number = 1;
    int max_toasts = default_max_toasts;
    bool log_changed = false;
    std::vector<std::string> log_lines;  // each ends in a line feed

private:
    const ui_clock& m_clock;
};

}  // namespace orvantis

// Toasts and the event log.
#include "notifications.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace orvantis {

namespace {

using ms_double = std::chrono::duration<double, std::milli>;

// Toast window geometry, in pixels.
constexpr float kToastRounding = 1.0f;
constexpr int kToastWidth = 375;
// Measured back from the x given to draw(): a 375-pixel toast that starts 380 pixels to the left
// ends 5 pixels short of x.
constexpr int kToastRightMargin = 380;
constexpr int kLineHeight = 34;
constexpr int kHeightPadding = 20;

// ImGui shows only the text before ## but uses the whole string as the window's identity, so the
// toasts share the title Notification while the number appended in draw() keeps their windows
// apart.
constexpr const char* kToastWindowPrefix = "Notification##";
constexpr const char* kMoreMarker = "(...)";

// Toast colours at full visibility.
constexpr float kWindowGrey = 0.3f;
constexpr float kTitleGrey = 0.4f;
constexpr float kTitleActiveGrey = 0.6f;
constexpr float kCloseHoveredGrey = 0.7f;
// Must equal the number of PushStyleColor calls in set_color_scheme(); otherwise ImGui's colour
// stack is left unbalanced for whatever is drawn next.
constexpr int kToastColorCount = 7;

ImVec4 grey_at(float level, float alpha) { return ImVec4(level, level, level, alpha); }

int line_count(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

}  // namespace

notification_data::notification_data(std::string description, double timestamp, int severity, int category)
    : m_description(std::move(description)), m_timestamp(timestamp), m_severity(severity), m_category(category) {}

notification_model::notification_model(const ui_clock& clock) : created_at(clock.now()), m_clock(&clock) {}

// Takes two readings: wall time for the stored timestamp, and the clock's now() for created_at,
// from which age and fade are worked out. The clock is kept by address, so it must outlive the
// toast.
notification_model::notification_model(const notification_data& data, const ui_clock& clock)
    : text(data.get_description()),
      timestamp(std::chrono::duration_cast<ms_double>(clock.wall_now().time_since_epoch()).count()),
      severity(data.get_severity()),
      created_at(clock.now()),
      category(data.get_category()),
      m_clock(&clock) {}

double notification_model::get_age_in_ms() const {
    return std::chrono::duration_cast<ms_double>(m_clock->now() - created_at).count();
}

// Maps the lifetime after fade_start to s in 0..1 and smooths it. At 7750 ms, s is (0.775 - 0.7) /
// 0.3 = 0.25 and the result 0.0625 * 2.5 = 0.156; at 8500 ms both are 0.5.
float notification_model::fade_at(double age_ms) {
    const double s = (age_ms / max_lifetime_ms - fade_start) / (1.0 - fade_start);
    if (s < 0.0) return 0.0f;
    if (s >= 1.0) return 1.0f;
    return static_cast<float>(s * s * (3.0 - 2.0 * s));
}

float notification_model::get_fade() const { return fade_at(get_age_in_ms()); }

void notification_model::set_color_scheme(float fade) const {
    const float alpha = 1.0f - fade;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, grey_at(kWindowGrey, alpha));
    ImGui::PushStyleColor(ImGuiCol_TitleBg, grey_at(kTitleGrey, alpha));
    ImGui::PushStyleColor(ImGuiCol_TitleBgActive, grey_at(kTitleActiveGrey, alpha));
    // The close button: only its hovered state shows a background.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, grey_at(kCloseHoveredGrey, alpha));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, alpha));
}

void notification_model::unset_color_scheme() const { ImGui::PopStyleColor(kToastColorCount); }

// Colours and rounding are pushed before Begin, which reads them for the frame and title bar, and
// popped after End, in reverse order of pushing.
void notification_model::draw(int x, int y) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kToastRounding);
    set_color_scheme(get_fade());

    const int lines = line_count(text);
    // One line of text gives 54 pixels, two give 88. The loop in notifications_model::draw() reads
    // this right after the call to place the next toast.
    height = kLineHeight * lines + kHeightPadding;

    const std::string name = kToastWindowPrefix + std::to_string(number);
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x - kToastRightMargin), static_cast<float>(y)));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(kToastWidth), static_cast<float>(height)));
    bool open = true;
    ImGui::Begin(name.c_str(), &open,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
    ImGui::TextUnformatted(text.c_str());
    if (lines == 1) ImGui::SameLine();
    ImGui::TextUnformatted(kMoreMarker);
    ImGui::End();
    // Only marks the toast: the caller is still iterating over the list, and removes marked
    // entries at the start of its next draw.
    if (!open) closed = true;

    unset_color_scheme();
    ImGui::PopStyleVar();
}

notifications_model::notifications_model(const ui_clock& clock) : m_clock(clock) {}

void notifications_model::add_log(std::string line) {
    if (line.empty()) return;
    if (line.back() != '\n') line += '\n';
    std::lock_guard<std::mutex> lock(mutex);
    log_lines.push_back(std::move(line));
    log_changed = true;
}

// The inner block has to release the mutex before add_log() locks it again, because std::mutex is
// not recursive and a nested lock would hang.
void notifications_model::add_notification(const notification_data& data) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        notification_model toast(data, m_clock);
        toast.number = next_number++;
        toasts.push_back(std::move(toast));
        if (static_cast<int>(toasts.size()) > max_toasts) toasts.erase(toasts.begin());
    }
    add_log(data.get_description());
}

void notifications_model::draw(ImFont* font, int width, int /*height*/) {
    if (font) ImGui::PushFont(font);
    {
        std::lock_guard<std::mutex> lock(mutex);
        toasts.erase(std::remove_if(toasts.begin(), toasts.end(),
                                    [](const notification_model& t) {
                                        return t.closed || t.get_age_in_ms() > notification_model::max_lifetime_ms;
                                    }),
                     toasts.end());
        // With one-line toasts the first top is 85 and the second 85 + 54 + 4 = 143.
        int y = first_toast_y;
        for (notification_model& toast : toasts) {
            toast.draw(width, y);
            y += toast.height + toast_gap;
        }
    }
    if (font) ImGui::PopFont();
}

}  // namespace orvantis

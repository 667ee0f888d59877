// The view model's event log: the "Output" window along the bottom of the
// stream area, one read-only field per posted line and a clickable link per
// line in the link form ("##link", the link text, "#", the address).
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser_launch.h"
#include "theme.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

constexpr const char* kLogWindowTitle = "Output";
constexpr const char* kLinkPrefix = "##link";
constexpr const char* kEntryIdPrefix = "##log_entry";
constexpr const char* kLinkIdSeparator = "##";
constexpr const char* kLinkDelimiter = "#";
constexpr std::size_t kLinkLabelPiece = 0;
constexpr std::size_t kLinkAddressPiece = 1;
constexpr std::size_t kLinkPiecesNeeded = 2;

// Layout (UI units).
constexpr float kLogLineIndentX = 10.0f;
constexpr float kLogLineIndentY = 4.0f;
constexpr float kLogFieldRaise = 4.0f;
constexpr float kLogLineRaise = 6.0f;
constexpr float kLogFieldLines = 1.5f;
constexpr float kLogTailGap = 5.0f;
constexpr float kLogScrollRatio = 0.5f;
constexpr float kLogBorderSize = 1.0f;

constexpr int kLineColors = 2;
constexpr int kLinkColors = 5;

void move_cursor(float dx, float dy) {
    const ImVec2 pos = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(pos.x + dx, pos.y + dy));
}

// The counters that keep the line widgets' identifiers unique in a frame.
struct line_counters {
    int entry = 0;
    int link = 0;
};

// A plain line: a read-only field whose whole text a click selects, as high
// as its line feeds need (at least one line). `scratch` holds the copy the
// field shows.
void draw_text_line(const std::string& line, int& entry, std::vector<char>& scratch) {
    const std::string id = kEntryIdPrefix + std::to_string(entry++);
    move_cursor(0, -kLogFieldRaise);
    const int breaks = static_cast<int>(std::count(line.begin(), line.end(), '\n'));
    // Whole pixels, as the library draws the field: a fractional height
    // lays the lines out one pixel apart differently above and below the
    // window's top (positions are truncated), so the content height would
    // follow the scroll position and the newest line end up cut off.
    const float height =
        std::floor(kLogFieldLines * ImGui::GetTextLineHeight() * static_cast<float>(std::max(1, breaks)));
    scratch.assign(line.begin(), line.end());
    scratch.push_back('\0');
    const ImGuiID field = ImGui::GetID(id.c_str());
    ImGui::InputTextMultiline(id.c_str(), scratch.data(), scratch.size(), ImVec2(-FLT_MIN, height),
                              ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
    // The library leaves AutoSelectAll out for multi-line fields: select the
    // whole text on activation here, and keep the press from dragging a
    // selection of its own.
    if (ImGui::IsItemActivated()) {
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(field)) {
            state->SelectAll();
            state->SelectedAllMouseLock = true;
        }
    }
}

// A link line (the prefix already checked): a frameless button with the
// link text; the address when it was clicked. Nothing is drawn without both
// a text and an address.
std::optional<std::string> draw_link_line(const std::string& line, int& link, std::vector<std::string>& pieces) {
    const std::size_t prefix = std::char_traits<char>::length(kLinkPrefix);
    if (!viewer_model::log_check(line.substr(prefix), pieces) || pieces.size() < kLinkPiecesNeeded) {
        return std::nullopt;
    }
    const std::string label = pieces[kLinkLabelPiece] + kLinkIdSeparator + std::to_string(link++);
    ImGui::PushStyleColor(ImGuiCol_Button, transparent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, transparent);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, transparent);
    ImGui::PushStyleColor(ImGuiCol_Text, light_blue);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);
    move_cursor(0, -kLogFieldRaise);
    std::optional<std::string> clicked;
    if (ImGui::Button(label.c_str())) {
        std::string address = pieces[kLinkAddressPiece];
        // The line's closing line feed ends the last piece.
        if (pieces.size() == kLinkPiecesNeeded && !address.empty() && address.back() == '\n') address.pop_back();
        clicked = std::move(address);
    }
    ImGui::PopStyleColor(kLinkColors);
    return clicked;
}

// One event-log line; the address of a link clicked on it.
std::optional<std::string> draw_log_line(const std::string& line, line_counters& counters, std::vector<char>& scratch,
                                         std::vector<std::string>& pieces) {
    ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, light_blue);
    move_cursor(kLogLineIndentX, kLogLineIndentY);

    std::optional<std::string> clicked;
    if (line.rfind(kLinkPrefix, 0) == 0) {
        clicked = draw_link_line(line, counters.link, pieces);
    } else {
        draw_text_line(line, counters.entry, scratch);
    }

    ImGui::PopStyleColor(kLineColors);
    move_cursor(0, -kLogLineRaise);
    return clicked;
}

}  // namespace

void viewer_model::SplitString(const std::string& text, std::vector<std::string>& pieces,
                               const std::string& delimiter) {
    // An empty delimiter never occurs (it would match everywhere).
    std::size_t found = delimiter.empty() ? std::string::npos : text.find(delimiter);
    std::size_t offset = 0;
    while (found != std::string::npos) {
        if (found > offset) pieces.push_back(text.substr(offset, found - offset));
        offset = found + delimiter.size();
        found = text.find(delimiter, offset);
    }
    if (offset < text.size()) pieces.push_back(text.substr(offset));
}

bool viewer_model::log_check(std::string text, std::vector<std::string>& pieces) {
    pieces.clear();
    SplitString(text, pieces, kLinkDelimiter);
    return !pieces.empty();
}

void viewer_model::show_event_log(ImFont* font, float x, float y, float w, float h) {
    // Browsers of earlier clicks that have ended.
    reap_started_browsers();

    ImGui::PushFont(font);
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, kLogBorderSize);
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    event_log_expanded = ImGui::Begin(kLogWindowTitle, nullptr, flags);

    std::optional<std::string> clicked;
    {
        // Held for the whole list: a line posted meanwhile waits. Collapsed,
        // the lines are still walked and the scroll request still consumed.
        std::lock_guard<std::mutex> lock(notifications.mutex);
        line_counters counters;
        std::vector<char> scratch;
        std::vector<std::string> pieces;
        for (const std::string& line : notifications.log_lines) {
            if (auto address = draw_log_line(line, counters, scratch, pieces)) clicked = std::move(address);
        }
        move_cursor(0, kLogTailGap);
        if (notifications.log_changed) {
            ImGui::SetScrollHereY(kLogScrollRatio);
            notifications.log_changed = false;
        }
    }
    // Started without the log's lock: posting threads never wait on `which`.
    if (clicked) start_browser(*clicked);

    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
}

}  // namespace orvantis

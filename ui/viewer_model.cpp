// The view model's first cut: construction, the frame caches, the toasts
// of the frame hand-off, the no-device hint, the error popup and the
// registration blends (the event log is in viewer_model_event_log.cpp).
#include "viewer_model.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "liborvantis.h"
#include "qx_device.h"
#include "theme.h"
#include "ux_window.h"

namespace orvantis {

namespace {

// Notification of an error the user chose not to see as a popup again.
constexpr int kErrorSeverity = 3;
constexpr int kErrorCategory = 4;

// Error popup.
constexpr float kPopupPadding = 3.0f;
constexpr float kPopupRounding = 1.0f;
constexpr float kErrorBoxWidth = 500.0f;
constexpr float kErrorBoxHeight = 100.0f;
constexpr float kOkButtonWidth = 120.0f;
// Serves as both the caption and the ImGui popup ID, so OpenPopup and BeginPopupModal must be
// given the same string.
constexpr const char* kErrorPopupTitle = "Oops, something went wrong!";

// Zeroes size together with the arrays, so a cleared record never announces bytes that its data no
// longer holds.
void clear_record(QX_IMAGE_CACHE& r)
{
    r.size = r.width = r.height = r.componentID = r.pixelFormat = r.reserved = 0;
    r.data.clear();
    r.points.clear();
    r.depth_raw.clear();
    r.aux.clear();
}

// ASCII only and independent of the locale: the bytes of a multi-byte UTF-8 character are not word
// characters, so a "0x" right after one starts a word.
bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

double wall_ms()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

viewer_cache viewer_model::data_cache;

void viewer_cache::reset()
{
    for (auto& r : records) clear_record(r);
}

viewer_model::viewer_model(ui_clock& ui_clock) : last_texture(std::make_shared<texture_buffer>()), clock(ui_clock)
{
    // Resolves to the member function, which just stores the position; the free reset_camera of
    // the arcball camera, which returns a pose, is hidden inside the class.
    reset_camera({0, 0, -1});
    LOG_DEBUG("viewer_model construct - orvantis_image_streams size: " << orvantis_image_streams.size());
}

viewer_model::~viewer_model()
{
    // A running export holds a reference to the notifications it was started with, so the threads
    // are joined before any member is destroyed. This blocks until the last export has ended.
    exports.wait_all();
    orvantis_image_streams.clear();
}

// Stores the pointer only: the list stays the caller's and has to outlive its use here.
void viewer_model::set_device_list(std::vector<std::unique_ptr<OrvantisDevice>>* list) { device_list = list; }

void viewer_model::handle_ready_frames(const rect&, ux_window& window, int, std::string&, QX_IMAGE_CACHE&,
                                       QX_IMAGE_CACHE&, QX_IMAGE_CACHE&, QX_IMAGE_CACHE&)
{
    notifications.draw(window.cjk_font_20, window.width, window.height);
}

// The result is an empty pointer, which callers must test before using it.
std::shared_ptr<texture_buffer> viewer_model::orvantis_viewer_upload_frame(QX_IMAGE_CACHE&, int) { return {}; }

void viewer_model::orvantis_begin_stream(std::shared_ptr<subdevice_model>) {}

void viewer_model::reset_streams() {}

void viewer_model::draw_viewport(const rect&, ux_window&, int, std::string&, std::shared_ptr<texture_buffer>,
                                 std::vector<QX_VECT_3F>&, QX_IMAGE_CACHE&, QX_IMAGE_CACHE&, bool&)
{
}

bool viewer_model::is_device_recording() { return false; }

// Meant to run on every pass, with error_message itself as the state: the popup stays up while the
// text is non-empty, and clearing the caller's string ends it. The style pushes happen even
// without an error, so every path has to reach the pops at the end.
void viewer_model::popup_if_error(ImFont* font, std::string& error_message)
{
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, sensor_bg);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);
    ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPopupPadding, kPopupPadding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kPopupRounding);

    // For the whole run: keys of the errors the user asked not to see again.
    static std::set<std::string> errors_not_to_show;
    // Static because the tick must survive from one frame to the next until OK is pressed; OK then
    // resets it, so the next error starts unticked.
    static bool dont_show_this_error = false;

    if (!error_message.empty()) {
        if (errors_not_to_show.count(error_popup_key(error_message)) != 0) {
            notifications.add_notification(notification_data(error_message, wall_ms(), kErrorSeverity, kErrorCategory));
            // Without this the same text would come back on the next pass and add another toast
            // each frame.
            error_message.clear();
        } else {
            ImGui::OpenPopup(kErrorPopupTitle);
            if (ImGui::BeginPopupModal(kErrorPopupTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::TextUnformatted("Orvantis error calling:");
                ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, regular_blue);
                // InputTextMultiline takes a writable, null-terminated buffer, hence the copy. The
                // size passed includes the terminator: a text of 5 characters gives 6.
                std::vector<char> text(error_message.begin(), error_message.end());
                text.push_back('\0');
                ImGui::InputTextMultiline("error", text.data(), text.size(), ImVec2(kErrorBoxWidth, kErrorBoxHeight),
                                          ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
                // Undoes only the selection colour pushed for the text box, which keeps the count
                // of three at the end of the method right.
                ImGui::PopStyleColor();
                if (ImGui::Button("OK", ImVec2(kOkButtonWidth, 0))) {
                    // The key has to be taken before the text is cleared on the next line.
                    if (dont_show_this_error) errors_not_to_show.insert(error_popup_key(error_message));
                    error_message.clear();
                    ImGui::CloseCurrentPopup();
                    dont_show_this_error = false;
                }
                ImGui::SameLine();
                ImGui::Checkbox("Don't show this error again", &dont_show_this_error);
                // Belongs inside this branch: ImGui allows EndPopup only after BeginPopupModal
                // returned true.
                ImGui::EndPopup();
            }
        }
    }

    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
}

// A scanner rather than a regular expression: the library's matcher recurses
// per character, and a long token in an error text could exhaust the stack.
std::string error_popup_key(const std::string& text)
{
    static constexpr char kHexPrefix[] = "0x";
    static constexpr char kAddress[] = "address";
    std::string key;
    key.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Keeps "10x20" intact: its "0x" follows the word character '1'. Testing i == 0 first
        // avoids reading before the start of the text.
        const bool at_boundary = i == 0 || !is_word_char(text[i - 1]);
        // At the last character compare sees a single character, which cannot equal the prefix, so
        // no length check is needed.
        if (at_boundary && text.compare(i, 2, kHexPrefix) == 0) {
            // "at 0x7f3a, code 5" becomes "at address, code 5": the comma ends the skipped part
            // and is copied by a later turn. Other punctuation is skipped too, so "(0x1f)" gives
            // "(address".
            key += kAddress;
            i += 2;
            while (i < text.size() && text[i] != ' ' && text[i] != ',') ++i;
            continue;
        }
        key += text[i++];
    }
    return key;
}

}  // namespace orvantis

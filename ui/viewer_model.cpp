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
#include "registration_blend.h"
#include "theme.h"
#include "ux_window.h"

namespace orvantis {

namespace {

// The registration stage's images: three bytes per pixel, R, G, B.
constexpr int32_t kRgbFormat = static_cast<int32_t>(0x30000000u);

// Blend records of data_cache and their sources.
constexpr int kDepthBlendRecord = 4;  // depth mapped to colour over colour
constexpr int kColorBlendRecord = 5;  // colour mapped to depth over depth

// Notification of an error the user chose not to see as a popup again.
constexpr int kErrorSeverity = 3;
constexpr int kErrorCategory = 4;

// No-device hint.
constexpr float kHintWidth = 250.0f;
constexpr float kHintHeight = 70.0f;

// Error popup.
constexpr float kPopupPadding = 3.0f;
constexpr float kPopupRounding = 1.0f;
constexpr float kErrorBoxWidth = 500.0f;
constexpr float kErrorBoxHeight = 100.0f;
constexpr float kOkButtonWidth = 120.0f;
constexpr const char* kErrorPopupTitle = "Oops, something went wrong!";

bool blendable(const QX_IMAGE_CACHE& a, const QX_IMAGE_CACHE& b)
{
    return a.pixelFormat == kRgbFormat && b.pixelFormat == kRgbFormat && a.size == b.size && a.width == b.width &&
           a.height == b.height && a.size >= 0 && a.data.size() >= static_cast<size_t>(a.size) &&
           b.data.size() >= static_cast<size_t>(b.size);
}

// out = the tile's blend of a and b; out takes a's header values.
void blend_into(registration_tile tile, const QX_IMAGE_CACHE& a, const QX_IMAGE_CACHE& b, QX_IMAGE_CACHE& out)
{
    const size_t n = static_cast<size_t>(a.size);
    if (!blend_registration(tile, {a.data.data(), n}, {b.data.data(), n}, out.data)) return;
    out.size = a.size;
    out.width = a.width;
    out.height = a.height;
    out.componentID = a.componentID;
    out.pixelFormat = kRgbFormat;
}

void clear_record(QX_IMAGE_CACHE& r)
{
    r.size = r.width = r.height = r.componentID = r.pixelFormat = r.reserved = 0;
    r.data.clear();
    r.points.clear();
    r.depth_raw.clear();
    r.aux.clear();
}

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

viewer_model::viewer_model()
{
    for (auto& q : registration_queues) q = std::make_unique<Queue<QX_IMAGE_CACHE>>(kRegistrationQueueCapacity);
    // No stream tile exists yet.
    LOG_DEBUG("viewer_model construct - orvantis_image_streams size: " << 0);
}

viewer_model::~viewer_model() = default;

void viewer_model::set_device_list(std::vector<std::unique_ptr<OrvantisDevice>>* list) { device_list = list; }

void viewer_model::handle_ready_frames(const rect&, ux_window& window, int, std::string&, QX_IMAGE_CACHE&,
                                       QX_IMAGE_CACHE&, QX_IMAGE_CACHE&, QX_IMAGE_CACHE&)
{
    notifications.draw(window.cjk_font_20, window.width, window.height);
}

void viewer_model::show_top_bar(ux_window&, const rect&, device_models_list&) {}

void viewer_model::show_no_device_overlay(ImFont* font, int x, int y)
{
    ImGui::PushStyleColor(ImGuiCol_WindowBg, transparent);
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x), static_cast<float>(y)));
    ImGui::SetNextWindowSize(ImVec2(kHintWidth, kHintHeight));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
    ImGui::Begin("nostreaming_popup", nullptr, flags);
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, from_rgba(112, 143, 168, 255));
    ImGui::TextUnformatted("Add Source For Preview");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleColor();
}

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
    static bool dont_show_this_error = false;

    if (!error_message.empty()) {
        if (errors_not_to_show.count(error_popup_key(error_message)) != 0) {
            notifications.add_notification(notification_data(error_message, wall_ms(), kErrorSeverity, kErrorCategory));
            error_message.clear();
        } else {
            ImGui::OpenPopup(kErrorPopupTitle);
            if (ImGui::BeginPopupModal(kErrorPopupTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::TextUnformatted("Orvantis error calling:");
                ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, regular_blue);
                std::vector<char> text(error_message.begin(), error_message.end());
                text.push_back('\0');
                ImGui::InputTextMultiline("error", text.data(), text.size(), ImVec2(kErrorBoxWidth, kErrorBoxHeight),
                                          ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
                ImGui::PopStyleColor();
                if (ImGui::Button("OK", ImVec2(kOkButtonWidth, 0))) {
                    if (dont_show_this_error) errors_not_to_show.insert(error_popup_key(error_message));
                    error_message.clear();
                    ImGui::CloseCurrentPopup();
                    dont_show_this_error = false;
                }
                ImGui::SameLine();
                ImGui::Checkbox("Don't show this error again", &dont_show_this_error);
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
        const bool at_boundary = i == 0 || !is_word_char(text[i - 1]);
        if (at_boundary && text.compare(i, 2, kHexPrefix) == 0) {
            key += kAddress;
            i += 2;
            while (i < text.size() && text[i] != ' ' && text[i] != ',') ++i;
            continue;
        }
        key += text[i++];
    }
    return key;
}

void viewer_model::render_registration_view()
{
    // The four frames of the last take; their storage is kept between takes.
    static std::array<QX_IMAGE_CACHE, kRegistrationQueues> taken;

    std::lock_guard<std::mutex> lock(streams_mutex);
    if (paused) return;
    for (auto& q : registration_queues)
        if (q->length() == 0) return;
    // Only this thread pops these queues: each one still holds its frame.
    for (int i = 0; i < kRegistrationQueues; ++i)
        if (!registration_queues[i]->try_pop(taken[i])) return;

    if (blendable(taken[0], taken[1]))
        blend_into(registration_tile::depth, taken[0], taken[1], data_cache.records[kDepthBlendRecord]);
    if (blendable(taken[2], taken[3]))
        blend_into(registration_tile::color, taken[2], taken[3], data_cache.records[kColorBlendRecord]);
}

}  // namespace orvantis

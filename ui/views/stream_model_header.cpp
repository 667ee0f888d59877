// The header bars of the stream tiles: the stream's name with its frame
// size, rate and latency, and the snapshot button; the registration tiles'
// variant; and the tile frame outline.
#include <GL/gl.h>

#include <cstdio>
#include <string>

#include "imgui_ext.h"
#include "os.h"
#include "stream_header_text.h"
#include "stream_model.h"
#include "subdevice_model.h"
#include "theme.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// The bar above the image rectangle and its label's place.
constexpr float kHeaderHeight = 32;
constexpr float kLabelX = 9;
constexpr float kLabelY = 7;
constexpr float kNoWrap = 99999;
// The registration label wraps this far short of the bar's right end.
constexpr float kRegistrationWrapInset = 133;
// The snapshot button at the bar's right end.
constexpr float kSnapshotButtonWidth = 24;

// Parts of the label that show only above these values.
constexpr float kMinShownFps = 0.01f;
constexpr int kMinShownLatency = 0;

// Packed frame size: width in bits 12 to 23, height in bits 0 to 11.
constexpr int kSizeShift = 12;
constexpr unsigned kSizeMask = 0xFFF;

constexpr int kPushedColors = 6;

// The save dialog's filter list: a description alone, then the empty text
// that ends the list.
constexpr char kSnapshotFilter[] = "Portable Network Graphics (PNG)\0";

constexpr ImGuiWindowFlags kHeaderFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                          ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus;

// Font, margins and colours of a header bar; popped in reverse on scope exit.
class header_style {
public:
    explicit header_style(ImFont* font) {
        ImGui::PushFont(font);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
        ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);
        ImGui::PushStyleColor(ImGuiCol_Button, header_window_bg);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, header_window_bg);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, header_window_bg);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, header_window_bg);
    }
    ~header_style() {
        ImGui::PopStyleColor(kPushedColors);
        ImGui::PopStyleVar(1);
        ImGui::PopFont();
    }
    header_style(const header_style&) = delete;
    header_style& operator=(const header_style&) = delete;
};

// Begins the bar's window above `r`; the caller ends it.
void begin_header_window(const rect& r, int stream_type) {
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y - kHeaderHeight));
    ImGui::SetNextWindowSize(ImVec2(r.w, kHeaderHeight));
    const std::string name = "Stream of " + std::to_string(stream_type);
    ImGui::Begin(name.c_str(), nullptr, kHeaderFlags);
}

void draw_label(const std::string& label, float wrap_pos) {
    ImGui::SetCursorPos(ImVec2(kLabelX, kLabelY));
    ImGui::PushTextWrapPos(wrap_pos);
    ImGui::Text("%s", label.c_str());
    ImGui::PopTextWrapPos();
}

}  // namespace

const char* stream_header_name(int stream_type) {
    switch (stream_type) {
    case subdevice_model::kDepthType:
        return "Depth";
    case subdevice_model::kColorType:
        return "Color";
    case subdevice_model::kIrLeftType:
        return "Left IR";
    case subdevice_model::kIrRightType:
        return "Right IR";
    default:
        return "Unkown";
    }
}

std::string stream_header_label(int stream_type, int packed_size, float fps, int latency_ms) {
    std::string label = stream_header_name(stream_type);
    if (packed_size != 0) {
        const auto packed = static_cast<unsigned>(packed_size);
        label += " | " + std::to_string((packed >> kSizeShift) & kSizeMask) + "x" + std::to_string(packed & kSizeMask);
    }
    if (fps > kMinShownFps) {
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.2f", static_cast<double>(fps));
        label += std::string(" | ") + "fps: " + rate;
    }
    if (latency_ms > kMinShownLatency) label += std::string(" | ") + "Latency: " + std::to_string(latency_ms) + " ms";
    return label;
}

std::string registration_header_label(int stream_type) {
    switch (stream_type) {
    case subdevice_model::kDepthType:
        return "Depth Map To Color stream";
    case subdevice_model::kColorType:
        return "Color Map To Depth stream";
    default:
        return "Unkown stream";
    }
}

void stream_model::show_stream_header(ImFont* font, const rect& r, viewer_model& viewer) {
    const int type = dev ? dev->stream_type : 0;
    header_style style(font);
    begin_header_window(r, type);

    const std::string label = dev ? stream_header_label(type, dev->resolution(), dev->fps(), dev->frame_times())
                                  : stream_header_label(type, 0, 0, 0);
    draw_label(label, kNoWrap);

    ImGui::SetCursorPos(ImVec2(r.w - kSnapshotButtonWidth, 0));
    const std::string button = std::string(textual_icons::camera) + "##Snapshot " + std::to_string(type);
    if (ImGui::Button(button.c_str(), ImVec2(kSnapshotButtonWidth, kHeaderHeight)) && texture->has_last_frame()) {
        QX_IMAGE_CACHE copy = texture->get_last_frame();
        const char* path = file_dialog_open(save_file, kSnapshotFilter, nullptr, nullptr);
        if (path != nullptr) snapshot_frame(path, viewer, copy);
    }
    if (ImGui::IsItemHovered()) gui::tooltip("Save snapshot");
    ImGui::SameLine();

    ImGui::End();
}

void stream_model::show_registration_stream_header(ImFont* font, const rect& r, viewer_model&) {
    const int type = dev ? dev->stream_type : 0;
    header_style style(font);
    begin_header_window(r, type);
    draw_label(registration_header_label(type), r.w - kRegistrationWrapInset);
    ImGui::End();
}

void draw_rect(const rect& r, int line_width) {
    glPushAttrib(GL_ENABLE_BIT);
    glLineWidth(static_cast<float>(line_width));
    glBegin(GL_LINE_STRIP);
    // Round the rectangle twice, ending where it started.
    for (int pass = 0; pass < 2; ++pass) {
        glVertex2f(r.x, r.y);
        glVertex2f(r.x, r.y + r.h);
        glVertex2f(r.x + r.w, r.y + r.h);
        glVertex2f(r.x + r.w, r.y);
    }
    glVertex2f(r.x, r.y);
    glEnd();
    glPopAttrib();
}

}  // namespace orvantis

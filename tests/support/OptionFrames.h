// Scripted Dear ImGui frames for option rows: a panel window over the
// whole display, clicks and Enter presses, the event log the rows write to
// and where the last row and its last item were drawn. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HeadlessImGui.h"
#include "notifications.h"
#include "orvantis_option_model.h"

namespace vxtest {

inline constexpr const char* kPanel = "panel";
inline constexpr int kEnterKey = 257;
// Where a value row puts its edit button, and half the button's side.
inline constexpr float kEditButtonX = 298.0f;
inline constexpr float kIconHalf = 10.0f;

class OptionFrames : public ::testing::Test {
protected:
    OptionFrames() { ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnterKey; }

    // One frame with the rows in the panel; the last row's start and its
    // last item are kept.
    void frame(const std::vector<orvantis::orvantis_option_model*>& rows) {
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin(kPanel, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            for (orvantis::orvantis_option_model* m : rows) {
                row_start = ImGui::GetCursorScreenPos();
                drew = m->draw_option(error, log, false);
                last_item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                last_id = ImGui::GetItemID();
            }
            ImGui::End();
        });
    }
    void frame(orvantis::orvantis_option_model& m) { frame(std::vector<orvantis::orvantis_option_model*>{&m}); }

    // Hover, press and release at `at`, then one idle frame.
    void click(const ImVec2& at, const std::function<void()>& draw) {
        gui.mouse = at;
        gui.left = false;
        draw();
        gui.left = true;
        draw();
        gui.left = false;
        draw();
        draw();
    }
    void enter(const std::function<void()>& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[kEnterKey] = true;
        draw();
        io.KeysDown[kEnterKey] = false;
        draw();
    }
    static ImVec2 inside(const ImRect& r) { return ImVec2(r.Min.x + 6, (r.Min.y + r.Max.y) / 2); }
    ImVec2 edit_button() const {
        return ImVec2(ImGui::FindWindowByName(kPanel)->Pos.x + kEditButtonX + kIconHalf, row_start.y + kIconHalf);
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(log.mutex);
        return log.log_lines;
    }
    void clear_log() {
        std::lock_guard lock(log.mutex);
        log.log_lines.clear();
    }

    HeadlessImGui gui;
    orvantis::notifications_model log;
    std::string error;
    bool options_flag = false;
    ImVec2 row_start;
    ImRect last_item;
    ImGuiID last_id = 0;
    bool drew = false;
};

}  // namespace vxtest

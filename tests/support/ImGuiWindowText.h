// The text a Dear ImGui window drew in the last frame, read back from the
// glyph quads of its draw list: each glyph is known by its place in the
// font atlas, lines by their height, blanks by the gaps between glyphs.
// Made for the default (monospaced) font, whose blanks are exact. Call it
// after ImGui::Render() of the frame. Header-only.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vxtest {

// The window's lines joined by "\n"; empty when the window did not draw
// this frame.
inline std::string windowText(const char* name, ImFont* font = nullptr) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (w == nullptr || !w->Active || w->DrawList == nullptr) return {};
    if (font == nullptr) font = ImGui::GetIO().Fonts->Fonts[0];

    std::map<std::pair<float, float>, const ImFontGlyph*> byAtlasCorner;
    for (const ImFontGlyph& g : font->Glyphs) {
        if (g.Visible) byAtlasCorner[{g.U0, g.V0}] = &g;
    }
    struct Placed {
        float y, x;
        const ImFontGlyph* glyph;
    };
    std::vector<Placed> placed;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        const auto it = byAtlasCorner.find({v.uv.x, v.uv.y});
        if (it == byAtlasCorner.end()) continue;
        placed.push_back({v.pos.y - it->second->Y0, v.pos.x - it->second->X0, it->second});
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placed& a, const Placed& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });

    const float blank = font->FindGlyph(' ')->AdvanceX;
    std::string text;
    float lineY = 0, penX = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        if (i == 0 || p.y != lineY) {
            if (i != 0) text += '\n';
            lineY = p.y;
        } else {
            const long blanks = std::lround((p.x - penX) / blank);
            text.append(static_cast<std::size_t>(std::max(0L, blanks)), ' ');
        }
        text += static_cast<char>(p.glyph->Codepoint);
        penX = p.x + p.glyph->AdvanceX;
    }
    return text;
}

}  // namespace vxtest

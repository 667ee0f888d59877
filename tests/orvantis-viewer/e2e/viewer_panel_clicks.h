// What the end-to-end tests that work the device panel share: the settings
// that let auto-show open the camera, the log lines they wait for, where a
// stream section's on/off toggle is on the screen and how its glyph looks,
// the pointer moves, and the stream area with the share of it that shows
// something.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WaitUntil.h"
#include "viewer_harness.h"

namespace viewer_e2e {

inline const std::string kAutoShowOn = "{\n  \"viewer_model.auto_show_device\": \"1\"\n}\n";
inline const std::string kAutoOpen = "added device, orvantis_dev.info.id: ";  // auto-show opens the camera
inline const std::string kPanelDrawn = "device_model::draw_controls end";
// The camera streams slowly enough that a viewer built with the sanitizers,
// on a busy machine, still draws several frames between two frames of it.
inline const std::vector<std::string> kSlowCamera = {"--fps", "10"};

// The toggle sits at the right edge of its section header: its left edge
// this far from the panel's content edge, this far below the header's
// logged position, a square of this side. Its glyph is drawn in its upper
// half, the part a click aims at.
constexpr int kToggleFromRight = 41;
constexpr int kToggleDown = 3;
constexpr int kToggleSide = 40;
constexpr int kGlyphRowHeight = kToggleSide / 2;
// The control panel always shows its vertical scroll bar (ImGui's default
// width), which the content edge leaves out.
constexpr int kPanelScrollbar = 14;
// The event log's height while expanded, under the stream area.
constexpr int kEventLogHeight = 110;

// The toggles' glyphs: red when off, light blue when on. Anti-aliasing
// blends the thin glyph into the panel's background, so a pixel counts by
// its hue: one channel this far above the other two.
constexpr int kHueMargin = 60;
inline bool offHue(Rgb c) { return c[0] - c[1] > kHueMargin && c[0] - c[2] > kHueMargin; }
inline bool onHue(Rgb c) { return c[2] - c[0] > kHueMargin && c[1] - c[0] > kHueMargin; }
// Pixels of a glyph's hue that show it, far more than stray pixels.
constexpr int kGlyphPixelsShown = 20;

// Channels within this of the background count as background.
constexpr int kBackgroundTolerance = 6;

// The glyph row of a toggle on the screen, from its section's logged
// position (in the window's units, from its top left); the control panel
// window sits at the window's left edge.
inline WindowPlace glyphRowOf(const WindowPlace& window, const LoggedToggle& toggle) {
    const int contentEdge = kPanelWidth - kPanelScrollbar;
    return inside(window, contentEdge - kToggleFromRight, static_cast<int>(toggle.y) + kToggleDown, kToggleSide,
                  kGlyphRowHeight);
}

// Frames the viewer ends after each step of a click. ImGui reads the
// pointer and its buttons once a frame, so a pointer moved on before the
// viewer drew a frame clicks wherever it went, however fast xdotool was.
constexpr size_t kFramesPerClickStep = 2;

// Waits until the viewer has ended `frames` more frames; false when the
// time ran out or the viewer ended.
inline bool waitForFrames(LoggedViewer& viewer, size_t frames) {
    const size_t start = occurrences(viewer.log(), kFrameEndLine);
    bool drawn = false;
    vxtest::waitUntil(
        [&] {
            drawn = occurrences(viewer.log(), kFrameEndLine) >= start + frames;
            return drawn || !viewer.run().running();
        },
        kLogTimeoutMs, kPollMs);
    return drawn;
}

// A click in the middle of `place` that the viewer sees at any frame rate:
// the pointer moves there, the button goes down, then up, each step held
// for frames of the viewer's. xdotool's status, or -1 when the viewer drew
// no frames.
inline int clickMiddle(LoggedViewer& viewer, const WindowPlace& place) {
    const std::vector<std::vector<std::string>> steps = {
        {"mousemove", "--sync", std::to_string(place.x + place.width / 2), std::to_string(place.y + place.height / 2)},
        {"mousedown", "1"},
        {"mouseup", "1"}};
    for (const std::vector<std::string>& step : steps) {
        if (const int status = xdotool(step); status != 0) return status;
        if (!waitForFrames(viewer, kFramesPerClickStep)) return -1;
    }
    return 0;
}

// The pointer rests in the panel's empty lower part, off every toggle and
// tooltip, and off the stream area.
inline int parkPointer(const WindowPlace& window) {
    constexpr int kParkX = kPanelWidth / 2;
    constexpr int kParkFromBottom = 40;
    return xdotool({"mousemove", "--sync", std::to_string(window.x + kParkX),
                    std::to_string(window.y + window.height - kParkFromBottom)});
}

// The stream area between the panel, the top bars and the expanded event
// log.
inline WindowPlace streamAreaOf(const WindowPlace& window) {
    return inside(window, kPanelWidth, kPanelTop, window.width - kPanelWidth,
                  window.height - kPanelTop - kEventLogHeight);
}

// Share of `area` whose colour is not `background`.
inline double foregroundShare(const Screenshot& shot, const WindowPlace& area, Rgb background) {
    const int total = area.width * area.height;
    if (total <= 0) return 0;
    return 1.0 - static_cast<double>(shot.countNear(area, background, kBackgroundTolerance)) / total;
}

// The screen tools the tests drive the viewer with.
inline void requireTools() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/xvfb-launch";
    for (const char* tool : {"import", "xdotool"}) {
        ASSERT_FALSE(vxtest::findProgram(tool).empty()) << tool << " is missing (scripts/deps)";
    }
}

// Polls the log until its last whole frame's toggles satisfy `accept`;
// those toggles, or none when the time ran out or the viewer ended.
inline std::optional<std::vector<LoggedToggle>> waitForToggles(
    LoggedViewer& viewer, const std::function<bool(const std::vector<LoggedToggle>&)>& accept) {
    std::optional<std::vector<LoggedToggle>> found;
    vxtest::waitUntil(
        [&] {
            std::vector<LoggedToggle> toggles = lastFrameToggles(viewer.log());
            if (!toggles.empty() && accept(toggles)) found = std::move(toggles);
            return found.has_value() || !viewer.run().running();
        },
        kLogTimeoutMs, kPollMs);
    return found;
}

}  // namespace viewer_e2e

// The whole viewer against the data-packet camera emulator, worked the way a
// user does: auto-show opens the camera, a click on the depth section's
// on/off toggle starts depth and its tile fills the stream area, a second
// click stops it and the area is empty again, and closing the window ends
// the program with status 0. Where to click is read from the viewer's debug
// log (every frame logs each stream section's header position); what the
// stream area shows is read from screenshots, kept as viewer-depth-*.png.
#include <QXApi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "WaitUntil.h"
#include "viewer_harness.h"

namespace {

using namespace viewer_e2e;

const std::string kAutoShowOn = "{\n  \"viewer_model.auto_show_device\": \"1\"\n}\n";
const std::string kAutoOpen = "added device, orvantis_dev.info.id: ";  // auto-show opens the camera
const std::string kPanelDrawn = "device_model::draw_controls end";
const std::string kToggleClicked = "draw_later.push_back\n";  // a click on an off toggle, as logged
const std::string kPumpExit = "== sub device model thread exit ";
const std::string kDeviceStop = "OrvantisDevice, device_stop, comp: ";

// The toggle sits at the right edge of its section header: its left edge
// this far from the panel's content edge, this far below the header's
// logged position, a square of this side. Sections are closer together
// than that side, so a toggle's lower half lies under the next one's upper
// half; its glyph is drawn in its upper half, which no other toggle covers.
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
bool offHue(Rgb c) { return c[0] - c[1] > kHueMargin && c[0] - c[2] > kHueMargin; }
bool onHue(Rgb c) { return c[2] - c[0] > kHueMargin && c[1] - c[0] > kHueMargin; }
// Pixels of a glyph's hue that show it, far more than stray pixels.
constexpr int kGlyphPixelsShown = 20;

// Share of the stream area the depth tile covers when it shows (a single
// 640 x 400 tile fitted into the area covers well over half of it), and
// the most of it that may differ from the empty view's background when no
// stream runs (its hint text).
constexpr double kTileShare = 0.3;
constexpr double kEmptyShare = 0.05;
// Channels within this of the background count as background.
constexpr int kBackgroundTolerance = 6;

// The glyph row of a toggle on the screen, from its section's logged
// position (in the window's units, from its top left); the control panel
// window sits at the window's left edge.
WindowPlace glyphRowOf(const WindowPlace& window, const LoggedToggle& toggle) {
    const int contentEdge = kPanelWidth - kPanelScrollbar;
    return inside(window, contentEdge - kToggleFromRight, static_cast<int>(toggle.y) + kToggleDown, kToggleSide,
                  kGlyphRowHeight);
}

int clickMiddle(const WindowPlace& place) {
    return xdotool({"mousemove", "--sync", std::to_string(place.x + place.width / 2),
                    std::to_string(place.y + place.height / 2), "click", "1"});
}

// The pointer rests in the panel's empty lower part, off every toggle and
// tooltip, and off the stream area.
int parkPointer(const WindowPlace& window) {
    constexpr int kParkX = kPanelWidth / 2;
    constexpr int kParkFromBottom = 40;
    return xdotool({"mousemove", "--sync", std::to_string(window.x + kParkX),
                    std::to_string(window.y + window.height - kParkFromBottom)});
}

// The stream area between the panel, the top bars and the expanded event
// log.
WindowPlace streamAreaOf(const WindowPlace& window) {
    return inside(window, kPanelWidth, kPanelTop, window.width - kPanelWidth,
                  window.height - kPanelTop - kEventLogHeight);
}

// Share of `area` whose colour is not `background`.
double foregroundShare(const Screenshot& shot, const WindowPlace& area, Rgb background) {
    const int total = area.width * area.height;
    if (total <= 0) return 0;
    return 1.0 - static_cast<double>(shot.countNear(area, background, kBackgroundTolerance)) / total;
}

// Polls the log until its last whole frame's toggles satisfy `accept`;
// those toggles, or none when the time ran out or the viewer ended.
std::optional<std::vector<LoggedToggle>> waitForToggles(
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

std::optional<LoggedToggle> onlyStreaming(const std::vector<LoggedToggle>& toggles) {
    std::optional<LoggedToggle> on;
    for (const LoggedToggle& toggle : toggles) {
        if (!toggle.streaming) continue;
        if (on) return std::nullopt;
        on = toggle;
    }
    return on;
}

bool noneStreaming(const std::vector<LoggedToggle>& toggles) {
    for (const LoggedToggle& toggle : toggles) {
        if (toggle.streaming) return false;
    }
    return true;
}

void requireTools() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/xvfb-launch";
    for (const char* tool : {"import", "xdotool"}) {
        ASSERT_FALSE(vxtest::findProgram(tool).empty()) << tool << " is missing (scripts/deps)";
    }
}

// The depth section is the first section that draws a toggle (the device
// and light-source sections draw none); with the stream off its glyph shows
// in the off colour. A click on it starts depth: that section alone logs
// its stream running, its glyph turns to the on colour, and the depth tile
// covers most of the stream area. A second click on the same toggle stops
// it: no section runs, the frame pump ends, the device stops its depth
// component, the glyph is off again and the area shows the empty view's
// background. Closing the window then exits with status 0.
TEST(ViewerDepthToggle, AClickStartsDepthAndItsTileShowsASecondClickStopsIt) {
    requireTools();
    const std::string serial = "VXE2EDEPTH1";
    CameraEmulator camera(serial);
    ASSERT_TRUE(camera.started()) << camera.error();
    LoggedViewer viewer(kAutoShowOn, camera.address());
    ViewerRun& run = viewer.run();
    ASSERT_TRUE(run.started());

    ASSERT_TRUE(viewer.logShows(kAutoOpen + serial)) << "no auto open" << viewer.story();
    ASSERT_TRUE(viewer.logShows(kPanelDrawn)) << "no device panel" << viewer.story();
    const std::optional<WindowPlace> window = run.waitForWindow();
    ASSERT_TRUE(window) << run.lastPlace() << viewer.story();
    const WindowPlace area = streamAreaOf(*window);
    ASSERT_GT(area.width * area.height, 0) << run.lastPlace();
    ASSERT_EQ(parkPointer(*window), 0);

    // The off toggle of the first stream section, on screen.
    std::optional<WindowPlace> depthGlyph;
    const std::optional<Screenshot> panel = viewer.waitForScreen("viewer-depth-panel.png", [&](const Screenshot& shot) {
        for (const LoggedToggle& toggle : lastFrameToggles(viewer.log())) {
            const WindowPlace glyphRow = glyphRowOf(*window, toggle);
            if (!toggle.streaming && shot.countIf(glyphRow, offHue) >= kGlyphPixelsShown) {
                depthGlyph = glyphRow;
                return true;
            }
        }
        return false;
    });
    ASSERT_TRUE(panel && depthGlyph) << "no off toggle where the log places a section" << viewer.story();
    const Rgb background = panel->commonest(area);
    ASSERT_LT(foregroundShare(*panel, area, background), kEmptyShare)
        << "stream area busy before any stream, background " << describe(background);

    ASSERT_EQ(clickMiddle(*depthGlyph), 0);
    ASSERT_EQ(parkPointer(*window), 0);
    EXPECT_TRUE(viewer.logShows(kToggleClicked)) << "the click reached no toggle" << viewer.story();
    const std::optional<std::vector<LoggedToggle>> started =
        waitForToggles(viewer, [](const std::vector<LoggedToggle>& t) { return onlyStreaming(t).has_value(); });
    ASSERT_TRUE(started) << "no section streams after the click" << viewer.story();
    const LoggedToggle on = *onlyStreaming(*started);
    EXPECT_EQ(glyphRowOf(*window, on).y, depthGlyph->y) << "another section streams";

    const std::optional<Screenshot> depthOn = viewer.waitForScreen("viewer-depth-on.png", [&](const Screenshot& shot) {
        return foregroundShare(shot, area, background) >= kTileShare;
    });
    ASSERT_TRUE(depthOn) << "no depth tile in the stream area" << viewer.story();
    EXPECT_GE(depthOn->countIf(*depthGlyph, onHue), kGlyphPixelsShown) << "the toggle does not show on";

    std::ostringstream depthStop;
    depthStop << kDeviceStop << "0x" << std::hex << QX_COMPONENT_DEPTH;
    const size_t stopsBefore = occurrences(viewer.log(), depthStop.str());
    ASSERT_EQ(clickMiddle(*depthGlyph), 0);
    ASSERT_EQ(parkPointer(*window), 0);
    EXPECT_TRUE(waitForToggles(viewer, noneStreaming))
        << "depth still streams after the second click" << viewer.story();
    EXPECT_TRUE(viewer.logShows(kPumpExit)) << "the frame pump did not end" << viewer.story();
    EXPECT_TRUE(viewer.logShows(depthStop.str(), stopsBefore + 1)) << "depth was not stopped" << viewer.story();
    const std::optional<Screenshot> depthOff = viewer.waitForScreen(
        "viewer-depth-off.png",
        [&](const Screenshot& shot) { return foregroundShare(shot, area, background) < kEmptyShare; });
    EXPECT_TRUE(depthOff) << "the depth tile stays" << viewer.story();
    if (depthOff) {
        EXPECT_GE(depthOff->countIf(*depthGlyph, offHue), kGlyphPixelsShown) << "the toggle does not show off";
    }

    EXPECT_EQ(run.close(), 0) << viewer.story();
}

}  // namespace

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
#include "viewer_panel_clicks.h"

namespace {

using namespace viewer_e2e;

const std::string kToggleClicked = "draw_later.push_back\n";  // a click on an off toggle, as logged
const std::string kPumpExit = "== sub device model thread exit ";
const std::string kDeviceStop = "OrvantisDevice, device_stop, comp: ";

// Share of the stream area the depth tile covers when it shows (a single
// 640 x 400 tile fitted into the area covers well over half of it), and
// the most of it that may differ from the empty view's background when no
// stream runs (its hint text).
constexpr double kTileShare = 0.3;
constexpr double kEmptyShare = 0.05;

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
    CameraEmulator camera(serial, kSlowCamera);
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

    ASSERT_EQ(clickMiddle(viewer, *depthGlyph), 0);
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
    ASSERT_EQ(clickMiddle(viewer, *depthGlyph), 0);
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

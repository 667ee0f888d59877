// The viewer program with a camera, end to end: the data-packet camera
// emulator on a loopback address of its own, made known to the viewer's
// discovery through ORVANTIS_TCP_CAMERAS; the viewer under the test's Xvfb
// screen with a home folder of its own and its debug log in the working
// directory. What the program did is read from its log and its standard
// output, what it shows from screenshots, and it is worked the way a user
// does: xdotool clicks, the emulator killed as a cable is pulled, the window
// closed the way a window manager asks. Every run ends with exit status 0,
// which in the sanitized build also says that the shutdown was clean (the
// discovery thread stopped and joined before the program's statics go).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer_panel_clicks.h"

namespace {

using namespace viewer_e2e;

// Where a click opens the device chooser: the middle of the device bar.
constexpr int kDeviceBarClickX = 170;
constexpr int kDeviceBarClickY = 57;
// Rows of the chooser listing one camera, below the pop-up's top margin:
// the camera's row first, then a separator, "Load Recorded Sequence" and
// "Refresh Source".
constexpr int kChooserFirstRowY = kPanelTop + 15;
constexpr int kChooserRefreshRowY = kPanelTop + 63;

// Colours the probes look for.
constexpr Rgb kChooserBackground{230, 230, 230};  // the chooser pop-up
// How many pixels of it make it shown.
constexpr int kChooserPixelsShown = 2000;

// Log and output lines that tell what the program did.
const std::string kSelected = "*** Select ";                      // discovery selected a camera
const std::string kAutoOpen = "added device, orvantis_dev.info.id: ";  // auto-show opens it
const std::string kAddedApplied = "added device found";          // the UI took a found camera
const std::string kDeviceOpened = "OrvantisDevice constructor end";
const std::string kRemovalApplied = "removed device found";  // the UI took discovery's report of a camera gone
const std::string kNothingFound = "No device found.";
const std::string kAlreadyRunning = "orvantis-viewer already running!";

// A viewer run for one test, which can also open the device chooser.
class CameraViewer : public LoggedViewer {
public:
    using LoggedViewer::LoggedViewer;

    // Clicks the device bar until the chooser shows (a click while the
    // splash still shows goes nowhere); false when it never did.
    bool openChooser(const WindowPlace& window, const std::string& name) {
        const WindowPlace chooser = inside(window, 0, kPanelTop, kPanelWidth, kDeviceBarHeight);
        return waitForScreen(name, [&](const Screenshot& shot) {
            if (shot.count(chooser, kChooserBackground) >= kChooserPixelsShown) return true;
            EXPECT_EQ(clickAt(window, kDeviceBarClickX, kDeviceBarClickY), 0);
            return false;
        }).has_value();
    }
};

// With auto-show on, discovery finds the camera and the viewer opens it by
// itself: its panel appears. A second viewer with the same home folder
// refuses to run. Closing the window with the camera open ends the program
// with status 0.
TEST(ViewerWithCamera, OpensTheFoundCameraByItself) {
    requireTools();
    const std::string serial = "VXE2EAUTO1";
    CameraEmulator camera(serial);
    ASSERT_TRUE(camera.started()) << camera.error();
    CameraViewer viewer(kAutoShowOn, camera.address());
    ViewerRun& run = viewer.run();
    ASSERT_TRUE(run.started());

    EXPECT_TRUE(viewer.logShows(kSelected + serial)) << "discovery did not select the camera" << viewer.story();
    EXPECT_TRUE(viewer.outputShows("Found: " + serial)) << viewer.story();
    ASSERT_TRUE(viewer.logShows(kAutoOpen + serial)) << "no auto open" << viewer.story();
    ASSERT_TRUE(viewer.logShows(kDeviceOpened)) << viewer.story();

    const std::optional<WindowPlace> window = run.waitForWindow();
    ASSERT_TRUE(window) << run.lastPlace() << viewer.story();
    EXPECT_TRUE(viewer.waitForScreen("viewer-e2e-camera-open.png",
                                     [&](const Screenshot& shot) { return devicePanelShown(shot, *window); }))
        << "no device panel" << viewer.story();

    std::string second;
    EXPECT_EQ(vxtest::runProgram({"/usr/bin/env", "HOME=" + viewer.home().string(), kViewer}, kExitTimeoutMs,
                                 second),
              0)
        << second;
    EXPECT_NE(second.find(kAlreadyRunning), std::string::npos) << second;

    EXPECT_EQ(run.close(), 0) << viewer.story();
}

// A listed camera goes away as a pulled cable does; "Refresh Source" in the
// chooser has discovery look again, which reports it gone: the viewer drops
// it from its list and runs on until closed.
TEST(ViewerWithCamera, DropsAListedCameraThatIsGoneAndRunsOn) {
    requireTools();
    const std::string serial = "VXE2EGONE1";
    CameraEmulator camera(serial);
    ASSERT_TRUE(camera.started()) << camera.error();
    CameraViewer viewer("", camera.address());
    ViewerRun& run = viewer.run();
    ASSERT_TRUE(run.started());

    ASSERT_TRUE(viewer.logShows(kAddedApplied)) << viewer.story();
    const std::optional<WindowPlace> window = run.waitForWindow();
    ASSERT_TRUE(window) << run.lastPlace() << viewer.story();

    camera.kill();
    ASSERT_TRUE(viewer.openChooser(*window, "viewer-e2e-gone-chooser.png")) << viewer.story();
    ASSERT_EQ(clickAt(*window, kDeviceBarClickX, kChooserRefreshRowY), 0);
    EXPECT_TRUE(viewer.logShows(kRemovalApplied)) << "the camera was not dropped" << viewer.story();
    EXPECT_TRUE(viewer.logShows("device " + serial + " offline, remove from device_names")) << viewer.story();
    EXPECT_TRUE(run.running()) << viewer.story();
    std::string error;
    EXPECT_TRUE(takeScreenshot("viewer-e2e-gone.png", error)) << error;

    EXPECT_EQ(run.close(), 0) << viewer.story();
}

// With auto-show off the camera is only listed: a click on the device bar
// opens the chooser, a click on the camera's row opens the camera.
TEST(ViewerWithCamera, ChooserListsTheFoundCameraAndOpensItsRow) {
    requireTools();
    const std::string serial = "VXE2EPICK1";
    CameraEmulator camera(serial);
    ASSERT_TRUE(camera.started()) << camera.error();
    CameraViewer viewer("", camera.address());
    ViewerRun& run = viewer.run();
    ASSERT_TRUE(run.started());

    ASSERT_TRUE(viewer.logShows(kSelected + serial)) << viewer.story();
    ASSERT_TRUE(viewer.logShows(kAddedApplied)) << viewer.story();
    const std::optional<WindowPlace> window = run.waitForWindow();
    ASSERT_TRUE(window) << run.lastPlace() << viewer.story();
    EXPECT_EQ(viewer.log().find(kDeviceOpened), std::string::npos) << "opened without being chosen" << viewer.story();

    ASSERT_TRUE(viewer.openChooser(*window, "viewer-e2e-chooser.png")) << viewer.story();
    ASSERT_EQ(clickAt(*window, kDeviceBarClickX, kChooserFirstRowY), 0);
    EXPECT_TRUE(viewer.logShows(kDeviceOpened)) << "the row did not open the camera" << viewer.story();
    EXPECT_TRUE(viewer.waitForScreen("viewer-e2e-chosen.png",
                                     [&](const Screenshot& shot) { return devicePanelShown(shot, *window); }))
        << "no device panel" << viewer.story();

    EXPECT_EQ(run.close(), 0) << viewer.story();
}

// Without a camera discovery finds nothing and the empty control panel
// shows its hint; closing the window while the discovery thread waits for
// its next request ends the program with status 0.
TEST(ViewerWithCamera, ShowsTheAddSourceHintWithoutACamera) {
    requireTools();
    CameraViewer viewer(kAutoShowOn, "");
    ViewerRun& run = viewer.run();
    ASSERT_TRUE(run.started());

    const std::optional<WindowPlace> window = run.waitForWindow();
    ASSERT_TRUE(window) << run.lastPlace() << viewer.story();
    EXPECT_TRUE(viewer.waitForScreen("viewer-e2e-no-camera.png",
                                     [&](const Screenshot& shot) { return hintShown(shot, *window); }))
        << "no hint" << viewer.story();
    EXPECT_TRUE(viewer.outputShows(kNothingFound)) << viewer.story();

    EXPECT_EQ(run.close(), 0) << viewer.story();
}

}  // namespace

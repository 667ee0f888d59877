// The whole viewer records and plays back, worked the way a user does:
// auto-show opens the emulated camera, clicks on the depth and colour
// toggles start both streams, the record button opens the recording form,
// Save starts a record file in the home folder's Pictures, the same button
// stops it after a few seconds of frames, and the file holds a finished
// head and whole frames. The shell's "Load Recorded Sequence" then opens it
// through the open dialog (a fake zenity that answers with the file), the
// record-file device's panel shows and its frames fill the stream area, and
// closing the window ends the program with status 0. Where to click is read
// from the viewer's debug log (stream section and device row positions) and
// from screenshots (the form's buttons, the chooser's rows), kept as
// viewer-record-*.png and viewer-playback.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeZenity.h"
#include "WaitUntil.h"
#include "record_file.h"
#include "viewer_panel_clicks.h"

namespace {

using namespace viewer_e2e;
namespace fs = std::filesystem;

const std::string kRecordStarted = "start_record, device id: ";
const std::string kLoadChosen = "load recorded sequence";
const std::string kRecordFileOpened = "record file path: ";
const std::string kPlaybackRow = "playback_total_duration ";

// Frames recorded before the stop: well past the two seconds under which a
// stop is refused.
constexpr auto kRecordFor = std::chrono::milliseconds(3500);

// The record button and the form's buttons.
constexpr int kRowButtonWidth = 78;
constexpr int kRowButtonHeight = 25;
constexpr int kFormInset = 3;
constexpr int kFormWidthMargin = 18;
constexpr int kFormHeight = 160;
constexpr int kFormButtonWidth = 100;
// A run of one colour this close to the form button's width is a button;
// Save and Cancel stand side by side at most this far apart.
constexpr int kButtonWidthSlack = 4;
constexpr int kButtonGapMost = 24;
constexpr int kRunTolerance = 2;
// Rows of the button shown above and below its label: enough to click in.
constexpr int kButtonRowsShown = 2;

// The device chooser pop-up: light rows under the device bar, dark text.
constexpr int kChooserLeft = 10;
constexpr int kChooserRight = 300;
constexpr int kChooserDepth = 160;
constexpr Rgb kChooserBackground{230, 230, 230};
constexpr int kChooserTolerance = 12;
constexpr int kChooserLightShown = 150;  // light pixels in a row of the pop-up
constexpr int kTextDarkest = 140;        // every channel below: text
constexpr int kTextPixelsInRow = 3;
constexpr int kTextRowsShown = 6;  // a text line, not the separator
constexpr int kChooserClickX = 60;

// Share of the stream area a played tile covers.
constexpr double kTileShare = 0.3;

int streamingCount(const std::vector<LoggedToggle>& toggles) {
    int n = 0;
    for (const LoggedToggle& toggle : toggles) n += toggle.streaming ? 1 : 0;
    return n;
}

// Polls the log until the device row's last line satisfies `accept`.
std::optional<LoggedDeviceRow> waitForDeviceRow(LoggedViewer& viewer,
                                                const std::function<bool(const LoggedDeviceRow&)>& accept) {
    std::optional<LoggedDeviceRow> found;
    vxtest::waitUntil(
        [&] {
            const std::optional<LoggedDeviceRow> row = lastDeviceRow(viewer.log());
            if (row && accept(*row)) found = row;
            return found.has_value() || !viewer.run().running();
        },
        kLogTimeoutMs, kPollMs);
    return found;
}

// Clicks the first stream toggle after the streaming ones whose glyph shows
// off, as the screen and the log show it now; false when none is there.
bool clickNextOffToggle(LoggedViewer& viewer, const WindowPlace& window, const std::string& shotName) {
    std::optional<WindowPlace> glyph;
    const std::optional<Screenshot> shot = viewer.waitForScreen(shotName, [&](const Screenshot& screen) {
        const std::vector<LoggedToggle> toggles = lastFrameToggles(viewer.log());
        int streamingSeen = 0;
        const int streaming = streamingCount(toggles);
        for (const LoggedToggle& toggle : toggles) {
            if (toggle.streaming) {
                ++streamingSeen;
                continue;
            }
            const WindowPlace row = glyphRowOf(window, toggle);
            if (streamingSeen == streaming && screen.countIf(row, offHue) >= kGlyphPixelsShown) {
                glyph = row;
                return true;
            }
        }
        return false;
    });
    if (!shot || !glyph) return false;
    return clickMiddle(viewer, *glyph) == 0 && parkPointer(window) == 0;
}

// One run of pixels of a single colour along a screen row.
struct Run {
    int x = 0, width = 0;
};

bool near(Rgb a, Rgb b, int tolerance) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    }
    return true;
}

std::vector<Run> runsOfButtonWidth(const Screenshot& shot, int y, int left, int right, Rgb background) {
    std::vector<Run> runs;
    int x = left;
    while (x < right) {
        const Rgb colour = shot.at(x, y);
        int end = x + 1;
        while (end < right && near(shot.at(end, y), colour, kRunTolerance)) ++end;
        const int width = end - x;
        if (!near(colour, background, kRunTolerance) && std::abs(width - kFormButtonWidth) <= kButtonWidthSlack) {
            runs.push_back({x, width});
        }
        x = end;
    }
    return runs;
}

// The Save button of the recording form at `form`: the left one of two
// buttons side by side, the lowest such pair in the form.
std::optional<WindowPlace> findSaveButton(const Screenshot& shot, const WindowPlace& form) {
    const Rgb background = shot.commonest(form);
    std::optional<WindowPlace> save;
    int rows = 0;
    for (int y = std::max(form.y, 0); y < std::min(form.y + form.height, shot.height); ++y) {
        const std::vector<Run> runs =
            runsOfButtonWidth(shot, y, std::max(form.x, 0), std::min(form.x + form.width, shot.width), background);
        const bool pair = runs.size() >= 2 && runs[1].x - (runs[0].x + runs[0].width) <= kButtonGapMost;
        if (!pair) continue;
        if (save && y == save->y + save->height) {
            ++save->height;
        } else {
            save = WindowPlace{runs[0].x, y, runs[0].width, 1, true};
        }
        ++rows;
    }
    if (!save || rows < kButtonRowsShown) return std::nullopt;
    return save;
}

// The first text line of the device chooser pop-up: with the camera shown
// live, "Load Recorded Sequence".
std::optional<WindowPlace> findFirstChooserRow(const Screenshot& shot, const WindowPlace& window) {
    std::optional<WindowPlace> line;
    for (int y = window.y + kPanelTop; y < std::min(window.y + kPanelTop + kChooserDepth, shot.height); ++y) {
        int light = 0, dark = 0;
        for (int x = window.x + kChooserLeft; x < window.x + kChooserRight; ++x) {
            const Rgb c = shot.at(x, y);
            if (near(c, kChooserBackground, kChooserTolerance)) ++light;
            if (c[0] < kTextDarkest && c[1] < kTextDarkest && c[2] < kTextDarkest) ++dark;
        }
        const bool textRow = light >= kChooserLightShown && dark >= kTextPixelsInRow;
        if (textRow && line && y == line->y + line->height) {
            ++line->height;
            continue;
        }
        if (line && line->height >= kTextRowsShown) return line;
        line.reset();
        if (textRow) line = WindowPlace{window.x + kChooserClickX, y, 1, 1, true};
    }
    if (line && line->height >= kTextRowsShown) return line;
    return std::nullopt;
}

// Whether a playback row line of `log` shows `durationNs` and a position
// past the start: the player runs through the file it was given.
bool playbackAdvances(const std::string& log, unsigned long long durationNs) {
    for (size_t at = log.find(kPlaybackRow); at != std::string::npos; at = log.find(kPlaybackRow, at + 1)) {
        unsigned long long duration = 0, position = 0;
        if (std::sscanf(log.c_str() + at + kPlaybackRow.size(), "%llu, progress: %llu", &duration, &position) == 2 &&
            duration == durationNs && position > 0) {
            return true;
        }
    }
    return false;
}

// The newest record file in `folder`.
std::optional<fs::path> newestRecordFile(const fs::path& folder) {
    std::optional<fs::path> newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".bag") continue;
        if (!newest || fs::last_write_time(entry.path()) > fs::last_write_time(*newest)) newest = entry.path();
    }
    return newest;
}

// Depth and colour on, the record button opens the form, Save starts a
// record file in Pictures, the same button stops it: the file's head is
// finished (stop time written, at least two seconds after the start, both
// streams flagged with their sizes, the camera's serial) and its records
// come as whole frames, one depth and one colour image each. Opened through
// "Load Recorded Sequence" and the dialog, it becomes a record-file device
// whose panel shows and whose frames fill the stream area; closing the
// window then exits with status 0.
TEST(ViewerRecordPlayback, RecordsDepthAndColourThenPlaysTheFileBack) {
    requireTools();
    const std::string serial = "VXE2ERECORD1";
    CameraEmulator camera(serial, kSlowCamera);
    ASSERT_TRUE(camera.started()) << camera.error();
    vxtest::FakeZenity zenity;  // on the viewer's PATH from its start
    LoggedViewer viewer(kAutoShowOn, camera.address());
    ViewerRun& run = viewer.run();
    ASSERT_TRUE(run.started());
    const fs::path pictures = viewer.home() / "Pictures";
    ASSERT_TRUE(fs::create_directories(pictures));

    ASSERT_TRUE(viewer.logShows(kAutoOpen + serial)) << "no auto open" << viewer.story();
    ASSERT_TRUE(viewer.logShows(kPanelDrawn)) << "no device panel" << viewer.story();
    const std::optional<WindowPlace> window = run.waitForWindow();
    ASSERT_TRUE(window) << run.lastPlace() << viewer.story();
    ASSERT_EQ(parkPointer(*window), 0);
    const WindowPlace area = streamAreaOf(*window);
    ASSERT_GT(area.width * area.height, 0) << run.lastPlace();
    const std::optional<Screenshot> empty =
        viewer.waitForScreen("viewer-record-start.png", [](const Screenshot&) { return true; });
    ASSERT_TRUE(empty);
    const Rgb background = empty->commonest(area);

    // Depth, then colour: each the first off toggle after the running ones.
    ASSERT_TRUE(clickNextOffToggle(viewer, *window, "viewer-record-panel.png")) << "no depth toggle" << viewer.story();
    ASSERT_TRUE(waitForToggles(viewer, [](const auto& t) { return streamingCount(t) == 1; }))
        << "depth does not stream" << viewer.story();
    ASSERT_TRUE(clickNextOffToggle(viewer, *window, "viewer-record-depth.png")) << "no colour toggle" << viewer.story();
    ASSERT_TRUE(waitForToggles(viewer, [](const auto& t) { return streamingCount(t) == 2; }))
        << "colour does not stream" << viewer.story();

    // The record button opens the form; Save starts the record file.
    const std::optional<LoggedDeviceRow> idle =
        waitForDeviceRow(viewer, [](const LoggedDeviceRow& row) { return !row.recording; });
    ASSERT_TRUE(idle) << "no device row" << viewer.story();
    const WindowPlace recordButton = inside(*window, static_cast<int>(idle->buttonX), static_cast<int>(idle->buttonY),
                                            kRowButtonWidth, kRowButtonHeight);
    ASSERT_EQ(clickMiddle(viewer, recordButton), 0);
    ASSERT_EQ(parkPointer(*window), 0);
    const WindowPlace form =
        inside(*window, static_cast<int>(idle->windowX) + kFormInset, static_cast<int>(idle->windowY) + kFormInset,
               kPanelWidth - kFormWidthMargin, kFormHeight);
    std::optional<WindowPlace> save;
    const std::optional<Screenshot> formShot =
        viewer.waitForScreen("viewer-record-form.png",
                             [&](const Screenshot& shot) { return (save = findSaveButton(shot, form)).has_value(); });
    ASSERT_TRUE(formShot && save) << "no recording form with Save and Cancel" << viewer.story();
    ASSERT_EQ(clickMiddle(viewer, *save), 0);
    ASSERT_EQ(parkPointer(*window), 0);
    ASSERT_TRUE(viewer.logShows(kRecordStarted + serial)) << "no recording started" << viewer.story();
    ASSERT_TRUE(waitForDeviceRow(viewer, [](const LoggedDeviceRow& row) { return row.recording; }))
        << "the device row does not show the recording" << viewer.story();

    // Seconds of frames, while the viewer keeps drawing them.
    const size_t framesBefore = occurrences(viewer.log(), kFrameEndLine);
    const auto recordUntil = Clock::now() + kRecordFor;
    vxtest::waitUntil([&] { return Clock::now() >= recordUntil || !run.running(); }, kLogTimeoutMs, kPollMs);
    ASSERT_TRUE(run.running()) << viewer.story();
    EXPECT_GT(occurrences(viewer.log(), kFrameEndLine), framesBefore) << "no frames drawn while recording";
    (void)viewer.waitForScreen("viewer-record-recording.png", [](const Screenshot&) { return true; });

    // The same button stops the recording.
    ASSERT_EQ(clickMiddle(viewer, recordButton), 0);
    ASSERT_EQ(parkPointer(*window), 0);
    ASSERT_TRUE(waitForDeviceRow(viewer, [](const LoggedDeviceRow& row) { return !row.recording; }))
        << "the recording does not stop" << viewer.story();

    const std::optional<fs::path> file = newestRecordFile(pictures);
    ASSERT_TRUE(file) << "no record file in " << pictures;
    orvantis::record::RecordReader reader;
    ASSERT_TRUE(reader.open(file->string())) << *file;
    const orvantis::record::RecordHead head = reader.head();
    EXPECT_NE(head.stop_ms, 0) << "no stop time written";
    EXPECT_GE(head.stop_ms - head.start_ms, 2000);
    EXPECT_EQ(std::string(head.base_info.id), serial);
    EXPECT_EQ(head.depth_streaming, 1);
    EXPECT_EQ(head.color_streaming, 1);
    EXPECT_GT(head.depth.width * head.depth.height, 0);
    EXPECT_GT(head.color.width * head.color.height, 0);
    int depthRecords = 0, colourRecords = 0, others = 0;
    orvantis::record::ImageHeader image;
    std::vector<uint8_t> bytes;
    while (reader.next(image, bytes)) {
        if (image.component == orvantis::record::kComponentDepth) {
            ++depthRecords;
        } else if (image.component == orvantis::record::kComponentColor) {
            ++colourRecords;
        } else {
            ++others;
        }
    }
    EXPECT_GT(depthRecords, 0);
    EXPECT_EQ(depthRecords, colourRecords) << "not whole frames";
    EXPECT_EQ(others, 0);
    reader.close();

    // "Load Recorded Sequence" in the device chooser; the dialog answers
    // with the file.
    zenity.answer(0, file->string());
    ASSERT_EQ(clickMiddle(viewer, inside(*window, kPanelWidth / 2, kMenuBarHeight + kDeviceBarHeight / 2, 1, 1)), 0);
    std::optional<WindowPlace> loadRow;
    const std::optional<Screenshot> chooser = viewer.waitForScreen(
        "viewer-record-chooser.png",
        [&](const Screenshot& shot) { return (loadRow = findFirstChooserRow(shot, *window)).has_value(); });
    ASSERT_TRUE(chooser && loadRow) << "no device chooser" << viewer.story();
    ASSERT_EQ(clickMiddle(viewer, WindowPlace{loadRow->x, loadRow->y + loadRow->height / 2, 1, 1, true}), 0);
    ASSERT_EQ(parkPointer(*window), 0);
    ASSERT_TRUE(viewer.logShows(kLoadChosen)) << "the click reached no chooser row" << viewer.story();
    ASSERT_TRUE(viewer.logShows(kRecordFileOpened + file->string())) << "the file was not opened" << viewer.story();
    EXPECT_TRUE(zenity.ran());
    const unsigned long long durationNs = static_cast<unsigned long long>(head.stop_ms - head.start_ms) * 1000000ull;
    EXPECT_TRUE(vxtest::waitUntil([&] { return playbackAdvances(viewer.log(), durationNs) || !run.running(); },
                                  kLogTimeoutMs, kPollMs) &&
                run.running())
        << "the playback row shows no advancing position over " << durationNs << " ns" << viewer.story();

    const std::optional<Screenshot> playback = viewer.waitForScreen("viewer-playback.png", [&](const Screenshot& shot) {
        return devicePanelShown(shot, *window) && foregroundShare(shot, area, background) >= kTileShare;
    });
    EXPECT_TRUE(playback) << "no played frames in the stream area, background " << describe(background)
                          << viewer.story();

    EXPECT_EQ(run.close(), 0) << viewer.story();
}

}  // namespace

// One frame of the viewer's frame loop without a device (menu bar, device
// bar, dialogs, top bar, event log, empty control panel, toasts and the
// error popup) next to a bare Dear ImGui frame of the same window (one
// plain window filling the display): each is drawn, rendered and presented
// through the main window's frame boundary. Prints the least CPU time per
// frame of each over a number of rounds and their ratio (target: the frame
// loop within 1.5 x), with the pass's own widget work and, for scale, a
// frame that draws nothing. Under a software rasteriser the pixel fill of
// the rendering outweighs the widget work by far.
//
// Opens a window: run it on a display, e.g. inside the private namespace
// under a private Xvfb screen:
//
//   scripts/netns-run tests/support/xvfb-launch build/bench/frame_loop_bench
//
// The settings live in a temporary home folder (the user's stay untouched);
// the window's clock is stepped, so neither the splash nor the frame
// throttle waits.
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <imgui.h>

#include "ScriptedDetector.h"
#include "SteppedUiClock.h"
#include "device_detection.h"
#include "device_model.h"
#include "frame_loop.h"
#include "qx_device.h"
#include "qx_ip_setting.h"
#include "support/least_cpu_time.h"
#include "ux_window.h"
#include "viewer_app.h"
#include "viewer_model.h"

namespace {

constexpr int kFramesPerRound = 20;
constexpr int kRounds = 15;
constexpr double kTargetRatio = 1.5;

// A detector that publishes nothing: the frame loop without a device.
using idle_detector = vxtest::ScriptedDetector;

// A fresh home folder for the settings file; empty on failure.
std::string make_home()
{
    std::string path = (std::filesystem::temp_directory_path() / "vx-frame-loop-bench-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) return {};
    return path;
}

}  // namespace

int main()
{
    const std::string home = make_home();
    if (home.empty() || ::setenv("HOME", home.c_str(), 1) != 0) {
        std::fprintf(stderr, "frame_loop_bench: no temporary home folder\n");
        return 1;
    }
    // Mesa's software rasteriser draws on the calling thread, so the thread's
    // CPU time holds the rendering.
    ::setenv("LP_NUM_THREADS", "0", 0);

    int status = 0;
    try {
        vxtest::SteppedUiClock clock;
        orvantis::ux_window window("orvantis-viewer", 2, 6, 3, clock);
        window.on_load = [] { return true; };
        if (!window) {
            std::fprintf(stderr, "frame_loop_bench: the window closed during the splash\n");
            return 1;
        }

        std::vector<orvantis::QX_DEVICE_INFO> device_names;
        device_list devices;
        idle_detector detector;
        std::string error_message;
        orvantis::device_models_list device_models;
        orvantis::viewer_model viewer;
        qx_ip_setting ip_setting;
        viewer_app app{window, device_names, devices, detector, error_message, device_models, viewer, ip_setting};

        // Each frame is drawn, then rendered and presented by the boundary,
        // which begins the next one. Every frame clears the viewport first,
        // as the frame loop does.
        bool open = true;
        double pass_seconds = 0;  // the passes alone, without their rendering
        const auto loop_frames = [&] {
            for (int i = 0; i < kFramesPerRound && open; ++i) {
                const double start = benchsupport::threadSeconds();
                frame_loop_pass(app);
                pass_seconds += benchsupport::threadSeconds() - start;
                open = static_cast<bool>(window);
            }
        };
        // The reference: one plain ImGui window filling the display.
        const auto bare_frames = [&] {
            for (int i = 0; i < kFramesPerRound && open; ++i) {
                window.begin_viewport();
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
                ImGui::End();
                open = static_cast<bool>(window);
            }
        };
        // For scale: a frame that draws nothing at all.
        const auto empty_frames = [&] {
            for (int i = 0; i < kFramesPerRound && open; ++i) {
                window.begin_viewport();
                open = static_cast<bool>(window);
            }
        };

        loop_frames();  // the loop's windows are built in its first frames
        const double bare = benchsupport::leastSeconds(kRounds, bare_frames) / kFramesPerRound;
        const double empty = benchsupport::leastSeconds(kRounds, empty_frames) / kFramesPerRound;
        pass_seconds = 0;
        const double loop = benchsupport::leastSeconds(kRounds, loop_frames) / kFramesPerRound;
        const double pass = pass_seconds / ((kRounds + 1) * kFramesPerRound);
        if (!open) {
            std::fprintf(stderr, "frame_loop_bench: the window closed\n");
            status = 1;
        }
        const double ratio = bare > 0 ? loop / bare : 0;
        std::printf("window %d x %d (UI units), CPU time per frame, least of %d rounds of %d frames\n", window.width,
                    window.height, kRounds, kFramesPerRound);
        std::printf("bare ImGui frame (one window filling the display): %8.3f ms\n", bare * 1e3);
        std::printf("frame-loop pass without a device:                  %8.3f ms\n", loop * 1e3);
        std::printf("  of which the pass's own widget work (mean):      %8.3f ms\n", pass * 1e3);
        std::printf("empty ImGui frame (nothing drawn), for scale:      %8.3f ms\n", empty * 1e3);
        std::printf("ratio frame loop / bare frame: %.2f x (target <= %.1f x)%s\n", ratio, kTargetRatio,
                    ratio <= kTargetRatio ? "" : "  ABOVE TARGET");
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frame_loop_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}

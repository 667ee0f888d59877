// The view model's frame loop with a depth stream of 1280 x 800 and a colour
// stream of 1280 x 960 at 30 fps from the data-packet camera emulator, as
// the viewer draws it per UI frame: top bar, event log, frame hand-off with
// its uploads and the 2D view, presented through the main window's frame
// boundary. Measured:
//
//   live      the emulator's frames carried into the view queues once per
//             UI frame, as the frame pumps would: UI frames per second (wall
//             clock) and frames shown per second;
//   streams   one new depth and one new colour frame per UI frame (the same
//             two frames of the emulator queued again each time, outside
//             the measured time): CPU time per UI frame;
//   empty     the same loop with an empty stream area (no stream runs);
//   uploads   the two bare glTexImage2D uploads of the same two frames per
//             UI frame, against the same frame without them.
//
// Prints the figures and the ratios (targets: at least 30 UI frames per
// second, and the time the streams add to a frame at most 1.25 x the bare
// uploads), then the streams and live loops again with 10,000 event-log
// lines and the log expanded.
//
// Opens a window and a camera emulator: run it on a display inside the
// private network namespace, e.g.
//
//   scripts/netns-run xvfb-run -a build/bench/views_frame_loop_bench [--seconds S]
//
// The settings live in a temporary home folder; the window's clock is
// stepped, so neither the splash nor the frame throttle waits.
#include <stdlib.h>

#include <GL/gl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QXImageCache.h"
#include "SteppedUiClock.h"
#include "ViewQueueMover.h"
#include "device_model.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "support/device_bench.h"
#include "support/least_cpu_time.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvantis::subdevice_model;
using orvantis::viewer_model;

// Emulator: depth index 10 (1280 x 800), colour index 3 (1280 x 960), 30 fps.
constexpr const char* kDepthRes = "10";
constexpr const char* kColorRes = "3";
constexpr const char* kFps = "30";
constexpr int kDepthWidth = 1280;
constexpr int kDepthHeight = 800;
constexpr int kColorWidth = 1280;
constexpr int kColorHeight = 960;

constexpr int kFramesPerRound = 20;
constexpr int kRounds = 10;
constexpr double kDefaultLiveSeconds = 5.0;
constexpr double kTargetUiFps = 30.0;
constexpr double kTargetAddedRatio = 1.25;
constexpr int kEventLogLines = 10000;
constexpr int kFirstFrameWaitMs = 20000;
constexpr int kPollMs = 5;
constexpr int kDeviceCount = 1;
// The stream area leaves this much room for the collapsed event log.
constexpr float kCollapsedLogReserve = 15;
// The stepped clock moves this much per UI frame (the tile animation ends).
constexpr std::chrono::milliseconds kUiFrameStep{33};

std::string make_home() {
    std::string path = (std::filesystem::temp_directory_path() / "vx-views-bench-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) return {};
    return path;
}

// Waits for the next frame of a device output queue.
bool take_frame(Queue<QX_IMAGE_CACHE>& queue, QX_IMAGE_CACHE& frame) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kFirstFrameWaitMs);
    while (Clock::now() < deadline) {
        if (queue.try_pop(frame)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

// The least CPU seconds per UI frame over the rounds (one warm-up round
// first); `prepare` runs before every frame outside the measured time.
double least_per_frame(const std::function<void()>& prepare, const std::function<void()>& frame) {
    double least = 1e9;
    for (int round = 0; round <= kRounds; ++round) {
        double sum = 0;
        for (int i = 0; i < kFramesPerRound; ++i) {
            prepare();
            const double start = benchsupport::threadSeconds();
            frame();
            sum += benchsupport::threadSeconds() - start;
        }
        if (round > 0) least = std::min(least, sum);
    }
    return least / kFramesPerRound;
}

struct LiveResult {
    double ui_fps = 0;
    double shown_per_second = 0;  // frames carried into the view queues
    double cpu_ms_per_frame = 0;  // the UI thread's
};

class Bench {
public:
    Bench(orvantis::ux_window& window, vxtest::SteppedUiClock& clock, OrvantisDevice& device)
        : window_(window), clock_(clock), device_(device), viewer_(clock) {
        std::string error;
        depth_sub_ = std::make_shared<subdevice_model>(&device, subdevice_model::kDepthType, error);
        color_sub_ = std::make_shared<subdevice_model>(&device, subdevice_model::kColorType, error);
        viewer_.orvantis_begin_stream(depth_sub_);
        viewer_.orvantis_begin_stream(color_sub_);
        mover_ = std::make_unique<vxtest::ViewQueueMover>(
            device, viewer_.handoff, viewer_.view_mode, vxtest::ViewQueueMover::Streams{.depth = true, .color = true});
        streaming(true);
    }

    void streaming(bool on) {
        depth_sub_->streaming = on;
        color_sub_->streaming = on;
        viewer_.handoff.depth_streaming = on;
        viewer_.handoff.color_streaming = on;
        device_count_ = on ? kDeviceCount : 0;
    }

    // One UI frame of the view model, then the frame boundary.
    void ui_frame() {
        const float log_reserve = viewer_.event_log_expanded ? viewer_.event_log_height : kCollapsedLogReserve;
        const orvantis::rect viewport{
            viewer_.panel_width, viewer_.top_bar_y + viewer_.panel_y,
            static_cast<float>(window_.width) - viewer_.panel_width,
            static_cast<float>(window_.height) - viewer_.panel_y - viewer_.top_bar_y - log_reserve};
        viewer_.show_top_bar(window_, viewport, no_models_);
        viewer_.show_event_log(window_.cjk_font_20, viewer_.panel_width,
                               static_cast<float>(window_.height) - log_reserve,
                               static_cast<float>(window_.width) - viewer_.panel_width, viewer_.event_log_height);
        viewer_.handle_ready_frames(viewport, window_, device_count_, error_, left_ir_, right_ir_, depth_, color_);
        viewer_.popup_if_error(window_.cjk_font_20, error_);
        clock_.advance(kUiFrameStep);
        open_ = open_ && static_cast<bool>(window_);
    }

    // Queues the two kept frames, as if both streams had delivered anew.
    void queue_kept_frames() {
        viewer_.handoff.depth_queue.push(kept_depth_);
        viewer_.handoff.color_queue.push(kept_color_);
    }

    bool keep_frames() {
        return take_frame(*device_.frame_queues[QUEUE_DEPTH_OUTPUT], kept_depth_) &&
               take_frame(*device_.frame_queues[QUEUE_COLOR_OUTPUT], kept_color_);
    }

    double streams_ms() {
        streaming(true);
        return least_per_frame([this] { queue_kept_frames(); }, [this] { ui_frame(); }) * 1e3;
    }

    // The same with the depth frame's points and raw depth left out: what
    // the hand-off's copies of them cost.
    double streams_without_points_ms() {
        std::vector<uint8_t> points;
        std::vector<uint8_t> raw;
        points.swap(kept_depth_.points);
        raw.swap(kept_depth_.depth_raw);
        const double ms = streams_ms();
        points.swap(kept_depth_.points);
        raw.swap(kept_depth_.depth_raw);
        return ms;
    }

    double empty_ms() {
        streaming(false);
        const double ms = least_per_frame([] {}, [this] { ui_frame(); }) * 1e3;
        streaming(true);
        return ms;
    }

    // The two uploads alone: a frame with them less the same frame without.
    double uploads_ms() {
        GLuint textures[2] = {0, 0};
        glGenTextures(2, textures);
        const auto upload = [](GLuint texture, const QX_IMAGE_CACHE& frame) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, frame.width, frame.height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                         frame.data.data());
        };
        const double with = least_per_frame([] {},
                                            [&] {
                                                window_.begin_viewport();
                                                upload(textures[0], kept_depth_);
                                                upload(textures[1], kept_color_);
                                                glBindTexture(GL_TEXTURE_2D, 0);
                                                open_ = open_ && static_cast<bool>(window_);
                                            });
        const double without = least_per_frame([] {},
                                               [&] {
                                                   window_.begin_viewport();
                                                   open_ = open_ && static_cast<bool>(window_);
                                               });
        glDeleteTextures(2, textures);
        return (with - without) * 1e3;
    }

    LiveResult live(double seconds) {
        streaming(true);
        for (auto* q : viewer_.handoff.view_queues()) q->clear();
        const long moved_before = mover_->total();
        long frames = 0;
        const double cpu0 = benchsupport::threadSeconds();
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (open_ && Clock::now() < end) {
            mover_->pass();
            ui_frame();
            ++frames;
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        LiveResult r;
        r.ui_fps = wall > 0 ? frames / wall : 0;
        r.shown_per_second = wall > 0 ? (mover_->total() - moved_before) / wall : 0;
        r.cpu_ms_per_frame = frames > 0 ? (benchsupport::threadSeconds() - cpu0) * 1e3 / frames : 0;
        return r;
    }

    // Drains what the device queued meanwhile, so the live loop starts fresh.
    void drain_device() {
        QX_IMAGE_CACHE scratch;
        for (int slot : {QUEUE_DEPTH_OUTPUT, QUEUE_COLOR_OUTPUT}) {
            while (device_.frame_queues[slot]->try_pop(scratch)) {
            }
        }
    }

    void add_log_lines(int count) {
        for (int i = 0; i < count; ++i) {
            viewer_.notifications.add_log("Event-log line " + std::to_string(i) + " of the benchmark.");
        }
        viewer_.event_log_expanded = true;
    }

    bool open() const { return open_; }
    const QX_IMAGE_CACHE& kept_depth() const { return kept_depth_; }
    const QX_IMAGE_CACHE& kept_color() const { return kept_color_; }
    std::string& error() { return error_; }

private:
    orvantis::ux_window& window_;
    vxtest::SteppedUiClock& clock_;
    OrvantisDevice& device_;
    viewer_model viewer_;
    std::shared_ptr<subdevice_model> depth_sub_;
    std::shared_ptr<subdevice_model> color_sub_;
    std::unique_ptr<vxtest::ViewQueueMover> mover_;
    orvantis::device_models_list no_models_;
    std::string error_;
    QX_IMAGE_CACHE left_ir_, right_ir_, depth_, color_;
    QX_IMAGE_CACHE kept_depth_, kept_color_;
    int device_count_ = kDeviceCount;
    bool open_ = true;
};

void print_loop(const char* title, double streams, double streams_no_points, double empty, double uploads,
                const LiveResult& live) {
    const double added = streams - empty;
    const double ratio = uploads > 0 ? added / uploads : 0;
    std::printf("%s\n", title);
    std::printf("  streams loop (2 new frames per UI frame): %8.3f ms CPU per frame (%.1f UI frames/s)\n", streams,
                streams > 0 ? 1e3 / streams : 0);
    std::printf("  the same, depth without points and raw:  %8.3f ms CPU per frame\n", streams_no_points);
    std::printf("  empty stream area:                        %8.3f ms CPU per frame\n", empty);
    std::printf("  added by the two streams:                 %8.3f ms\n", added);
    std::printf("  two bare glTexImage2D uploads:            %8.3f ms\n", uploads);
    std::printf("  ratio added / bare uploads: %.2f x (target <= %.2f x)%s\n", ratio, kTargetAddedRatio,
                ratio <= kTargetAddedRatio ? "" : "  ABOVE TARGET");
    std::printf(
        "  live at 30 fps from the emulator: %.1f UI frames/s (target >= %.0f)%s, %.1f frames shown/s, "
        "%.3f ms CPU per UI frame\n",
        live.ui_fps, kTargetUiFps, live.ui_fps >= kTargetUiFps ? "" : "  BELOW TARGET", live.shown_per_second,
        live.cpu_ms_per_frame);
}

}  // namespace

int main(int argc, char** argv) {
    const double live_seconds = devicebench::option(argc, argv, "--seconds", kDefaultLiveSeconds);
    const std::string home = make_home();
    if (home.empty() || ::setenv("HOME", home.c_str(), 1) != 0) {
        std::fprintf(stderr, "views_frame_loop_bench: no temporary home folder\n");
        return 1;
    }
    // Mesa's software rasteriser draws on the calling thread, so the UI
    // thread's CPU time holds the rendering.
    ::setenv("LP_NUM_THREADS", "0", 0);

    int status = 0;
    try {
        vxtest::SteppedUiClock clock;
        orvantis::ux_window window("orvantis-viewer", 2, 6, 3, clock);
        window.on_load = [] { return true; };
        if (!window) {
            std::fprintf(stderr, "views_frame_loop_bench: the window closed during the splash\n");
            return 1;
        }
        devicebench::EmulatedCamera camera;
        if (!camera.start({"--fps", kFps, "--depth-res", kDepthRes, "--color-res", kColorRes})) {
            std::fprintf(stderr, "views_frame_loop_bench: the emulated camera did not open\n");
            return 1;
        }
        {
            OrvantisDevice device(camera.info());
            Bench bench(window, clock, device);
            if (device.device_start(QX_COMPONENT_DEPTH, true) != 0 ||
                device.device_start(QX_COMPONENT_COLOR, true) != 0) {
                std::fprintf(stderr, "views_frame_loop_bench: device_start failed\n");
                return 1;
            }
            if (!bench.keep_frames()) {
                std::fprintf(stderr, "views_frame_loop_bench: no depth and colour frames\n");
                device.device_stop();
                return 1;
            }
            const QX_IMAGE_CACHE& d = bench.kept_depth();
            const QX_IMAGE_CACHE& c = bench.kept_color();
            std::printf(
                "window %d x %d (UI units); depth %d x %d, colour %d x %d (expected %d x %d and %d x %d); "
                "CPU time of the UI thread, least of %d rounds of %d frames\n",
                window.width, window.height, d.width, d.height, c.width, c.height, kDepthWidth, kDepthHeight,
                kColorWidth, kColorHeight, kRounds, kFramesPerRound);

            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 1) bench.add_log_lines(kEventLogLines);
                const double streams = bench.streams_ms();
                const double streams_no_points = bench.streams_without_points_ms();
                const double empty = bench.empty_ms();
                const double uploads = bench.uploads_ms();
                bench.drain_device();
                const LiveResult live = bench.live(live_seconds);
                print_loop(pass == 0 ? "view model frame loop, event log collapsed and empty:"
                                     : "with 10,000 event-log lines, event log expanded:",
                           streams, streams_no_points, empty, uploads, live);
                std::fflush(stdout);
            }
            device.device_stop();
            if (!bench.open()) {
                std::fprintf(stderr, "views_frame_loop_bench: the window closed\n");
                status = 1;
            }
            if (!bench.error().empty()) std::printf("error text after the runs: %s\n", bench.error().c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "views_frame_loop_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}

// Playback pacing: a synthetic record file of 10 s at 30 fps with depth and
// colour (300 frames, 600 records) played once by the record-file player
// (RecFileWrapper on the real steady clock) at x0.5, x1 and x2, against a
// reference loop over the same records that waits for absolute deadlines
// (record i due at the start + i x period / (2 x speed)) and then reads and
// handles the record. Both do the same work per image (a sum over its
// bytes).
//
// Counters per speed, for the player and the reference: the total time from
// the first image to the end of the pass against duration / speed (target
// within 1 %), the 99th percentile of the images' lateness against their
// deadline (target at most 5 ms), and for the player the position it
// reports while playing: whether it never went back (and its largest step
// back), and its distance from the played time x speed, 99th percentile
// and largest (target within one frame period).
//
//   scripts/netns-run build/bench/playback_pacing_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CallbackData.h"
#include "QXApi.h"
#include "RecFileWrapper.h"
#include "record_file.h"
#include "support/percentile.h"

namespace rec = orvantis::record;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kRecordedMs = 10000;
constexpr int kFrames = 300;  // 30 fps
constexpr int kStreams = 2;
constexpr int kRecords = kFrames * kStreams;
constexpr int64_t kStartMs = 1767225600000LL;
constexpr int kDepthWidth = 320;
constexpr int kDepthHeight = 200;
constexpr int kColorWidth = 320;
constexpr int kColorHeight = 240;
constexpr double kFramePeriodMs = static_cast<double>(kRecordedMs) / kFrames;
constexpr double kTargetTotalPercent = 1.0;
constexpr double kTargetLatenessMs = 5.0;
constexpr double kP99 = 0.99;
// How often the position is sampled while the player plays.
constexpr auto kSamplePeriod = std::chrono::microseconds(500);
constexpr auto kSampleSlack = std::chrono::microseconds(200);
// Longest wait for a pass to end, a multiple of its duration.
constexpr double kPassTimeoutFactor = 3.0;

double ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// The work done per image.
uint32_t byteSum(const uint8_t* bytes, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

// The record file, written once to a fresh folder and removed at the end.
class PacingFile {
public:
    PacingFile() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vx-pacing-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        dir_ = tmpl;
        rec::RecordHead head;
        head.depth_streaming = 1;
        head.color_streaming = 1;
        head.start_ms = kStartMs;
        head.stop_ms = kStartMs + kRecordedMs;
        head.depth = {kDepthWidth, kDepthHeight};
        head.color = {kColorWidth, kColorHeight};
        rec::SyntheticRecordWriter writer;
        const std::string file = dir_ + "/pacing.bag";
        if (!writer.open(file, head)) return;
        std::vector<uint8_t> depth(static_cast<size_t>(kDepthWidth) * kDepthHeight * 2);
        std::vector<uint8_t> color(static_cast<size_t>(kColorWidth) * kColorHeight * 3);
        bool ok = true;
        for (int i = 0; i < kFrames && ok; ++i) {
            std::fill(depth.begin(), depth.end(), static_cast<uint8_t>(i));
            std::fill(color.begin(), color.end(), static_cast<uint8_t>(i + 1));
            ok = writer.append({rec::kComponentDepth, kDepthWidth, kDepthHeight, QX_PIXEL_FORMAT_DEPTH16,
                                static_cast<int32_t>(depth.size())},
                               depth) &&
                 writer.append({rec::kComponentColor, kColorWidth, kColorHeight, QX_PIXEL_FORMAT_RGB,
                                static_cast<int32_t>(color.size())},
                               color);
        }
        if (writer.close() && ok) path_ = file;
    }
    ~PacingFile() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PacingFile(const PacingFile&) = delete;
    PacingFile& operator=(const PacingFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

const PacingFile& pacingFile() {
    static PacingFile file;
    return file;
}

// What one play measured.
struct PlayResult {
    bool ok = false;
    double total_ms = 0.0;
    double lateness_p99_ms = 0.0;
    double lateness_max_ms = 0.0;
    bool monotonic = true;
    double position_back_ms = 0.0;   // largest step back of the position
    double position_error_ms = 0.0;  // largest |position - played time x speed|
    double position_error_p99_ms = 0.0;
    size_t samples = 0;
};

// Lateness of image i against first + i x per_image.
void lateness(const std::vector<Clock::time_point>& times, double per_image_ms, PlayResult& result) {
    std::vector<double> late;
    late.reserve(times.size());
    for (size_t i = 0; i < times.size(); ++i) late.push_back(ms(times[i] - times[0]) - per_image_ms * i);
    result.lateness_p99_ms = benchsupport::percentile(late, kP99);
    result.lateness_max_ms = late.empty() ? 0.0 : *std::max_element(late.begin(), late.end());
}

// The player's image callback: the first image sets the speed and turns
// repeat off (registration resets both), every image gets its time stamp
// and the work.
struct Tap {
    RecFileWrapper* wrapper = nullptr;
    float speed = 1.0f;
    std::vector<Clock::time_point> times = std::vector<Clock::time_point>(kRecords);
    std::atomic<int> count{0};
    uint32_t sum = 0;

    static void callback(QX_IMAGE_DATA* image, void* user) {
        auto* tap = static_cast<Tap*>(user);
        const Clock::time_point now = Clock::now();
        const int i = tap->count.load();
        if (i == 0) {
            tap->wrapper->QXSetSpeed(tap->speed);
            tap->wrapper->QXSetRepeat(false);
        }
        if (i < kRecords) tap->times[static_cast<size_t>(i)] = now;
        tap->sum += byteSum(image->buffer, static_cast<size_t>(std::max(image->size, 0)));
        tap->count.store(i + 1);
    }
};

PlayResult playWithPlayer(const std::string& path, float speed) {
    PlayResult result;
    CallbackData data;
    data.stream_count = kStreams;
    data.duration_ms = kRecordedMs;
    Tap tap;
    tap.speed = speed;
    RecFileWrapper wrapper;
    tap.wrapper = &wrapper;
    const double per_image_ms = kFramePeriodMs / (kStreams * speed);
    const double duration_ms = static_cast<double>(kRecordedMs) / speed;
    const Clock::time_point registered = Clock::now();
    if (wrapper.QXRegisterPlayback(&Tap::callback, &tap, path, &data) != 0) return result;

    uint64_t last = 0;
    Clock::time_point ended{};
    std::vector<double> errors;
    for (;;) {
        std::this_thread::sleep_for(kSamplePeriod);
        const int delivered = tap.count.load();
        const Clock::time_point before = Clock::now();
        const uint64_t position = wrapper.QXGetCurrent();
        const Clock::time_point now = Clock::now();
        if (wrapper.QXStatus() == RecFileWrapper::kStatusPaused) {
            ended = now;
            break;
        }
        if (ms(now - registered) > kPassTimeoutFactor * duration_ms) break;
        if (delivered == 0) continue;
        // The pass ends by setting the position back to 0 just before the
        // pause: a last sample of 0 after every image is that.
        if (position == 0 && delivered == kRecords && last > 0) continue;
        // A sample the scheduler held up while reading says nothing about
        // the player: its distance counts only when read within kSampleSlack.
        if (now - before <= kSampleSlack) {
            const double played_ms = ms(before + (now - before) / 2 - tap.times[0]) * speed;
            const double position_ms = static_cast<double>(position) / 1e6;
            errors.push_back(std::fabs(position_ms - played_ms));
        }
        if (position < last) {
            result.monotonic = false;
            result.position_back_ms = std::max(result.position_back_ms, static_cast<double>(last - position) / 1e6);
        }
        last = position;
        ++result.samples;
    }
    wrapper.QXUnregisterPlayback();
    if (!errors.empty()) result.position_error_ms = *std::max_element(errors.begin(), errors.end());
    result.position_error_p99_ms = benchsupport::percentile(errors, kP99);
    if (ended == Clock::time_point{} || tap.count.load() != kRecords) return result;
    // The sample loop sees the pause up to one sample period late.
    result.total_ms = ms(ended - tap.times[0]) - ms(kSamplePeriod) / 2;
    lateness(tap.times, per_image_ms, result);
    benchmark::DoNotOptimize(tap.sum);
    result.ok = true;
    return result;
}

// The reference: each record waits for its absolute deadline, then is read
// and handled; the pass ends at the deadline after the last record.
PlayResult playWithReference(const std::string& path, float speed) {
    PlayResult result;
    rec::RecordReader reader;
    if (!reader.open(path)) return result;
    const auto per_image =
        std::chrono::duration<double, std::nano>(kFramePeriodMs * 1e6 / (kStreams * static_cast<double>(speed)));
    std::vector<Clock::time_point> times;
    times.reserve(kRecords);
    rec::ImageHeader header;
    std::vector<uint8_t> bytes;
    uint32_t sum = 0;
    const Clock::time_point start = Clock::now();
    const auto due = [&](size_t i) {
        return start + std::chrono::duration_cast<Clock::duration>(per_image * static_cast<double>(i));
    };
    for (size_t i = 0;; ++i) {
        std::this_thread::sleep_until(due(i));
        if (!reader.next(header, bytes)) break;
        times.push_back(Clock::now());
        sum += byteSum(bytes.data(), bytes.size());
    }
    const Clock::time_point ended = Clock::now();
    benchmark::DoNotOptimize(sum);
    if (times.size() != static_cast<size_t>(kRecords)) return result;
    result.total_ms = ms(ended - times[0]);
    lateness(times, ms(std::chrono::duration_cast<Clock::duration>(per_image)), result);
    result.ok = true;
    return result;
}

// state.range(0): the speed in quarters (2: x0.5, 4: x1, 8: x2).
void BM_PlaybackPacing(benchmark::State& state) {
    const std::string& path = pacingFile().path();
    if (path.empty()) {
        state.SkipWithError("record file not written");
        return;
    }
    const float speed = static_cast<float>(state.range(0)) / 4.0f;
    const double expected_ms = static_cast<double>(kRecordedMs) / speed;
    PlayResult ours;
    PlayResult reference;
    for (auto _ : state) {
        ours = playWithPlayer(path, speed);
        reference = playWithReference(path, speed);
    }
    if (!ours.ok || !reference.ok) {
        state.SkipWithError("a play did not deliver every record");
        return;
    }
    const double ours_error = 100.0 * (ours.total_ms - expected_ms) / expected_ms;
    const double reference_error = 100.0 * (reference.total_ms - expected_ms) / expected_ms;
    state.counters["total_ms"] = ours.total_ms;
    state.counters["total_err_pct"] = ours_error;
    state.counters["late_p99_ms"] = ours.lateness_p99_ms;
    state.counters["pos_monotonic"] = ours.monotonic ? 1 : 0;
    state.counters["pos_err_ms"] = ours.position_error_ms;
    state.counters["pos_err_p99_ms"] = ours.position_error_p99_ms;
    state.counters["pos_back_ms"] = ours.position_back_ms;
    state.counters["ref_total_err_pct"] = reference_error;
    state.counters["ref_late_p99_ms"] = reference.lateness_p99_ms;
    state.counters["ratio"] = ours.total_ms / reference.total_ms;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("x%.2f: player %.1f ms (%+.3f %%, target +-%.0f %%: %s), reference %.1f ms (%+.3f %%), ratio %.4f\n",
                speed, ours.total_ms, ours_error, kTargetTotalPercent,
                verdict(std::fabs(ours_error) <= kTargetTotalPercent), reference.total_ms, reference_error,
                ours.total_ms / reference.total_ms);
    std::printf("x%.2f: lateness p99 player %.2f ms (max %.2f, target <= %.0f ms: %s), reference %.2f ms (max %.2f)\n",
                speed, ours.lateness_p99_ms, ours.lateness_max_ms, kTargetLatenessMs,
                verdict(ours.lateness_p99_ms <= kTargetLatenessMs), reference.lateness_p99_ms,
                reference.lateness_max_ms);
    std::printf(
        "x%.2f: position %s (largest step back %.2f ms) over %zu samples, distance from played time p99 "
        "%.2f ms, max %.2f ms (target monotonic and within %.1f ms: %s)\n",
        speed, ours.monotonic ? "monotonic" : "WENT BACK", ours.position_back_ms, ours.samples,
        ours.position_error_p99_ms, ours.position_error_ms, kFramePeriodMs,
        verdict(ours.monotonic && ours.position_error_p99_ms <= kFramePeriodMs));
}
BENCHMARK(BM_PlaybackPacing)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

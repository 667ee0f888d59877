// Recording end to end from the emulated camera: all four streams at 30 fps
// (depth 1280 x 800, colour 1280 x 960 YUYV, left and right IR 1280 x 800,
// about 196 MB/s) through one live OrvantisDevice, streamed for S seconds
// without recording and then for S seconds while the device records them
// to a record file under $TMPDIR (or /tmp).
//
// The emulator numbers its frames and stamps the number into the first bytes
// of every image (the camera's depth post-processing is switched off in its
// descriptor so that the depth images keep theirs). A tap in front of the
// device's parse functions reads the stamps as the live callback hands the
// images on; lost = the gaps between consecutive stamps of a stream. The
// recording run's file is read back with the record reader and its stamps
// are counted the same way.
//
// The fetch thread hands each frame to the record writer (a copy of its
// images) right before the images reach the parse functions, so what
// recording costs the fetch thread shows as the delay from the emulator's
// send time (the image time stamp, wall-clock microseconds) to the tap: the
// recording run's delay minus the plain run's.
//
//   scripts/netns-run build/bench/record_live_bench [--seconds S] [--keep]
//   (or VX_LIVE_SECONDS=S; 60 s by default; --keep leaves the file)
//
// Target: 0 frames lost in both runs and in the file.
#include <QXApi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CallbackData.h"
#include "qx_device.h"
#include "record_file.h"
#include "support/device_bench.h"
#include "support/percentile.h"

namespace rec = orvantis::record;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDefaultSeconds = 60.0;
constexpr const char* kSecondsEnv = "VX_LIVE_SECONDS";
constexpr int kFps = 30;
// Emulator resolution indexes: depth 1280 x 800, colour 1280 x 960.
constexpr const char* kDepthRes = "10";
constexpr const char* kColorRes = "3";
constexpr const char* kIrSize = "1280x800";
// Frames that go by after the streams start, before the first run.
constexpr long kWarmupFrames = 30;
constexpr int kWarmupWaitMs = 30000;
constexpr int kPollMs = 10;
// The emulator's image stamp: u32 frame number, camera index, format index,
// then these two bytes.
constexpr size_t kStampMagicAt = 6;
constexpr uint8_t kStampMagic0 = 0xA5;
constexpr uint8_t kStampMagic1 = 0x5A;
constexpr size_t kStampBytes = 8;
constexpr double kUsPerMs = 1000.0;
constexpr double kP50 = 0.50;
constexpr double kP99 = 0.99;
constexpr double kBytesPerMB = 1e6;
constexpr double kKiBPerMB = 1e6 / 1024.0;
constexpr auto kSampleEvery = std::chrono::seconds(1);
// A fetch thread held up longer than a frame period falls behind; longer
// than the device's spare capture buffers cover (four buffers, one of them
// in the callback), frames are lost.
constexpr double kFramePeriodMs = 1000.0 / kFps;
constexpr int kSpareCaptureBuffers = 3;
constexpr double kBufferSlackMs = kSpareCaptureBuffers * kFramePeriodMs;

struct Stream {
    uint32_t component;
    const char* name;
};
constexpr std::array<Stream, 4> kStreams = {{{QX_COMPONENT_DEPTH, "depth"},
                                             {QX_COMPONENT_COLOR, "colour"},
                                             {QX_COMPONENT_LEFT_IR, "left IR"},
                                             {QX_COMPONENT_RIGHT_IR, "right IR"}}};

int streamIndex(uint32_t component) {
    for (size_t i = 0; i < kStreams.size(); ++i) {
        if (kStreams[i].component == component) return static_cast<int>(i);
    }
    return -1;
}

// The frame number an image carries; false when its first bytes are not an
// emulator stamp.
bool stampOf(const uint8_t* data, size_t size, uint32_t& stamp) {
    if (data == nullptr || size < kStampBytes) return false;
    if (data[kStampMagicAt] != kStampMagic0 || data[kStampMagicAt + 1] != kStampMagic1) return false;
    std::memcpy(&stamp, data, sizeof stamp);
    return true;
}

// Images of one stream and the gaps between their frame stamps.
struct StreamCount {
    long images = 0;
    long unstamped = 0;
    long lost = 0;       // frame numbers skipped between two images
    long backwards = 0;  // a stamp not above the one before
    long gaps = 0;       // places where frames were skipped
    long widestGap = 0;  // most frames skipped at one place
    long bytes = 0;
    bool seen = false;
    uint32_t first = 0, last = 0;

    void note(const uint8_t* data, size_t size) {
        ++images;
        bytes += static_cast<long>(size);
        uint32_t stamp = 0;
        if (!stampOf(data, size, stamp)) {
            ++unstamped;
            return;
        }
        if (!seen) {
            first = stamp;
            seen = true;
        } else if (stamp <= last) {
            ++backwards;
        } else {
            const auto skipped = static_cast<long>(stamp - last - 1);
            lost += skipped;
            gaps += skipped > 0 ? 1 : 0;
            widestGap = std::max(widestGap, skipped);
        }
        last = stamp;
    }
};

struct RunResult {
    std::array<StreamCount, kStreams.size()> streams{};
    std::vector<double> delayMs;  // emulator send time to the tap, per depth image
    double seconds = 0.0;
    double cpu = 0.0;
    long dirtyPeakKiB = 0;  // dirty and under-writeback page cache, sampled each second
};

// A tap in front of the four parse functions of a device's callback data:
// counts each image while a window is open and hands it on. One at a time;
// install it before the streams start, remove it after they stop.
class LiveTap {
public:
    explicit LiveTap(CallbackData& data) : data_(data) {
        s_tap = this;
        next_ = {data.parse_depth, data.parse_color, data.parse_ir_left, data.parse_ir_right};
        data.parse_depth = &parse<0>;
        data.parse_color = &parse<1>;
        data.parse_ir_left = &parse<2>;
        data.parse_ir_right = &parse<3>;
    }
    ~LiveTap() {
        data_.parse_depth = next_[0];
        data_.parse_color = next_[1];
        data_.parse_ir_left = next_[2];
        data_.parse_ir_right = next_[3];
        s_tap = nullptr;
    }
    LiveTap(const LiveTap&) = delete;
    LiveTap& operator=(const LiveTap&) = delete;

    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        run_ = RunResult{};
        counting_ = true;
    }
    RunResult close() {
        std::lock_guard<std::mutex> lock(mutex_);
        counting_ = false;
        return run_;
    }
    long seen() const { return seen_.load(); }

private:
    template <int I>
    static void parse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& cache) {
        LiveTap* tap = s_tap;
        if (tap == nullptr) return;
        tap->note(I, image);
        if (tap->next_[I] != nullptr) tap->next_[I](data, image, cache);
    }

    void note(int index, const QX_IMAGE_DATA& image) {
        const auto now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
        seen_.fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!counting_) return;
        run_.streams[static_cast<size_t>(index)].note(static_cast<const uint8_t*>(image.buffer),
                                                      image.size > 0 ? static_cast<size_t>(image.size) : 0);
        if (index == 0) {
            run_.delayMs.push_back((static_cast<double>(now.count()) - static_cast<double>(image.timestamp)) /
                                   kUsPerMs);
        }
    }

    static inline std::atomic<LiveTap*> s_tap{nullptr};

    CallbackData& data_;
    std::array<ImageParseFn, kStreams.size()> next_{};
    std::mutex mutex_;
    bool counting_ = false;
    RunResult run_;
    std::atomic<long> seen_{0};
};

// The streams of a record file, counted as the tap counts them; `fault`
// tells why reading ended ("none" at a clean end).
std::array<StreamCount, kStreams.size()> readBack(const std::string& path, std::string& fault, long& records) {
    std::array<StreamCount, kStreams.size()> counts{};
    rec::RecordReader reader;
    records = 0;
    if (!reader.open(path)) {
        fault = "cannot open";
        return counts;
    }
    rec::ImageHeader header;
    std::vector<uint8_t> bytes;
    while (reader.next(header, bytes)) {
        ++records;
        const int i = streamIndex(static_cast<uint32_t>(header.component));
        if (i >= 0) counts[static_cast<size_t>(i)].note(bytes.data(), bytes.size());
    }
    fault = reader.fault() == rec::RecordFault::none ? "none" : "record refused";
    return counts;
}

// Page cache waiting to be written (Dirty + Writeback of /proc/meminfo), KiB.
long dirtyKiB() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    long total = 0;
    while (std::getline(meminfo, line)) {
        if (line.rfind("Dirty:", 0) == 0 || line.rfind("Writeback:", 0) == 0) {
            total += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return total;
}

RunResult window(LiveTap& tap, double seconds) {
    const double cpu0 = devicebench::processCpuSeconds();
    const auto t0 = Clock::now();
    tap.open();
    long dirtyPeak = 0;
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - now, std::chrono::duration_cast<Clock::duration>(kSampleEvery)));
        dirtyPeak = std::max(dirtyPeak, dirtyKiB());
    }
    RunResult r = tap.close();
    r.dirtyPeakKiB = dirtyPeak;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = devicebench::processCpuSeconds() - cpu0;
    return r;
}

long totalLost(const std::array<StreamCount, kStreams.size()>& streams) {
    long lost = 0;
    for (const StreamCount& s : streams) lost += s.lost + s.backwards;
    return lost;
}

void printStreams(const char* run, const std::array<StreamCount, kStreams.size()>& streams, double seconds) {
    for (size_t i = 0; i < kStreams.size(); ++i) {
        const StreamCount& s = streams[i];
        const double fps = seconds > 0 ? static_cast<double>(s.images) / seconds : 0.0;
        std::printf(
            "%-10s %-8s  frames %6ld  lost %4ld (%ld gaps, widest %ld)  out of order %3ld  unstamped %4ld  %6.2f fps\n",
            run, kStreams[i].name, s.images, s.lost, s.gaps, s.widestGap, s.backwards, s.unstamped, fps);
    }
}

void printRun(const char* run, const RunResult& r) {
    printStreams(run, r.streams, r.seconds);
    std::printf("%-10s %.1f s, CPU %.1f s; send-to-tap delay per depth image: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                run, r.seconds, r.cpu, benchsupport::percentile(r.delayMs, kP50),
                benchsupport::percentile(r.delayMs, kP99),
                r.delayMs.empty() ? 0.0 : *std::max_element(r.delayMs.begin(), r.delayMs.end()));
    const auto over = [&](double ms) {
        return std::count_if(r.delayMs.begin(), r.delayMs.end(), [&](double d) { return d > ms; });
    };
    std::printf(
        "%-10s delays over a frame period (%.0f ms): %ld, over the buffers' slack (%.0f ms): %ld; "
        "dirty page cache peak %.0f MB\n",
        run, kFramePeriodMs, static_cast<long>(over(kFramePeriodMs)), kBufferSlackMs,
        static_cast<long>(over(kBufferSlackMs)), static_cast<double>(r.dirtyPeakKiB) / kKiBPerMB);
}

// Replaces every `from` in `text` by `to`; how many there were.
int replaceAll(std::string& text, const std::string& from, const std::string& to) {
    int n = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++n) {
        text.replace(at, from.size(), to);
    }
    return n;
}

// The emulator's shipped descriptor without the camera's depth
// post-processing, so that depth images keep the emulator's frame stamps,
// and with IR images of 1280 x 800 (the shipped camera reports 640 x 400,
// and the frame buffers are cut to what it reports); empty when it cannot
// be read or its IR entries are not where they were.
std::string benchDescriptor(const std::string& folder) {
    std::string text = devicebench::stampKeepingDescriptorText();
    if (text.empty()) return {};
    // The IR components alone have a fixed resolution, width and height.
    constexpr int kIrComponents = 2;
    if (replaceAll(text,
                   R"(name="resolution" rw="1">)"
                   "\n"
                   R"(      <entry value="0x280190" name="640x400"/>)",
                   R"(name="resolution" rw="1">)"
                   "\n"
                   R"(      <entry value="0x500320" name="1280x800"/>)") != kIrComponents ||
        replaceAll(text, R"(name="width" rw="1">640<)", R"(name="width" rw="1">1280<)") != kIrComponents ||
        replaceAll(text, R"(name="height" rw="1">400<)", R"(name="height" rw="1">800<)") != kIrComponents) {
        return {};
    }
    const std::string path = folder + "/record_live_bench-" + std::to_string(::getpid()) + ".xml";
    std::ofstream(path) << text;
    return path;
}

double secondsWanted(int argc, char** argv) {
    const char* env = std::getenv(kSecondsEnv);
    const double fallback = env != nullptr && std::atof(env) > 0 ? std::atof(env) : kDefaultSeconds;
    return devicebench::option(argc, argv, "--seconds", fallback);
}

bool flagGiven(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = secondsWanted(argc, argv);
    const bool keep = flagGiven(argc, argv, "--keep");
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const std::string descriptor = benchDescriptor(folder);
    if (descriptor.empty()) {
        std::fprintf(stderr, "the emulator's shipped descriptor was not found or has changed\n");
        return 1;
    }
    const std::string path = folder + "/record_live_bench-" + std::to_string(::getpid()) + ".bag";

    RunResult plain, recorded;
    bool recordStarted = false, writeFailed = false;
    {
        devicebench::EmulatedCamera camera;
        if (!camera.start({"--fps", std::to_string(kFps), "--depth-res", kDepthRes, "--color-res", kColorRes,
                           "--ir-size", kIrSize, "--descriptor", descriptor})) {
            std::fprintf(stderr, "the emulated camera did not open\n");
            std::remove(descriptor.c_str());
            return 1;
        }
        OrvantisDevice device(camera.info());
        LiveTap tap(device.callback_data);
        for (const Stream& s : kStreams) {
            if (device.device_start(s.component, true) != 0) {
                std::fprintf(stderr, "%s did not start\n", s.name);
                device.device_stop();
                std::remove(descriptor.c_str());
                return 1;
            }
        }
        const auto warmupEnd = Clock::now() + std::chrono::milliseconds(kWarmupWaitMs);
        while (tap.seen() < kWarmupFrames * static_cast<long>(kStreams.size()) && Clock::now() < warmupEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }

        plain = window(tap, seconds);

        std::string reason;
        recordStarted = device.start_record(nullptr, path, STREAM_SAVE_BAG, 0, 0, reason);
        if (!recordStarted) std::fprintf(stderr, "start_record failed: %s\n", reason.c_str());
        recorded = window(tap, seconds);
        if (recordStarted) {
            writeFailed = device.record_write_failed;
            device.stop_record();
        }
        device.device_stop();
    }
    std::remove(descriptor.c_str());

    std::printf("depth 1280x800, colour 1280x960 YUYV, left and right IR %s at %d fps, %.0f s per run\n", kIrSize, kFps,
                seconds);
    printRun("plain", plain);
    printRun("recording", recorded);
    long fileLost = -1;
    if (recordStarted) {
        std::string fault;
        long records = 0;
        const auto file = readBack(path, fault, records);
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(path, ec);
        // The file also holds the frames between the start of the recording
        // and the tap's window, so its fps is over the same span roughly.
        printStreams("file", file, recorded.seconds);
        std::printf("file       %ld records, %.0f MB (%.1f MB/s), reading ended: %s, append failed: %s\n", records,
                    ec ? 0.0 : static_cast<double>(bytes) / kBytesPerMB,
                    ec || recorded.seconds <= 0 ? 0.0 : static_cast<double>(bytes) / kBytesPerMB / recorded.seconds,
                    fault.c_str(), writeFailed ? "yes" : "no");
        fileLost = totalLost(file);
        if (keep) {
            std::printf("kept %s\n", path.c_str());
        } else {
            std::remove(path.c_str());
        }
    }
    const double appendMs =
        benchsupport::percentile(recorded.delayMs, kP50) - benchsupport::percentile(plain.delayMs, kP50);
    const double appendP99Ms =
        benchsupport::percentile(recorded.delayMs, kP99) - benchsupport::percentile(plain.delayMs, kP99);
    std::printf("recording per frame on the fetch thread (recording delay - plain delay): p50 %.2f ms, p99 %.2f ms\n",
                appendMs, appendP99Ms);
    std::printf("lost: plain %ld, recording %ld, file %ld (target 0 each)\n", totalLost(plain.streams),
                totalLost(recorded.streams), fileLost);
    return 0;
}

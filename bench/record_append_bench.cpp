// Recording all four streams at 30 fps: depth 1280 x 800 DEPTH16
// (2,048,000 B), colour 1280 x 960 YUYV (2,457,600 B) and two IR 1280 x 800
// at 1,024,000 B each, about 196 MB/s. Per frame, the device's append
// (OrvantisDevice::append_frame_records: the lock, a 20-byte header and the
// pixels per image) followed by fdatasync, against a plain write(2) loop of
// the identical bytes into a sibling file, also followed by fdatasync. The
// two are interleaved frame by frame (the order swapped every frame) so the
// disk's state is shared fairly.
//
// Counters: the append's throughput, the plain write's, their ratio (target
// at least 0.9) and the append's 99th percentile per frame (target under a
// frame period, 33 ms). The files go to a fresh folder under $TMPDIR (or
// /tmp): point it at the disk recordings go to.
//
//   scripts/netns-run build/bench/record_append_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "QXApi.h"
#include "qx_device.h"
#include "record_file.h"
#include "support/percentile.h"

namespace rec = orvantis::record;

namespace {

constexpr int kDepthWidth = 1280;
constexpr int kDepthHeight = 800;
constexpr int kColorWidth = 1280;
constexpr int kColorHeight = 960;
constexpr size_t kDepthBytes = static_cast<size_t>(kDepthWidth) * kDepthHeight * 2;  // 2,048,000
constexpr size_t kColorBytes = static_cast<size_t>(kColorWidth) * kColorHeight * 2;  // 2,457,600 (YUYV)
constexpr size_t kIrBytes = static_cast<size_t>(kDepthWidth) * kDepthHeight;         // 1,024,000
constexpr int kStreams = 4;
// Three seconds of recording per run.
constexpr int kFramesPerRun = 90;
constexpr double kFramePeriodMs = 1000.0 / 30.0;
constexpr double kTargetRatio = 0.9;
constexpr double kP99Percent = 0.99;

// The library runs while devices live, as in the viewer.
struct StartedSdk {
    StartedSdk() { QXInitLib(); }
    ~StartedSdk() { QXDeinitLib(); }
    StartedSdk(const StartedSdk&) = delete;
    StartedSdk& operator=(const StartedSdk&) = delete;
};

// A fresh folder, removed with its files when done.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vx-record-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One frame of the four streams; the pixels differ per stream.
struct Frame {
    std::vector<uint8_t> depth = pixels(kDepthBytes, 1);
    std::vector<uint8_t> color = pixels(kColorBytes, 2);
    std::vector<uint8_t> left = pixels(kIrBytes, 3);
    std::vector<uint8_t> right = pixels(kIrBytes, 4);
    QX_FRAME_DATA data{};

    Frame() {
        data.validCount = kStreams;
        data.image[0] = image(QX_COMPONENT_DEPTH, kDepthWidth, kDepthHeight, QX_PIXEL_FORMAT_DEPTH16, depth);
        data.image[1] = image(QX_COMPONENT_COLOR, kColorWidth, kColorHeight, QX_PIXEL_FORMAT_YUYV, color);
        data.image[2] = image(QX_COMPONENT_LEFT_IR, kDepthWidth, kDepthHeight, QX_PIXEL_FORMAT_MONO, left);
        data.image[3] = image(QX_COMPONENT_RIGHT_IR, kDepthWidth, kDepthHeight, QX_PIXEL_FORMAT_MONO, right);
    }

    static std::vector<uint8_t> pixels(size_t count, uint8_t seed) {
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed * 37 + i * 13 + (i >> 11));
        return bytes;
    }
    static QX_IMAGE_DATA image(QX_COMPONENT_ID component, int width, int height, int format,
                               std::vector<uint8_t>& bytes) {
        QX_IMAGE_DATA out{};
        out.componentID = component;
        out.width = width;
        out.height = height;
        out.pixelFormat = format;
        out.size = static_cast<int32_t>(bytes.size());
        out.buffer = bytes.data();
        return out;
    }
    size_t bytes() const { return kStreams * rec::kImageHeaderBytes + kDepthBytes + kColorBytes + 2 * kIrBytes; }
};

// The reference: the same head bytes and, per frame, the same header and
// pixel bytes written with write(2), then fdatasync.
class PlainWriter {
public:
    explicit PlainWriter(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
    ~PlainWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    PlainWriter(const PlainWriter&) = delete;
    PlainWriter& operator=(const PlainWriter&) = delete;
    bool ok() const { return fd_ >= 0; }

    bool write_head(const std::vector<uint8_t>& head) {
        std::vector<uint8_t> padded = head;
        padded.resize(rec::kImageRecordsOffset, 0);
        return write_all(padded.data(), padded.size());
    }
    bool write_frame(const QX_FRAME_DATA& frame) {
        for (int i = 0; i < frame.validCount; ++i) {
            const QX_IMAGE_DATA& image = frame.image[i];
            const std::vector<uint8_t> header = rec::encode_image_header(
                static_cast<int32_t>(image.componentID), image.width, image.height, image.pixelFormat, image.size);
            if (!write_all(header.data(), header.size()) || !write_all(image.buffer, static_cast<size_t>(image.size)))
                return false;
        }
        return ::fdatasync(fd_) == 0;
    }

private:
    bool write_all(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            const ssize_t n = ::write(fd_, bytes, count);
            if (n <= 0) return false;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
};

// A device made from a missing file stands in for an open camera streaming
// the four streams.
void asStreamingCamera(OrvantisDevice& device) {
    device.component_ids = 0x1D0000;
    device.depth_streaming = true;
    device.color_streaming = true;
    device.left_ir_streaming = true;
    device.right_ir_streaming = true;
    device.depth_mode = static_cast<uint32_t>(QX_PIXEL_FORMAT_DEPTH16) | (kDepthWidth << 12) | kDepthHeight;
    device.color_mode = static_cast<uint32_t>(QX_PIXEL_FORMAT_YUYV) | (kColorWidth << 12) | kColorHeight;
    device.leftIR_mode = static_cast<uint32_t>(QX_PIXEL_FORMAT_MONO) | (kDepthWidth << 12) | kDepthHeight;
    device.rightIR_mode = device.leftIR_mode;
}

// The device's append of one frame, then the data to the disk.
bool appendAndSync(OrvantisDevice& device, const QX_FRAME_DATA& frame) {
    device.append_frame_records(frame);
    std::FILE* file = device.record_file;
    return file != nullptr && !device.record_write_failed && std::fflush(file) == 0 && ::fdatasync(::fileno(file)) == 0;
}

void BM_RecordAppendVsWrite(benchmark::State& state) {
    StartedSdk sdk;
    ScratchDir dir;
    if (!dir.ok()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    OrvantisDevice device(dir.file("missing.bag"));
    asStreamingCamera(device);
    const Frame frame;
    const double frameMb = static_cast<double>(frame.bytes()) / 1e6;

    std::vector<double> oursMs;
    std::vector<double> plainMs;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string oursPath = dir.file("take.bag");
        const std::string plainPath = dir.file("plain.bag");
        std::string reason;
        if (!device.start_record_bag(oursPath, reason)) {
            state.SkipWithError(("recording not started: " + reason).c_str());
            return;
        }
        PlainWriter plain(plainPath);
        rec::RecordHead head;
        std::FILE* oursFile = std::fopen(oursPath.c_str(), "rb");
        const bool headRead = oursFile != nullptr && rec::read_head(oursFile, head);
        if (oursFile != nullptr) std::fclose(oursFile);
        if (!plain.ok() || !headRead || !plain.write_head(rec::encode_head(head))) {
            state.SkipWithError("reference file not written");
            device.stop_record();
            return;
        }
        state.ResumeTiming();

        for (int i = 0; i < kFramesPerRun; ++i) {
            const auto timeOurs = [&] {
                const auto t0 = std::chrono::steady_clock::now();
                const bool ok = appendAndSync(device, frame.data);
                oursMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                return ok;
            };
            const auto timePlain = [&] {
                const auto t0 = std::chrono::steady_clock::now();
                const bool ok = plain.write_frame(frame.data);
                plainMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                return ok;
            };
            const bool ok = i % 2 == 0 ? (timeOurs() && timePlain()) : (timePlain() && timeOurs());
            if (!ok) {
                state.SkipWithError("a write failed");
                device.stop_record();
                return;
            }
        }

        state.PauseTiming();
        device.stop_record();
        std::error_code ec;
        std::filesystem::remove(oursPath, ec);
        std::filesystem::remove(plainPath, ec);
        state.ResumeTiming();
    }

    double oursTotal = 0.0;
    double plainTotal = 0.0;
    for (double ms : oursMs) oursTotal += ms;
    for (double ms : plainMs) plainTotal += ms;
    const double frames = static_cast<double>(oursMs.size());
    const double oursMbps = oursTotal > 0.0 ? frames * frameMb / (oursTotal / 1000.0) : 0.0;
    const double plainMbps = plainTotal > 0.0 ? frames * frameMb / (plainTotal / 1000.0) : 0.0;
    const double ratio = plainMbps > 0.0 ? oursMbps / plainMbps : 0.0;
    const double p99 = benchsupport::percentile(oursMs, kP99Percent);
    state.counters["append_MBps"] = oursMbps;
    state.counters["write_MBps"] = plainMbps;
    state.counters["ratio"] = ratio;
    state.counters["append_p99_ms"] = p99;
    state.counters["write_p99_ms"] = benchsupport::percentile(plainMs, kP99Percent);
    std::printf("record append: %.1f MB/s, plain write(2): %.1f MB/s, ratio %.3f (target >= %.1f): %s\n", oursMbps,
                plainMbps, ratio, kTargetRatio, ratio >= kTargetRatio ? "met" : "MISSED");
    std::printf("record append p99 per frame: %.2f ms (target < %.1f ms): %s\n", p99, kFramePeriodMs,
                p99 < kFramePeriodMs ? "met" : "MISSED");
}
BENCHMARK(BM_RecordAppendVsWrite)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

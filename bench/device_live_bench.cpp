// The live road of one device against a bare fetch loop, in one run: the
// emulator streams depth 1280 x 800 and colour 1280 x 960 YUYV at 30 fps;
//  - device road: OrvantisDevice starts both streams, its capture threads
//    parse, queue and convert every frame for display, and two threads take
//    the display images out of the output queues as soon as they arrive;
//  - inline loop: the SDK's fetch loop on the same camera, converting each
//    image for display on the fetching thread with the same pipeline.
// Frames sent are counted from the emulator's frame stamps (first bytes of
// each depth image; the camera's depth post-processing is switched off in
// its descriptor so that they survive); lost = sent - delivered. CPU per frame is the whole
// process's CPU time over the window divided by the frames delivered.
//
//   scripts/netns-run build/bench/device_live_bench [--seconds S]
//
// Targets: 0 frames lost on the device road; its CPU per frame at most 1.25
// times the inline loop's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QXApi.h"
#include "QXApiAdapter.h"
#include "QXImageCache.h"
#include "post_processing_filters_v2.h"
#include "qx_device.h"
#include "support/device_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDefaultSeconds = 30.0;
constexpr int kFps = 30;
// Emulator resolution indexes: depth 1280 x 800, colour 1280 x 960.
constexpr const char* kDepthRes = "10";
constexpr const char* kColorRes = "3";
constexpr int kBuffers = 4;
constexpr int kFetchTimeoutMs = 1000;
constexpr int kDepthScheme = 0;
constexpr int kDisplayMode = 0;
constexpr double kCpuTarget = 1.25;
// Frames that go by before the window opens.
constexpr int kWarmupFrames = 10;

// The frame number the emulator stamped into an image's first bytes.
uint32_t stampOf(const uint8_t* data, size_t size) {
    uint32_t n = 0;
    if (data != nullptr && size >= sizeof n) std::memcpy(&n, data, sizeof n);
    return n;
}

struct RoadResult {
    long depth = 0;    // depth display images delivered
    long color = 0;    // colour display images delivered
    long sent = 0;     // frames the emulator sent over the window (stamps)
    double cpu = 0.0;  // process CPU seconds over the window
    double seconds = 0.0;
    long lost() const { return sent - depth; }
    double cpuPerFrameMs() const { return depth > 0 ? cpu * 1e3 / static_cast<double>(depth) : 0.0; }
};

// Takes display images out of one output queue as soon as they arrive;
// depth images carry their raw depth, whose stamp tells the frame number.
class Drain {
public:
    Drain(Queue<QX_IMAGE_CACHE>& queue, bool depth) : queue_(queue), depth_(depth), thread_([this] { run(); }) {}
    ~Drain() { stop(); }
    void stop() {
        stop_.store(true);
        queue_.quit();
        if (thread_.joinable()) thread_.join();
    }
    void openWindow() { counting_.store(true); }
    void closeWindow() { counting_.store(false); }
    long frames() const { return frames_.load(); }
    uint32_t firstStamp() const { return first_.load(); }
    uint32_t lastStamp() const { return last_.load(); }

private:
    void run() {
        QX_IMAGE_CACHE frame;
        while (!stop_.load()) {
            if (!queue_.pop(frame)) continue;
            benchmark::DoNotOptimize(frame.data.data());
            if (!counting_.load()) continue;
            frames_.fetch_add(1);
            if (depth_) {
                const uint32_t stamp = stampOf(frame.depth_raw.data(), frame.depth_raw.size());
                if (frames_.load() == 1) first_.store(stamp);
                last_.store(stamp);
            }
        }
    }
    Queue<QX_IMAGE_CACHE>& queue_;
    const bool depth_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> counting_{false};
    std::atomic<long> frames_{0};
    std::atomic<uint32_t> first_{0}, last_{0};
    std::thread thread_;
};

RoadResult deviceRoad(devicebench::EmulatedCamera& camera, double seconds, QX_CAMERA_CALIB_INFO& depth_calib,
                      QX_CAMERA_CALIB_INFO& color_calib) {
    RoadResult r;
    OrvantisDevice device(camera.info());
    depth_calib = device.depth_calib;
    color_calib = device.color_calib;
    Drain depth(*device.frame_queues[QUEUE_DEPTH_OUTPUT], true);
    Drain color(*device.frame_queues[QUEUE_COLOR_OUTPUT], false);
    if (device.device_start(QX_COMPONENT_DEPTH, true) != 0 || device.device_start(QX_COMPONENT_COLOR, true) != 0) {
        std::fprintf(stderr, "device_start failed\n");
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWarmupFrames * 1000 / kFps));
    const double cpu0 = devicebench::processCpuSeconds();
    const auto t0 = Clock::now();
    depth.openWindow();
    color.openWindow();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    depth.closeWindow();
    color.closeWindow();
    r.cpu = devicebench::processCpuSeconds() - cpu0;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.depth = depth.frames();
    r.color = color.frames();
    r.sent = r.depth > 0 ? static_cast<long>(depth.lastStamp() - depth.firstStamp()) + 1 : 0;
    device.device_stop();
    depth.stop();
    color.stop();
    return r;
}

RoadResult inlineLoop(devicebench::EmulatedCamera& camera, double seconds, QX_CAMERA_CALIB_INFO& depth_calib,
                      QX_CAMERA_CALIB_INFO& color_calib) {
    RoadResult r;
    QX_DEV_HANDLE dev = nullptr;
    if (QXAdapterOpenDeviceWithIP(camera.iface(), devicebench::kAddress, &dev) != QX_SUCCESS) return r;
    QXAdapterEnableComponents(dev, QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR);
    float depth_scale = 1.0f;
    QXAdapterGetFloat(dev, QX_COMPONENT_DEPTH, 0x210A, &depth_scale);
    uint32_t size = 0;
    QXAdapterGetFrameBufferSize(dev, &size);
    std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(size));
    for (auto& b : buffers) QXAdapterEnqueueBuffer(dev, b.data(), size);
    orvantis::post_processing_filters_v2 pipe;
    pipe.depth_calib = &depth_calib;
    pipe.color_calib = &color_calib;
    QXAdapterStartCapture(dev);

    QX_IMAGE_CACHE cache;
    uint32_t first = 0, last = 0;
    const auto fetchOne = [&](bool count) {
        QX_FRAME_DATA frame{};
        if (QXAdapterFetchFrame(dev, &frame, kFetchTimeoutMs) != QX_SUCCESS) return;
        for (int i = 0; i < frame.validCount && i < QX_FRAME_MAX_IMAGES; ++i) {
            QX_IMAGE_DATA& image = frame.image[i];
            map_image_to_cache(image, cache);
            std::vector<QX_IMAGE_CACHE> out =
                pipe.orvantis_image_process(cache, kDepthScheme, kDisplayMode, depth_scale);
            if (out.empty()) continue;
            benchmark::DoNotOptimize(out.front().data.data());
            if (!count) continue;
            if (image.componentID == static_cast<int32_t>(QX_COMPONENT_DEPTH)) {
                const uint32_t stamp = stampOf(static_cast<const uint8_t*>(image.buffer), image.size);
                if (r.depth == 0) first = stamp;
                last = stamp;
                ++r.depth;
            } else if (image.componentID == static_cast<int32_t>(QX_COMPONENT_COLOR)) {
                ++r.color;
            }
        }
        QXAdapterEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
    };
    for (int i = 0; i < kWarmupFrames; ++i) fetchOne(false);
    const double cpu0 = devicebench::processCpuSeconds();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) fetchOne(true);
    r.cpu = devicebench::processCpuSeconds() - cpu0;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.sent = r.depth > 0 ? static_cast<long>(last - first) + 1 : 0;
    QXAdapterStopCapture(dev);
    QXAdapterCloseDevice(dev, false);
    return r;
}

void print(const char* name, const RoadResult& r) {
    std::printf("%-12s %6.1f s  sent %5ld  depth %5ld  colour %5ld  lost %3ld  CPU %6.2f s  %6.2f ms/frame\n", name,
                r.seconds, r.sent, r.depth, r.color, r.lost(), r.cpu, r.cpuPerFrameMs());
}

}  // namespace

// The emulator's shipped descriptor without the camera's depth
// post-processing, so that depth images keep the emulator's frame stamps;
// empty when it cannot be read.
std::string stampKeepingDescriptor() {
    const std::string text = devicebench::stampKeepingDescriptorText();
    if (text.empty()) return {};
    const std::string path = "/tmp/device_live_bench-" + std::to_string(::getpid()) + ".xml";
    std::ofstream(path) << text;
    return path;
}

int main(int argc, char** argv) {
    const double seconds = devicebench::option(argc, argv, "--seconds", kDefaultSeconds);
    const std::string descriptor = stampKeepingDescriptor();
    if (descriptor.empty()) {
        std::fprintf(stderr, "the emulator's shipped descriptor was not found\n");
        return 1;
    }
    QX_CAMERA_CALIB_INFO depth_calib{}, color_calib{};
    RoadResult road, loop;
    {
        devicebench::EmulatedCamera camera;
        if (!camera.start({"--fps", std::to_string(kFps), "--depth-res", kDepthRes, "--color-res", kColorRes,
                           "--descriptor", descriptor})) {
            std::fprintf(stderr, "the emulated camera did not open\n");
            return 1;
        }
        road = deviceRoad(camera, seconds, depth_calib, color_calib);
        loop = inlineLoop(camera, seconds, depth_calib, color_calib);
    }
    std::remove(descriptor.c_str());
    std::printf("depth 1280x800 + colour 1280x960 YUYV at %d fps, %.0f s per road\n", kFps, seconds);
    print("device road", road);
    print("inline loop", loop);
    const double ratio = loop.cpuPerFrameMs() > 0 ? road.cpuPerFrameMs() / loop.cpuPerFrameMs() : 0.0;
    std::printf("device road lost %ld (target 0); CPU per frame %.2fx the inline loop's (target <= %.2fx)\n",
                road.lost(), ratio, kCpuTarget);
    return 0;
}

// Streams depth + colour frames from the data-packet camera emulator over
// loopback TCP through the C API (QXOpenDeviceWithIP, four lent buffers,
// QXFetchFrame and QXEnqueueBuffer of each fetched buffer) and compares it
// with a plain socket read of the same byte stream, in one run.
//
//   scripts/netns-run build/bench/capi_stream_bench [--seconds S] [--rounds N]
//       [--fps F] [--address A] [--emulator PATH]
//
// The emulator is started as a child process on the camera port 7001 of
// the address (default 127.0.0.1). Prints MB/s and frames/s of both paths
// per round and their medians, the ratio C API / plain (target >= 0.8) and
// the frames the C API path lost (target 0; a frame is lost when all four
// buffers are full before the fetching thread lends one back).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "QXApi.h"
#include "support/stream_bench_support.h"

namespace {

using namespace streambench;

constexpr uint16_t kCameraPort = 7001;
constexpr int kBuffers = 4;

bool ok(QX_STATUS st, const char* call) {
    if (st == QX_SUCCESS) return true;
    std::fprintf(stderr, "%s failed: %s (%d)\n", call, QXErrorString(st), st);
    return false;
}

// C API path: open by IP, depth + colour, four lent buffers, each fetched
// buffer lent again at once.
Result capiRead(const Options& o) {
    QX_INTERFACE_HANDLE iface = nullptr;
    QX_DEV_HANDLE dev = nullptr;
    uint32_t frameSize = 0;
    std::vector<std::vector<uint8_t>> memory;
    if (!ok(QXInitLib(), "QXInitLib")) return Result{};
    QXSetLogLevel(7);
    bool fine = ok(QXOpenInterface("usb-dpb", &iface), "QXOpenInterface") &&
                ok(QXOpenDeviceWithIP(iface, o.address.c_str(), &dev), "QXOpenDeviceWithIP") &&
                ok(QXEnableComponents(dev, QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR), "QXEnableComponents") &&
                ok(QXGetFrameBufferSize(dev, &frameSize), "QXGetFrameBufferSize");
    if (fine) {
        memory.assign(kBuffers, std::vector<uint8_t>(frameSize));
        for (auto& m : memory) fine = fine && ok(QXEnqueueBuffer(dev, m.data(), frameSize), "QXEnqueueBuffer");
    }
    fine = fine && ok(QXStartCapture(dev), "QXStartCapture");

    FrameTally tally;
    double dt = 0;
    if (fine) {
        QX_FRAME_DATA frame;
        // Warm-up frame.
        if (QXFetchFrame(dev, &frame, 5000) == QX_SUCCESS) {
            QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
        }
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::duration<double>(o.seconds);
        while (Clock::now() < end) {
            if (QXFetchFrame(dev, &frame, 200) != QX_SUCCESS) continue;
            tally.add(frame);
            QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
        }
        dt = std::chrono::duration<double>(Clock::now() - t0).count();
        fine = ok(QXStopCapture(dev), "QXStopCapture");
    }
    if (dev != nullptr) {
        QXClearBufferQueue(dev);
        fine = ok(QXCloseDevice(dev, false), "QXCloseDevice") && fine;
    }
    QXDeinitLib();
    if (!fine || dt <= 0) return Result{};
    return tally.result(dt);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, true, o)) return 2;
    signal(SIGPIPE, SIG_IGN);

    EmulatorProcess emulator;
    if (!emulator.start(o, kCameraPort)) return 1;

    std::printf("C API: depth 640x400 16-bit + colour 640x480 YUYV, emulator at %s:%u, up to %d fps, %.1f s per run\n",
                o.address.c_str(), kCameraPort, o.fps, o.seconds);
    Report report("capi");
    for (int round = 1; round <= o.rounds; ++round) {
        const Result plain = plainRead(o.address, kCameraPort, o.seconds);
        const Result capi = capiRead(o);
        if (!plain.ok || !capi.ok) {
            std::fprintf(stderr, "round %d failed (%s path)\n", round, plain.ok ? "C API" : "plain");
            return 1;
        }
        report.add(round, plain, capi);
    }
    report.summary();
    return 0;
}

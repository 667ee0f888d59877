// Streams depth + colour frames from the data-packet camera emulator over
// loopback TCP and compares the SDK's receive path (TCP stream, packet
// parser, receive thread, image processor, four lent frame buffers returned
// at once) with a plain socket read of the same byte stream, in one run.
//
//   scripts/netns-run build/bench/dpb_stream_bench [--seconds S] [--rounds N]
//       [--fps F] [--emulator PATH]
//
// The emulator is started as a child process on 127.0.0.1 with a free port.
// Prints MB/s and frames/s of both paths per round and their medians, the
// ratio SDK / plain (target >= 0.8) and the frames the SDK path lost
// (target 0; a frame is lost when all four buffers are full before the
// fetching thread hands one back).
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "dpb/dpb_cam_video_source.h"
#include "dpb/tcp_stream.h"
#include "support/stream_bench_support.h"

namespace {

using namespace streambench;

// SDK path: facade over a TCP stream, four lent buffers handed back as soon
// as they are fetched.
Result sdkRead(uint16_t port, double seconds) {
    orvantis::tcp_stream stream("127.0.0.1", port);
    orvantis::QxFrameBufferManager buffers;
    orvantis::DPBCamVideoSource source(buffers);
    source.SetStream(&stream);
    if (source.OpenDevice() != 0) {
        std::fprintf(stderr, "OpenDevice failed\n");
        return Result{};
    }
    orvantis::QxBufferLayoutPtr layout;
    orvantis::QxBufferLayout::build({{static_cast<int32_t>(QX_COMPONENT_DEPTH), 0x20000000u, kDepthW, kDepthH},
                                     {static_cast<int32_t>(QX_COMPONENT_COLOR), 0x22000000u, kColorW, kColorH}},
                                    layout);
    std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(layout->volume()));
    for (auto& m : memory)
        buffers.emptyEnq(std::make_shared<orvantis::QxFrameBuffer>(m.data(), static_cast<int32_t>(m.size())));
    buffers.setBufferLayout(layout);
    const int32_t mode = 0x06;
    source.SetWorkMode(&mode, 4);

    FrameTally tally;
    // Warm-up frame.
    {
        orvantis::QxFrameBufferPtr fb;
        if (buffers.fullDeq(fb, 5000) == 0) buffers.emptyEnq(fb);
    }
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        orvantis::QxFrameBufferPtr fb;
        if (buffers.fullDeq(fb, 200) != 0) continue;
        tally.add(fb->frame());
        buffers.emptyEnq(fb);
    }
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    const int32_t idle = 0;
    source.SetWorkMode(&idle, 4);
    source.CloseDevice();
    return tally.result(dt);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, false, o)) return 2;
    spdlog::set_level(spdlog::level::warn);
    signal(SIGPIPE, SIG_IGN);

    EmulatorProcess emulator;
    if (!emulator.start(o, 0)) return 1;

    std::printf("depth 640x400 16-bit + colour 640x480 YUYV, emulator at up to %d fps, %.1f s per run\n", o.fps,
                o.seconds);
    Report report("sdk");
    for (int round = 1; round <= o.rounds; ++round) {
        const Result plain = plainRead(o.address, emulator.port(), o.seconds);
        const Result sdk = sdkRead(emulator.port(), o.seconds);
        report.add(round, plain, sdk);
    }
    report.summary();
    return 0;
}

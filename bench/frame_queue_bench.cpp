// The cost of passing one frame between threads through the frame queue: a
// push and a pop of a 1280 x 960 RGB cache (each copies the image once),
// next to two plain memcpy of the same bytes, the floor for two copies.
// After the benchmarks a summary prints the least CPU time of each over a
// number of rounds and their ratio (the queue should stay within 1.3 x).
//
//   build/bench/frame_queue_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "QXImageCache.h"
#include "Queue.h"
#include "support/least_cpu_time.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr int kBytesPerPixel = 3;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * kBytesPerPixel;
constexpr int32_t kRgb = 0x30000000;
constexpr int32_t kColorComponent = 0x100000;
constexpr uint64_t kCapacity = 2;
constexpr int kSummaryRounds = 200;

QX_IMAGE_CACHE rgbFrame() {
    QX_IMAGE_CACHE c;
    c.size = static_cast<int32_t>(kBytes);
    c.width = kWidth;
    c.height = kHeight;
    c.componentID = kColorComponent;
    c.pixelFormat = kRgb;
    c.data.resize(kBytes);
    for (size_t i = 0; i < kBytes; ++i) c.data[i] = static_cast<uint8_t>(i * 7);
    return c;
}

// One producer step and one consumer step, as the processing thread and a
// frame pump do them.
struct QueuePass {
    Queue<QX_IMAGE_CACHE> queue{kCapacity};
    QX_IMAGE_CACHE in = rgbFrame();
    QX_IMAGE_CACHE out;
    void run() {
        queue.push(in);
        queue.pop(out);
        benchmark::DoNotOptimize(out.data.data());
    }
};

struct MemcpyPass {
    std::vector<uint8_t> src = rgbFrame().data;
    std::vector<uint8_t> mid = std::vector<uint8_t>(kBytes);
    std::vector<uint8_t> dst = std::vector<uint8_t>(kBytes);
    void run() {
        std::memcpy(mid.data(), src.data(), kBytes);
        std::memcpy(dst.data(), mid.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
};

void setByteRate(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * int64_t{kBytes}); }

void BM_QueuePushPop(benchmark::State& state) {
    QueuePass pass;
    for (auto _ : state) pass.run();
    setByteRate(state);
}

void BM_TwoMemcpy(benchmark::State& state) {
    MemcpyPass pass;
    for (auto _ : state) pass.run();
    setByteRate(state);
}

BENCHMARK(BM_QueuePushPop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    QueuePass queuePass;
    MemcpyPass memcpyPass;
    const double queueSeconds = benchsupport::leastSeconds(kSummaryRounds, [&] { queuePass.run(); });
    const double memcpySeconds = benchsupport::leastSeconds(kSummaryRounds, [&] { memcpyPass.run(); });
    std::printf("\nSummary: %d x %d RGB (%zu bytes), least CPU time of %d rounds\n", kWidth, kHeight, kBytes,
                kSummaryRounds);
    std::printf("  queue push + pop  %8.3f ms\n", queueSeconds * 1e3);
    std::printf("  two memcpy        %8.3f ms\n", memcpySeconds * 1e3);
    std::printf("  ratio: %.2f (target <= 1.30)\n", queueSeconds / memcpySeconds);
    return 0;
}

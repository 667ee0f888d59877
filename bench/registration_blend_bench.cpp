// The registration view's blend of one 1280 x 960 RGB pair (the depth
// tile's weights) through the byte-pair tables, against the same blend
// computed per byte with std::fma: the product of the second byte rounded
// to float, one fused multiply-add, truncated. After the benchmarks a
// summary prints the least CPU time of each over a number of rounds and
// their ratio (targets: the tables within 6 ms and at least 3 x faster).
//
//   build/bench/registration_blend_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "registration_blend.h"
#include "support/least_cpu_time.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 3;
constexpr int kSummaryRounds = 8;
constexpr double kTargetMs = 6.0;
constexpr double kTargetSpeedUp = 3.0;

// Bytes spread over all values, so every part of the tables is read.
std::vector<uint8_t> noiseImage(uint32_t seed) {
    std::vector<uint8_t> bytes(kBytes);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

struct Pair {
    std::vector<uint8_t> first = noiseImage(1);
    std::vector<uint8_t> second = noiseImage(2);
    std::vector<uint8_t> out = std::vector<uint8_t>(kBytes);  // kept between runs, as the view's record
};

void tables(Pair& p) {
    orvantis::blend_registration(orvantis::registration_tile::depth, p.first, p.second, p.out);
    benchmark::DoNotOptimize(p.out.data());
}

void perByteFma(Pair& p) {
    const float wa = orvantis::kRegistrationMajorWeight;
    const float wb = orvantis::kRegistrationMinorWeight;
    for (size_t i = 0; i < kBytes; ++i) {
        const float second = wb * static_cast<float>(p.second[i]);
        p.out[i] = static_cast<uint8_t>(static_cast<int>(std::fma(wa, static_cast<float>(p.first[i]), second)));
    }
    benchmark::DoNotOptimize(p.out.data());
}

void BM_RegistrationBlendTables(benchmark::State& state) {
    Pair p;
    for (auto _ : state) tables(p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void BM_RegistrationBlendPerByteFma(benchmark::State& state) {
    Pair p;
    for (auto _ : state) perByteFma(p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

BENCHMARK(BM_RegistrationBlendTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistrationBlendPerByteFma)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    using benchsupport::leastSeconds;
    Pair p;
    const double tableSeconds = leastSeconds(kSummaryRounds, [&] { tables(p); });
    const std::vector<uint8_t> fromTables = p.out;
    const double fmaSeconds = leastSeconds(kSummaryRounds, [&] { perByteFma(p); });
    const bool same = fromTables == p.out;
    std::printf("\nSummary: one %d x %d RGB pair (%zu bytes), least CPU time of %d rounds\n", kWidth, kHeight, kBytes,
                kSummaryRounds);
    std::printf("  tables                %8.3f ms (target <= %.1f ms)\n", tableSeconds * 1e3, kTargetMs);
    std::printf("  per-byte std::fma     %8.3f ms\n", fmaSeconds * 1e3);
    std::printf("  speed-up: %.2f x (target >= %.1f x); results %s\n", fmaSeconds / tableSeconds, kTargetSpeedUp,
                same ? "identical" : "DIFFER");
    return same ? 0 : 1;
}

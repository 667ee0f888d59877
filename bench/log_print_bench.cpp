// QxSpdLogPrint of a per-byte debug line, once below the level of every
// output (the record is dropped before formatting) and once at the level of
// a file output on /dev/null (formatted and queued for the worker).
//
//   build/bench/log_print_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>

#include "log/QxSpdLog.h"

namespace {

constexpr const char* kSinkPath = "/dev/null";
constexpr int kDebug = 2;
constexpr int kInfo = 3;

// The console off, one file output on /dev/null at the given SDK level.
void startLog(int fileLevel) {
    QxSpdLogInit();
    QxSpdLogSetStdLogLevel(7);
    QxSpdLogAddFileSink(kSinkPath);
    QxSpdLogSetFileSinkLogLevel(kSinkPath, fileLevel);
}

void printBytes(benchmark::State& state) {
    uint32_t offset = 0;
    for (auto _ : state) {
        const uint8_t byte = static_cast<uint8_t>(offset * 31u);
        benchmark::DoNotOptimize(
            QxSpdLogPrint(kDebug, "parser: skipping byte 0x%02x at offset %u (no packet start)", byte, offset));
        ++offset;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PrintBelowLevel(benchmark::State& state) {
    startLog(kInfo);
    printBytes(state);
}

void BM_PrintAtLevel(benchmark::State& state) {
    startLog(kDebug);
    printBytes(state);
    QxSpdLogDeinit();
}

BENCHMARK(BM_PrintBelowLevel);
BENCHMARK(BM_PrintAtLevel);

}  // namespace

BENCHMARK_MAIN();

// The host network scan, which the IP dialog runs in every frame while its
// camera list is open: one net_interface_scan (socket, adapter list, four
// requests and one pass over the routing table per adapter) next to a bare
// getifaddrs, the C library's own listing of the same adapters. After the
// benchmarks a summary prints the least CPU time of each over a number of
// rounds and their ratio (the scan should stay within 3 x).
//
// Run it inside the private namespace (only loopback there, as on a host
// without network cameras the list shows the host's few adapters):
//
//   scripts/netns-run build/bench/host_scan_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <ifaddrs.h>

#include <cstdio>

#include "device_ip_update.h"
#include "support/least_cpu_time.h"

namespace {

constexpr int kSummaryRounds = 2000;

void scanPass() {
    auto adapters = orvantis::net_interface_scan();
    benchmark::DoNotOptimize(adapters.data());
}

void getifaddrsPass() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) freeifaddrs(list);
    benchmark::DoNotOptimize(list);
}

void BM_NetInterfaceScan(benchmark::State& state) {
    for (auto _ : state) scanPass();
}

void BM_Getifaddrs(benchmark::State& state) {
    for (auto _ : state) getifaddrsPass();
}

BENCHMARK(BM_NetInterfaceScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Getifaddrs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const size_t adapters = orvantis::net_interface_scan().size();
    const double scanSeconds = benchsupport::leastSeconds(kSummaryRounds, scanPass);
    const double bareSeconds = benchsupport::leastSeconds(kSummaryRounds, getifaddrsPass);
    std::printf("\nSummary: %zu adapter(s), least CPU time of %d rounds\n", adapters, kSummaryRounds);
    std::printf("  net_interface_scan %8.2f us\n", scanSeconds * 1e6);
    std::printf("  getifaddrs         %8.2f us\n", bareSeconds * 1e6);
    std::printf("  ratio: %.2f (target <= 3.00)\n", scanSeconds / bareSeconds);
    return 0;
}

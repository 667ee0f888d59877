// Hole filling of 1280 x 800 depth with 2 % of its pixels in small holes:
// ImgProc::do_depth_fill_hole (kernel 5, holes up to 50 pixels filled)
// against a bare cv::inpaint (Telea, the radius the filler uses) of the same
// image and its zero-pixel mask. Both start each round from a fresh copy of
// the holed image (the filler works in place). After the benchmarks a
// summary prints the least CPU time of each over a number of rounds and
// their ratio (target: ours within 1.5 x).
//
//   build/bench/hole_fill_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include "DepthInpainter.h"
#include "ImgProc.h"
#include "QXApi.h"
#include "support/image_bench.h"
#include "support/least_cpu_time.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int kKernel = 5;
constexpr int kMaxHole = 50;
// Holes are squares of up to kHoleSide x kHoleSide pixels until this share
// of the image is empty.
constexpr double kHoleShare = 0.02;
constexpr int kHoleSide = 3;
constexpr unsigned kSeed = 15;
constexpr int kNearDepth = 600;
constexpr int kSummaryRounds = 8;
constexpr double kTargetRatio = 1.5;

std::vector<uint16_t> holedDepth() {
    std::vector<uint16_t> depth(kPixels);
    for (size_t i = 0; i < kPixels; ++i) {
        depth[i] = static_cast<uint16_t>(kNearDepth + (i % kWidth) + 2 * (i / kWidth));
    }
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> column(0, kWidth - kHoleSide);
    std::uniform_int_distribution<int> row(0, kHeight - kHoleSide);
    std::uniform_int_distribution<int> side(1, kHoleSide);
    size_t empty = 0;
    while (static_cast<double>(empty) < kHoleShare * static_cast<double>(kPixels)) {
        const int x0 = column(random);
        const int y0 = row(random);
        const int w = side(random);
        const int h = side(random);
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                uint16_t& d = depth[static_cast<size_t>(y) * kWidth + x];
                if (d != 0) ++empty;
                d = 0;
            }
        }
    }
    return depth;
}

struct OurFill {
    std::vector<uint16_t> holed = holedDepth();
    std::vector<uint16_t> work = std::vector<uint16_t>(kPixels);
    QX_IMAGE_DATA image{};
    OurFill() {
        image.componentID = QX_COMPONENT_DEPTH;
        image.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
        image.width = kWidth;
        image.height = kHeight;
        image.size = static_cast<int32_t>(kPixels * sizeof(uint16_t));
        image.buffer = reinterpret_cast<uint8_t*>(work.data());
    }
    void run() {
        std::memcpy(work.data(), holed.data(), kPixels * sizeof(uint16_t));
        orvantis::ImgProc::do_depth_fill_hole(&image, kKernel, kMaxHole);
        benchmark::DoNotOptimize(work.data());
    }
};

struct OpenCvInpaint {
    std::vector<uint16_t> holed = holedDepth();
    cv::Mat work = cv::Mat(kHeight, kWidth, CV_16UC1);
    cv::Mat mask = cv::Mat(kHeight, kWidth, CV_8UC1);
    cv::Mat filled = cv::Mat(kHeight, kWidth, CV_16UC1);
    double radius = DepthInpainter().inpaint_radius;
    void run() {
        std::memcpy(work.data, holed.data(), kPixels * sizeof(uint16_t));
        cv::compare(work, cv::Scalar::all(0), mask, cv::CMP_EQ);
        cv::inpaint(work, mask, filled, radius, cv::INPAINT_TELEA);
        benchmark::DoNotOptimize(filled.data);
    }
};

void BM_OursFillHole(benchmark::State& state) {
    OurFill ours;
    for (auto _ : state) ours.run();
}

void BM_OpenCvInpaint(benchmark::State& state) {
    OpenCvInpaint reference;
    for (auto _ : state) reference.run();
}

BENCHMARK(BM_OursFillHole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvInpaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!benchsupport::runImageBenchmarks(argc, argv)) return 1;

    using benchsupport::leastSeconds;
    OurFill ours;
    OpenCvInpaint reference;
    const double oursSeconds = leastSeconds(kSummaryRounds, [&] { ours.run(); });
    const double openCvSeconds = leastSeconds(kSummaryRounds, [&] { reference.run(); });
    size_t holes = 0;
    for (uint16_t d : ours.holed) holes += d == 0 ? 1 : 0;
    std::printf("\nSummary: %d x %d depth, %.1f %% holes, least CPU time of %d rounds\n", kWidth, kHeight,
                100.0 * static_cast<double>(holes) / static_cast<double>(kPixels), kSummaryRounds);
    std::printf("  hole filling  %8.3f ms\n", oursSeconds * 1e3);
    std::printf("  cv::inpaint   %8.3f ms\n", openCvSeconds * 1e3);
    std::printf("  ratio: %.2f (target <= %.2f)\n", oursSeconds / openCvSeconds, kTargetRatio);
    return 0;
}

// Display conversion of one colour and one depth frame, ours against the
// bare OpenCV conversion of the same frame into a preallocated image:
//   - 1280 x 960 YUYV colour: orvantis_image_display against
//     cv::cvtColor(COLOR_YUV2RGB_YUYV);
//   - 1280 x 800 DEPTH16 (Turbo colouring): orvantis_image_display, which
//     also makes the frame's 3D points and keeps its raw values, against
//     cv::normalize to 8 bits and a 256-entry colour table lookup.
// After the benchmarks a summary prints the least CPU time of each over a
// number of rounds and their ratio (target: ours within 1.3 x), and for
// depth the share of the colouring, the points and the raw copy.
//
//   build/bench/display_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ImgProc.h"
#include "QXApi.h"
#include "QXImageCache.h"
#include "SyntheticCalib.h"
#include "post_processing_filters_v2.h"
#include "support/image_bench.h"
#include "support/least_cpu_time.h"

namespace {

constexpr int kColourWidth = 1280;
constexpr int kColourHeight = 960;
constexpr int kDepthWidth = 1280;
constexpr int kDepthHeight = 800;
constexpr float kDepthFocal = 1000.0f;
constexpr int kSchemeTurbo = 2;
// cvtColor's depth colouring code.
constexpr int kCodeDepthRender = 8;
constexpr float kDepthScale = 1.0f;
constexpr int kSummaryRounds = 30;
constexpr double kTargetRatio = 1.3;

// Depth from 500 to about 3000 mm over a tilted plane, with every 37th
// pixel empty.
constexpr int kNearDepth = 500;
constexpr int kEmptyEvery = 37;

QX_IMAGE_CACHE yuyvFrame() {
    QX_IMAGE_CACHE frame;
    frame.width = kColourWidth;
    frame.height = kColourHeight;
    frame.componentID = static_cast<int32_t>(QX_COMPONENT_COLOR);
    frame.pixelFormat = QX_PIXEL_FORMAT_YUYV;
    frame.size = kColourWidth * kColourHeight * 2;
    frame.data.resize(static_cast<size_t>(frame.size));
    for (int y = 0; y < kColourHeight; ++y) {
        uint8_t* row = &frame.data[static_cast<size_t>(y) * kColourWidth * 2];
        for (int x = 0; x < kColourWidth; x += 2) {
            row[2 * x + 0] = static_cast<uint8_t>(16 + 219 * x / kColourWidth);  // Y0
            row[2 * x + 1] = static_cast<uint8_t>(y * 255 / kColourHeight);      // U
            row[2 * x + 2] = static_cast<uint8_t>(16 + 219 * (x + 1) / kColourWidth);
            row[2 * x + 3] = static_cast<uint8_t>(255 - y * 255 / kColourHeight);  // V
        }
    }
    return frame;
}

QX_IMAGE_CACHE depthFrame() {
    return benchsupport::tiltedDepthFrame(kDepthWidth, kDepthHeight, kNearDepth, kEmptyEvery);
}

// Our display conversion of one frame.
struct OurDisplay {
    orvantis::post_processing_filters_v2 pipe;
    QX_CAMERA_CALIB_INFO calib = SyntheticCalib::pinhole(kDepthWidth, kDepthHeight, kDepthFocal);
    QX_IMAGE_CACHE frame;
    explicit OurDisplay(QX_IMAGE_CACHE input) : frame(std::move(input)) { pipe.depth_calib = &calib; }
    void run() {
        std::vector<QX_IMAGE_CACHE> out = pipe.orvantis_image_display(frame, kSchemeTurbo, kDepthScale);
        benchmark::DoNotOptimize(out.front().data.data());
        pipe.recycle(out);  // as the processing thread does once the image was passed on
    }
};

struct OpenCvYuyv {
    QX_IMAGE_CACHE frame = yuyvFrame();
    cv::Mat rgb = cv::Mat(kColourHeight, kColourWidth, CV_8UC3);
    void run() {
        const cv::Mat yuyv(kColourHeight, kColourWidth, CV_8UC2, frame.data.data());
        cv::cvtColor(yuyv, rgb, cv::COLOR_YUV2RGB_YUYV);
        benchmark::DoNotOptimize(rgb.data);
    }
};

struct OpenCvDepth {
    QX_IMAGE_CACHE frame = depthFrame();
    cv::Mat grey = cv::Mat(kDepthHeight, kDepthWidth, CV_8UC1);
    cv::Mat rgb = cv::Mat(kDepthHeight, kDepthWidth, CV_8UC3);
    cv::Mat table = cv::Mat(256, 1, CV_8UC3);
    OpenCvDepth() {
        for (int i = 0; i < 256; ++i) table.at<cv::Vec3b>(i, 0) = cv::Vec3b(i, 255 - i, (i * 7) & 255);
    }
    void run() {
        const cv::Mat depth(kDepthHeight, kDepthWidth, CV_16UC1, frame.data.data());
        cv::normalize(depth, grey, 0, 255, cv::NORM_MINMAX, CV_8U);
        cv::applyColorMap(grey, rgb, table);
        benchmark::DoNotOptimize(rgb.data);
    }
};

// The three pieces of our depth display, each alone.
struct DepthPieces {
    QX_IMAGE_CACHE frame = depthFrame();
    QX_CAMERA_CALIB_INFO calib = SyntheticCalib::pinhole(kDepthWidth, kDepthHeight, kDepthFocal);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(static_cast<size_t>(kDepthWidth) * kDepthHeight * 3);
    std::vector<QX_VECT_3F> points = std::vector<QX_VECT_3F>(static_cast<size_t>(kDepthWidth) * kDepthHeight);
    std::vector<uint8_t> raw;
    const uint16_t* depth() const { return reinterpret_cast<const uint16_t*>(frame.data.data()); }
    void colour() {
        orvantis::ImgProc::cvtColor(depth(), rgb.data(), kDepthWidth, kDepthHeight, kCodeDepthRender, 0, kSchemeTurbo,
                                    kDepthScale);
        benchmark::DoNotOptimize(rgb.data());
    }
    void toPoints() {
        QXMapDepthImageToPoint3d(&calib, kDepthWidth, kDepthHeight, depth(), points.data(), kDepthScale);
        benchmark::DoNotOptimize(points.data());
    }
    void copyRaw() {
        raw.assign(frame.data.begin(), frame.data.end());
        benchmark::DoNotOptimize(raw.data());
    }
};

void BM_OursYuyv(benchmark::State& state) {
    OurDisplay ours(yuyvFrame());
    for (auto _ : state) ours.run();
}

void BM_OpenCvYuyv(benchmark::State& state) {
    OpenCvYuyv reference;
    for (auto _ : state) reference.run();
}

void BM_OursDepth16(benchmark::State& state) {
    OurDisplay ours(depthFrame());
    for (auto _ : state) ours.run();
}

void BM_OpenCvDepth16(benchmark::State& state) {
    OpenCvDepth reference;
    for (auto _ : state) reference.run();
}

BENCHMARK(BM_OursYuyv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvYuyv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDepth16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvDepth16)->Unit(benchmark::kMillisecond);

void printPair(const char* title, double ours, double reference) {
    std::printf("\n%s\n", title);
    std::printf("  ours    %8.3f ms\n", ours * 1e3);
    std::printf("  OpenCV  %8.3f ms\n", reference * 1e3);
    std::printf("  ratio: %.2f (target <= %.2f)\n", ours / reference, kTargetRatio);
}

}  // namespace

int main(int argc, char** argv) {
    if (!benchsupport::runImageBenchmarks(argc, argv)) return 1;

    using benchsupport::leastSeconds;
    std::printf("\nSummary: least CPU time of %d rounds\n", kSummaryRounds);
    {
        OurDisplay ours(yuyvFrame());
        OpenCvYuyv reference;
        printPair("YUYV 1280 x 960 to RGB", leastSeconds(kSummaryRounds, [&] { ours.run(); }),
                  leastSeconds(kSummaryRounds, [&] { reference.run(); }));
    }
    {
        OurDisplay ours(depthFrame());
        OpenCvDepth reference;
        printPair("DEPTH16 1280 x 800 coloured (Turbo)", leastSeconds(kSummaryRounds, [&] { ours.run(); }),
                  leastSeconds(kSummaryRounds, [&] { reference.run(); }));
        DepthPieces pieces;
        std::printf("  of ours: colouring %.3f ms, points %.3f ms, raw copy %.3f ms\n",
                    leastSeconds(kSummaryRounds, [&] { pieces.colour(); }) * 1e3,
                    leastSeconds(kSummaryRounds, [&] { pieces.toPoints(); }) * 1e3,
                    leastSeconds(kSummaryRounds, [&] { pieces.copyRaw(); }) * 1e3);
    }
    return 0;
}

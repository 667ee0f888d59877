// Registration of one depth/colour pair (1280 x 800 depth, 1280 x 960 RGB
// colour, the colour camera 50 mm beside the depth camera): the depth frame
// and then the colour frame through orvantis_image_registration, which
// returns the four registered images, against the SDK mapping calls alone
// that registration makes on the same frames, in the same order and sizes,
// into preallocated buffers (the buffer QXMapPoint3dToDepthImage projects
// into is cleared first, as it requires; the hole fill runs on a copy of the
// depth frame). After the benchmarks a summary prints the least CPU time of
// each over a number of rounds and their ratio (target: ours within 1.5 x),
// with the time of the work besides the mapping calls that registration
// also does (allocating the results, the two depth colourings and the median
// filter).
//
//   build/bench/registration_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

constexpr int kDepthWidth = 1280;
constexpr int kDepthHeight = 800;
constexpr int kColourWidth = 1280;
constexpr int kColourHeight = 960;
constexpr size_t kDepthPixels = static_cast<size_t>(kDepthWidth) * kDepthHeight;
constexpr size_t kColourPixels = static_cast<size_t>(kColourWidth) * kColourHeight;
// Rows of the depth image seen from the colour camera: the depth width at
// the colour image's aspect ratio.
constexpr int kProjectedRows = kDepthWidth * kColourHeight / kColourWidth;
constexpr size_t kProjectedPixels = static_cast<size_t>(kDepthWidth) * kProjectedRows;
constexpr float kFocal = 1000.0f;
constexpr float kBaselineMm = 50.0f;
constexpr float kDepthScale = 1.0f;
constexpr float kRegisteredDepthScale = 1.0f;
constexpr int kSchemeTurbo = 2;
constexpr int kCodeDepthRender = 8;
constexpr int kMedianAperture = 3;
constexpr int kSummaryRounds = 8;
constexpr double kTargetRatio = 1.5;

// A tilted plane from 800 to about 2800 mm with every 37th pixel empty.
constexpr int kNearDepth = 800;
constexpr int kEmptyEvery = 37;

QX_IMAGE_CACHE depthFrame() {
    return benchsupport::tiltedDepthFrame(kDepthWidth, kDepthHeight, kNearDepth, kEmptyEvery);
}

QX_IMAGE_CACHE colourFrame() {
    QX_IMAGE_CACHE frame;
    frame.width = kColourWidth;
    frame.height = kColourHeight;
    frame.componentID = static_cast<int32_t>(QX_COMPONENT_COLOR);
    frame.pixelFormat = QX_PIXEL_FORMAT_RGB;
    frame.size = static_cast<int32_t>(kColourPixels * 3);
    frame.data.resize(static_cast<size_t>(frame.size));
    for (size_t i = 0; i < kColourPixels; ++i) {
        const int x = static_cast<int>(i % kColourWidth);
        const int y = static_cast<int>(i / kColourWidth);
        frame.data[3 * i + 0] = static_cast<uint8_t>(x * 255 / kColourWidth);
        frame.data[3 * i + 1] = static_cast<uint8_t>(y * 255 / kColourHeight);
        frame.data[3 * i + 2] = static_cast<uint8_t>((x + y) & 255);
    }
    return frame;
}

struct Calibrations {
    QX_CAMERA_CALIB_INFO depth = SyntheticCalib::pinhole(kDepthWidth, kDepthHeight, kFocal);
    QX_CAMERA_CALIB_INFO colour =
        SyntheticCalib::shifted(SyntheticCalib::pinhole(kColourWidth, kColourHeight, kFocal), kBaselineMm, 0, 0);
};

// Our registration of one pair: the depth frame queues, the colour frame
// completes the pair.
struct OurRegistration {
    Calibrations calib;
    orvantis::post_processing_filters_v2 pipe;
    QX_IMAGE_CACHE depth = depthFrame();
    QX_IMAGE_CACHE colour = colourFrame();
    size_t results = 0;
    OurRegistration() {
        pipe.depth_calib = &calib.depth;
        pipe.color_calib = &calib.colour;
    }
    void run() {
        pipe.orvantis_image_registration(depth, kSchemeTurbo, kDepthScale);
        std::vector<QX_IMAGE_CACHE> out = pipe.orvantis_image_registration(colour, kSchemeTurbo, kDepthScale);
        results = out.size();
        benchmark::DoNotOptimize(out.data());
        pipe.recycle(out);  // as the processing thread does once the images were passed on
    }
};

// The SDK mapping calls registration makes, alone.
struct SdkCalls {
    Calibrations calib;
    QX_IMAGE_CACHE depthImage = depthFrame();
    std::vector<QX_VECT_3F> points = std::vector<QX_VECT_3F>(kDepthPixels);
    std::vector<QX_VECT_3F> colourPoints = std::vector<QX_VECT_3F>(kProjectedPixels);
    std::vector<uint16_t> projected = std::vector<uint16_t>(kProjectedPixels);
    std::vector<QX_DEPTH_PIXEL> pixels = std::vector<QX_DEPTH_PIXEL>(kDepthPixels);
    std::vector<uint16_t> filled = std::vector<uint16_t>(kDepthPixels);
    const uint16_t* depth() const { return reinterpret_cast<const uint16_t*>(depthImage.data.data()); }

    void run() {
        const QX_CAMERA_CALIB_INFO* D = &calib.depth;
        const QX_CAMERA_CALIB_INFO* C = &calib.colour;
        QX_CAMERA_EXTRINSIC inverse{};
        // Depth seen from the colour camera, and its points.
        QXMapDepthImageToPoint3d(D, kDepthWidth, kDepthHeight, depth(), points.data(), kDepthScale);
        QXInvertExtrinsic(&C->extrinsic, &inverse);
        QXMapPoint3dToPoint3d(&inverse, points.data(), static_cast<int32_t>(kDepthPixels), points.data());
        std::memset(projected.data(), 0, projected.size() * sizeof(uint16_t));
        QXMapPoint3dToDepthImage(C, points.data(), static_cast<uint32_t>(kDepthPixels), kDepthWidth, kProjectedRows,
                                 projected.data(), kDepthScale);
        QXMapDepthImageToPoint3d(C, kDepthWidth, kProjectedRows, projected.data(), colourPoints.data(),
                                 kRegisteredDepthScale);
        // Colour seen from the depth camera.
        QXMapDepthImageToPoint3d(D, kDepthWidth, kDepthHeight, depth(), points.data(), kDepthScale);
        QXInvertExtrinsic(&C->extrinsic, &inverse);
        QXMapPoint3dToPoint3d(&inverse, points.data(), static_cast<int32_t>(kDepthPixels), points.data());
        QXMapPoint3dToDepth(C, points.data(), static_cast<uint32_t>(kDepthPixels), kDepthWidth, kDepthHeight,
                            pixels.data(), kDepthScale);
        std::memcpy(filled.data(), depth(), kDepthPixels * sizeof(uint16_t));
        QXDepthImageFillEmptyRegion(filled.data(), kDepthWidth, kDepthHeight);
        // The depth's own points.
        QXMapDepthImageToPoint3d(D, kDepthWidth, kDepthHeight, depth(), points.data(), kDepthScale);
        benchmark::DoNotOptimize(points.data());
        benchmark::DoNotOptimize(colourPoints.data());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::DoNotOptimize(filled.data());
    }
};

// The work registration does besides the mapping calls that costs most:
// the four zeroed result images it allocates for every pair (RGB pixels, and
// points for the two depth results), colouring the registered
// (colour-sized) and the original depth, and the median filter of the
// colour seen from the depth camera.
struct OtherWork {
    QX_IMAGE_CACHE depthImage = depthFrame();
    std::vector<uint16_t> registered = std::vector<uint16_t>(kColourPixels, 1000);
    std::vector<uint8_t> rgbColour = std::vector<uint8_t>(kColourPixels * 3);
    std::vector<uint8_t> rgbDepth = std::vector<uint8_t>(kDepthPixels * 3);
    cv::Mat mapped = cv::Mat(kDepthHeight, kDepthWidth, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat filtered;
    void colourings() {
        orvantis::ImgProc::cvtColor(registered.data(), rgbColour.data(), kColourWidth, kColourHeight, kCodeDepthRender,
                                    0, kSchemeTurbo, kDepthScale);
        orvantis::ImgProc::cvtColor(depthImage.data.data(), rgbDepth.data(), kDepthWidth, kDepthHeight,
                                    kCodeDepthRender, 0, kSchemeTurbo, kDepthScale);
        benchmark::DoNotOptimize(rgbColour.data());
        benchmark::DoNotOptimize(rgbDepth.data());
    }
    void results() {
        std::vector<uint8_t> pixels0(kColourPixels * 3, 0);
        std::vector<uint8_t> points0(kColourPixels * sizeof(QX_VECT_3F), 0);
        std::vector<uint8_t> pixels1(kColourPixels * 3, 0);
        std::vector<uint8_t> pixels2(kDepthPixels * 3, 0);
        std::vector<uint8_t> points2(kDepthPixels * sizeof(QX_VECT_3F), 0);
        std::vector<uint8_t> pixels3(kDepthPixels * 3, 0);
        benchmark::DoNotOptimize(pixels0.data());
        benchmark::DoNotOptimize(points0.data());
        benchmark::DoNotOptimize(pixels1.data());
        benchmark::DoNotOptimize(pixels2.data());
        benchmark::DoNotOptimize(points2.data());
        benchmark::DoNotOptimize(pixels3.data());
    }
    void median() {
        cv::medianBlur(mapped, filtered, kMedianAperture);
        benchmark::DoNotOptimize(filtered.data);
    }
};

void BM_OursRegistrationPair(benchmark::State& state) {
    OurRegistration ours;
    for (auto _ : state) ours.run();
    if (ours.results != 4) state.SkipWithError("registration returned no pair");
}

void BM_SdkMappingCalls(benchmark::State& state) {
    SdkCalls reference;
    for (auto _ : state) reference.run();
}

BENCHMARK(BM_OursRegistrationPair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdkMappingCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!benchsupport::runImageBenchmarks(argc, argv)) return 1;

    using benchsupport::leastSeconds;
    OurRegistration ours;
    SdkCalls reference;
    OtherWork other;
    const double oursSeconds = leastSeconds(kSummaryRounds, [&] { ours.run(); });
    const double sdkSeconds = leastSeconds(kSummaryRounds, [&] { reference.run(); });
    std::printf("\nSummary: one pair, %d x %d depth with %d x %d RGB colour, least CPU time of %d rounds\n",
                kDepthWidth, kDepthHeight, kColourWidth, kColourHeight, kSummaryRounds);
    std::printf("  registration (%zu images)  %8.3f ms\n", ours.results, oursSeconds * 1e3);
    std::printf("  SDK mapping calls         %8.3f ms\n", sdkSeconds * 1e3);
    std::printf("  ratio: %.2f (target <= %.2f)\n", oursSeconds / sdkSeconds, kTargetRatio);
    std::printf(
        "  besides the calls: four zeroed results %.3f ms, two depth colourings %.3f ms, median filter %.3f ms\n",
        leastSeconds(kSummaryRounds, [&] { other.results(); }) * 1e3,
        leastSeconds(kSummaryRounds, [&] { other.colourings(); }) * 1e3,
        leastSeconds(kSummaryRounds, [&] { other.median(); }) * 1e3);
    return 0;
}

// The SDK's image calls against OpenCV's filters on the same 1280x800 data:
// the speckle filter, depth image to points, undistortion sampling (BGR8 and
// the depth kernel), the enhance smoothing and the ToF mode-3 stage of the
// post-process chain (640x480). Each pair runs in one process, OpenCV on one
// thread like our calls; the summary after the runs prints every ratio
// (ours / OpenCV) beside its target, and the time of a first undistortion
// with a fresh key per lens model (the table build). With repetitions the
// summary uses the medians.
//
//   build/bench/imgproc_bench [--benchmark_filter=...]
//       [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/rgbd.hpp>
#include <opencv2/ximgproc.hpp>

#include "QXApi.h"
#include "buffer/QxFrameBufferManager.h"
#include "imgproc/ImageFramePostProcess.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kTofWidth = 640;
constexpr int kTofHeight = 480;
constexpr int kTofPlanes = 4;
constexpr uint32_t kLensStandard = 0;
constexpr uint32_t kLensFisheye = 1;

// The default chain's speckle parameters.
constexpr int kSpeckleSize = 100;
constexpr int kSpeckleDiff = 80;

// Enhance smoothing: spatial extent in pixels, range extent in depth units.
constexpr float kSigmaSpatial = 10.0f;
constexpr float kSigmaRange = 50.0f;
constexpr int kDomainIterations = 3;

// One ToF stage in mode 3 (record 02 03 00 00 00).
constexpr const char* kTofMode3Chain = "AgMAAAA=";

constexpr float kDepthScale = 0.001f;  // depth units to metres

// ---- shared data -------------------------------------------------------------

// A tilted plane (values 1000..4000, below 32768 so the signed 16-bit
// reference sees the same numbers), a few empty holes and 2 % of pixels
// replaced by far values: isolated speckles of one pixel.
cv::Mat_<uint16_t> makeDepth() {
    cv::Mat_<uint16_t> depth(kHeight, kWidth);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> far(6000, 30000);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint16_t v = static_cast<uint16_t>(1000 + x + 2 * y);
            const double roll = unit(rng);
            if (roll < 0.02) {
                v = static_cast<uint16_t>(far(rng));
            } else if (roll < 0.03) {
                v = 0;
            }
            depth(y, x) = v;
        }
    }
    // Empty blocks: holes in the surface.
    for (int b = 0; b < 40; ++b) {
        const int x0 = (b * 97) % (kWidth - 40);
        const int y0 = (b * 53) % (kHeight - 30);
        depth(cv::Rect(x0, y0, 40, 30)).setTo(0);
    }
    return depth;
}

cv::Mat makeBgr() {
    cv::Mat bgr(kHeight, kWidth, CV_8UC3);
    cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(bgr, bgr, cv::Size(7, 7), 2.0);
    return bgr;
}

const cv::Mat_<uint16_t>& depthImage() {
    static const cv::Mat_<uint16_t> depth = makeDepth();
    return depth;
}

const cv::Mat& bgrImage() {
    static const cv::Mat bgr = makeBgr();
    return bgr;
}

QX_CAMERA_CALIB_INFO makeCalib(uint32_t lens) {
    QX_CAMERA_CALIB_INFO calib{};
    calib.intrinsicWidth = kWidth;
    calib.intrinsicHeight = kHeight;
    const float k[9] = {910.0f, 0.0f, 641.5f, 0.0f, 905.0f, 398.25f, 0.0f, 0.0f, 1.0f};
    std::memcpy(calib.intrinsic.data, k, sizeof(k));
    if (lens == kLensStandard) {
        const float d[12] = {-0.12f, 0.03f, 0.0008f, -0.0005f, -0.002f, 0.001f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        std::memcpy(calib.distortion, d, sizeof(d));
    } else {
        const float d[4] = {0.05f, -0.01f, 0.002f, -0.0004f};
        std::memcpy(calib.distortion, d, sizeof(d));
    }
    return calib;
}

cv::Matx33d cameraMatrix(const QX_CAMERA_CALIB_INFO& calib) {
    const float* k = calib.intrinsic.data;
    return cv::Matx33d(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8]);
}

// OpenCV's maps of the standard model, with the calibration's own intrinsic
// as new intrinsic (what QXUndistortImage derives at the calibrated size).
struct ReferenceMaps {
    cv::Mat x;
    cv::Mat y;
};

const ReferenceMaps& standardMaps() {
    static const ReferenceMaps maps = [] {
        const QX_CAMERA_CALIB_INFO calib = makeCalib(kLensStandard);
        const cv::Mat dist(1, 12, CV_32F, const_cast<float*>(calib.distortion));
        ReferenceMaps m;
        cv::initUndistortRectifyMap(cameraMatrix(calib), dist, cv::noArray(), cameraMatrix(calib),
                                    cv::Size(kWidth, kHeight), CV_32FC1, m.x, m.y);
        return m;
    }();
    return maps;
}

QX_IMAGE_DATA imageOf(const cv::Mat& m, int32_t format) {
    QX_IMAGE_DATA image{};
    image.buffer = m.data;
    image.width = m.cols;
    image.height = m.rows;
    image.size = static_cast<int32_t>(m.total() * m.elemSize());
    image.pixelFormat = format;
    return image;
}

void setPixels(benchmark::State& state, int64_t pixelsPerIteration) {
    state.SetItemsProcessed(state.iterations() * pixelsPerIteration);
}

// ---- speckle filter --------------------------------------------------------------
// Both filter a fresh copy of the image each iteration (the copy is part of
// both times).

void BM_Speckle_Ours(benchmark::State& state) {
    cv::Mat_<uint16_t> work(kHeight, kWidth);
    const QX_DEPTH_SPECKLE_PARAMS params{kSpeckleSize, kSpeckleDiff};
    for (auto _ : state) {
        depthImage().copyTo(work);
        QX_IMAGE_DATA image = imageOf(work, QX_PIXEL_FORMAT_DEPTH16);
        if (QXDepthSpeckleFilter(&image, &params) != QX_SUCCESS) state.SkipWithError("QXDepthSpeckleFilter failed");
        benchmark::DoNotOptimize(work.data);
    }
    setPixels(state, int64_t{kWidth} * kHeight);
}

void BM_Speckle_OpenCV(benchmark::State& state) {
    cv::Mat signedDepth;
    depthImage().convertTo(signedDepth, CV_16S);
    cv::Mat work;
    cv::Mat buffer;
    for (auto _ : state) {
        signedDepth.copyTo(work);
        cv::filterSpeckles(work, 0, kSpeckleSize, kSpeckleDiff, buffer);
        benchmark::DoNotOptimize(work.data);
    }
    setPixels(state, int64_t{kWidth} * kHeight);
}

// ---- depth image to points ---------------------------------------------------------

void BM_DepthToPoints_Ours(benchmark::State& state) {
    const QX_CAMERA_CALIB_INFO calib = makeCalib(kLensStandard);
    std::vector<QX_VECT_3F> points(static_cast<size_t>(kWidth) * kHeight);
    const auto* depth = reinterpret_cast<const uint16_t*>(depthImage().data);
    for (auto _ : state) {
        if (QXMapDepthImageToPoint3d(&calib, kWidth, kHeight, depth, points.data(), kDepthScale) != QX_SUCCESS) {
            state.SkipWithError("QXMapDepthImageToPoint3d failed");
        }
        benchmark::DoNotOptimize(points.data());
    }
    setPixels(state, int64_t{kWidth} * kHeight);
}

void BM_DepthToPoints_OpenCV(benchmark::State& state) {
    const cv::Matx33f k = cameraMatrix(makeCalib(kLensStandard));
    cv::Mat points;
    for (auto _ : state) {
        cv::rgbd::depthTo3d(depthImage(), k, points);
        benchmark::DoNotOptimize(points.data);
    }
    setPixels(state, int64_t{kWidth} * kHeight);
}

// ---- undistortion sampling ---------------------------------------------------------
// The table pair is built before the timing (the first call); the loop
// resamples through the cached pair, as OpenCV's remap does with its maps.

void undistortOurs(benchmark::State& state, const cv::Mat& src, int32_t format) {
    const QX_CAMERA_CALIB_INFO calib = makeCalib(kLensStandard);
    cv::Mat dst(src.size(), src.type());
    const QX_IMAGE_DATA in = imageOf(src, format);
    QX_IMAGE_DATA out = imageOf(dst, format);
    if (QXUndistortImage(&calib, &in, nullptr, &out, kLensStandard) != QX_SUCCESS) {
        state.SkipWithError("QXUndistortImage failed");
        return;
    }
    for (auto _ : state) {
        QXUndistortImage(&calib, &in, nullptr, &out, kLensStandard);
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, int64_t{kWidth} * kHeight);
}

void undistortOpenCV(benchmark::State& state, const cv::Mat& src) {
    const ReferenceMaps& maps = standardMaps();
    cv::Mat dst;
    for (auto _ : state) {
        cv::remap(src, dst, maps.x, maps.y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, int64_t{kWidth} * kHeight);
}

void BM_UndistortBgr_Ours(benchmark::State& state) { undistortOurs(state, bgrImage(), QX_PIXEL_FORMAT_BGR); }
void BM_UndistortBgr_OpenCV(benchmark::State& state) { undistortOpenCV(state, bgrImage()); }
void BM_UndistortDepth_Ours(benchmark::State& state) { undistortOurs(state, depthImage(), QX_PIXEL_FORMAT_DEPTH16); }
void BM_UndistortDepth_OpenCV(benchmark::State& state) { undistortOpenCV(state, depthImage()); }

// ---- enhance smoothing -------------------------------------------------------------
// One frame, no outlier removal: the three domain-transform iterations,
// guided by the image itself. OpenCV's filter works on floats: the image is
// converted before the timing.

void BM_EnhanceSmoothing_Ours(benchmark::State& state) {
    cv::Mat_<uint16_t> src = depthImage().clone();
    cv::Mat_<uint16_t> dst(kHeight, kWidth);
    const QX_IMAGE_DATA frame = imageOf(src, QX_PIXEL_FORMAT_DEPTH16);
    QX_IMAGE_DATA out = imageOf(dst, QX_PIXEL_FORMAT_DEPTH16);
    const QX_DEPTH_ENHENCE_PARAMS params{kSigmaSpatial, kSigmaRange, 0, 0.0f};
    for (auto _ : state) {
        if (QXDepthEnhenceFilter(&frame, 1, nullptr, &out, &params) != QX_SUCCESS) {
            state.SkipWithError("QXDepthEnhenceFilter failed");
        }
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, int64_t{kWidth} * kHeight);
}

void BM_EnhanceSmoothing_OpenCV(benchmark::State& state) {
    cv::Mat src;
    depthImage().convertTo(src, CV_32F);
    cv::Mat dst;
    for (auto _ : state) {
        cv::ximgproc::dtFilter(src, src, dst, kSigmaSpatial, kSigmaRange, cv::ximgproc::DTF_NC, kDomainIterations);
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, int64_t{kWidth} * kHeight);
}

// ---- ToF mode 3 --------------------------------------------------------------------
// Ours: the chain with one ToF stage on a frame buffer holding one left-IR
// phase frame (four 16-bit planes). OpenCV: the magnitude of the two phase
// differences, made as floats before the timing.

std::vector<int16_t> makePhasePlanes() {
    std::vector<int16_t> planes(static_cast<size_t>(kTofPlanes) * kTofWidth * kTofHeight);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(-2000, 2000);
    for (int16_t& v : planes) v = static_cast<int16_t>(value(rng));
    return planes;
}

void BM_TofMode3_Ours(benchmark::State& state) {
    std::vector<int16_t> planes = makePhasePlanes();
    auto* bytes = reinterpret_cast<uint8_t*>(planes.data());
    const auto size = static_cast<int32_t>(planes.size() * sizeof(int16_t));
    orvantis::QxFrameBuffer buffer(bytes, size);
    QX_FRAME_DATA& frame = buffer.frame();
    frame.validCount = 1;
    QX_IMAGE_DATA& image = frame.image[0];
    image.componentID = QX_COMPONENT_LEFT_IR;
    image.pixelFormat = QX_PIXEL_FORMAT_TOF_IR_MONO16;
    image.width = kTofWidth;
    image.height = kTofHeight;
    image.buffer = bytes;
    image.size = size;
    orvantis::ImageFramePostProcess chain;
    if (chain.Init(kTofMode3Chain) != 0 || chain.stages().size() != 1) {
        state.SkipWithError("ToF chain not built");
        return;
    }
    // Each run overwrites plane 0 with its result; the work per pixel does
    // not depend on the values.
    for (auto _ : state) {
        chain.Process(&buffer);
        benchmark::DoNotOptimize(planes.data());
    }
    setPixels(state, int64_t{kTofWidth} * kTofHeight);
}

void BM_TofMode3_OpenCV(benchmark::State& state) {
    const std::vector<int16_t> planes = makePhasePlanes();
    const size_t plane = static_cast<size_t>(kTofWidth) * kTofHeight;
    cv::Mat_<float> dx(kTofHeight, kTofWidth);
    cv::Mat_<float> dy(kTofHeight, kTofWidth);
    for (size_t i = 0; i < plane; ++i) {
        dx(static_cast<int>(i)) = static_cast<float>(planes[plane + i] - planes[3 * plane + i]);
        dy(static_cast<int>(i)) = static_cast<float>(planes[2 * plane + i] - planes[i]);
    }
    cv::Mat magnitude;
    for (auto _ : state) {
        cv::magnitude(dx, dy, magnitude);
        benchmark::DoNotOptimize(magnitude.data);
    }
    setPixels(state, int64_t{kTofWidth} * kTofHeight);
}

// ---- table build -------------------------------------------------------------------
// Every iteration undistorts with a key no call has used (the principal
// point moves by a thousandth of a pixel), so the call builds a table pair.
// The cache keeps every pair (8 MB each): few iterations, never repeated.

constexpr int kBuildIterations = 5;

void buildTables(benchmark::State& state, uint32_t lens) {
    QX_CAMERA_CALIB_INFO calib = makeCalib(lens);
    cv::Mat_<uint16_t> dst(kHeight, kWidth);
    const QX_IMAGE_DATA in = imageOf(depthImage(), QX_PIXEL_FORMAT_DEPTH16);
    QX_IMAGE_DATA out = imageOf(dst, QX_PIXEL_FORMAT_DEPTH16);
    static float shift = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        shift += 0.001f;
        calib.intrinsic.data[2] = 641.5f + shift;
        state.ResumeTiming();
        if (QXUndistortImage(&calib, &in, nullptr, &out, lens) != QX_SUCCESS) {
            state.SkipWithError("QXUndistortImage failed");
        }
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_MapBuild_Standard(benchmark::State& state) { buildTables(state, kLensStandard); }
void BM_MapBuild_Fisheye(benchmark::State& state) { buildTables(state, kLensFisheye); }

BENCHMARK(BM_Speckle_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speckle_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthToPoints_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthToPoints_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndistortBgr_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndistortBgr_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndistortDepth_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndistortDepth_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnhanceSmoothing_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnhanceSmoothing_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TofMode3_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TofMode3_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBuild_Standard)->Unit(benchmark::kMillisecond)->Iterations(kBuildIterations)->Repetitions(1);
BENCHMARK(BM_MapBuild_Fisheye)->Unit(benchmark::kMillisecond)->Iterations(kBuildIterations)->Repetitions(1);

// ---- summary -----------------------------------------------------------------------

struct Pair {
    const char* name;
    const char* ours;
    const char* reference;
    double target;  // largest acceptable ours / reference
};

const Pair kPairs[] = {
    {"speckle filter 100/80 vs filterSpeckles CV_16S", "BM_Speckle_Ours", "BM_Speckle_OpenCV", 1.2},
    {"depth image to points vs rgbd::depthTo3d", "BM_DepthToPoints_Ours", "BM_DepthToPoints_OpenCV", 1.0},
    {"undistort BGR8 vs remap INTER_LINEAR", "BM_UndistortBgr_Ours", "BM_UndistortBgr_OpenCV", 3.0},
    {"undistort depth kernel vs remap 16U", "BM_UndistortDepth_Ours", "BM_UndistortDepth_OpenCV", 2.5},
    {"enhance smoothing vs ximgproc::dtFilter NC", "BM_EnhanceSmoothing_Ours", "BM_EnhanceSmoothing_OpenCV", 1.5},
    {"ToF mode 3 (640x480) vs magnitude", "BM_TofMode3_Ours", "BM_TofMode3_OpenCV", 1.5},
};

const char* const kBuilds[] = {"BM_MapBuild_Standard", "BM_MapBuild_Fisheye"};

// The console output, plus the real time per iteration (ms) of every
// benchmark: the median over the repetitions when there are several.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so a saved run reads as plain text.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == kMedian) {
                m_ms[name] = run.GetAdjustedRealTime();
                m_median.insert(name);
            } else if (run.run_type == Run::RT_Iteration && m_median.count(name) == 0) {
                m_ms[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printSummary() const {
        std::printf("\n%-50s %10s %10s %7s %7s\n", "ours / reference", "ours ms", "ref ms", "ratio", "target");
        for (const Pair& p : kPairs) {
            const auto ours = m_ms.find(p.ours);
            const auto ref = m_ms.find(p.reference);
            if (ours == m_ms.end() || ref == m_ms.end()) continue;
            const double ratio = ours->second / ref->second;
            std::printf("%-50s %10.3f %10.3f %7.2f %7.2f %s\n", p.name, ours->second, ref->second, ratio, p.target,
                        ratio <= p.target ? "ok" : "MISSED");
        }
        for (const char* name : kBuilds) {
            const auto build = m_ms.find(name);
            if (build != m_ms.end()) {
                std::printf("first undistortion with a fresh key (%s): %.3f ms\n", name + std::strlen("BM_MapBuild_"),
                            build->second);
            }
        }
    }

private:
    static constexpr const char* kMedian = "median";
    std::map<std::string, double> m_ms;
    std::set<std::string> m_median;  // benchmarks timed by their median
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Our calls run on the caller's thread: OpenCV gets one thread too, so
    // the ratios do not depend on the machine's cores or load.
    cv::setNumThreads(1);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}

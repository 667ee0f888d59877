// The colour ISP on a 1280 x 960 GBRG frame, on one core: QXISPProcessImage
// at the settings QXISPCreate leaves (colour correction off, gamma 1.0
// skipped, automatic brightness on) and with every stage working (colour
// correction on, gamma 0.8), against an OpenCV approximation of the same
// chain on the same frame (cv::LUT black level, cv::multiply white balance,
// cv::cvtColor Bayer to BGR, cv::transform colour matrix, cv::LUT tone).
// After the benchmarks a summary prints, each beside its goal, the Mpix/s
// of the ISP's banded pass and its time against OpenCV's, and the share of
// each phase of the banded pass (measured inside it); then the same ISP
// pulling its stages one by one (the path for configurations the bands do
// not cover), with each stage's share: that chain is rebuilt from the same
// stage classes and pulled up to each stage in turn, so a stage's share is
// the time of the chain up to it less the time up to its predecessor. The
// one-core figures are the headline; the banded pass is also timed with its
// bands shared by two and by four threads (wall time), with the number of
// cores the process may use printed beside them.
//
//   build/bench/isp_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "BayerFixture.h"
#include "QXApi.h"
#include "color_isp/QxIspAutoExposureStage.h"
#include "color_isp/QxIspBlackLevelStage.h"
#include "color_isp/QxIspBrightContrastStage.h"
#include "color_isp/QxIspColorCorrectStage.h"
#include "color_isp/QxIspContext.h"
#include "color_isp/QxIspDefectPixelStage.h"
#include "color_isp/QxIspDemosaicStage.h"
#include "color_isp/QxIspGammaStage.h"
#include "color_isp/QxIspShadingStage.h"
#include "color_isp/QxIspStageWhiteBalance.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;
constexpr int kBlackLevel = 11;
constexpr float kAllStagesGamma = 0.8f;
// A mild colour matrix for the all-stages chain (rows sum to 1).
constexpr std::array<float, 27> kColourMatrix = {
    1.2f,  -0.1f, -0.1f, 0, 0, 0, 0, 0, 0,  //
    -0.1f, 1.2f,  -0.1f, 0, 0, 0, 0, 0, 0,  //
    -0.1f, -0.1f, 1.2f,  0, 0, 0, 0, 0, 0,
};
// Frames per timing of the summary.
constexpr int kSummaryFrames = 30;
// Goals: Mpix/s of the default chain and of every stage working on one
// core, and the default chain's time against the OpenCV approximation.
constexpr double kDefaultGoalMpix = 300.0;
constexpr double kAllStagesGoalMpix = 150.0;
constexpr double kOpenCvRatioGoal = 1.5;
// Threads sharing the bands in the multi-threaded figures.
constexpr int kThreadCounts[] = {2, 4};

// A smooth scene with every hue and brightness, as a GBRG camera delivers
// it.
const std::vector<uint8_t>& frame() {
    static const std::vector<uint8_t> raw = [] {
        std::vector<uint8_t> bgr(size_t(kPixels) * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &bgr[(size_t(y) * kWidth + x) * 3];
                p[vxtest::kBlue] = static_cast<uint8_t>(20 + 200 * x / kWidth);
                p[vxtest::kGreen] = static_cast<uint8_t>(20 + 200 * y / kHeight);
                p[vxtest::kRed] = static_cast<uint8_t>(20 + 200 * ((x + y) % 512) / 512);
            }
        }
        return vxtest::mosaicBgr(bgr, kWidth, kHeight, vxtest::kLayoutGBRG);
    }();
    return raw;
}

// ---- the ISP through its C API ----------------------------------------------------

class Isp {
public:
    explicit Isp(bool allStages, bool banded = true) {
        QXISPCreate(&m_handle);
        if (!banded) context().setBandRows(0);
        if (allStages) {
            const int on = 1;
            QXISPSetFeature(m_handle, QX_ISP_FEATURE_CCM, kColourMatrix.data(), sizeof kColourMatrix);
            QXISPSetFeature(m_handle, QX_ISP_FEATURE_CCM_ENABLE, &on, sizeof on);
            QXISPSetFeature(m_handle, QX_ISP_FEATURE_GAMMA, &kAllStagesGamma, sizeof kAllStagesGamma);
        }
        m_out.resize(size_t(kPixels) * 3);
    }
    ~Isp() { QXISPRelease(&m_handle); }

    int process() {
        QX_IMAGE_DATA in{};
        in.buffer = const_cast<uint8_t*>(frame().data());
        in.size = static_cast<int32_t>(kPixels);
        in.width = kWidth;
        in.height = kHeight;
        in.pixelFormat = QX_PIXEL_FORMAT_BAYER8GB;
        QX_IMAGE_DATA out{};
        out.buffer = m_out.data();
        out.size = static_cast<int32_t>(m_out.size());
        return QXISPProcessImage(m_handle, &in, &out);
    }
    QX_ISP_HANDLE handle() const { return m_handle; }
    qxisp::SoftISPContext& context() { return *static_cast<qxisp::SoftISPContext*>(m_handle); }
    const std::vector<uint8_t>& output() const { return m_out; }

private:
    QX_ISP_HANDLE m_handle = nullptr;
    std::vector<uint8_t> m_out;
};

// ---- the OpenCV approximation -------------------------------------------------------

class OpenCvChain {
public:
    OpenCvChain() : m_raw(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(frame().data())) {
        m_blackLevel.create(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v) {
            m_blackLevel.at<uint8_t>(v) = cv::saturate_cast<uint8_t>((v - kBlackLevel) * 255.0 / (255 - kBlackLevel));
        }
        // White balance gains per Bayer position (G B / R G) in units of 1/64.
        const float gains[3] = {2.012314f, 1.0f, 1.4818665f};  // red, green, blue
        m_gains.create(kHeight, kWidth, CV_8U);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int channel = 2 - vxtest::layoutChannel(vxtest::kLayoutGBRG, x, y);
                m_gains.at<uint8_t>(y, x) = static_cast<uint8_t>(gains[channel] * 64.0f);
            }
        }
        m_matrix = cv::Matx33f(1.2f, -0.1f, -0.1f, -0.1f, 1.2f, -0.1f, -0.1f, -0.1f, 1.2f);
        m_tone.create(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v)
            m_tone.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(255.0 * std::pow(v / 255.0, 0.8));
    }

    void process() {
        cv::LUT(m_raw, m_blackLevel, m_levelled);
        cv::multiply(m_levelled, m_gains, m_balanced, 1.0 / 64);
        // OpenCV names Bayer layouts from the second row: G B / R G is its GR.
        cv::cvtColor(m_balanced, m_bgr, cv::COLOR_BayerGR2BGR);
        cv::transform(m_bgr, m_corrected, m_matrix);
        cv::LUT(m_corrected, m_tone, m_out);
    }

private:
    cv::Mat m_raw, m_blackLevel, m_gains, m_tone;
    cv::Matx33f m_matrix;
    cv::Mat m_levelled, m_balanced, m_bgr, m_corrected, m_out;
};

// ---- the same chain of stages, pulled up to any stage ------------------------------

// The context's own features, and every feature value copied from a handle
// that QXISPCreate set up (so the chain runs at the same settings).
class StageChain : public qxisp::QxIspAccessAdapter {
public:
    explicit StageChain(QX_ISP_HANDLE settingsFrom) {
        Register(&m_logger.feature());
        Register(&m_camModel);
        Register(&m_imageSize);
        Register(&m_resampleScale);
        Register(&m_deviceHandle);
        Register(&m_deviceComponent);
        add<qxisp::DummyStage>("dummy");
        add<qxisp::BlackLevelStage>("black level");
        add<qxisp::DefectPixelCorrectStage>("defect pixels");
        add<qxisp::AutoExposureStage>("auto exposure");
        add<qxisp::ShadingCorrectStage>("shading");
        add<qxisp::WhiteBalanceStage>("white balance");
        add<qxisp::DemosaicStage>("demosaic");
        add<qxisp::ColorCorrectStage>("colour correction");
        add<qxisp::PixelSizeConvertStage>("pixel size");
        add<qxisp::BrightContrastStage>("bright/contrast");
        add<qxisp::GammaStage>("gamma");
        for (auto& s : m_stages) s->InitObserver(*this);
        copySettings(settingsFrom);
    }

    size_t stageCount() const { return m_stages.size(); }
    const char* stageName(size_t i) const { return m_names[i]; }

    // One image pulled through the chain up to stage `last`; 0 on success.
    int pull(size_t last, const qxisp::ISP_IMAGE_DATA*& out) {
        qxisp::ISP_IMAGE_DATA& in = m_source.record();
        in = {};
        in.buffer = const_cast<uint8_t*>(frame().data());
        in.size = static_cast<int32_t>(kPixels);
        in.width = kWidth;
        in.height = kHeight;
        in.pixelFormat = QX_PIXEL_FORMAT_BAYER8GB;
        in.source_format = in.pixelFormat;
        for (auto& s : m_stages) s->ClearImageBuffer();
        return m_stages[last]->Process(out);
    }

private:
    template <class Stage>
    void add(const char* name) {
        qxisp::IProcessStage* previous = m_stages.empty() ? &m_source : m_stages.back().get();
        m_stages.push_back(std::make_unique<Stage>(previous));
        m_stages.back()->RegisterFeature(*this);
        m_names.push_back(name);
    }
    void copySettings(QX_ISP_HANDLE from) {
        int count = 0;
        QXISPGetFeatureInfoListSize(from, &count);
        std::vector<QX_ISP_FEATURE_INFO> infos(static_cast<size_t>(count));
        QXISPGetFeatureInfoList(from, infos.data(), count);
        for (const QX_ISP_FEATURE_INFO& info : infos) {
            int size = 0;
            QXISPGetFeatureSize(from, info.id, &size);
            std::vector<unsigned char> bytes(static_cast<size_t>(std::max(size, 1)));
            QXISPGetFeature(from, info.id, bytes.data(), size);
            SetFeature(info.id, bytes.data(), size);
        }
    }

    qxisp::ValueFeature<int[3]> m_camModel{QX_ISP_FEATURE_CAM_MODEL, "QX_ISP_FEATURE_CAM_MODEL"};
    qxisp::ValueFeature<int[2]> m_imageSize{QX_ISP_FEATURE_IMAGE_SIZE, "QX_ISP_FEATURE_IMAGE_SIZE"};
    qxisp::ValueFeature<int> m_resampleScale{QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, "QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE",
                                             1};
    qxisp::ValueFeature<void*> m_deviceHandle{QX_ISP_FEATURE_CAM_DEV_HANDLE, "QX_ISP_FEATURE_CAM_DEV_HANDLE"};
    qxisp::ValueFeature<unsigned int> m_deviceComponent{QX_ISP_FEATURE_CAM_DEV_COMPONENT,
                                                        "QX_ISP_FEATURE_CAM_DEV_COMPONENT"};
    qxisp::ProcessSourceStage m_source;
    std::vector<std::unique_ptr<qxisp::IProcessStage>> m_stages;
    std::vector<const char*> m_names;
};

// ---- benchmarks -------------------------------------------------------------------

void setPixelRate(benchmark::State& state) {
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_IspDefault(benchmark::State& state) {
    cv::setNumThreads(1);
    Isp isp(false);
    for (auto _ : state) {
        if (isp.process() != 0) state.SkipWithError("QXISPProcessImage failed");
    }
    setPixelRate(state);
}

void BM_IspAllStages(benchmark::State& state) {
    cv::setNumThreads(1);
    Isp isp(true);
    for (auto _ : state) {
        if (isp.process() != 0) state.SkipWithError("QXISPProcessImage failed");
    }
    setPixelRate(state);
}

void BM_OpenCvApproximation(benchmark::State& state) {
    cv::setNumThreads(1);
    OpenCvChain chain;
    for (auto _ : state) chain.process();
    setPixelRate(state);
}

BENCHMARK(BM_IspDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IspAllStages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvApproximation)->Unit(benchmark::kMillisecond);

// ---- summary ----------------------------------------------------------------------

// CPU seconds of the calling thread: what one core spends, however busy
// the machine is.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least CPU seconds of one run of body over kSummaryFrames runs (after
// one warm-up run): on a busy machine the least is the run that other
// processes disturbed least.
double leastSeconds(const std::function<void()>& body) {
    body();
    std::vector<double> times;
    for (int i = 0; i < kSummaryFrames; ++i) {
        const double start = threadSeconds();
        body();
        times.push_back(threadSeconds() - start);
    }
    return *std::min_element(times.begin(), times.end());
}

// The least wall time of one run of body, as leastSeconds does it.
double leastWallSeconds(const std::function<void()>& body) {
    body();
    double least = 1e9;
    for (int i = 0; i < kSummaryFrames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return least;
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

double mpixPerSecond(double seconds) { return static_cast<double>(kPixels) / seconds / 1e6; }

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void summarise(const char* title, bool allStages, double openCvSeconds) {
    Isp isp(allStages);
    const double ispSeconds = leastSeconds([&] { isp.process(); });
    const double goalMpix = allStages ? kAllStagesGoalMpix : kDefaultGoalMpix;
    const double ratio = ispSeconds / openCvSeconds;
    std::printf("\n%s\n", title);
    std::printf("  ISP, banded, one core  %7.1f Mpix/s  (%.2f ms per frame)   goal >= %.0f Mpix/s: %s\n",
                mpixPerSecond(ispSeconds), ispSeconds * 1e3, goalMpix, verdict(mpixPerSecond(ispSeconds) >= goalMpix));
    std::printf("  OpenCV approximation   %7.1f Mpix/s  (%.2f ms per frame)\n", mpixPerSecond(openCvSeconds),
                openCvSeconds * 1e3);
    if (allStages) {
        std::printf("  ISP time / OpenCV time: %.2f\n", ratio);
    } else {
        std::printf("  ISP time / OpenCV time: %.2f   goal <= %.1f: %s\n", ratio, kOpenCvRatioGoal,
                    verdict(ratio <= kOpenCvRatioGoal));
    }

    for (int threads : kThreadCounts) {
        Isp shared(allStages);
        shared.context().setBandThreads(threads);
        const double seconds = leastWallSeconds([&] { shared.process(); });
        std::printf("  ISP, banded, %d threads %7.1f Mpix/s  (%.2f ms per frame, wall time, %d cores usable)%s\n",
                    threads, mpixPerSecond(seconds), seconds * 1e3, usableCores(),
                    shared.output() == isp.output() ? "" : "  OUTPUT DIFFERS");
    }

    // Phase shares of the banded pass, timed inside it over the summary's
    // frames.
    qxisp::BandPhaseTimes phases;
    isp.context().bandPipeline()->setPhaseTimes(&phases);
    for (int i = 0; i < kSummaryFrames; ++i) isp.process();
    isp.context().bandPipeline()->setPhaseTimes(nullptr);
    static const char* const kPhaseNames[qxisp::BandPhaseTimes::kPhases] = {
        "measurements (exposure, white balance, brightness histogram), tables",
        "black level + shading + white balance + to bytes",
        "demosaic (libdc1394, banded)",
        "colour correction",
        "brightness/contrast + gamma + output",
    };
    double phaseTotal = 0.0;
    for (double t : phases.seconds) phaseTotal += t;
    std::printf("  shares of the banded pass (%.2f ms per frame inside it):\n", phaseTotal / kSummaryFrames * 1e3);
    for (int p = 0; p < qxisp::BandPhaseTimes::kPhases; ++p) {
        const double ms = phases.seconds[p] / kSummaryFrames * 1e3;
        std::printf("    %-70s %6.3f ms  %5.1f %%  %7.0f Mpix/s\n", kPhaseNames[p], ms,
                    100.0 * phases.seconds[p] / phaseTotal, ms > 0.0 ? double(kPixels) / (ms * 1e3) : 0.0);
    }

    Isp staged(allStages, false);
    const double stagedSeconds = leastSeconds([&] { staged.process(); });
    std::printf("  stages one by one (no bands) %7.1f Mpix/s  (%.2f ms per frame), output %s the banded one\n",
                mpixPerSecond(stagedSeconds), stagedSeconds * 1e3,
                staged.output() == isp.output() ? "equals" : "DIFFERS FROM");

    StageChain chain(isp.handle());
    // The rebuilt chain must compute what the ISP computes.
    const qxisp::ISP_IMAGE_DATA* out = nullptr;
    chain.pull(chain.stageCount() - 1, out);
    bool same = out != nullptr && out->size / 2 == static_cast<int32_t>(isp.output().size());
    const uint16_t* values = same ? reinterpret_cast<const uint16_t*>(out->buffer) : nullptr;
    for (size_t i = 0; same && i < isp.output().size(); ++i) same = (values[i] >> 1) == isp.output()[i];
    std::printf("  stage shares one by one (the rebuilt chain %s the ISP's output):\n",
                same ? "matches" : "DOES NOT MATCH");

    std::vector<double> prefix(chain.stageCount());
    for (size_t k = 0; k < chain.stageCount(); ++k) {
        prefix[k] = leastSeconds([&] { chain.pull(k, out); });
    }
    const double total = prefix.back();
    for (size_t k = 0; k < chain.stageCount(); ++k) {
        const double own = prefix[k] - (k > 0 ? prefix[k - 1] : 0.0);
        std::printf("    %-18s %7.3f ms  %5.1f %%\n", chain.stageName(k), own * 1e3, 100.0 * own / total);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    cv::setNumThreads(1);
    OpenCvChain openCv;
    const double openCvSeconds = leastSeconds([&] { openCv.process(); });
    std::printf(
        "\nSummary: %d x %d GBRG, one core (the ISP does not split frames over threads), least CPU time of %d "
        "frames\n",
        kWidth, kHeight, kSummaryFrames);
    summarise("Default settings (colour correction off, gamma 1.0, automatic brightness):", false, openCvSeconds);
    summarise("All stages (colour correction on, gamma 0.8):", true, openCvSeconds);
    return 0;
}

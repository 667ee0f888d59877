// The colour ISP's chain run as one pass over bands of rows: black level,
// shading, white balance and the conversion to bytes run fused per row;
// libdc1394 decodes each band with enough rows around it that its output
// rows equal those of a whole-frame decode; colour correction, brightness
// and contrast, gamma and the final halving run on the decoded rows while
// they are still in cache. Every value equals what the stages compute one
// after the other; the stages keep their features, tables and side effects
// (automatic exposure and white balance measure the same pixels).
//
// Automatic brightness needs the histogram of the whole corrected image
// before any pixel is scaled: the corrected bytes then go to the output
// first and are scaled there in a second pass.
//
// Configurations the bands do not cover (the edge-sense method, which
// libdc1394 does not decode in 8 bits, settings or sizes a stage refuses, an
// output smaller than the image) are declined before anything changes, and
// the context pulls the stages as before, with their messages.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "color_isp/QxIspBandKernels.h"
#include "color_isp/QxIspBandWorkers.h"
#include "color_isp/QxIspBrightContrastStage.h"
#include "color_isp/QxIspDefectPixelStage.h"
#include "color_isp/QxIspStage.h"

namespace qxisp {

class AutoExposureStage;
class BlackLevelStage;
class ColorCorrectStage;
class DemosaicStage;
class GammaStage;
class ShadingCorrectStage;
class WhiteBalanceStage;

// Rows per band: about 350 KB of working rows at 1280 columns.
constexpr int kDefaultBandRows = 64;

// CPU seconds the banded pass spent in each of its phases, summed over the
// images run while a benchmark watches (BandPipeline::setPhaseTimes).
struct BandPhaseTimes {
    enum Phase : int {
        kMeasure,   // automatic exposure, white balance and brightness measurements, tables
        kRaw,       // black level, shading, white balance, conversion to bytes
        kDemosaic,  // libdc1394
        kColour,    // colour correction
        kFinish,    // brightness and contrast, gamma, output bytes
        kPhases,
    };
    double seconds[kPhases] = {};
};

class BandPipeline {
public:
    struct Stages {
        BlackLevelStage* level = nullptr;
        DefectPixelCorrectStage* defects = nullptr;
        AutoExposureStage* exposure = nullptr;
        ShadingCorrectStage* shading = nullptr;
        WhiteBalanceStage* balance = nullptr;
        DemosaicStage* demosaic = nullptr;
        ColorCorrectStage* colour = nullptr;
        BrightContrastStage* tone = nullptr;
        GammaStage* gamma = nullptr;
    };
    enum class Result {
        Declined,  // nothing done: the stages must run one by one
        Done,      // the output holds the image
        Failed,    // a stage failed (logged); the output is incomplete
    };

    BandPipeline(const Stages& stages, Logger* logger) : m_stages(stages), m_logger(logger) {}

    // Rows per band, at least 1; 0 declines every image.
    void setBandRows(int rows) { m_bandRows = rows < 0 ? 0 : rows; }
    int bandRows() const { return m_bandRows; }
    // Phase times are added to `times` while it is set (null: not timed);
    // only a single-threaded pass is timed.
    void setPhaseTimes(BandPhaseTimes* times) { m_times = times; }
    // Threads that share the bands of an image: the caller and threads - 1
    // workers (1, the default, runs everything on the caller).
    void setThreads(int threads);
    int threads() const { return m_workers ? m_workers->threads() : 1; }

    // Runs one raw image (the source stage's record) into out, which holds
    // outBytes bytes.
    Result Run(const ISP_IMAGE_DATA& input, uint8_t* out, int64_t outBytes);

private:
    // Working rows of one thread, kept between images.
    struct Scratch {
        std::vector<uint16_t> levelRow;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> decoded;
    };
    // One band: output rows [first, last) of the image.
    bool runBand(const ISP_IMAGE_DATA& input, int64_t first, int64_t last, uint8_t* out, Scratch& scratch,
                 BandPhaseTimes* times);
    // Runs job for each task on the workers, or on the caller alone.
    void runTasks(int tasks, const BandWorkers::Job& job);
    // The black-level value of one pixel, as the stage computes it, and the
    // value after defect correction.
    uint16_t levelAt(const ISP_IMAGE_DATA& input, int64_t x, int64_t y) const;
    uint16_t correctedAt(const ISP_IMAGE_DATA& input, int64_t x, int64_t y) const;
    // Applies the defect corrections of row y to its black-level values.
    void correctRow(int64_t y, int64_t width, uint16_t* level) const;
    // ... and of the shading stage.
    uint16_t shadedAt(const ISP_IMAGE_DATA& input, int64_t x, int64_t y) const;
    // The whole black-level image, for a measurement of automatic exposure.
    void fillLevelImage(const ISP_IMAGE_DATA& input);

    Stages m_stages;
    Logger* m_logger;
    BandPhaseTimes* m_times = nullptr;
    int m_bandRows = kDefaultBandRows;

    // Settings of the current image.
    const uint16_t* m_levelTables = nullptr;
    int64_t m_levelStride = 0;
    const int32_t* m_gains = nullptr;
    const uint16_t* m_gains16 = nullptr;
    bool m_gainsFit32 = false;
    std::vector<uint16_t> m_factors[2];  // white balance factor per column, by row parity
    int m_filter = 0;
    int m_method = 0;
    bool m_correct = false;
    bool m_twoPass = false;
    uint32_t m_toneGains[BrightContrastStage::kLevels] = {};
    // The output byte of each toned value (gamma, halved); unused at gamma
    // 1.0, where the toned value is halved.
    uint8_t m_outputOf[kTonedValues] = {};
    bool m_mapped = false;

    // Defect corrections of the current image, by pixel index.
    std::vector<DefectPixelCorrectStage::Correction> m_fixes;
    std::unique_ptr<BandWorkers> m_workers;
    std::vector<Scratch> m_scratch;  // one per thread
    std::vector<uint16_t> m_levelImage;
    std::vector<uint32_t> m_histogram;
};

}  // namespace qxisp

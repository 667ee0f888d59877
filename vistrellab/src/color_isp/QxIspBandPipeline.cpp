/*
 * Runs the colour chain over horizontal bands instead of passing whole images from stage to stage.
 * Run first checks that the bands can handle the image, then borrows the stages' tables and
 * performs the measurements that may change stage state, all on the calling thread. Only then do
 * the bands run, possibly on several threads, reading this shared state and writing separate rows
 * of the output. When brightness and contrast are automatic, their gains depend on the whole
 * corrected image, so the last step waits for a second pass over the bands.
 */
#include "color_isp/QxIspBandPipeline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

#include "color_isp/QxIspAutoExposureStage.h"
#include "color_isp/QxIspBandKernels.h"
#include "color_isp/QxIspBlackLevelStage.h"
#include "color_isp/QxIspColorCorrectStage.h"
#include "color_isp/QxIspDefectPixelStage.h"
#include "color_isp/QxIspDemosaicStage.h"
#include "color_isp/QxIspGammaStage.h"
#include "color_isp/QxIspShadingStage.h"
#include "color_isp/QxIspStageWhiteBalance.h"

namespace qxisp {

namespace {

// The black-level stage reads 8-bit formats, one byte per pixel, and
// writes 16 bits per pixel.
constexpr int32_t kPixelFormat8BitBit = kPixelFormatByteBit;
constexpr int32_t kPixelFormat16Bit = kPixelFormatWideBit;
constexpr int64_t kLevelsPerTable = 256;
// One table for even rows and one for odd rows.
constexpr int64_t kTablesPerColumn = 2;
constexpr int64_t kChannels = 3;
// The decoder's buffer: four bytes per pixel, of which it fills three.
constexpr int64_t kDecodedBytesPerPixel = 4;
// The widened image of the pixel-size stage, whose size in bytes must fit
// its record: three 16-bit values per pixel.
constexpr int64_t kWidenedBytesPerPixel = 6;
// Rows a band's decode needs on either side so that the band's own rows
// are decoded as in the whole frame: the high-quality method reads two rows
// each way and clears two border rows, the others fewer.
constexpr int64_t kMarginRows = 2;

// Adds the CPU time of its scope to one phase, when phases are timed.
class PhaseClock {
public:
    // A null times turns the clock off, without any system call. Replacing a clock through
    // optional::emplace destroys the old one first, so its time is booked before the next phase
    // starts.
    PhaseClock(BandPhaseTimes* times, BandPhaseTimes::Phase phase) : m_times(times), m_phase(phase) {
        if (m_times != nullptr) m_start = now();
    }
    ~PhaseClock() {
        if (m_times != nullptr) m_times->seconds[m_phase] += now() - m_start;
    }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

private:
    static double now() {
        // This clock counts the CPU time of the calling thread alone, so work done by other
        // threads does not show up in it.
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    BandPhaseTimes* m_times;
    BandPhaseTimes::Phase m_phase;
    double m_start = 0.0;
};

// Clearing the lowest bit rounds down for negative values too: -2 stays -2, and the caller then
// raises it to row 0.
int64_t evenFloor(int64_t v) { return v & ~int64_t(1); }
int64_t evenCeil(int64_t v) { return (v + 1) & ~int64_t(1); }

}  // namespace

// Single-pixel form of BlackLevelRow, for measurements that need few pixels. With stride 512, x =
// 3, y = 5 and raw value 10 the entry is 1536 + 256 + 10 = 1802; with stride 0 it is 266.
uint16_t BandPipeline::levelAt(const ISP_IMAGE_DATA& input, int64_t x, int64_t y) const {
    const uint8_t raw = input.buffer[y * input.width + x];
    return m_levelTables[x * m_levelStride + (y & 1) * kLevelsPerTable + raw];
}

// The binary search needs m_fixes sorted by pixel index, which Run takes care of before the first
// call.
uint16_t BandPipeline::correctedAt(const ISP_IMAGE_DATA& input, int64_t x, int64_t y) const {
    if (!m_fixes.empty()) {
        const int64_t index = y * input.width + x;
        const auto fix = std::lower_bound(m_fixes.begin(), m_fixes.end(), index,
                                          [](const auto& f, int64_t i) { return f.index < i; });
        if (fix != m_fixes.end() && fix->index == index) return fix->value;
    }
    return levelAt(input, x, y);
}

// Finds the first fix at or after the start of the row and walks on to the row's end. With width
// 640, row 2 covers indices 1280 to 1919, and a fix at 1285 changes level[5].
void BandPipeline::correctRow(int64_t y, int64_t width, uint16_t* level) const {
    if (m_fixes.empty()) return;
    auto fix = std::lower_bound(m_fixes.begin(), m_fixes.end(), y * width,
                                [](const auto& f, int64_t i) { return f.index < i; });
    for (; fix != m_fixes.end() && fix->index < (y + 1) * width; ++fix) level[fix->index - y * width] = fix->value;
}

// Has to match what the row kernels compute before the balance, so that the measurement sees the
// values the image is made of.
uint16_t BandPipeline::shadedAt(const ISP_IMAGE_DATA& input, int64_t x, int64_t y) const {
    return ShadedValue(correctedAt(input, x, y), m_gains[y * input.width + x]);
}

// Needs m_levelTables and the sorted m_fixes of the current image. It is costly, as it builds the
// whole frame, so Run calls it only when exposure will read the pixels.
void BandPipeline::fillLevelImage(const ISP_IMAGE_DATA& input) {
    const int64_t width = input.width;
    m_levelImage.resize(size_t(width * input.height));
    for (int64_t y = 0; y < input.height; ++y) {
        BlackLevelRow(input.buffer + y * width, m_levelTables + (y & 1) * kLevelsPerTable, m_levelStride, width,
                      m_levelImage.data() + y * width);
        correctRow(y, width, m_levelImage.data() + y * width);
    }
}

BandPipeline::Result BandPipeline::Run(const ISP_IMAGE_DATA& input, uint8_t* out, int64_t outBytes) {
    if (m_bandRows <= 0) return Result::Declined;
    const Stages& s = m_stages;

    // Everything the stages would refuse, and what the bands do not cover,
    // is found before any stage changes.
    const int64_t width = input.width;
    const int64_t height = input.height;
    const int64_t pixels = width * height;
    // Even sides keep whole 2x2 Bayer cells. The arithmetic is 64-bit so that the size checks
    // cannot overflow; the widened image limits a frame to 357913941 pixels.
    if ((input.pixelFormat & kPixelFormat8BitBit) == 0 || input.buffer == nullptr || width < kDemosaicMinSide ||
        height < kDemosaicMinSide || width % 2 != 0 || height % 2 != 0 || pixels > input.size ||
        pixels * kWidenedBytesPerPixel > std::numeric_limits<int32_t>::max() || out == nullptr ||
        outBytes < pixels * kChannels) {
        return Result::Declined;
    }
    s.level->UpdateLUT(false);
    // The tables are indexed by column, so a count other than the image width would read wrong or
    // foreign entries.
    if (static_cast<int64_t>(s.level->tables().size()) != width) return Result::Declined;
    if (!s.defects->ListEmpty() && !s.defects->ListUsable()) return Result::Declined;
    // The gains are built only if there are none yet. Existing ones for another image size are not
    // rebuilt here; the next check declines them.
    if (s.shading->columns() == 0 && s.shading->UpdateLUT(input.source_format, false) != 0) return Result::Declined;
    if (s.shading->columns() != width || s.shading->rows() != height) return Result::Declined;
    dc1394color_filter_t filter;
    if (!s.demosaic->DecoderFilter(input.source_format, filter)) return Result::Declined;
    bool knownMethod = true;
    const dc1394bayer_method_t method = s.demosaic->DecoderMethod(knownMethod);
    if (method == DC1394_BAYER_METHOD_EDGESENSE) return Result::Declined;

    // Treats the nested tables as one flat run: column, then row parity, then raw value. This and
    // the gain pointers are borrowed from the stages and must stay valid until the last band is
    // done.
    m_levelTables = s.level->tables()[0][0].data();
    m_levelStride = s.level->columnsAlike() ? 0 : kTablesPerColumn * kLevelsPerTable;
    m_gains = s.shading->gains();
    m_gainsFit32 = s.shading->gainsFit32();
    m_gains16 = s.shading->gains16();

    // The stages' side effects, in chain order: automatic exposure counts
    // (and may measure) the black-level image; automatic white balance
    // measures the shaded image.
    std::optional<PhaseClock> measuring(std::in_place, m_times, BandPhaseTimes::kMeasure);
    m_fixes.clear();
    if (!s.defects->ListEmpty()) {
        // The corrections are worked out from uncorrected black levels, so m_levelTables has to be
        // set before this call.
        s.defects->Corrections(
            width, height, [&](int64_t c, int64_t r) { return levelAt(input, c, r); }, m_fixes);
        // correctedAt and correctRow rely on this order for their binary searches.
        std::stable_sort(m_fixes.begin(), m_fixes.end(),
                         [](const auto& a, const auto& b) { return a.index < b.index; });
    }
    ISP_IMAGE_DATA level = input;
    level.buffer = nullptr;
    level.size = static_cast<int32_t>(pixels * 2);
    level.pixelFormat = kPixelFormat16Bit;
    // Must be asked before Observe, which advances the stage's count. When no measurement is due
    // the buffer stays null, because Observe then counts the image without reading it.
    if (s.exposure->MeasuresNext()) {
        fillLevelImage(input);
        level.buffer = reinterpret_cast<uint8_t*>(m_levelImage.data());
    }
    s.exposure->Observe(level);
    if (s.balance->AutoEnabled()) {
        // The callback supplies four shaded values per sampled cell, top row first, computed on
        // demand from the raw image. This spares building a shaded frame just for the measurement.
        s.balance->AutoWhiteBalance(input.width, input.height, input.source_format,
                                    [&](int64_t y, const int64_t* x, size_t n, uint16_t* values) {
                                        for (size_t i = 0; i < n; ++i, values += 4) {
                                            values[0] = shadedAt(input, x[i], y);
                                            values[1] = shadedAt(input, x[i] + 1, y);
                                            values[2] = shadedAt(input, x[i], y + 1);
                                            values[3] = shadedAt(input, x[i] + 1, y + 1);
                                        }
                                    });
    }
    uint16_t cell[4];
    // Read after the automatic balance, so factors it has just changed already apply to this
    // image.
    s.balance->CellFactors(input.source_format, cell);
    for (int parity = 0; parity < 2; ++parity) {
        m_factors[parity].resize(size_t(width));
        // The 2x2 cell is spread to one factor per column so that the kernels can step through it
        // along with the row. Row 5, column 8 uses cell[2].
        for (int64_t c = 0; c < width; ++c) m_factors[parity][size_t(c)] = cell[2 * parity + (c & 1)];
    }
    if (!knownMethod) QXISP_WARN(m_logger, "DM not supported demosaic method. using bilinear instead.");
    m_filter = filter;
    m_method = method;
    m_correct = s.colour->Enabled();
    // Brought up to date here, before the bands start, because CorrectRow may run on several
    // threads at once.
    if (m_correct) s.colour->UpdateLUT();
    m_twoPass = s.tone->AutoEnabled();
    if (!m_twoPass) s.tone->ManualGains(m_toneGains);
    const uint16_t* gamma = s.gamma->TableForImage();
    m_mapped = gamma != nullptr;
    if (m_mapped) {
        // Folds the final halving into the table, so the kernel needs one lookup per byte.
        for (int v = 0; v < kTonedValues; ++v) m_outputOf[v] = static_cast<uint8_t>(gamma[v] >> 1);
    }
    measuring.reset();

    // Bands are independent: each thread decodes its own with its own rows.
    const int threads = this->threads();
    // The phase totals are plain numbers without locking, so the bands are timed only when a
    // single thread runs them.
    BandPhaseTimes* times = threads == 1 ? m_times : nullptr;
    m_scratch.resize(size_t(threads));
    // Rounds up so that a remainder gets its own band: 1080 rows in bands of 64 make 17, the last
    // with 56 rows.
    const auto bands = static_cast<int>((height + m_bandRows - 1) / m_bandRows);
    std::atomic<bool> failed{false};
    runTasks(bands, [&](int band, int lane) {
        const int64_t first = int64_t(band) * m_bandRows;
        // Scratch memory belongs to the lane, not to the band, so it is reused from band to band.
        // A failed band does not stop the others; Run reports the failure once all have finished,
        // and the output may then be partly written.
        if (!runBand(input, first, std::min(height, first + m_bandRows), out, m_scratch[size_t(lane)], times)) {
            failed = true;
        }
    });
    if (failed) return Result::Failed;
    if (m_twoPass) {
        {
            PhaseClock clock(times, BandPhaseTimes::kMeasure);
            // At this point out holds the complete corrected image, not yet toned, which is what
            // the histogram must see.
            s.tone->BrightHistogramBytes(out, input.width, input.height, m_histogram);
            BrightContrastStage::AutoGains(m_histogram, m_toneGains);
        }
        PhaseClock clock(times, BandPhaseTimes::kFinish);
        const int64_t bandPixels = int64_t(m_bandRows) * width;
        runTasks(bands, [&](int band, int) {
            const int64_t done = int64_t(band) * bandPixels;
            uint8_t* p = out + done * kChannels;
            // Works in place and pixel by pixel, so this pass needs no margin rows. The minimum
            // shortens the last band.
            FinishPixels(p, p, std::min(bandPixels, pixels - done), m_toneGains, m_mapped ? m_outputOf : nullptr);
        });
    }
    return Result::Done;
}

void BandPipeline::setThreads(int threads) {
    if (threads == this->threads()) return;
    // One thread or fewer means no worker object; the tasks then run on the calling thread.
    m_workers = threads > 1 ? std::make_unique<BandWorkers>(threads) : nullptr;
}

void BandPipeline::runTasks(int tasks, const BandWorkers::Job& job) {
    if (m_workers) {
        m_workers->Run(tasks, job);
    } else {
        // Everything runs as lane 0 here, so a single scratch entry is enough.
        for (int task = 0; task < tasks; ++task) job(task, 0);
    }
}

// Decodes the band together with its margin rows as if it were a small image, then keeps only rows
// first to last - 1. For rows 64 to 127 of a 1080-row frame it decodes 62 to 129, 68 rows in all.
// Neighbouring bands compute the shared margin rows twice, which keeps them independent.
bool BandPipeline::runBand(const ISP_IMAGE_DATA& input, int64_t first, int64_t last, uint8_t* out, Scratch& scratch,
                           BandPhaseTimes* times) {
    const int64_t width = input.width;
    const int64_t height = input.height;
    // The rows decoded for this band: an even start keeps the Bayer layout,
    // and the decoder needs at least kDemosaicMinSide rows.
    int64_t top = std::max<int64_t>(0, evenFloor(first - kMarginRows));
    int64_t bottom = std::min(height, evenCeil(last + kMarginRows));
    // A short band grows downwards at the top of the frame and upwards elsewhere. Since bottom is
    // even, top stays even as long as kDemosaicMinSide is.
    if (bottom - top < kDemosaicMinSide) {
        if (top == 0) {
            bottom = std::min<int64_t>(height, kDemosaicMinSide);
        } else {
            top = std::max<int64_t>(0, bottom - kDemosaicMinSide);
        }
    }
    const int64_t rows = bottom - top;

    std::optional<PhaseClock> clock(std::in_place, times, BandPhaseTimes::kRaw);
    scratch.levelRow.resize(size_t(width));
    scratch.bytes.resize(size_t(rows * width));
    for (int64_t y = top; y < bottom; ++y) {
        // Row parity comes from the frame row y; the even top makes it agree with the parity
        // within the band.
        BlackLevelRow(input.buffer + y * width, m_levelTables + (y & 1) * kLevelsPerTable, m_levelStride, width,
                      scratch.levelRow.data());
        correctRow(y, width, scratch.levelRow.data());
        uint8_t* bytes = scratch.bytes.data() + (y - top) * width;
        if (m_gains16 != nullptr) {
            LevelRowToBytes16(scratch.levelRow.data(), m_gains16 + y * width, m_factors[y & 1].data(), width, bytes);
        } else {
            LevelRowToBytes(scratch.levelRow.data(), m_gains + y * width, m_factors[y & 1].data(), width, m_gainsFit32,
                            bytes);
        }
    }

    clock.emplace(times, BandPhaseTimes::kDemosaic);
    scratch.decoded.resize(size_t(rows * width * kDecodedBytesPerPixel));
    const dc1394error_t decoded = m_stages.demosaic->decoder()(
        scratch.bytes.data(), scratch.decoded.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(rows),
        static_cast<dc1394color_filter_t>(m_filter), static_cast<dc1394bayer_method_t>(m_method));
    if (decoded != DC1394_SUCCESS) {
        QXISP_ERROR(m_logger, "DM decode failed %d", static_cast<int>(decoded));
        return false;
    }

    // Skips the margin rows above the band. With first 64, top 62 and width 640 that is 2 x 640 x
    // 3 = 3840 bytes.
    uint8_t* band = scratch.decoded.data() + (first - top) * width * kChannels;
    uint8_t* target = out + first * width * kChannels;
    const int64_t bandPixels = (last - first) * width;
    // Leaves untoned pixels in the output for Run's second pass, which computes the gains from
    // them.
    if (m_twoPass) {
        if (m_correct) {
            clock.emplace(times, BandPhaseTimes::kColour);
            m_stages.colour->CorrectRow(band, target, bandPixels);
        } else {
            clock.emplace(times, BandPhaseTimes::kFinish);
            std::memcpy(target, band, size_t(bandPixels * kChannels));
        }
    } else {
        if (m_correct) {
            clock.emplace(times, BandPhaseTimes::kColour);
            // Corrects in the scratch buffer, so the output receives finished pixels only.
            m_stages.colour->CorrectRow(band, band, bandPixels);
        }
        clock.emplace(times, BandPhaseTimes::kFinish);
        FinishPixels(band, target, bandPixels, m_toneGains, m_mapped ? m_outputOf : nullptr);
    }
    return true;
}

}  // namespace qxisp

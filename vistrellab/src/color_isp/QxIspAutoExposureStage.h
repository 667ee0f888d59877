// Automatic exposure and gain of the colour camera, steered from the raw
// image and written to the camera through the C API.
//
// Every few images the stage measures the brightness of the raw 16-bit
// Bayer image (a weighted histogram of five regions) and records a decision:
// brighter, darker or keep. The ISP's device update then moves the camera by
// one step: to brighten, the exposure first and the gain only once the
// exposure is at its maximum; to darken, the gain first and the exposure
// only once the gain is at its minimum. The step grows while the same
// decision repeats and shrinks when decisions alternate or change nothing.
// The image itself passes through untouched.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "QXApi.h"
#include "color_isp/QxIspStage.h"

namespace qxisp {

// Decisions of a measurement (and entries of the decision history).
constexpr int kAeBrighter = 1;
constexpr int kAeDarker = -1;
constexpr int kAeKeep = 0;

constexpr int kAeHistogramBins = 256;
constexpr int kAeHistoryLength = 7;

// Counts of 16-bit raw values by value / 16.
using AeHistogram = std::vector<uint64_t>;

// Counts the 2x2 pixel groups whose top-left pixel lies on a grid of the
// given step inside the rectangle (x, y, width, height), staying two pixels
// clear of the image's right and bottom edges. The histogram is resized to
// 256 bins and cleared first. Always 0; an image whose buffer does not hold
// width x height 16-bit values counts nothing.
int RawRectHistogram(const ISP_IMAGE_DATA& image, int x, int y, int width, int height, int step,
                     AeHistogram& histogram);

// The sampling step of an image of the given width: about a hundredth of
// the width, even, at least 2.
int AeSamplingStep(int width);

// The decision from a combined histogram (256 bins, not cumulative): 0 with
// the decision stored, -1 when the histogram is empty. Logs the measured
// shares of bright and saturated samples at debug level.
int AeDecide(const AeHistogram& combined, int& decision, Logger* logger = nullptr);

// The coarse step of a device range: an eighth of it, at least the
// increment, and 1 when that is 0 or less.
int AeCoarseStep(int deviceMinimum, int deviceMaximum, int increment);

// The step of one move, from the coarse step, the increment and the sum of
// the decision history: (coarse - increment) / 128 doubled for every unit of
// |historySum|, at least the increment.
int AeAdaptiveStep(int coarse, int increment, int historySum);

class AutoExposureStage : public IProcessStage {
public:
    explicit AutoExposureStage(IProcessStage* predecessor);

    void FeatureChanged(IFeatureBase* feature) override;
    int Process(const ISP_IMAGE_DATA*& out) override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;
    int InitObserver(QxIspAccessAdapter& adapter) override;
    int DeviceUpdate() override;

    // The decision for one image (five weighted regions): 0, or -1 when
    // nothing could be sampled.
    int EstimateBright(const ISP_IMAGE_DATA& image, int& decision);

    // What Process does with its predecessor's image: counts it and, when a
    // measurement is due, measures it. The pixels are read only when
    // MeasuresNext() held before the call.
    int Observe(const ISP_IMAGE_DATA& image);
    // Whether the next image that reaches the stage is measured.
    bool MeasuresNext() const;

private:
    // Limits of one device quantity (-1 while unknown).
    struct Limits {
        int minimum = -1;
        int maximum = -1;
        int coarse = -1;
        int increment = -1;
    };
    // Results of SetGain.
    enum class GainWrite { Done, Failed, NoGain };

    int ISPFeatureStatusUpdate();
    int InitDevice();
    GainWrite SetGain(int gain);
    // Limits from the device range, narrowed by a range feature's
    // non-negative bounds.
    static Limits limitsOf(const QX_INT_RANGE& device, const int (&bounds)[2]);
    static int clampTo(const Limits& limits, int64_t value);
    bool usesGain() const { return m_hasGain || m_usesColourGains; }
    // A measurement is pending or the device's state is not known yet.
    bool waiting() const;
    uint32_t gainFeature() const;
    // Writes a new exposure; true on success.
    bool writeExposure(int exposure);
    void push(int entry);
    int historySum() const;

    ValueFeature<int> m_enable{QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN, "QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN", 1};
    ValueFeature<int[2]> m_exposureRange;
    ValueFeature<int[2]> m_gainRange;
    ValueFeature<int> m_updateInterval{QX_ISP_FEATURE_AUTO_EXPOSURE_UPDATE_INTERVAL,
                                       "QX_ISP_FEATURE_AUTO_EXPOSURE_UPDATE_INTERVAL", 5};

    QxIspAccessAdapter* m_adapter = nullptr;
    QX_DEV_HANDLE m_device = nullptr;
    QX_COMPONENT_ID m_component = 0;

    bool m_hasExposure = false;
    bool m_hasGain = false;          // the single gain feature
    bool m_usesColourGains = false;  // red, green and blue gains instead
    bool m_gainWritable = false;     // the gain range feature has a bound

    Limits m_exposureLimits;
    Limits m_gainLimits;
    int m_exposure = -1;  // as this stage believes it to be; -1 unknown
    int m_gain = -1;

    int m_countdown = 0;
    bool m_stale = false;
    bool m_pending = false;
    int m_decision = kAeKeep;
    std::array<int, kAeHistoryLength> m_history{};  // newest first

    AeHistogram m_region;  // scratch histograms of one measurement
    AeHistogram m_combined;
};

}  // namespace qxisp

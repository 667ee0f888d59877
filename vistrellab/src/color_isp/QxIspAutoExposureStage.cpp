/*
 * Steers a camera's exposure and gain from the brightness of its raw images, which pass through
 * unchanged. Process only measures: Observe builds a weighted histogram, turns it into a decision
 * and sets m_pending. DeviceUpdate does the device side: it refreshes the limits while m_stale is
 * set, reads starting values while they are -1, and otherwise applies one pending decision.
 * Observe skips images until that is done, so each new measurement needs a DeviceUpdate call in
 * between. RegisterFeature must run first, because it supplies the adapter through which the
 * device handle is read.
 */
#include "color_isp/QxIspAutoExposureStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "feature/QxFeatureIds.h"

namespace qxisp {

namespace {

namespace fid = orvantis::feature_id;

// Negative bounds mean unset: limitsOf then takes the device's own bound, and a fully unset gain
// range leaves the gain unwritten.
constexpr int kUnsetRange[2] = {-1, -1};

// One histogram bin spans 16 raw values (12-bit values into 256 bins).
constexpr int kBinShift = 4;
// Bins from which a sample counts as bright, and the saturated bin.
constexpr int kBrightBin = 235;
constexpr int kSaturatedBin = 254;
// The sampling grid: about one step per hundredth of the width.
constexpr int kSamplingDivisor = 100;
constexpr int kMinimumSamplingStep = 2;
// Sampled rectangles stay this far from the right and bottom edges, so
// every 2x2 group lies inside the image.
constexpr int kEdgeMargin = 2;
// The centre region counts three times.
constexpr uint64_t kCentreWeight = 3;

// Targets: saturated samples at most 2 %, bright samples between 3/64 and
// 5/32 of all.
constexpr float kSaturatedLimit = 0.02f;
constexpr float kDarkLimit = 0.046875f;
constexpr float kBrightLimit = 0.15625f;
// The two sides' shares of the combined score must differ by this much.
constexpr float kDecisionMargin = 0.4f;

// The coarse step is an eighth of the device range; the finest step a
// 128th of the coarse one.
constexpr int64_t kCoarseDivisor = 8;
constexpr float kFineFactor = 0.0078125f;

float clampUnit(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

// Counts 16-bit raw values in 2x2 groups, one group every step pixels in both directions. The
// histogram is cleared first, so an image refused by the check below leaves it empty although the
// result is 0; AeDecide reports the failure when every region came out empty.
int RawRectHistogram(const ISP_IMAGE_DATA& image, int x, int y, int width, int height, int step,
                     AeHistogram& histogram) {
    histogram.assign(kAeHistogramBins, 0);
    const int64_t imageWidth = image.width;
    const int64_t imageHeight = image.height;
    if (image.buffer == nullptr || imageWidth <= 0 || imageHeight <= 0 || step <= 0 ||
        imageWidth * imageHeight * int64_t(sizeof(uint16_t)) > int64_t(image.size)) {
        return 0;
    }
    // In an image 640 pixels wide the last possible start column is 637, so c + 1 stays inside.
    // The 64-bit sums keep x + width from overflowing.
    const int64_t rowEnd = std::min<int64_t>(int64_t(y) + height, imageHeight - kEdgeMargin);
    const int64_t columnEnd = std::min<int64_t>(int64_t(x) + width, imageWidth - kEdgeMargin);
    const auto binOf = [&](int64_t c, int64_t r) {
        uint16_t v;
        std::memcpy(&v, image.buffer + (r * imageWidth + c) * int64_t(sizeof v), sizeof v);
        // A raw value of 4095 falls in bin 255; larger values are held in the last bin instead of
        // indexing past the end.
        return std::min(v >> kBinShift, kAeHistogramBins - 1);
    };
    for (int64_t r = std::max(y, 0); r < rowEnd; r += step) {
        for (int64_t c = std::max(x, 0); c < columnEnd; c += step) {
            ++histogram[binOf(c, r)];
            ++histogram[binOf(c + 1, r)];
            ++histogram[binOf(c, r + 1)];
            ++histogram[binOf(c + 1, r + 1)];
        }
    }
    return 0;
}

// A width of 1920 gives 19, rounded up to 20; 150 gives 1, rounded up to 2. An even step of at
// least 2 keeps the 2x2 groups from overlapping and starts them on the same row and column parity.
int AeSamplingStep(int width) {
    const int q = width / kSamplingDivisor;
    if (q <= 0) return kMinimumSamplingStep;
    return q % 2 != 0 ? q + 1 : q;
}

int AeDecide(const AeHistogram& combined, int& decision, Logger* logger) {
    if (combined.size() != size_t(kAeHistogramBins)) return -1;
    uint64_t total = 0;
    uint64_t upToSaturated = 0;  // cumulative count up to the bin before the saturated one
    uint64_t upToBright = 0;
    for (int bin = 0; bin < kAeHistogramBins; ++bin) {
        total += combined[size_t(bin)];
        if (bin == kSaturatedBin) upToSaturated = total;
        if (bin == kBrightBin) upToBright = total;
    }
    if (total == 0) return -1;

    // Each cumulative count includes its own bin, so the saturated share covers bin 255 alone and
    // the bright share bins 236 to 255.
    const float saturated = float(total - upToSaturated) / float(total);
    const float bright = float(total - upToBright) / float(total);
    QXISP_DEBUG(logger, "AE: bright=%f saturated=%f", double(bright), double(saturated));

    const float s = clampUnit((saturated - kSaturatedLimit) / kSaturatedLimit);
    const float d = clampUnit((kDarkLimit - bright) / kDarkLimit);
    const float b = clampUnit((bright - kBrightLimit) / kBrightLimit);
    const float o = std::max(b, s);
    const float c = d + o;
    // Testing c first avoids dividing by zero when both sides score nothing. With 3 % bright and 3
    // % saturated, d is 0.36 and o is 0.5; the shares 0.42 and 0.58 differ by 0.16, so the setting
    // is kept. With 1 % bright and none saturated, o is 0 and the answer is kAeBrighter.
    if (c == 0.0f || std::fabs(d / c - o / c) < kDecisionMargin) {
        decision = kAeKeep;
    } else {
        decision = d / c > o / c ? kAeBrighter : kAeDarker;
    }
    return 0;
}

// A device range of 100 to 8100 with increment 10 gives 1000. A narrow range falls back to the
// increment, and the result is at least 1.
int AeCoarseStep(int deviceMinimum, int deviceMaximum, int increment) {
    int64_t coarse = (int64_t(deviceMaximum) - int64_t(deviceMinimum)) / kCoarseDivisor;
    coarse = std::max<int64_t>(coarse, increment);
    return coarse <= 0 ? 1 : int(coarse);
}

// A larger history sum, of either sign, doubles the step more often, so repeated moves one way
// speed up. With coarse 1000 and increment 10 the base is 7.7: no doubling gives the increment,
// 10, and three doublings give 61.
int AeAdaptiveStep(int coarse, int increment, int historySum) {
    const int doublings = std::min(std::abs(historySum), kAeHistoryLength);
    const float scaled = float(int64_t(coarse) - int64_t(increment)) * kFineFactor * float(1 << doublings);
    return int(std::max<int64_t>(increment, int64_t(scaled)));
}

// ---------------------------------------------------------------------------

AutoExposureStage::AutoExposureStage(IProcessStage* predecessor)
    : IProcessStage(predecessor),
      m_exposureRange(QX_ISP_FEATURE_AUTO_EXPOSURE_RANGE, "QX_ISP_FEATURE_AUTO_EXPOSURE_RANGE", kUnsetRange),
      m_gainRange(QX_ISP_FEATURE_AUTO_GAIN_RANGE, "QX_ISP_FEATURE_AUTO_GAIN_RANGE", kUnsetRange) {}

// The adapter is kept because ISPFeatureStatusUpdate reads the device handle and component through
// it later. It stores pointers to this stage's members, so the stage must outlive their use there.
int AutoExposureStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    m_adapter = &adapter;
    adapter.Register(&m_enable);
    adapter.Register(&m_exposureRange);
    adapter.Register(&m_gainRange);
    adapter.Register(&m_updateInterval);
    return 0;
}

// Run this after the features are registered: an ID the adapter does not know yet is skipped
// silently, and its changes would never reach FeatureChanged.
int AutoExposureStage::InitObserver(QxIspAccessAdapter& adapter) {
    for (QX_ISP_FEATURE_ID id : {QX_ISP_FEATURE_CAM_DEV_HANDLE, QX_ISP_FEATURE_CAM_DEV_COMPONENT,
                                 QX_ISP_FEATURE_AUTO_EXPOSURE_RANGE, QX_ISP_FEATURE_AUTO_GAIN_RANGE}) {
        if (IFeatureBase* feature = adapter.GetFeature(id)) feature->AddFeatureChangeObserver(this);
    }
    return 0;
}

// A new device or range invalidates both the limits and the values clamped to them. The next
// DeviceUpdate queries the limits again and, if that succeeds, calls InitDevice in the same call.
void AutoExposureStage::FeatureChanged(IFeatureBase*) {
    m_stale = true;
    m_exposure = -1;
    m_gain = -1;
}

int AutoExposureStage::Process(const ISP_IMAGE_DATA*& out) {
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor != nullptr ? m_predecessor->Process(in) : -1;
    if (status != 0) return status;
    out = in;
    return in != nullptr ? Observe(*in) : 0;
}

// Mirrors the tests in Observe without changing state: a countdown of 0 becomes -1 at the next
// image and lets it be measured.
bool AutoExposureStage::MeasuresNext() const {
    return m_enable.value() != 0 && m_device != nullptr && !waiting() && m_countdown <= 0;
}

// True while DeviceUpdate still has work to do: a decision to apply, limits to refresh, or a value
// of -1 that has not been read yet.
bool AutoExposureStage::waiting() const {
    return m_pending || m_stale || (m_hasExposure && m_exposure < 0) || (usesGain() && m_gain < 0);
}

int AutoExposureStage::Observe(const ISP_IMAGE_DATA& image) {
    // Switching the stage off drops its whole state, so switching it on again starts with a fresh
    // device query rather than old limits.
    if (m_enable.value() == 0) {
        m_countdown = 0;
        m_exposure = -1;
        m_gain = -1;
        m_stale = true;
        m_pending = false;
        return 0;
    }
    if (m_device == nullptr) {
        QXISP_WARN(m_logger, "AE:device handle error");
        return 0;
    }
    if (waiting()) return 0;
    // With an interval of 3, three images are skipped and the fourth is measured. Images that
    // arrive while waiting() holds return earlier and do not count down.
    if (--m_countdown >= 0) return 0;

    m_countdown = m_updateInterval.value();
    if (EstimateBright(image, m_decision) == 0) {
        m_pending = true;
    } else {
        QXISP_WARN(m_logger, "AE:estimate bright value failed");
    }
    return 0;
}

int AutoExposureStage::EstimateBright(const ISP_IMAGE_DATA& image, int& decision) {
    const int step = AeSamplingStep(image.width);
    // An image of 640 x 480 gives e = 213 and f = 160, so the centre rectangle starts at (213,
    // 160). Weights multiply the counts, so the shares in AeDecide are weighted shares.
    const int e = image.width / 3;
    const int f = image.height / 3;
    struct Region {
        int x, y, w, h;
        uint64_t weight;
    };
    const Region regions[] = {
        {e, f, e, f, kCentreWeight},  // centre
        {0, 0, image.width, f, 1},    // top band
        {0, f, e, f, 1},              // middle left
        {2 * e, f, e, f, 1},          // middle right
        {0, 2 * f, e, f, 1},          // bottom left
    };
    m_combined.assign(kAeHistogramBins, 0);
    for (const Region& r : regions) {
        RawRectHistogram(image, r.x, r.y, r.w, r.h, step, m_region);
        for (int bin = 0; bin < kAeHistogramBins; ++bin) m_combined[size_t(bin)] += r.weight * m_region[size_t(bin)];
    }
    return AeDecide(m_combined, decision, m_logger);
}

// ---------------------------------------------------------------------------
// Device side

uint32_t AutoExposureStage::gainFeature() const { return m_hasGain ? fid::kGain : fid::kRedGain; }

// A device range of 0 to 1023 with bounds {15, 255} gives limits of 15 to 255. The coarse step
// still comes from the full device range, here 127, so narrow bounds do not shrink it.
AutoExposureStage::Limits AutoExposureStage::limitsOf(const QX_INT_RANGE& device, const int (&bounds)[2]) {
    Limits l;
    l.minimum = bounds[0] >= 0 ? std::max(device.min, bounds[0]) : device.min;
    l.maximum = bounds[1] >= 0 ? std::min(device.max, bounds[1]) : device.max;
    l.increment = device.inc;
    l.coarse = AeCoarseStep(device.min, device.max, device.inc);
    return l;
}

// Takes 64 bits so that callers can add a step to a value near the int limit without overflow.
int AutoExposureStage::clampTo(const Limits& limits, int64_t value) {
    if (value <= limits.minimum) return limits.minimum;
    if (value >= limits.maximum) return limits.maximum;
    return int(value);
}

int AutoExposureStage::ISPFeatureStatusUpdate() {
    m_hasExposure = false;
    m_hasGain = false;
    m_usesColourGains = false;
    const int(&gainBounds)[2] = m_gainRange.value();
    m_gainWritable = gainBounds[0] >= 0 || gainBounds[1] >= 0;

    void* handle = nullptr;
    if (m_adapter == nullptr ||
        m_adapter->GetFeature(QX_ISP_FEATURE_CAM_DEV_HANDLE, reinterpret_cast<unsigned char*>(&handle),
                              sizeof handle) != 0 ||
        handle == nullptr) {
        QXISP_ERROR(m_logger, "device handle error");
        m_device = nullptr;
        return -1;
    }
    QX_COMPONENT_ID component = 0;
    if (m_adapter->GetFeature(QX_ISP_FEATURE_CAM_DEV_COMPONENT, reinterpret_cast<unsigned char*>(&component),
                              sizeof component) != 0) {
        m_device = nullptr;
        QXISP_ERROR(m_logger, "device component error");
        return -1;
    }
    m_device = handle;
    m_component = component;

    bool hasRedGain = false;
    if (QXHasFeature(m_device, m_component, fid::kExposure, &m_hasExposure) != QX_SUCCESS ||
        QXHasFeature(m_device, m_component, fid::kGain, &m_hasGain) != QX_SUCCESS ||
        QXHasFeature(m_device, m_component, fid::kRedGain, &hasRedGain) != QX_SUCCESS) {
        return -1;
    }
    // A common gain takes precedence. Only without one do the colour gains count, and then the red
    // gain's range and value stand for all three.
    m_usesColourGains = hasRedGain && !m_hasGain;

    if (m_hasExposure) {
        QX_FEATURE_INFO info{};
        if (QXGetFeatureInfo(m_device, m_component, fid::kExposure, &info) != QX_SUCCESS) {
            m_device = nullptr;
            QXISP_ERROR(m_logger, "get QX_INT_EXPOSURE_TIME feature info on device failed");
            return -1;
        }
        if (!info.writableAtRun) {
            m_device = nullptr;
            QXISP_ERROR(m_logger, "QX_INT_EXPOSURE_TIME is not writable at run-time");
            return -1;
        }
        QX_INT_RANGE range{};
        if (QXGetIntRange(m_device, m_component, fid::kExposure, &range) != QX_SUCCESS) {
            m_device = nullptr;
            QXISP_ERROR(m_logger, "device QX_INT_EXPOSURE_TIME get range failed");
            return -1;
        }
        m_exposureLimits = limitsOf(range, m_exposureRange.value());
        if (m_exposureLimits.minimum >= m_exposureLimits.maximum) {
            m_device = nullptr;
            QXISP_ERROR(m_logger, "QX_INT_EXPOSURE_TIME range invalid");
            return -1;
        }
    }
    if (usesGain()) {
        QX_INT_RANGE range{};
        if (QXGetIntRange(m_device, m_component, gainFeature(), &range) != QX_SUCCESS) {
            QXISP_ERROR(m_logger, "device QX_INT_GAIN or QX_INT_R_GAIN get gain range failed");
            m_gainLimits.minimum = -1;
            m_gainLimits.maximum = -1;
            return -1;
        }
        m_gainLimits = limitsOf(range, gainBounds);
    }
    // Cleared only here, so any failure above makes the next DeviceUpdate repeat the whole query.
    m_stale = false;
    return 0;
}

// Takes over the device's current values, brought within the limits, and writes back only those
// that clamping changed. The cleared history makes the first steps small, and the full countdown
// lets one interval of images pass before measuring.
int AutoExposureStage::InitDevice() {
    m_history.fill(kAeKeep);
    m_countdown = m_updateInterval.value();

    if (m_hasExposure) {
        int32_t exposure = 0;
        if (QXGetInt(m_device, m_component, fid::kExposure, &exposure) != QX_SUCCESS) {
            QXISP_ERROR(m_logger, "AE:get device exposure failed");
            return -1;
        }
        const int32_t read = exposure;
        if (exposure > m_exposureLimits.maximum) exposure = m_exposureLimits.maximum;
        if (exposure < m_exposureLimits.minimum) exposure = m_exposureLimits.minimum;
        m_exposure = exposure;
        QXISP_DEBUG(m_logger, "AE:init dev expo is : %d", m_exposure);
        if (exposure != read && QXSetInt(m_device, m_component, fid::kExposure, exposure) != QX_SUCCESS) {
            QXISP_ERROR(m_logger, "AE:set device exposure failed");
            return -1;
        }
    }
    // While exposure still has room to grow, the gain starts at its minimum, since brightening
    // uses exposure first. With exposure at its maximum, the gain is read from the device instead.
    if (m_hasExposure && m_exposure < m_exposureLimits.maximum && usesGain()) {
        if (SetGain(m_gainLimits.minimum) != GainWrite::Done) {
            QXISP_ERROR(m_logger, "AE:set device gain failed");
            return -1;
        }
        m_gain = m_gainLimits.minimum;
        return 0;
    }
    if (usesGain()) {
        int32_t gain = 0;
        const QX_STATUS status = QXGetInt(m_device, m_component, gainFeature(), &gain);
        if (status != QX_SUCCESS) {
            QXISP_ERROR(m_logger, "AE:get device gain failed %d", status);
            QXISP_ERROR(m_logger, "AE:get device gain failed");
            return -1;
        }
        const int32_t read = gain;
        if (gain < m_gainLimits.minimum) gain = m_gainLimits.minimum;
        if (gain > m_gainLimits.maximum) gain = m_gainLimits.maximum;
        m_gain = gain;
        QXISP_DEBUG(m_logger, "AE:init dev gain is : %d", m_gain);
        if (gain != read && SetGain(gain) != GainWrite::Done) {
            QXISP_ERROR(m_logger, "AE:set device gain failed");
            return -1;
        }
    }
    return 0;
}

// Returns Done without touching the device when no gain range is set. Colour gains are written one
// after another with the same value, and the first refusal ends the sequence.
AutoExposureStage::GainWrite AutoExposureStage::SetGain(int gain) {
    if (!m_gainWritable) return GainWrite::Done;
    if (m_usesColourGains) {
        for (uint32_t id : {fid::kRedGain, fid::kGreenGain, fid::kBlueGain}) {
            const QX_STATUS status = QXSetInt(m_device, m_component, id, gain);
            if (status != QX_SUCCESS) {
                QXISP_DEBUG(m_logger, "AE:set device exposure failed %d", status);
                return GainWrite::Failed;
            }
        }
    } else if (m_hasGain) {
        const QX_STATUS status = QXSetInt(m_device, m_component, fid::kGain, gain);
        if (status != QX_SUCCESS) {
            QXISP_ERROR(m_logger, "AE:set device exposure failed %d", status);
            return GainWrite::Failed;
        }
    } else {
        return GainWrite::NoGain;
    }
    QXISP_DEBUG(m_logger, "AE:set device gain  %d", gain);
    return GainWrite::Done;
}

// m_exposure changes only after the device accepted the value, so the next step starts from what
// was last written.
bool AutoExposureStage::writeExposure(int exposure) {
    if (QXSetInt(m_device, m_component, fid::kExposure, exposure) != QX_SUCCESS) {
        QXISP_ERROR(m_logger, "AE:set device exposure value failed");
        return false;
    }
    m_exposure = exposure;
    QXISP_DEBUG(m_logger, "AE:set exposure %d", exposure);
    return true;
}

// Shifts the entries back by one, dropping the oldest, and puts the newest at index 0;
// copy_backward is needed because the ranges overlap.
void AutoExposureStage::push(int entry) {
    std::copy_backward(m_history.begin(), m_history.end() - 1, m_history.end());
    m_history[0] = entry;
}

int AutoExposureStage::historySum() const {
    int sum = 0;
    for (int entry : m_history) sum += entry;
    return sum;
}

int AutoExposureStage::DeviceUpdate() {
    if (m_enable.value() == 0) return 0;
    if (m_stale) {
        const int status = ISPFeatureStatusUpdate();
        if (status != 0) return status;
    }
    if ((m_hasExposure && m_exposure < 0) || (usesGain() && m_gain < 0)) {
        InitDevice();
        return 0;
    }
    if (!m_pending) return 0;

    // The sum is taken before this decision is pushed, so the step size reflects earlier moves
    // only.
    const int sum = historySum();
    const auto exposureStep = [&] { return AeAdaptiveStep(m_exposureLimits.coarse, m_exposureLimits.increment, sum); };
    const auto gainStep = [&] {
        const int step = AeAdaptiveStep(m_gainLimits.coarse, m_gainLimits.increment, sum);
        QXISP_DEBUG(m_logger, "AE:step %d", step);
        return step;
    };
    // Moves the gain to a new value; the history entry, or kAeKeep when no
    // gain feature took it.
    const auto moveGain = [&](int gain, int entry) {
        switch (SetGain(gain)) {
        case GainWrite::Done:
            m_gain = gain;
            QXISP_DEBUG(m_logger, "AE: Gain set %d", gain);
            return entry;
        // A refused write still enters the history as a move, but m_gain keeps its old value, so
        // the next step starts from there.
        case GainWrite::Failed:
            return entry;
        case GainWrite::NoGain:
            break;
        }
        return kAeKeep;
    };

    int entry = kAeKeep;
    if (m_decision == kAeBrighter) {
        // Brightening raises exposure first. Once clampTo returns the current exposure, as it does
        // at the maximum, the gain is raised instead.
        const int exposure = m_hasExposure ? clampTo(m_exposureLimits, int64_t(m_exposure) + exposureStep()) : 0;
        if (m_hasExposure && exposure != m_exposure) {
            writeExposure(exposure);
            entry = kAeBrighter;
        } else {
            const int step = gainStep();
            const int gain = clampTo(m_gainLimits, int64_t(m_gain) + step);
            if (usesGain() && gain != m_gain) entry = moveGain(gain, kAeBrighter);
        }
    } else if (m_decision == kAeDarker) {
        const int step = gainStep();
        bool gainMoved = false;
        if (usesGain()) {
            const int gain = clampTo(m_gainLimits, int64_t(m_gain) - step);
            if (gain != m_gain) {
                entry = moveGain(gain, kAeDarker);
                gainMoved = entry != kAeKeep;
            }
        }
        // Darkening goes the other way round: exposure is lowered only when the gain is unused,
        // already at its minimum, or not taken by any gain feature.
        if (!gainMoved && m_hasExposure) {
            const int exposure = clampTo(m_exposureLimits, int64_t(m_exposure) - exposureStep());
            if (exposure != m_exposure) {
                writeExposure(exposure);
                entry = kAeDarker;
            }
        }
    }
    // Entries of kAeKeep are pushed too, so older moves drop out even when nothing changes.
    // Clearing m_pending afterwards lets Observe measure again.
    push(entry);
    m_pending = false;
    return 0;
}

}  // namespace qxisp

// Colour ISP auto exposure against the data-packet camera emulator: raw
// frames through QXISPProcessImage and QXISPUpdateDevice, with the opened
// emulator camera as the ISP's device; the emulator's command log shows what
// the ISP wrote to the colour camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DpbCamFixture.h"
#include "dpb/dpb_commands.h"

using namespace vxtest;
namespace cmd = orvantis::dpb::cmd;

namespace {

constexpr uint32_t kExposureFeature = 0x1301;
constexpr uint32_t kRedGainFeature = 0x1520;
// The emulator's colour camera: exposure 1 to 3300 in steps of 1, gains 0 to
// 255. The ISP's gain range after create is 15 to 255.
constexpr int32_t kExposureMaximum = 3300;
constexpr int32_t kIspGainMinimum = 15;
// The sensor selector of the colour camera in exposure and gain commands.
constexpr uint32_t kColourSensor = 2;

// The ISP's log threshold that shows its errors.
constexpr int kIspErrorsOnly = 500;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr uint8_t kDark = 0;
constexpr uint8_t kBright = 255;
// A bound on the frames any phase of a test may take (the stage measures
// every sixth frame).
constexpr int kFrameLimit = 200;

// A move of the exposure doubles while the decision repeats: an eighth of
// the range (412) less one, divided by 128, 64, ..., 1.
const std::vector<int32_t> kDoublingSteps = {3, 6, 12, 25, 51, 102, 205, 411};

// The exposures a repeated "brighter" writes, from `start` up to the maximum.
std::vector<int32_t> brighteningFrom(int32_t start) {
    std::vector<int32_t> writes;
    int32_t exposure = start;
    for (size_t i = 0; exposure < kExposureMaximum; ++i) {
        exposure = std::min(kExposureMaximum, exposure + kDoublingSteps[std::min(i, kDoublingSteps.size() - 1)]);
        writes.push_back(exposure);
    }
    return writes;
}

class IspAutoExposureDeviceThreaded : public DpbCamFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DpbCamFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(openCamera());
        ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kColor, kExposureFeature, &initialExposure));
        ASSERT_EQ(QX_SUCCESS, QXISPCreate(&isp));
        setIsp(QX_ISP_FEATURE_CAM_DEV_HANDLE, dev);
        setIsp(QX_ISP_FEATURE_CAM_DEV_COMPONENT, QX_COMPONENT_ID(kColor));
        emulator.markLog();
    }

    void TearDown() override {
        if (isp != nullptr) {
            EXPECT_EQ(QX_SUCCESS, QXISPRelease(&isp));
        }
        DpbCamFixture::TearDown();
    }

    template <class T>
    void setIsp(QX_ISP_FEATURE_ID id, const T& value) {
        ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(isp, id, &value, static_cast<int>(sizeof value)));
    }

    // One raw frame of one level through the ISP, then the device update.
    void runFrame(uint8_t level) {
        raw.assign(size_t(kWidth) * kHeight, level);
        bgr.resize(raw.size() * 3);
        QX_IMAGE_DATA in{};
        in.width = kWidth;
        in.height = kHeight;
        in.pixelFormat = QX_PIXEL_FORMAT_BAYER8GB;
        in.componentID = kColor;
        in.buffer = raw.data();
        in.size = static_cast<int32_t>(raw.size());
        QX_IMAGE_DATA out{};
        out.buffer = bgr.data();
        out.size = static_cast<int32_t>(bgr.size());
        ASSERT_EQ(QX_SUCCESS, QXISPProcessImage(isp, &in, &out));
        ASSERT_EQ(QX_SUCCESS, QXISPUpdateDevice(isp));
        ++frames;
    }

    // Runs frames of one level until `done` holds (at most kFrameLimit).
    void runUntil(uint8_t level, const std::function<bool()>& done) {
        for (int i = 0; i < kFrameLimit && !done(); ++i) ASSERT_NO_FATAL_FAILURE(runFrame(level));
        ASSERT_TRUE(done()) << "not reached within " << kFrameLimit << " frames";
    }

    // The colour camera's writes logged since the mark, in arrival order:
    // exposures as one value, gains as red, green, blue.
    struct Writes {
        std::vector<int32_t> exposures;
        std::vector<std::array<int32_t, 3>> gains;
        std::vector<bool> isGain;  // every write in order: true for a gain, false for an exposure
    };
    Writes writes() const {
        Writes w;
        for (const LoggedPacket& p : emulator.packets()) {
            if (p.type != 0 || p.args.empty() || p.args[0] != kColourSensor) continue;
            if (p.word == cmd::kExposure && p.args.size() >= 2) {
                w.exposures.push_back(int32_t(p.args[1]));
                w.isGain.push_back(false);
            } else if (p.word == cmd::kColorGains && p.args.size() >= 4) {
                w.gains.push_back({int32_t(p.args[1]), int32_t(p.args[2]), int32_t(p.args[3])});
                w.isGain.push_back(true);
            }
        }
        return w;
    }
    bool exposureReached(int32_t value) const {
        const std::vector<int32_t> e = writes().exposures;
        return !e.empty() && e.back() == value;
    }

    // The three gain writes that set red, green and blue to one value, in
    // this order, from the gains the camera held.
    static void expectGainWrites(const std::vector<std::array<int32_t, 3>>& gains, int32_t value) {
        ASSERT_EQ(3u, gains.size());
        for (size_t i = 0; i < gains.size(); ++i) {
            for (size_t channel = 0; channel <= i; ++channel) EXPECT_EQ(value, gains[i][channel]) << "write " << i;
        }
    }

    QX_ISP_HANDLE isp = nullptr;
    int32_t initialExposure = 0;
    int frames = 0;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> bgr;
};

}  // namespace

// A dark scene raises the exposure in doubling steps up to its maximum; the
// gain stays at the minimum the stage set at the start until then, and only
// the next step raises it. A bright scene then lowers the gain first, back to
// its minimum, and the exposure after it, in steps that shrink while the
// history still holds the earlier "brighter" decisions.
TEST_F(IspAutoExposureDeviceThreaded, DarkSceneRaisesExposureThenGainBrightSceneLowersGainThenExposure) {
    ASSERT_LT(initialExposure, kExposureMaximum - kDoublingSteps.back());
    ASSERT_NO_FATAL_FAILURE(runUntil(kDark, [&] { return exposureReached(kExposureMaximum); }));
    Writes w = writes();
    EXPECT_EQ(brighteningFrom(initialExposure), w.exposures);
    ASSERT_NO_FATAL_FAILURE(expectGainWrites(w.gains, kIspGainMinimum));
    EXPECT_TRUE(w.isGain[0] && w.isGain[1] && w.isGain[2]) << "the minimum gain comes before any exposure";
    int32_t v = 0;
    EXPECT_EQ(QX_SUCCESS, QXGetInt(dev, kColor, kExposureFeature, &v));
    EXPECT_EQ(kExposureMaximum, v);

    // Exposure at its maximum: the gain moves by its own largest step,
    // (255 - 0) / 8 less one.
    constexpr int32_t kRaisedGain = kIspGainMinimum + 30;
    emulator.markLog();
    ASSERT_NO_FATAL_FAILURE(runUntil(kDark, [&] { return writes().gains.size() >= 3; }));
    w = writes();
    EXPECT_TRUE(w.exposures.empty());
    ASSERT_NO_FATAL_FAILURE(expectGainWrites(w.gains, kRaisedGain));
    EXPECT_EQ(QX_SUCCESS, QXGetInt(dev, kColor, kRedGainFeature, &v));
    EXPECT_EQ(kRaisedGain, v);

    // Darker: the gain back to its minimum, then the exposure. The history
    // sum falls from 5 through 3 and 1 to -1: steps 102, 25, 6, 6.
    emulator.markLog();
    ASSERT_NO_FATAL_FAILURE(runUntil(kBright, [&] { return writes().exposures.size() >= 4; }));
    w = writes();
    ASSERT_NO_FATAL_FAILURE(expectGainWrites(w.gains, kIspGainMinimum));
    EXPECT_TRUE(w.isGain[0] && w.isGain[1] && w.isGain[2]) << "the gain comes before the exposure";
    EXPECT_EQ((std::vector<int32_t>{3198, 3173, 3167, 3161}), w.exposures);
}

// Without a gain range the stage writes no gain, and the exposure moves as
// with one.
TEST_F(IspAutoExposureDeviceThreaded, WithoutAGainRangeNoGainIsWritten) {
    setIsp(QX_ISP_FEATURE_AUTO_GAIN_RANGE, std::array<int, 2>{-1, -1});
    ASSERT_NO_FATAL_FAILURE(runUntil(kDark, [&] { return exposureReached(kExposureMaximum); }));
    // Two more measurements, which would raise the gain.
    const int more = frames + 12;
    ASSERT_NO_FATAL_FAILURE(runUntil(kDark, [&] { return frames >= more; }));
    const Writes w = writes();
    EXPECT_EQ(brighteningFrom(initialExposure), w.exposures);
    EXPECT_TRUE(w.gains.empty());
    EXPECT_TRUE(emulator.commands(cmd::kColorGains).empty());
}

// A disabled stage neither reads nor writes the camera.
TEST_F(IspAutoExposureDeviceThreaded, DisabledStageLeavesTheCameraAlone) {
    setIsp(QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN, 0);
    ASSERT_NO_FATAL_FAILURE(runUntil(kDark, [&] { return frames >= 13; }));
    for (uint32_t word : {cmd::kExposure, cmd::kColorGains}) {
        EXPECT_TRUE(emulator.commands(word).empty()) << "word " << word;
        EXPECT_TRUE(emulator.commands(cmd::readWord(word)).empty()) << "word " << word;
    }
}

// While the camera runs its own automatic exposure its exposure cannot be
// read: the stage retries at every device update and writes nothing; once
// the camera's automatic exposure is off, it takes over from the camera's
// exposure.
TEST_F(IspAutoExposureDeviceThreaded, CameraInItsOwnAutoExposureIsLeftAloneUntilSwitchedOff) {
    constexpr uint32_t kCameraAutoExposure = 0x4300;
    constexpr int kFrames = 13;
    ASSERT_EQ(QX_SUCCESS, QXSetBool(dev, kColor, kCameraAutoExposure, true));
    emulator.markLog();
    setIsp(QX_ISP_FEATURE_DEBUG_LOG, kIspErrorsOnly);
    testing::internal::CaptureStdout();
    for (int i = 0; i < kFrames; ++i) runFrame(kDark);
    const std::string log = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int i = 0; i < kFrames; ++i) expected += "[500]AE:get device exposure failed\n";
    EXPECT_EQ(expected, log);
    EXPECT_TRUE(writes().isGain.empty());

    ASSERT_EQ(QX_SUCCESS, QXSetBool(dev, kColor, kCameraAutoExposure, false));
    emulator.markLog();
    testing::internal::CaptureStdout();
    runUntil(kDark, [&] { return !writes().exposures.empty(); });
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    const Writes w = writes();
    ASSERT_NO_FATAL_FAILURE(expectGainWrites(w.gains, kIspGainMinimum));
    EXPECT_EQ((std::vector<int32_t>{initialExposure + kDoublingSteps[0]}), w.exposures);
}

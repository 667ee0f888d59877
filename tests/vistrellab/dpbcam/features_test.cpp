// Feature reads and writes of the USB/TCP camera through the C API against
// the emulator: the composed image modes and their translation to and from
// the device's resolution index, and the command words that option writes
// put on the wire (read from the emulator's packet log).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DpbCamFixture.h"
#include "dpb/dpb_commands.h"

using namespace vxtest;
namespace cmd = orvantis::dpb::cmd;

namespace {

struct Mode {
    std::string name;
    uint32_t value;
    bool operator==(const Mode& o) const { return name == o.name && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Mode& m) {
    return os << m.name << "=0x" << std::hex << m.value << std::dec;
}

class DpbCamFeaturesThreaded : public DpbCamFixture {
protected:
    std::vector<Mode> imageModes(uint32_t component) {
        uint32_t count = 0;
        EXPECT_EQ(QX_SUCCESS, QXGetEnumEntryCount(dev, component, 0x3109, &count));
        std::vector<QX_ENUM_ENTRY> entries(count);
        uint32_t filled = 0;
        if (count > 0) {
            EXPECT_EQ(QX_SUCCESS, QXGetEnumEntryInfo(dev, component, 0x3109, entries.data(), count, &filled));
        }
        std::vector<Mode> modes;
        for (uint32_t i = 0; i < filled; ++i)
            modes.push_back({entries[i].description, static_cast<uint32_t>(entries[i].value)});
        return modes;
    }

    uint32_t currentMode(uint32_t component) {
        uint32_t v = 0;
        EXPECT_EQ(QX_SUCCESS, QXGetEnum(dev, component, 0x3109, &v));
        return v;
    }

    // The last set command (type 0, no read flag) with the word since the
    // log mark.
    LoggedPacket sent(uint32_t word) {
        LoggedPacket p;
        EXPECT_TRUE(emulator.waitFor([&](const LoggedPacket& q) { return q.type == 0 && q.word == word; }, 2000, &p))
            << "command " << word << " not seen";
        return p;
    }

    // The gain word a sensor-gain command carried: {u16 sensor, u16 word}.
    static uint32_t gainWordOf(const LoggedPacket& p) { return p.args.empty() ? 0xDEAD : p.args[0] >> 16; }
    static uint32_t sensorOf(const LoggedPacket& p) { return p.args.empty() ? 0xDEAD : p.args[0] & 0xFFFF; }
};

TEST_F(DpbCamFeaturesThreaded, ImageModesAreComposedFromTheDeviceFormatsAndResolutions) {
    ASSERT_NO_FATAL_FAILURE(openCamera());

    EXPECT_EQ(imageModes(kDepth),
              (std::vector<Mode>{
                  {"DEPTH16_1280x800", 0x20500320}, {"DEPTH16_640x400", 0x20280190}, {"DEPTH16_320x200", 0x201400C8}}));
    EXPECT_EQ(imageModes(kColor), (std::vector<Mode>{{"YUYV_1280x960", 0x225003C0},
                                                     {"YUYV_640x480", 0x222801E0},
                                                     {"YUYV_320x240", 0x221400F0},
                                                     {"BAYER8GB_1280x960", 0x115003C0},
                                                     {"BAYER8GB_640x480", 0x112801E0},
                                                     {"BAYER8GB_320x240", 0x111400F0}}));
    for (uint32_t ir : {kLeftIR, kRightIR}) {
        EXPECT_EQ(imageModes(ir), (std::vector<Mode>{{"MONO8_640x400", 0x10280190}}));
        EXPECT_EQ(currentMode(ir), 0x10280190u);
    }
    // The device's own lists are gone from the model.
    for (uint32_t comp : {kDepth, kColor, kLeftIR, kRightIR}) {
        for (uint32_t fid : {0x3107u, 0x3108u}) {
            bool has = true;
            ASSERT_EQ(QX_SUCCESS, QXHasFeature(dev, comp, fid, &has));
            EXPECT_FALSE(has) << std::hex << comp << " " << fid;
        }
    }

    // Current modes from the device's resolution indices (depth 9, colour 2).
    EXPECT_EQ(currentMode(kDepth), 0x20280190u);
    EXPECT_EQ(currentMode(kColor), 0x222801E0u);
    int32_t w = 0, h = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, 0x1104, &w));
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, 0x1105, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
}

TEST_F(DpbCamFeaturesThreaded, DepthModeWritesSendTheResolutionIndexAndFramesFollow) {
    // A depth sensor of 640x480 and 320x240, at 640x480 (index 2) to begin.
    const std::string desc = replaced(
        replaced(replaced(EmulatorProcess::shippedDescriptor(), R"(<entry value="0x500320" name="1280x800"/>)", ""),
                 R"(<entry value="0x280190" name="640x400"/>)", R"(<entry value="0x2801E0" name="640x480"/>)"),
        R"(<entry value="0x1400C8" name="320x200"/>)", R"(<entry value="0x1400F0" name="320x240"/>)");
    TempFile file(desc);
    ASSERT_NO_FATAL_FAILURE(openCamera({"--descriptor", file.path(), "--depth-res", "2"}));

    EXPECT_EQ(imageModes(kDepth),
              (std::vector<Mode>{{"DEPTH16_640x480", 0x202801E0}, {"DEPTH16_320x240", 0x201400F0}}));
    EXPECT_EQ(currentMode(kDepth), 0x202801E0u);

    emulator.markLog();
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3109, 0x201400F0));
    const LoggedPacket p = sent(cmd::kDepthResolution);
    ASSERT_FALSE(p.args.empty());
    EXPECT_EQ(p.args[0] & 0xFFFF, 1u) << "320x240 is index 1";

    int32_t w = 0, h = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, 0x1104, &w));
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, 0x1105, &h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth));
    EXPECT_EQ(frameSize, 320u * 240 * 2);
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    QX_FRAME_DATA frame;
    ASSERT_EQ(QX_SUCCESS, fetchAndRelend(frame));
    const QX_IMAGE_DATA* depth = imageOf(frame, kDepth);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->width, 320);
    EXPECT_EQ(depth->height, 240);
    EXPECT_EQ(depth->size, 320 * 240 * 2);
    // A mode is not changed while capturing.
    EXPECT_EQ(QX_ERR_BUSY, QXSetEnum(dev, kDepth, 0x3109, 0x202801E0));
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
}

TEST_F(DpbCamFeaturesThreaded, RawColourModesUseTheBayerIndices) {
    // The device starts in raw colour 640x480 (index 14): the mode read back
    // is the Bayer entry, not the YUYV entry of the same size.
    ASSERT_NO_FATAL_FAILURE(openCamera({"--color-res", "14"}));
    EXPECT_EQ(currentMode(kColor), 0x112801E0u);

    emulator.markLog();
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kColor, 0x3109, 0x221400F0));  // YUYV 320x240
    EXPECT_EQ(sent(cmd::kColorResolution).args.at(0) & 0xFFFF, 1u);
    emulator.markLog();
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kColor, 0x3109, 0x115003C0));  // Bayer 1280x960
    EXPECT_EQ(sent(cmd::kColorResolution).args.at(0) & 0xFFFF, 15u);

    ASSERT_NO_FATAL_FAILURE(lendBuffers(kColor));
    EXPECT_EQ(frameSize, 1280u * 960);
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    QX_FRAME_DATA frame;
    ASSERT_EQ(QX_SUCCESS, fetchAndRelend(frame));
    const QX_IMAGE_DATA* color = imageOf(frame, kColor);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->pixelFormat, QX_PIXEL_FORMAT_BAYER8GB);
    EXPECT_EQ(color->width, 1280);
    EXPECT_EQ(color->size, 1280 * 960);
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
}

// One write per option and the command the emulator received for it.
TEST_F(DpbCamFeaturesThreaded, OptionWritesReachTheDeviceAsTheirCommandWords) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    struct Case {
        const char* what;
        std::function<QX_STATUS(QX_DEV_HANDLE)> write;
        uint32_t word;
        std::vector<uint32_t> args;  // expected leading args
        uint32_t firstArgMask = 0xFFFFFFFFu;
    };
    const Case cases[] = {
        {"left IR exposure",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kLeftIR, 0x1301, 777); },
         cmd::kExposure,
         {0, 777}},
        {"right IR exposure",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kRightIR, 0x1301, 888); },
         cmd::kExposure,
         {1, 888}},
        {"colour exposure", [](QX_DEV_HANDLE d) { return QXSetInt(d, kColor, 0x1301, 999); }, cmd::kExposure, {2, 999}},
        {"colour red gain",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kColor, 0x1520, 0x41); },
         cmd::kColorGains,
         {2, 0x41, 0x80, 0x80}},
        {"colour analog gain",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kColor, 0x1524, 3); },
         cmd::kColorGains,
         {2, 0x341, 0x80, 0x80}},
        {"left IR gain",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kLeftIR, 0x1303, 37); },
         cmd::kSensorGain,
         {0x02250000}},
        {"left IR analog gain",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kLeftIR, 0x1524, 3); },
         cmd::kSensorGain,
         {0x03250000}},
        {"right IR gain",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kRightIR, 0x1303, 9); },
         cmd::kSensorGain,
         {0x02090001}},
        {"laser power",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kLaser, 0x1500, 150); },
         cmd::kLaserPower,
         {150},
         0xFF},
        {"imu rate", [](QX_DEV_HANDLE d) { return QXSetEnum(d, kImu, 0x3608, 400); }, cmd::kImuRate, {400}, 0xFFFF},
        {"keep-alive timeout",
         [](QX_DEV_HANDLE d) { return QXSetInt(d, kDevice, 0x1204, 5000); },
         cmd::kKeepAliveTimeout,
         {5000},
         0xFFFF},
        {"trigger on",
         [](QX_DEV_HANDLE d) {
             const int16_t rec[2] = {1, 0};
             return QXSetStruct(d, kDevice, 0x7523, rec, sizeof rec);
         },
         cmd::kTriggerMode,
         {1},
         0xFFFF},
        {"trigger mode 30 is off",
         [](QX_DEV_HANDLE d) {
             const int16_t rec[2] = {30, 0};
             return QXSetStruct(d, kDevice, 0x7523, rec, sizeof rec);
         },
         cmd::kTriggerMode,
         {0},
         0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.markLog();
        ASSERT_EQ(QX_SUCCESS, c.write(dev));
        const LoggedPacket p = sent(c.word);
        ASSERT_GE(p.args.size(), c.args.size());
        for (size_t i = 0; i < c.args.size(); ++i) {
            const uint32_t mask = i == 0 ? c.firstArgMask : 0xFFFFFFFFu;
            EXPECT_EQ(p.args[i] & mask, c.args[i]) << "arg " << i << std::hex << " got 0x" << p.args[i];
        }
    }

    // Values read back from the device.
    int32_t v = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kLeftIR, 0x1524, &v));
    EXPECT_EQ(v, 3);
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kColor, 0x1520, &v));
    EXPECT_EQ(v, 0x41);

    // Only trigger off and on are known to a device without a trigger
    // structure; nothing is sent for another mode.
    emulator.markLog();
    const int16_t master[2] = {2, 0};
    EXPECT_EQ(QX_ERR_NOT_IMPLEMENTED, QXSetStruct(dev, kDevice, 0x7523, master, sizeof master));
    EXPECT_TRUE(emulator.commands(cmd::kTriggerMode).empty());
    // The synthetic trigger structure is write-only.
    int16_t back[2];
    EXPECT_EQ(QX_ERR_NOT_PERMITTED, QXGetStruct(dev, kDevice, 0x7523, back, sizeof back));
}

// Automatic gain off hands the IR sensor a manual gain word: the last one it
// reported, not the automatic word -1 back again.
TEST_F(DpbCamFeaturesThreaded, IrAutoGainOffRestoresTheLastManualWord) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_EQ(QX_SUCCESS, QXSetInt(dev, kRightIR, 0x1524, 5));  // word 0x0210 -> 0x0510
    emulator.markLog();
    ASSERT_EQ(QX_SUCCESS, QXSetBool(dev, kRightIR, 0x4302, true));
    LoggedPacket p = sent(cmd::kSensorGain);
    EXPECT_EQ(sensorOf(p), 1u);
    EXPECT_EQ(gainWordOf(p), 0xFFFFu) << "automatic gain";

    emulator.markLog();
    ASSERT_EQ(QX_SUCCESS, QXSetBool(dev, kRightIR, 0x4302, false));
    p = sent(cmd::kSensorGain);
    EXPECT_EQ(sensorOf(p), 1u);
    EXPECT_EQ(gainWordOf(p), 0x0510u);

    // The device is in manual gain again: a new session reads it so.
    ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
    bool on = true;
    ASSERT_EQ(QX_SUCCESS, QXGetBool(dev, kRightIR, 0x4302, &on));
    EXPECT_FALSE(on);
    int32_t gain = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kRightIR, 0x1303, &gain));
    EXPECT_EQ(gain, 0x10);
}

// Without any manual word seen, the minima of the gain features make one.
TEST_F(DpbCamFeaturesThreaded, IrAutoGainOffWithoutAManualWordUsesTheMinimum) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_EQ(QX_SUCCESS, QXSetBool(dev, kLeftIR, 0x4302, true));
    emulator.markLog();
    ASSERT_EQ(QX_SUCCESS, QXSetBool(dev, kLeftIR, 0x4302, false));
    const LoggedPacket p = sent(cmd::kSensorGain);
    EXPECT_EQ(sensorOf(p), 0u);
    EXPECT_EQ(gainWordOf(p), 0x0000u) << "digital gain 0, analog gain 0";

    // A gain written while the sensor is in automatic gain starts from a
    // manual word too, not from the bits of -1.
    ASSERT_EQ(QX_SUCCESS, QXSetBool(dev, kLeftIR, 0x4302, true));
    emulator.markLog();
    ASSERT_EQ(QX_SUCCESS, QXSetInt(dev, kLeftIR, 0x1303, 40));
    EXPECT_EQ(gainWordOf(sent(cmd::kSensorGain)), 0x0028u);
}

}  // namespace

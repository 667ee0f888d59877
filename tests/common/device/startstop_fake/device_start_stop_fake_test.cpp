// Stream start and stop against the scriptable camera, for what the
// emulator cannot show: exact statuses, the laser and flashlight writes of
// each stream combination, the colour ISP of other camera generations, the
// offline event arriving twice, and a device that goes while it records.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QXApiAdapter.h"
#include "TempDir.h"
#include "fake_qx.h"
#include "qx_device.h"

namespace {

constexpr int kConsoleOff = 7;  // the SDK log level that silences its console
// Read as a byte array from the storage component when colour starts. A camera without that
// component is not asked for it.
constexpr uint32_t kFeatIspBlob = 0x600B;
// The flashlight switch is a bool and its level an int, both on the device component. The one test
// that uses them adds them to the fake before it opens the device.
constexpr uint32_t kFeatFlashlight = 0x4213;
constexpr uint32_t kFeatFlashlightLevel = 0x1214;
// Record-file head: start and stop time, milliseconds since the epoch.
constexpr long kStartTimeOffset = 1880;
// Each time is eight bytes with the low byte first, so the stop time follows the start time
// directly (1880 + 8 = 1888). It reads 0 while the recording runs.
constexpr long kStopTimeOffset = 1888;

// Asks for the camera at each use, so no test keeps a reference across fake_qx::reset().
fake_qx::Camera& cam() { return fake_qx::camera(); }

// Holds one device opened on the fake camera. A test scripts the camera, calls open(), then drives
// the device and compares its public state with the calls the fake logged. Table tests repeat this
// per case and reset the device at the end of each round, so fake_qx::reset() does not run under
// an open device.
class StartStopFake : public ::testing::Test {
protected:
    // The fake is reset first, so scripts and values of an earlier test cannot reach this one. A
    // failed assertion here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        fake_qx::reset();
        // The internal-function table and the colour ISP come from the real
        // SDK.
        ASSERT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(kConsoleOff);
        ASSERT_EQ(QX_SUCCESS, QXAdapterInitLib());
    }

    void TearDown() override {
        // gtest destroys the fixture's members only after TearDown. Without this reset the device
        // would outlive both libraries, and its destructor would run after they were shut down.
        device.reset();
        QXAdapterDeinitLib();
        QXDeinitLib();
    }

    // Works on a copy of the fake's base info, so a test must set the firmware version, component
    // mask and the like before it calls this. A failed assertion only leaves this helper, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void open() {
        QX_DEVICE_BASE_INFO info = cam().baseInfo;
        ASSERT_NO_THROW(device = std::make_unique<OrvantisDevice>(info));
    }

    std::unique_ptr<OrvantisDevice> device;
};

// Compares the return value with three views of the same fact: the device's capturing flag, the
// wrapper's fetch flag and the fake's own capture state. All three must agree with a result of 0.
TEST_F(StartStopFake, StartResultIsTheCaptureStartsStatus) {
    struct Case {
        const char* name;
        QX_STATUS start_status;  // QX_SUCCESS: the capture starts
        bool offline;
        int32_t expected;
    };
    // The offline case leaves the camera's start status at success, so its -1 can only come from
    // the device's own offline check.
    const Case cases[] = {
        {"capture starts", QX_SUCCESS, false, 0},
        {"capture start refused", QX_ERR_DEVICE, false, QX_ERR_DEVICE},
        {"device offline", QX_SUCCESS, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_qx::reset();
        ASSERT_NO_FATAL_FAILURE(open());
        if (c.start_status != QX_SUCCESS) cam().fail("QXAdapterStartCapture", c.start_status);
        // The flag is set directly, without an offline event, so only device_start's reading of it
        // is tested.
        device->device_offline.store(c.offline);
        // Drops the calls made by opening, so an empty log below means that device_start itself
        // made none.
        cam().clearCalls();

        EXPECT_EQ(c.expected, device->device_start(QX_COMPONENT_DEPTH, true));
        const bool started = c.expected == 0;
        EXPECT_EQ(started, device->capturing);
        EXPECT_EQ(started, device->cam_wrapper.fetch_enabled.load());
        EXPECT_EQ(started, cam().capturing());
        // Refused before any camera call, or the stream flags set for the
        // panel to stop.
        EXPECT_EQ(c.offline, cam().calls().empty());
        // A refused capture start still leaves depth_streaming true while capturing is false. Only
        // the offline case leaves both false.
        EXPECT_EQ(!c.offline, device->depth_streaming);
        device.reset();
    }
}

// Every start with the laser flag writes the laser's auto switch, but the power is written only
// when an IR stream starts. For left IR followed by depth that makes two auto writes and one power
// write.
TEST_F(StartStopFake, LaserWritesFollowTheStreamsThatRun) {
    struct Case {
        const char* name;
        std::vector<QX_COMPONENT_ID> starts;
        bool laser;
        // -1 stands for a power not known yet: an IR start then writes 90 and keeps it in the
        // copy. A known 40 is written again as 40.
        int32_t power_copy;  // before the starts
        int power_writes;
        int32_t power;  // the last power written, and laser_power_copy after
    };
    const Case cases[] = {
        {"left IR alone, power unknown", {QX_COMPONENT_LEFT_IR}, true, -1, 1, 90},
        {"right IR alone, power known", {QX_COMPONENT_RIGHT_IR}, true, 40, 1, 40},
        {"depth alone", {QX_COMPONENT_DEPTH}, true, -1, 0, -1},
        {"colour alone", {QX_COMPONENT_COLOR}, true, -1, 0, -1},
        {"left IR, then depth", {QX_COMPONENT_LEFT_IR, QX_COMPONENT_DEPTH}, true, -1, 1, 90},
        {"left IR without the laser flag", {QX_COMPONENT_LEFT_IR}, false, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_qx::reset();
        ASSERT_NO_FATAL_FAILURE(open());
        // Both copies are set after opening, so nothing the opening stored in them can decide the
        // case.
        device->laser_auto_copy = true;
        device->laser_power_copy = c.power_copy;
        cam().clearCalls();
        for (QX_COMPONENT_ID component : c.starts) ASSERT_EQ(0, device->device_start(component, c.laser));

        // Counts the writes of this one feature over all starts of the case. The expected number
        // is one per start with the laser flag and none without it.
        const int auto_writes = cam().count("QXAdapterSetBool", QX_COMPONENT_LASER, fake_qx::kFeatLaserAuto);
        EXPECT_EQ(c.laser ? static_cast<int>(c.starts.size()) : 0, auto_writes);
        if (auto_writes > 0) {
            EXPECT_TRUE(cam().boolValue(QX_COMPONENT_LASER, fake_qx::kFeatLaserAuto));
        }
        EXPECT_EQ(c.power_writes, cam().count("QXAdapterSetInt", QX_COMPONENT_LASER, fake_qx::kFeatLaserPower));
        if (c.power_writes > 0) {
            EXPECT_EQ(c.power, cam().intValue(QX_COMPONENT_LASER, fake_qx::kFeatLaserPower));
        }
        // Checked in the cases without a power write too: there the copy must still be -1, so a
        // start that writes nothing may not invent a value.
        EXPECT_EQ(c.power, device->laser_power_copy);
        device.reset();
    }
}

// Stopping one of two streams ends the whole capture and starts it again with what is left. The
// flashlight switch and level are written again on the way, so the light survives the restart.
TEST_F(StartStopFake, OneStreamStopRestartsTheOthersAndRestoresTheFlashlight) {
    cam().addBool(QX_COMPONENT_DEVICE, kFeatFlashlight, true);
    cam().addInt(QX_COMPONENT_DEVICE, kFeatFlashlightLevel, 7);
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(0, device->device_start(QX_COMPONENT_DEPTH, true));
    ASSERT_EQ(0, device->device_start(QX_COMPONENT_COLOR, true));
    // The mask limits the comparison to the two streams of this test; other components the device
    // may have enabled do not matter here.
    EXPECT_EQ(QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR,
              cam().enabledComponents() & (QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR));
    // From here the log holds the work of the stop alone, which lets the counts below be exact.
    cam().clearCalls();

    ASSERT_EQ(0, device->device_stop(QX_COMPONENT_COLOR));
    EXPECT_TRUE(device->capturing);
    EXPECT_TRUE(device->depth_streaming);
    EXPECT_FALSE(device->color_streaming);
    EXPECT_TRUE(cam().capturing());
    EXPECT_EQ(QX_COMPONENT_DEPTH, cam().enabledComponents() & (QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR));
    EXPECT_EQ(1, cam().count("QXAdapterStopCapture"));
    EXPECT_EQ(1, cam().count("QXAdapterStartCapture"));
    // One write each for switch and level: the restart must restore the light, and must not do so
    // twice. The level has to come back as the 7 the camera held before.
    EXPECT_EQ(1, cam().count("QXAdapterSetBool", QX_COMPONENT_DEVICE, kFeatFlashlight));
    EXPECT_EQ(1, cam().count("QXAdapterSetInt", QX_COMPONENT_DEVICE, kFeatFlashlightLevel));
    EXPECT_EQ(7, cam().intValue(QX_COMPONENT_DEVICE, kFeatFlashlightLevel));

    // The last stream: the capture ends and the SDK's buffer queue is
    // emptied.
    cam().clearCalls();
    ASSERT_EQ(0, device->device_stop(QX_COMPONENT_DEPTH));
    EXPECT_FALSE(device->capturing);
    EXPECT_FALSE(cam().capturing());
    EXPECT_EQ(0, cam().count("QXAdapterStartCapture"));
    EXPECT_EQ(1, cam().count("QXAdapterClearBufferQueue"));
    // Stopping the last stream must leave no component bit behind, or a later start would begin
    // with a stream nobody asked for.
    EXPECT_EQ(0u, device->started_components);
}

// The ISP's value of a feature the set-up wrote.
template <typename T>
T ispValue(QX_ISP_HANDLE isp, QX_ISP_FEATURE_ID feature, int index = 0) {
    // Room for two values, so index may be 0 or 1. The size passed to the SDK covers the values up
    // to index: for the image height, index 1 of int32_t, that is 8 bytes. The check is an EXPECT
    // because gtest allows ASSERT only in functions returning void; after a failed read the zeros
    // may be returned.
    T values[2] = {};
    EXPECT_EQ(QX_SUCCESS, QXISPGetFeature(isp, feature, values, static_cast<int>(sizeof(T) * (index + 1))));
    return values[index];
}

// Reads the settings back from the real ISP after a colour start. The expected gain fits the black
// level: 256 / (256 - 11) is 1.0448979, and a black level of 0 gives 1.0.
TEST_F(StartStopFake, ColourStartSetsUpTheIspForTheCamera) {
    struct Case {
        const char* name;
        int32_t interface_type;
        QX_VERSION_INFO firmware;
        bool modes_readable;
        int32_t black_level;
        float gain;
        int32_t width, height, scale;
    };
    const Case cases[] = {
        {"usb camera", 2, {3, 0, 0, 0}, true, 11, 1.0448979f, 1280, 960, 2},
        {"ethernet camera, firmware 3.0", 4, {3, 0, 0, 0}, true, 0, 1.0f, 1280, 960, 2},
        {"modes unreadable", 4, {3, 0, 0, 0}, false, 0, 1.0f, 1280, 960, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_qx::reset();
        cam().setInterfaceType(c.interface_type);
        cam().baseInfo.firmwareVersion = c.firmware;
        // The camera offers two modes and runs the smaller one. The ISP is expected to get the
        // larger size, 1280x960, and a resample scale of 1280 / 640 = 2.
        cam().setModes(QX_COMPONENT_COLOR,
                       {fake_qx::enumEntry("1280x960", fake_qx::modeValue(QX_PIXEL_FORMAT_YUYV, 1280, 960)),
                        fake_qx::enumEntry("640x480", fake_qx::modeValue(QX_PIXEL_FORMAT_YUYV, 640, 480))},
                       fake_qx::modeValue(QX_PIXEL_FORMAT_YUYV, 640, 480));
        ASSERT_NO_FATAL_FAILURE(open());
        // Both the current mode and the list of modes are made unreadable, and only after opening.
        // The start must then still succeed, with the size 1280x960 and a scale of 1.
        if (!c.modes_readable) {
            cam().failFeature("QXAdapterGetEnum", QX_COMPONENT_COLOR, fake_qx::kFeatImageMode, QX_ERR_ERROR);
            cam().failFeature("QXAdapterGetEnumEntryInfo", QX_COMPONENT_COLOR, fake_qx::kFeatImageMode, QX_ERR_ERROR);
        }
        ASSERT_EQ(0, device->device_start(QX_COMPONENT_COLOR, true));
        // The handle belongs to the device, so all reads come before device.reset().
        const QX_ISP_HANDLE isp = device->isp_handle;
        ASSERT_NE(nullptr, isp);
        EXPECT_EQ(c.black_level, ispValue<int32_t>(isp, QX_ISP_FEATURE_BLACK_LEVEL));
        EXPECT_FLOAT_EQ(c.gain, ispValue<float>(isp, QX_ISP_FEATURE_BLACK_LEVEL_GAIN));
        EXPECT_EQ(c.width, ispValue<int32_t>(isp, QX_ISP_FEATURE_IMAGE_SIZE, 0));
        EXPECT_EQ(c.height, ispValue<int32_t>(isp, QX_ISP_FEATURE_IMAGE_SIZE, 1));
        EXPECT_EQ(c.scale, ispValue<int32_t>(isp, QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE));
        device.reset();
    }
}

// The blob is an extra: the start must return 0 and colour must stream whether the blob is
// missing, read or refused.
TEST_F(StartStopFake, IspBlobIsReadFromStorageAndItsFailuresDoNotStopTheStream) {
    struct Case {
        const char* name;
        bool storage;
        bool read_fails;
        int reads;
    };
    const Case cases[] = {
        {"camera without storage", false, false, 0},
        {"blob stored", true, false, 1},
        {"blob read refused", true, true, 1},
    };
    const std::vector<uint8_t> blob(64, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_qx::reset();
        if (c.storage) {
            // The storage bit goes into the mask before open(), and the blob is stored along with
            // it.
            cam().componentMask |= QX_COMPONENT_STORAGE;
            cam().addBytes(QX_COMPONENT_STORAGE, kFeatIspBlob, blob);
        }
        ASSERT_NO_FATAL_FAILURE(open());
        if (c.read_fails) cam().failFeature("QXAdapterGetByteArray", QX_COMPONENT_STORAGE, kFeatIspBlob, QX_ERR_DEVICE);
        ASSERT_EQ(0, device->device_start(QX_COMPONENT_COLOR, true));
        EXPECT_TRUE(device->capturing);
        EXPECT_TRUE(device->color_streaming);
        // A refused read still counts as one, so this also shows that the device does not try
        // again.
        EXPECT_EQ(c.reads, cam().count("QXAdapterGetByteArray", QX_COMPONENT_STORAGE, kFeatIspBlob));
        if (c.storage && !c.read_fails) {
            EXPECT_EQ(blob, device->isp_calib);
        }
        device.reset();
    }
}

// The event handler only marks the device offline and asks the shot thread to exit. The joins are
// left to the calls made afterwards, so a second event finds nothing to join twice.
TEST_F(StartStopFake, OfflineEventTwiceEndsTheShotThreadOnce) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(0, device->device_start(QX_COMPONENT_DEPTH, true));
    // Gives the offline events a running shot thread to end.
    device->start_post_thread();
    ASSERT_TRUE(cam().injectEventOnThread(QX_EVENT_DEVICE_OFFLINE));
    ASSERT_TRUE(cam().injectEventOnThread(QX_EVENT_DEVICE_OFFLINE));
    EXPECT_TRUE(device->device_offline.load());
    EXPECT_TRUE(device->post_exit.load());
    // Starts at 0, so the -1 below must have been stored by get_device_status.
    int32_t code = 0;
    EXPECT_TRUE(device->get_device_status(&code));
    EXPECT_EQ(-1, code);

    // The UI thread's stop and teardown join what the events only asked to
    // end.
    EXPECT_EQ(0, device->device_stop());
    EXPECT_FALSE(device->capturing);
    device->try_images_post_processing_exit();
    EXPECT_FALSE(device->post_joinable);
    device.reset();
    EXPECT_FALSE(cam().deviceOpen());
}

// Reads one time from the record file's head, and returns -1 with a failed check if the file
// cannot be opened.
int64_t headTime(const std::string& path, long offset) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(nullptr, file);
    if (file == nullptr) return -1;
    uint8_t bytes[8] = {};
    EXPECT_EQ(0, std::fseek(file, offset, SEEK_SET));
    EXPECT_EQ(sizeof bytes, std::fread(bytes, 1, sizeof bytes, file));
    std::fclose(file);
    int64_t value = 0;
    // Goes from the highest byte down, so the result does not depend on the host's byte order.
    // Bytes E8 03 followed by zeros give 0x03E8, which is 1000.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// No call ends the recording here: destroying the device has to close the file and fill in its
// stop time.
TEST_F(StartStopFake, DeviceGoingWhileRecordingKeepsTheFileWithItsStopTime) {
    vxtest::TempDir dir("startstop");
    const std::string path = (dir.path() / "recording.bag").string();
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(0, device->device_start(QX_COMPONENT_DEPTH, true));
    device->start_record_bag(path);
    ASSERT_TRUE(device->recording.load());
    // Also shows that the head is on disk while the recording runs, since the read needs the file
    // to reach byte 1896.
    ASSERT_EQ(0, headTime(path, kStopTimeOffset));

    device.reset();
    ASSERT_TRUE(std::filesystem::exists(path));
    const int64_t started = headTime(path, kStartTimeOffset);
    EXPECT_GT(started, 0);
    // Equal times are allowed, because a short recording can start and stop within the same
    // millisecond.
    EXPECT_GE(headTime(path, kStopTimeOffset), started);
    EXPECT_FALSE(cam().deviceOpen());
}

}  // namespace

// Opening a live device against the scriptable camera: every failing call of
// the open sequence, what the open reads and hands on, trigger modes, image
// modes, the offline event and the identity getters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QXApiAdapter.h"
#include "fake_qx.h"
#include "qx_device.h"
#include "qx_device_open.h"

namespace {

// Drives OrvantisDevice through its open sequence, and then through its getters and setters,
// against a scripted in-process camera. Tests check the device's members as well as the calls and
// writes the camera recorded. The scripted state is shared by the whole process, so each test
// starts from a reset, and whatever the open has to see must be scripted before openDevice().
// Tests that loop over cases reset the camera for each row and close the device before the next
// reset. The real SDK runs beside the fake because the device takes a function table from it.
constexpr int kConsoleOff = 7;  // the SDK log level that silences its console
// The presence of this feature on the depth component is what makes isTof() true; the ToF rows add
// it as 48 zero bytes.
constexpr uint32_t kFeatTofDistortion = 0x7006;
// An enum read separately for each component, so a test can script it on colour or left IR alone.
// When the read fails, the lens type stays 0.
constexpr uint32_t kFeatLensType = 0x3909;

class DeviceOpenFake : public ::testing::Test {
protected:
    // Two libraries are started. The adapter calls land in the scripted camera, which counts them,
    // while the plain SDK only serves the internal-function table.
    void SetUp() override {
        // The camera outlives a single test, so failures and features scripted by the previous one
        // must be dropped first.
        fake_qx::reset();
        // This global decides whether an open accepts a firmware init error: 0 refuses it, 1 lets
        // the device open.
        viewer_work_mode.store(0);
        // The internal-function table comes from the real SDK, which gives it
        // back only while it runs; it refuses the fake's handles.
        ASSERT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(kConsoleOff);
        ASSERT_EQ(QX_SUCCESS, QXAdapterInitLib());
    }

    // Undoes SetUp in reverse: the device goes first, while both libraries are still running, and
    // the work mode returns to 0 so that a debug-mode test does not affect later ones.
    void TearDown() override {
        closeDevice();
        QXAdapterDeinitLib();
        QXDeinitLib();
        viewer_work_mode.store(0);
    }

    // The base information is read from the camera at every call, so a model, vendor or address
    // put into cam().baseInfo beforehand reaches the device.
    std::unique_ptr<OrvantisDevice> open() {
        QX_DEVICE_BASE_INFO info = cam().baseInfo;
        return std::make_unique<OrvantisDevice>(info);
    }

    // The result goes into a member because the ASSERT macros work only in functions that return
    // void.
    void openDevice() { ASSERT_NO_THROW(device = open()); }

    // Does nothing without a device, so TearDown can call it after a test that has already closed
    // its own.
    void closeDevice() {
        if (device == nullptr) return;
        // The table's pointer lives inside the device, so it is given back before reset() destroys
        // that object and before TearDown stops the SDK that issued it.
        if (device->internal_func != nullptr) ReleaseQXInternalFunc(&device->internal_func);
        device.reset();
    }

    // The SDK trigger mode of every write of the trigger struct, in order.
    static std::vector<int16_t> triggerWrites() {
        std::vector<int16_t> modes;
        for (const auto& bytes : cam().writes(QX_COMPONENT_DEVICE, fake_qx::kFeatTriggerStruct)) {
            EXPECT_EQ(bytes.size(), fake_qx::kTriggerStructBytes);
            // No test expects -100, so a write too short to hold a mode shows up in the returned
            // list instead of passing for mode 0.
            int16_t mode = -100;
            // The mode is the first two bytes of the struct. Copying them out avoids reading an
            // int16_t through a byte pointer that may not be aligned for it.
            if (bytes.size() >= sizeof mode) std::memcpy(&mode, bytes.data(), sizeof mode);
            // Only the mode may be set; every byte from index 2 on has to be zero, so a stray
            // value in another field of the struct fails here.
            for (size_t i = sizeof mode; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
            modes.push_back(mode);
        }
        return modes;
    }

    static fake_qx::Camera& cam() { return fake_qx::camera(); }

    std::unique_ptr<OrvantisDevice> device;
};

// ---- failed opens ----

struct OpenFailure {
    const char* call;
    // kAny matches every component. The trigger check narrows the failure to one component and
    // feature, so other feature queries still succeed.
    uint32_t component;
    uint32_t feature;
    QX_STATUS status;
    // The exact exception text. Some calls append the status code and others do not, and callers
    // see that difference.
    const char* text;
    // True when the camera was already open as the call failed, in which case the open must close
    // it again before throwing.
    bool cameraWasOpened;
};

// The rows cover failures before and after the camera is opened. An early failure must not close a
// camera that was never opened, and a late one must close it exactly once.
TEST_F(DeviceOpenFake, EachFailingCallThrowsItsTextAndGivesEverythingBack) {
    const OpenFailure cases[] = {
        {"QXAdapterLibVersion", fake_qx::kAny, fake_qx::kAny, QX_ERR_ERROR, "QXLibVersion failed, error code: -1001",
         false},
        {"QXAdapterOpenInterface", fake_qx::kAny, fake_qx::kAny, QX_ERR_INVALID_INTERFACE,
         "QXOpenInterface failed, error code: -1023", false},
        {"QXAdapterOpenDevice", fake_qx::kAny, fake_qx::kAny, QX_ERR_BUSY, "QXOpenDevice failed, error code: -1016",
         false},
        // The SDK keeps a camera with a firmware init error open.
        {"QXAdapterOpenDevice", fake_qx::kAny, fake_qx::kAny, QX_ERR_FIRMWARE_INIT,
         "QXOpenDevice failed, error code: -1024", true},
        {"QXAdapterGetDeviceInfo", fake_qx::kAny, fake_qx::kAny, QX_ERR_INVALID_HANDLE,
         "QXGetDeviceInfo failed, error code: -1007", true},
        {"QXAdapterGetComponentIDs", fake_qx::kAny, fake_qx::kAny, QX_ERR_DEVICE, "QXGetComponentIDs failed", true},
        {"QXAdapterRegisterEventCallback", fake_qx::kAny, fake_qx::kAny, QX_ERR_ERROR,
         "QXRegisterEventCallback failed", true},
        {"QXAdapterHasFeature", QX_COMPONENT_DEVICE, orvantis::dev::kFeatTriggerMode, QX_ERR_TIMEOUT,
         "QXHasFeature failed", true},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.status));
        fake_qx::reset();
        cam().failFeature(c.call, c.component, c.feature, c.status);

        std::string text = "(no exception)";
        try {
            // The returned device is dropped at once. If the open wrongly succeeds, the text stays
            // "(no exception)" and the comparison below fails.
            open();
        } catch (const DeviceException& error) {
            text = error.what();
        }
        EXPECT_EQ(text, c.text);
        EXPECT_FALSE(cam().deviceOpen());
        // The interface is opened before the camera, so it needs giving back even in the rows
        // where the camera itself was never opened.
        EXPECT_EQ(cam().interfacesOpen(), 0);
        // An exact count catches a second close as well as a missing one.
        EXPECT_EQ(cam().count("QXAdapterCloseDevice"), c.cameraWasOpened ? 1 : 0);
    }
}

// The same status that makes the open throw in work mode 0 is accepted here, and the handle
// delivered with the error is kept and used.
TEST_F(DeviceOpenFake, FirmwareInitErrorOpensInDebugWorkMode) {
    viewer_work_mode.store(1);
    cam().fail("QXAdapterOpenDevice", QX_ERR_FIRMWARE_INIT);
    openDevice();
    EXPECT_TRUE(cam().deviceOpen());
    // The callback data pairs the camera handle with the device's own address, which is how an SDK
    // event finds its way back to this object.
    EXPECT_EQ(device->callback_data.handle, fake_qx::deviceHandle());
    EXPECT_EQ(device->callback_data.owner, device.get());
}

// Reads that do not fail the open leave their defaults behind.
TEST_F(DeviceOpenFake, OptionalReadsThatFailLeaveTheirDefaults) {
    // Only the colour calibration fails. The depth calibration checked below must still be read,
    // which shows that one failed read does not end the others.
    cam().failFeature("QXAdapterGetStruct", QX_COMPONENT_COLOR, fake_qx::kFeatCalibration, QX_ERR_ERROR);
    // Without an entry count the depth mode list stays empty, while the colour list still gets its
    // two entries.
    cam().failFeature("QXAdapterGetEnumEntryCount", QX_COMPONENT_DEPTH, fake_qx::kFeatImageMode,
                      QX_ERR_ERROR);
    // The open writes the trigger struct, but a refused write must not make it throw.
    cam().failFeature("QXAdapterSetStruct", QX_COMPONENT_DEVICE, fake_qx::kFeatTriggerStruct, QX_ERR_ERROR);
    // The camera holds lens type 2 but refuses to hand it out, so the 0 expected below can only be
    // the default and not a value that was read.
    cam().addEnum(QX_COMPONENT_LEFT_IR, kFeatLensType, {fake_qx::enumEntry("fisheye", 2)}, 2);
    cam().failFeature("QXAdapterGetEnum", QX_COMPONENT_LEFT_IR, kFeatLensType, QX_ERR_ERROR);
    openDevice();

    EXPECT_EQ(device->color_calib.intrinsic.data[0], 0.0f);
    EXPECT_FLOAT_EQ(device->depth_calib.intrinsic.data[0], fake_qx::kDepthFx);
    EXPECT_TRUE(device->getImageModeList(QX_COMPONENT_DEPTH).empty());
    EXPECT_EQ(device->getImageModeList(QX_COMPONENT_COLOR).size(), 2u);
    EXPECT_EQ(device->get_leftIR_lens_type(), 0);
    // The descriptor read goes to the real SDK, which refuses the fake camera.
    EXPECT_EQ(device->get_device_tech_model(), "unknown");
}

// The cut shows in the version kept by get_info(): the dash at index 5 of "1.2.3-rc4" leaves
// "1.2.3", and a dash at index 0 leaves an empty string.
TEST_F(DeviceOpenFake, ConfigurationVersionIsCutAtItsFirstDash) {
    const struct {
        const char* reported;
        const char* kept;
    } cases[] = {{"1.2.3-rc4", "1.2.3"}, {"1.2.3", "1.2.3"}, {"a-b-c", "a"}, {"-rc4", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        fake_qx::reset();
        cam().setConfigVersion(c.reported);
        openDevice();
        EXPECT_STREQ(device->get_info().configVersion, c.kept);
        closeDevice();
    }
}

// Calibrations and lens types reach the capture pipeline; the model and
// vendor names and a ToF depth component choose the starting settings.
TEST_F(DeviceOpenFake, OpenHandsCalibrationsAndStartingSettingsOn) {
    // The rows separate the inputs. The third has a ToF depth component but an ordinary model, and
    // its filters stay off with 3 frames and render mode 0; its vendor name changes only the
    // timeout, from 50 to 1000.
    const struct {
        const char* model;
        const char* vendor;
        bool tof;
        // One expectation for four switches: outlier removal, hole filling, time-domain processing
        // and median all start in the same state.
        bool filtersOn;
        int32_t timeDomainFrames;
        int32_t renderMode;
        int32_t timeoutMs;
    } cases[] = {
        {fake_qx::kModel, fake_qx::kVendor, false, false, 3, 0, 50},
        {"DEFAULT_TOF", fake_qx::kVendor, true, true, 5, 1, 50},
        {fake_qx::kModel, "test", true, false, 3, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + std::string(" / ") + c.vendor);
        fake_qx::reset();
        // strncpy fills the rest of the field with zeros, so a short name leaves no tail of the
        // default one behind. The last byte is not written and stays as the reset left it.
        std::strncpy(cam().baseInfo.modelName, c.model, sizeof cam().baseInfo.modelName - 1);
        std::strncpy(cam().baseInfo.vendorName, c.vendor, sizeof cam().baseInfo.vendorName - 1);
        // Two entries with 1 as the current value, so the expected lens type differs from the
        // default of 0.
        cam().addEnum(QX_COMPONENT_COLOR, kFeatLensType, {fake_qx::enumEntry("pinhole", 0),
                                                          fake_qx::enumEntry("fisheye", 1)}, 1);
        if (c.tof) cam().addBytes(QX_COMPONENT_DEPTH, kFeatTofDistortion, std::vector<uint8_t>(48, 0));
        openDevice();

        const auto& filters = device->cam_wrapper.filters;
        // The filters hold the same pointers the getters return, so the pipeline reads the
        // device's own calibration objects and those must stay alive as long as it uses them.
        EXPECT_EQ(filters.depth_calib, device->get_depth_calib());
        EXPECT_EQ(filters.color_calib, device->get_color_calib());
        EXPECT_EQ(filters.left_ir_calib, device->get_leftIR_calib());
        EXPECT_EQ(filters.right_ir_calib, device->get_rightIR_calib());
        EXPECT_FLOAT_EQ(device->get_color_calib()->intrinsic.data[0], fake_qx::kColorFx);
        EXPECT_EQ(device->get_color_lens_type(), 1);
        EXPECT_EQ(filters.color_lens_type, 1);
        EXPECT_EQ(device->isTof(), c.tof);
        EXPECT_EQ(filters.tof_undistort, c.tof);

        EXPECT_EQ(device->get_remove_outlier_status(), c.filtersOn);
        EXPECT_EQ(device->get_fill_hole_status(), c.filtersOn);
        EXPECT_EQ(device->get_time_domain_process_status(), c.filtersOn);
        EXPECT_EQ(device->get_median_process_status(), c.filtersOn);
        EXPECT_EQ(device->get_time_domain_frames(), c.timeDomainFrames);
        // Enhancement starts off in every row, including the one that turns the other filters on.
        EXPECT_FALSE(device->get_enhancement_status());
        EXPECT_EQ(device->cam_wrapper.render_mode.load(), c.renderMode);
        EXPECT_EQ(device->cam_wrapper.timeout_ms.load(), c.timeoutMs);
        closeDevice();
    }
}

// ---- trigger mode ----

TEST_F(DeviceOpenFake, TriggerStructIsWrittenAtOpenWithOrWithoutTheTriggerFeature) {
    for (bool hasTrigger : {false, true}) {
        SCOPED_TRACE(hasTrigger);
        fake_qx::reset();
        cam().setTriggerFeature(hasTrigger);
        openDevice();
        // The member keeps -1 for a camera without the trigger feature, while the getter below
        // reports 0 in both cases.
        EXPECT_EQ(device->trigger_mode, hasTrigger ? 0 : -1);
        EXPECT_EQ(device->get_trigger_mode(), 0);
        // The struct goes out exactly once, with mode 0, even when the camera lacks the feature.
        EXPECT_EQ(triggerWrites(), std::vector<int16_t>{0});
        closeDevice();
    }
}

// Viewer modes 1, 2 and 3 all become SDK mode 1, mode 4 becomes 2, and 0, 5 and -1 become 0. The
// viewer's number therefore cannot be recovered from what was sent, and the device has to remember
// it.
TEST_F(DeviceOpenFake, ViewerTriggerModesMapToSdkModes) {
    const struct {
        int viewerMode;
        int16_t sdkMode;
        int reported;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 2, 4}, {5, 0, 5}, {-1, 0, 0}};
    openDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewerMode);
        // One device serves all rows, so the write made by the open or by the previous row is
        // removed before counting.
        cam().feature(QX_COMPONENT_DEVICE, fake_qx::kFeatTriggerStruct).writes.clear();
        EXPECT_EQ(device->set_trigger_mode(c.viewerMode), 0);
        EXPECT_EQ(triggerWrites(), std::vector<int16_t>{c.sdkMode});
        // The member stores the number as given, even -1; only the getter turns that into 0.
        EXPECT_EQ(device->trigger_mode, c.viewerMode);
        EXPECT_EQ(device->get_trigger_mode(), c.reported);
    }
}

// ---- image modes ----

TEST_F(DeviceOpenFake, ModeListsHoldTheDescriptionsOfWritableModeFeatures) {
    cam().setAccess(QX_COMPONENT_RIGHT_IR, fake_qx::kFeatImageMode, 1);  // read only
    openDevice();
    EXPECT_EQ(device->getImageModeList(QX_COMPONENT_DEPTH),
              (std::vector<std::string>{"1280x800 DEPTH16", "640x400 DEPTH16", "320x200 DEPTH16"}));
    EXPECT_EQ(device->getImageModeList(QX_COMPONENT_LEFT_IR),
              (std::vector<std::string>{"1280x800 MONO", "640x400 MONO"}));
    EXPECT_TRUE(device->getImageModeList(QX_COMPONENT_RIGHT_IR).empty());
    // A component that has no image modes gives an empty list, not an error.
    EXPECT_TRUE(device->getImageModeList(QX_COMPONENT_LASER).empty());
    EXPECT_EQ(device->get_stream_width(QX_COMPONENT_COLOR), 1280);
    EXPECT_EQ(device->get_stream_height(QX_COMPONENT_COLOR), 960);
    EXPECT_EQ(device->get_stream_format(QX_COMPONENT_COLOR), QX_PIXEL_FORMAT_YUYV);
    // The ISP switch changes the reported format from YUYV to BGR although the selected image mode
    // stays the same.
    device->set_color_isp(true);
    EXPECT_EQ(device->get_stream_format(QX_COMPONENT_COLOR), QX_PIXEL_FORMAT_BGR);
    // With no image mode to take it from, the width is 0.
    EXPECT_EQ(device->get_stream_width(QX_COMPONENT_LASER), 0);
}

// A mode is matched by its whole description, so "640x400" alone does not select "640x400
// DEPTH16". A mode that is not listed never reaches the camera.
TEST_F(DeviceOpenFake, SetImageModeWritesOnlyListedModesAndKeepsARefusedOne) {
    const uint32_t first = fake_qx::modeValue(QX_PIXEL_FORMAT_DEPTH16, 1280, 800);
    const uint32_t second = fake_qx::modeValue(QX_PIXEL_FORMAT_DEPTH16, 640, 400);
    const struct {
        const char* name;
        uint32_t component;
        const char* mode;
        bool refuse;
        bool result;
        // The depth_mode expected afterwards. A refused write still leaves the new mode here
        // although the call returns false; the other failures keep the first mode.
        uint32_t member;
        // Counts attempts, so the refused write is 1 as well.
        int writes;
    } cases[] = {
        {"listed", QX_COMPONENT_DEPTH, "640x400 DEPTH16", false, true, second, 1},
        {"refused", QX_COMPONENT_DEPTH, "640x400 DEPTH16", true, false, second, 1},
        {"unlisted", QX_COMPONENT_DEPTH, "640x401 DEPTH16", false, false, first, 0},
        {"prefix only", QX_COMPONENT_DEPTH, "640x400", false, false, first, 0},
        {"no image component", QX_COMPONENT_LASER, "640x400 DEPTH16", false, false, first, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_qx::reset();
        if (c.refuse) {
            cam().failFeature("QXAdapterSetEnum", QX_COMPONENT_DEPTH, fake_qx::kFeatImageMode, QX_ERR_BUSY);
        }
        openDevice();
        // The open selects the first listed mode. Were it already the second, the rows that expect
        // a change would prove nothing.
        ASSERT_EQ(device->depth_mode, first);
        // The open may have filled the cache already, so growth is measured from here and not from
        // zero.
        const size_t cached = device->config_cache.size();

        EXPECT_EQ(device->set_image_mode(c.component, c.mode), c.result);
        EXPECT_EQ(device->depth_mode, c.member);
        EXPECT_EQ(cam().count("QXAdapterSetEnum", fake_qx::kAny, fake_qx::kFeatImageMode), c.writes);
        // Only a write the camera accepted is added to the cache, and it goes to the end.
        if (c.result) {
            EXPECT_EQ(cam().enumValue(QX_COMPONENT_DEPTH, fake_qx::kFeatImageMode), second);
            ASSERT_EQ(device->config_cache.size(), cached + 1);
            EXPECT_EQ(device->config_cache.back().component, QX_COMPONENT_DEPTH);
            EXPECT_EQ(device->config_cache.back().feature, fake_qx::kFeatImageMode);
        } else {
            EXPECT_EQ(device->config_cache.size(), cached);
        }
        closeDevice();
    }
}

TEST_F(DeviceOpenFake, CurrentImageModeInfoReadsTheCamera) {
    const uint32_t mono = fake_qx::modeValue(QX_PIXEL_FORMAT_MONO, 640, 400);
    const struct {
        const char* name;
        std::vector<QX_ENUM_ENTRY> entries;
        uint32_t current;
        // A status to inject into the entry count read; QX_SUCCESS injects nothing.
        QX_STATUS failCount;
        // An empty list gives QX_ERR_ERROR, a current value missing from the list gives
        // QX_ERR_DEVICE, and a failed count read passes its own status on.
        QX_STATUS status;
        const char* description;
    } cases[] = {
        {"current listed", {fake_qx::enumEntry("1280x800 MONO", 1), fake_qx::enumEntry("640x400 MONO",
                                                                                         static_cast<int32_t>(mono))},
         mono, QX_SUCCESS, QX_SUCCESS, "640x400 MONO"},
        {"no entries", {}, mono, QX_SUCCESS, QX_ERR_ERROR, ""},
        {"current not listed", {fake_qx::enumEntry("1280x800 MONO", 1)}, mono, QX_SUCCESS, QX_ERR_DEVICE, ""},
        {"count unreadable", {fake_qx::enumEntry("1280x800 MONO", 1)}, 1, QX_ERR_TIMEOUT, QX_ERR_TIMEOUT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_qx::reset();
        openDevice();
        // The modes change after the open, so the expected entry can come only from asking the
        // camera now and not from the lists read earlier.
        cam().setModes(QX_COMPONENT_LEFT_IR, c.entries, c.current);
        if (c.failCount != QX_SUCCESS) {
            cam().failFeature("QXAdapterGetEnumEntryCount", QX_COMPONENT_LEFT_IR, fake_qx::kFeatImageMode,
                              c.failCount);
        }
        // Starts zeroed, and the failing rows expect its description to be still empty afterwards.
        QX_ENUM_ENTRY entry{};
        EXPECT_EQ(device->get_current_image_mode_info(QX_COMPONENT_LEFT_IR, entry), c.status);
        EXPECT_STREQ(entry.description, c.description);
        closeDevice();
    }
}

// ---- filter settings ----

// Colour undistortion switches both engines, IR undistortion the capture
// pipeline only.
TEST_F(DeviceOpenFake, UndistortionSwitchesReachTheEngines) {
    openDevice();
    // References to the live settings, so each load below sees what the setter just did.
    const auto& capture = device->cam_wrapper.filters;
    const auto& player = device->rec_file_wrapper.filters;

    EXPECT_EQ(device->set_color_undistory(true), 0);
    EXPECT_TRUE(device->get_color_undistort_status());
    EXPECT_TRUE(capture.color_undistort.load());
    EXPECT_TRUE(player.color_undistort.load());
    EXPECT_FALSE(capture.ir_undistort.load());

    EXPECT_EQ(device->set_ir_undistory(true), 0);
    EXPECT_TRUE(device->get_ir_undistort_status());
    EXPECT_TRUE(capture.ir_undistort.load());
    EXPECT_FALSE(player.ir_undistort.load());

    // Switching colour off must leave the IR setting alone, which is why IR is still on at this
    // point.
    EXPECT_EQ(device->set_color_undistory(false), 0);
    EXPECT_FALSE(capture.color_undistort.load());
    EXPECT_FALSE(player.color_undistort.load());
    EXPECT_TRUE(capture.ir_undistort.load());
}

// ---- events and status ----

// The offline event arrives on an SDK thread of its own.
class DeviceOfflineThreaded : public DeviceOpenFake {};

TEST_F(DeviceOfflineThreaded, OfflineEventMarksTheDeviceOnce) {
    openDevice();
    // Fetching is turned on by hand so that the event's effect of turning it off can be seen.
    device->cam_wrapper.fetch_enabled.store(true);
    int32_t code = 0;
    EXPECT_FALSE(device->get_device_status(&code));

    ASSERT_TRUE(cam().injectEvent(-1));  // any other event changes nothing
    EXPECT_FALSE(device->device_offline.load());
    EXPECT_TRUE(device->cam_wrapper.fetch_enabled.load());

    // A second offline event must find and leave the same state. The status is also reported
    // again, unlike a fetch error, which is cleared once it has been read.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(cam().injectEventOnThread(QX_EVENT_DEVICE_OFFLINE));
        EXPECT_TRUE(device->device_offline.load());
        EXPECT_FALSE(device->cam_wrapper.fetch_enabled.load());
        EXPECT_TRUE(device->post_exit.load());
        // Cleared so that the -1 below comes from this round's call.
        code = 0;
        EXPECT_TRUE(device->get_device_status(&code));
        EXPECT_EQ(code, -1);
    }
}

TEST_F(DeviceOpenFake, FetchErrorIsReportedOnceThenCleared) {
    openDevice();
    // Put straight into the capture wrapper, so no failing stream is needed to produce it.
    device->cam_wrapper.fetch_error.store(QX_ERR_TIMEOUT);
    int32_t code = 0;
    EXPECT_TRUE(device->get_device_status(&code));
    EXPECT_EQ(code, QX_ERR_TIMEOUT);
    // Reading the status takes the error away, so the next call returns false and the code stays
    // 0.
    EXPECT_EQ(device->cam_wrapper.fetch_error.load(), 0);
    code = 0;
    EXPECT_FALSE(device->get_device_status(&code));
    EXPECT_EQ(code, 0);
}

TEST_F(DeviceOpenFake, DeviceStreamsAskTheCameraAndKeepTheMask) {
    openDevice();
    uint32_t mask = 0;
    EXPECT_EQ(device->get_device_streams(&mask), QX_SUCCESS);
    EXPECT_EQ(mask, fake_qx::kDefaultComponents);
    EXPECT_EQ(device->stream_mask, fake_qx::kDefaultComponents);
    // One shared bit is enough: colour together with IMU counts as supported although IMU alone
    // does not.
    EXPECT_TRUE(device->is_support_comp(QX_COMPONENT_COLOR | QX_COMPONENT_IMU));
    EXPECT_FALSE(device->is_support_comp(QX_COMPONENT_IMU));

    // A failing query hands the camera's status to the caller unchanged.
    cam().fail("QXAdapterGetComponentIDs", QX_ERR_TIMEOUT);
    EXPECT_EQ(device->get_device_streams(&mask), QX_ERR_TIMEOUT);
}

// ---- identity ----

TEST_F(DeviceOpenFake, IdentityFollowsTheInterfaceAndLibrary) {
    const struct {
        int32_t type;
        const char* name;
        // The address does not follow the type name: a WiFi camera is "Unknown" but still has one.
        bool hasIp;
    } cases[] = {{QX_INTERFACE_TYPE_USB, "USB", false}, {QX_INTERFACE_TYPE_ETHERNET, "NET", true},
                 {QX_INTERFACE_TYPE_WIFI, "Unknown", true}, {QX_INTERFACE_TYPE_OTHER_NET, "Unknown", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        fake_qx::reset();
        cam().setInterfaceType(c.type);
        // Every row gets an address, so the null pointer expected for USB follows from the
        // interface type and not from an empty field.
        std::strncpy(cam().baseInfo.netInfo.ip, "192.168.7.9", sizeof cam().baseInfo.netInfo.ip - 1);
        openDevice();
        EXPECT_EQ(device->get_device_type(), c.name);
        if (c.hasIp) {
            EXPECT_STREQ(device->get_net_device_ip(), "192.168.7.9");
        } else {
            EXPECT_EQ(device->get_net_device_ip(), nullptr);
        }
        EXPECT_EQ(device->get_lib_version(), "3.6.0");
        EXPECT_FALSE(device->is_file_stream_device());
        closeDevice();
    }

    const char* const names[] = {"Device",       "Light Source",   "Depth Stream",    "Color Stream",
                                 "Left IR Stream", "Right IR Stream", "Unknown",        "Unknown"};
    // Paired with the names by position, not by stream index: the last two names belong to indexes
    // 7 and -1, which lie outside the known streams.
    const int indexes[] = {0, 1, 2, 3, 4, 5, 7, -1};
    for (size_t i = 0; i < std::size(indexes); ++i) EXPECT_EQ(OrvantisDevice::get_stream_name(indexes[i]), names[i]);
}

}  // namespace

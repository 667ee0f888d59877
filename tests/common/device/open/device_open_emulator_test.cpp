// Opening the emulated camera as the viewer does: calibrations, image modes,
// the trigger struct, a ToF depth component, and the firmware init error in
// both work modes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "EmulatorProcess.h"
#include "qx_device.h"

namespace {

constexpr uint32_t kTriggerStructWord = 37;  // the camera command that carries the trigger struct
constexpr float kEmulatorColorFx = 948.61f;

class DeviceOpenEmulator : public ::testing::Test {
protected:
    void TearDown() override {
        device.reset();
        rig.stop();
        viewer_work_mode.store(0);
    }

    void start(std::vector<std::string> args = {}) {
        std::string error;
        ASSERT_TRUE(rig.start(args, error)) << error;
    }

    std::unique_ptr<OrvantisDevice> open() { return std::make_unique<OrvantisDevice>(rig.info()); }

    // The first argument of every trigger-struct command: the SDK trigger
    // mode.
    std::vector<uint32_t> triggerModesSent() {
        std::vector<uint32_t> modes;
        for (const vxtest::LoggedPacket& packet : rig.emulator().commands(kTriggerStructWord)) {
            modes.push_back(packet.args.empty() ? 0xFFFFFFFFu : packet.args[0]);
        }
        return modes;
    }

    vxtest::EmulatedOrvantisDevice rig;  // declared first: outlives the device
    std::unique_ptr<OrvantisDevice> device;
};

TEST_F(DeviceOpenEmulator, DefaultCameraOpensWithCalibrationsModesAndTriggerOff) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_THROW(device = open());

    EXPECT_NEAR(device->get_color_calib()->intrinsic.data[0], kEmulatorColorFx, 1e-3);
    EXPECT_EQ(device->cam_wrapper.filters.color_calib, device->get_color_calib());
    EXPECT_TRUE(device->has_depth());
    EXPECT_TRUE(device->has_color());
    EXPECT_EQ(device->getImageModeList(QX_COMPONENT_DEPTH),
              (std::vector<std::string>{"DEPTH16_1280x800", "DEPTH16_640x400", "DEPTH16_320x200"}));

    // The SDK gives every camera of this kind the trigger feature: the mode
    // starts off and the trigger struct went out once with mode 0.
    EXPECT_EQ(device->trigger_mode, 0);
    EXPECT_EQ(device->get_trigger_mode(), 0);
    EXPECT_EQ(triggerModesSent(), std::vector<uint32_t>{0});

    EXPECT_FALSE(device->isTof());
    EXPECT_FALSE(device->cam_wrapper.filters.tof_undistort);
    EXPECT_EQ(device->get_device_type(), "USB");
}

// A depth distortion struct makes a ToF camera; lens types are read and
// handed to the capture pipeline.
TEST_F(DeviceOpenEmulator, TestDescriptorsReachTheCapturePipeline) {
    const struct {
        const char* descriptor;
        bool tof;
        int32_t depthLens;
        int32_t colorLens;
    } cases[] = {{"tof.xml", true, 0, 0}, {"trigger-lens.xml", false, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptor);
        ASSERT_NO_FATAL_FAILURE(start({"--descriptor", std::string(VX_TEST_DATA_DIR) + "/descriptors/device/" +
                                                           c.descriptor}));
        ASSERT_NO_THROW(device = open());
        const auto& filters = device->cam_wrapper.filters;
        EXPECT_EQ(device->isTof(), c.tof);
        EXPECT_EQ(filters.tof_undistort, c.tof);
        EXPECT_EQ(device->get_depth_lens_type(), c.depthLens);
        EXPECT_EQ(device->get_color_lens_type(), c.colorLens);
        EXPECT_EQ(filters.depth_lens_type, c.depthLens);
        EXPECT_EQ(filters.color_lens_type, c.colorLens);
        EXPECT_EQ(device->trigger_mode, 0);
        device.reset();
        rig.stop();
    }
}

// A camera with a firmware init error opens only in the debug work mode;
// otherwise it is closed again, so a later open finds it free. The SDK hands
// out no handle for such a camera opened by IP, so its base information is
// made here from the interface and the serial number.
TEST_F(DeviceOpenEmulator, FirmwareInitErrorOpensOnlyInDebugWorkMode) {
    constexpr const char* kSerial = "OD1-FWERR-1";
    vxtest::EmulatorProcess emulator;
    std::string error;
    ASSERT_TRUE(emulator.start({"--fw-init-error", "1", "--serial", kSerial}, error)) << error;
    ASSERT_EQ(QXAdapterInitLib(), QX_SUCCESS);
    QXSetLogLevel(vxtest::EmulatedOrvantisDevice::kSdkConsoleOff);
    struct SdkStop {
        ~SdkStop() { QXAdapterDeinitLib(); }
    } sdkStop;
    QX_INTERFACE_HANDLE iface = nullptr;
    ASSERT_EQ(QXAdapterOpenInterface(vxtest::EmulatedOrvantisDevice::kInterfaceId, &iface), QX_SUCCESS);
    QX_DEV_HANDLE byIp = nullptr;
    ASSERT_EQ(QXAdapterOpenDeviceWithIP(iface, emulator.address().c_str(), &byIp), QX_ERR_FIRMWARE_INIT);
    QXAdapterCloseInterface(iface);
    QX_DEVICE_BASE_INFO info{};
    std::strncpy(info.iface.id, vxtest::EmulatedOrvantisDevice::kInterfaceId, sizeof info.iface.id - 1);
    info.iface.type = QX_INTERFACE_TYPE_USB;
    std::strncpy(info.id, kSerial, sizeof info.id - 1);

    viewer_work_mode.store(0);
    std::string text = "(no exception)";
    try {
        OrvantisDevice refused(info);
    } catch (const DeviceException& error) {
        text = error.what();
    }
    EXPECT_EQ(text, "QXOpenDevice failed, error code: -1024");

    viewer_work_mode.store(1);
    ASSERT_NO_THROW(device = std::make_unique<OrvantisDevice>(info));
    EXPECT_NEAR(device->get_color_calib()->intrinsic.data[0], kEmulatorColorFx, 1e-3);
    device.reset();
}

}  // namespace

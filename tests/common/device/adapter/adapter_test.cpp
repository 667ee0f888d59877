// The SDK forwarders against a real library: the library start through the
// adapter with its version check, a restart that invalidates old handles,
// and the close flag reaching the camera unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EmulatorProcess.h"
#include "QXApiAdapter.h"
#include "StreamCamera.h"
#include "TempDir.h"
#include "TestKinds.h"
#include "api/QxApiFrame.h"
#include "context/QxContext.h"

namespace {

// The SDK log level that keeps its console output off.
constexpr int kSdkConsoleOff = 7;
// The USB/TCP interface, which opens the emulator's camera by its address.
constexpr const char* kDpbInterface = "usb-dpb";

// A library started through the adapter, its USB/TCP interface open and the
// camera emulator's device open by IP.
class AdapterEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QX_SUCCESS, QXAdapterInitLib());
        QXSetLogLevel(kSdkConsoleOff);
        ASSERT_EQ(QX_SUCCESS, QXAdapterOpenInterface(kDpbInterface, &iface));
        std::string error;
        ASSERT_TRUE(emulator.start({}, error)) << error;
        ASSERT_EQ(QX_SUCCESS, QXAdapterOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
        ASSERT_NE(nullptr, dev);
    }
    void TearDown() override {
        QXAdapterDeinitLib();
        emulator.stop();
    }

    vxtest::EmulatorProcess emulator;
    QX_INTERFACE_HANDLE iface = nullptr;
    QX_DEV_HANDLE dev = nullptr;
};

TEST_F(AdapterEmulator, ASecondStartIsRefusedAndLeavesTheLibraryRunning) {
    QX_VERSION_INFO version{};
    ASSERT_EQ(QX_SUCCESS, QXAdapterLibVersion(&version));
    EXPECT_EQ(3u, version.major);
    EXPECT_GE(version.minor, 6u);

    EXPECT_EQ(QX_ERR_ERROR, QXAdapterInitLib());
    QX_DEVICE_BASE_INFO info{};
    EXPECT_EQ(QX_SUCCESS, QXAdapterGetDeviceInfo(dev, &info)) << "the open camera survives";
    EXPECT_STREQ("Orvantis D1", info.modelName);
    EXPECT_EQ(QX_SUCCESS, QXAdapterCloseDevice(dev, false));
}

TEST_F(AdapterEmulator, ARestartInvalidatesEveryEarlierHandle) {
    ASSERT_EQ(QX_SUCCESS, QXAdapterDeinitLib());
    QX_DEVICE_BASE_INFO info{};
    EXPECT_EQ(QX_ERR_NOT_INITIALIZED, QXAdapterGetDeviceInfo(dev, &info));

    ASSERT_EQ(QX_SUCCESS, QXAdapterInitLib());
    QXSetLogLevel(kSdkConsoleOff);
    EXPECT_EQ(QX_ERR_INVALID_HANDLE, QXAdapterGetDeviceInfo(dev, &info));
    EXPECT_EQ(QX_ERR_INVALID_HANDLE, QXAdapterCloseDevice(dev, false));

    // The fresh library opens the camera again.
    QX_INTERFACE_HANDLE freshIface = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXAdapterOpenInterface(kDpbInterface, &freshIface));
    QX_DEV_HANDLE fresh = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXAdapterOpenDeviceWithIP(freshIface, emulator.address().c_str(), &fresh));
    EXPECT_EQ(QX_SUCCESS, QXAdapterGetDeviceInfo(fresh, &info));
    EXPECT_EQ(QX_SUCCESS, QXAdapterCloseDevice(fresh, false));
}

TEST(AdapterClose, TheRebootFlagReachesTheCamera) {
    vxtest::ScopedWorkDir dir("vx-adapter");  // the camera's descriptor files
    ASSERT_EQ(QX_SUCCESS, QXAdapterInitLib());
    QXSetLogLevel(kSdkConsoleOff);
    // A test interface holding one test camera that records its closes.
    auto iface = std::make_shared<vxtest::TestInterface>("adapter-cams");
    auto cam = std::make_shared<vxtest::StreamCamera>(iface.get(), "SC0001", vxtest::streamDescriptor());
    iface->devs().push_back(cam);
    gCtx->appendInterfaceForTest(iface);
    QX_INTERFACE_HANDLE ifaceHandle = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXAdapterOpenInterface("adapter-cams", &ifaceHandle));

    for (const bool reboot : {true, false}) {
        QX_DEV_HANDLE dev = nullptr;
        QX_FW_ERRORCODE fw = 1;
        ASSERT_EQ(QX_SUCCESS, QXAdapterOpenDevice(ifaceHandle, "SC0001", &dev, &fw));
        EXPECT_EQ(0u, fw);
        EXPECT_EQ(QX_SUCCESS, QXAdapterCloseDevice(dev, reboot));
        ASSERT_FALSE(cam->closeReboots.empty());
        EXPECT_EQ(reboot, cam->closeReboots.back());
    }
    EXPECT_EQ(QX_SUCCESS, QXAdapterDeinitLib());
}

}  // namespace

// The emulated camera the device-layer tests open: the base information
// names the camera the emulator was started as and opens again by id, and
// each test descriptor under data/descriptors/device gives the SDK the
// features its device-layer tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "QXApiAdapter.h"

namespace {

constexpr uint32_t kDevice = QX_COMPONENT_DEVICE;
constexpr uint32_t kDepth = QX_COMPONENT_DEPTH;
constexpr uint32_t kColor = QX_COMPONENT_COLOR;
constexpr uint32_t kLeftIr = QX_COMPONENT_LEFT_IR;
constexpr uint32_t kRightIr = QX_COMPONENT_RIGHT_IR;
constexpr uint32_t kTrigger = 0x7523;
constexpr uint32_t kLensType = 0x3909;
constexpr uint32_t kDistortion = 0x7006;
constexpr uint32_t kIrFlashlight = 0x4213;
constexpr uint32_t kIrFlashlightLevel = 0x1214;
constexpr uint32_t kDepthScale = 0x210A;
constexpr uint32_t kDigitalGain = 0x1303;

std::string descriptor(const std::string& name) {
    return std::string(VX_TEST_DATA_DIR) + "/descriptors/device/" + name;
}

// The camera of a started rig opened by id, as the viewer's device does;
// closed again by the destructor.
class OpenedById {
public:
    explicit OpenedById(const QX_DEVICE_BASE_INFO& info) {
        status = QXAdapterOpenInterface(info.iface.id, &iface);
        if (status == QX_SUCCESS) status = QXAdapterOpenDevice(iface, info.id, &dev, nullptr);
    }
    ~OpenedById() {
        if (dev != nullptr) QXAdapterCloseDevice(dev, false);
        if (iface != nullptr) QXAdapterCloseInterface(iface);
    }
    OpenedById(const OpenedById&) = delete;
    OpenedById& operator=(const OpenedById&) = delete;

    bool has(uint32_t component, uint32_t feature) const {
        bool value = false;
        EXPECT_EQ(QX_SUCCESS, QXAdapterHasFeature(dev, component, feature, &value));
        return value;
    }

    QX_STATUS status = QX_ERR_ERROR;
    QX_INTERFACE_HANDLE iface = nullptr;
    QX_DEV_HANDLE dev = nullptr;
};

TEST(EmulatedOrvantisDevice, BaseInfoNamesTheStartedCameraAndOpensAgainById) {
    vxtest::EmulatedOrvantisDevice rig;
    std::string error;
    ASSERT_TRUE(rig.start({"--serial", "EMU-SMOKE-7", "--descriptor", descriptor("trigger-lens.xml")}, error))
        << error;
    EXPECT_STREQ(rig.info().id, "EMU-SMOKE-7");
    EXPECT_STREQ(rig.info().modelName, "Orvantis D1-TL");
    EXPECT_STREQ(rig.info().iface.id, vxtest::EmulatedOrvantisDevice::kInterfaceId);
    EXPECT_EQ(rig.info().iface.type, QX_INTERFACE_TYPE_USB);

    OpenedById camera(rig.info());
    ASSERT_EQ(camera.status, QX_SUCCESS);
    QX_DEVICE_BASE_INFO again{};
    ASSERT_EQ(QX_SUCCESS, QXAdapterGetDeviceInfo(camera.dev, &again));
    EXPECT_STREQ(again.id, "EMU-SMOKE-7");
}

// One row per test descriptor (and the shipped one): what the SDK reads
// from it through the emulator.
TEST(EmulatedOrvantisDevice, TestDescriptorsGiveTheirFeatures) {
    struct Case {
        const char* file;  // nullptr: the emulator's shipped descriptor
        std::function<void(OpenedById&)> check;
    };
    const std::vector<Case> cases = {
        // The SDK gives every USB/TCP camera a trigger structure 0x7523 of
        // its own when the descriptor has none: a camera without it exists
        // only in the fake.
        {nullptr,
         [](OpenedById& cam) {
             EXPECT_TRUE(cam.has(kDevice, kTrigger));
             EXPECT_FALSE(cam.has(kDepth, kLensType));
             EXPECT_FALSE(cam.has(kColor, kLensType));
             EXPECT_FALSE(cam.has(kDepth, kDistortion));
             EXPECT_TRUE(cam.has(kColor, kDistortion));
         }},
        {"trigger-lens.xml",
         [](OpenedById& cam) {
             EXPECT_TRUE(cam.has(kDevice, kTrigger));
             uint32_t depthLens = 0;
             uint32_t colorLens = 0;
             EXPECT_EQ(QX_SUCCESS, QXAdapterGetEnum(cam.dev, kDepth, kLensType, &depthLens));
             EXPECT_EQ(QX_SUCCESS, QXAdapterGetEnum(cam.dev, kColor, kLensType, &colorLens));
             EXPECT_EQ(depthLens, 1u);
             EXPECT_EQ(colorLens, 2u);
         }},
        {"bound.xml",
         [](OpenedById& cam) {
             struct Bound {
                 uint32_t component, feature, boundComponent;
             };
             for (const Bound& b : {Bound{kDevice, kIrFlashlight, kDepth}, Bound{kDevice, kIrFlashlightLevel, kDepth},
                                    Bound{kRightIr, kDigitalGain, kLeftIr}}) {
                 SCOPED_TRACE(b.feature);
                 QX_FEATURE_INFO info{};
                 ASSERT_EQ(QX_SUCCESS, QXAdapterGetFeatureInfo(cam.dev, b.component, b.feature, &info));
                 EXPECT_TRUE(info.isValid);
                 EXPECT_EQ(info.accessMode, 3);
                 EXPECT_EQ(info.bindComponentID, b.boundComponent);
                 EXPECT_EQ(info.bindFeatureID, b.feature);
             }
             int32_t level = 0;
             ASSERT_EQ(QX_SUCCESS, QXAdapterGetInt(cam.dev, kDevice, kIrFlashlightLevel, &level));
             EXPECT_EQ(level, 30);
             // The bound copy on the right IR reaches the camera.
             ASSERT_EQ(QX_SUCCESS, QXAdapterSetInt(cam.dev, kRightIr, kDigitalGain, 42));
             int32_t gain = 0;
             ASSERT_EQ(QX_SUCCESS, QXAdapterGetInt(cam.dev, kRightIr, kDigitalGain, &gain));
             EXPECT_EQ(gain, 42);
         }},
        {"float-step0.xml",
         [](OpenedById& cam) {
             QX_FLOAT_RANGE range{};
             ASSERT_EQ(QX_SUCCESS, QXAdapterGetFloatRange(cam.dev, kDepth, kDepthScale, &range));
             EXPECT_EQ(range.inc, 0.0f);
             EXPECT_FLOAT_EQ(range.min, 0.5f);
             EXPECT_FLOAT_EQ(range.max, 4.0f);
             float scale = 0.0f;
             ASSERT_EQ(QX_SUCCESS, QXAdapterGetFloat(cam.dev, kDepth, kDepthScale, &scale));
             EXPECT_FLOAT_EQ(scale, 1.0f);
         }},
        {"tof.xml",
         [](OpenedById& cam) {
             EXPECT_TRUE(cam.has(kDepth, kDistortion));
             EXPECT_TRUE(cam.has(kColor, kDistortion));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "shipped descriptor");
        vxtest::EmulatedOrvantisDevice rig;
        std::vector<std::string> args;
        if (c.file != nullptr) args = {"--descriptor", descriptor(c.file)};
        std::string error;
        ASSERT_TRUE(rig.start(args, error)) << error;
        OpenedById camera(rig.info());
        ASSERT_EQ(camera.status, QX_SUCCESS);
        c.check(camera);
    }
}

}  // namespace

// Record fields handed back to the context as text arguments: an id, an
// address or a string that fills its 32-byte field has no terminator, and the
// context reads it no further than the field. Each argument below lives in
// memory of exactly its field's size, so a read past it is a fault that the
// sanitizer build reports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/CapiFixture.h"

using vxtest::kDepth;
using vxtest::StreamInterface;

namespace {

constexpr std::size_t kFieldBytes = 32;
constexpr uint32_t kLabel = 0x5050;  // string feature of the test camera's depth component

// The bytes in memory of exactly their size (no terminator after them).
std::unique_ptr<char[]> exactCopy(const std::string& bytes) {
    auto copy = std::make_unique<char[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

template <std::size_t N>
std::unique_ptr<char[]> exactCopy(const char (&field)[N]) {
    return exactCopy(std::string(field, N));
}

class CapiContextFields : public vxtest::CapiFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CapiFixture::SetUp());
        wide = std::make_shared<StreamInterface>(kWideId, QX_INTERFACE_TYPE_ETHERNET);
        gCtx->appendInterfaceForTest(wide);
    }

    // Ids that fill their 32-byte fields.
    static constexpr const char* kWideId = "eth-02:00:00:00:00:01-field-full";
    static constexpr const char* kWideDevice = "SERIAL-THAT-FILLS-ITS-FIELD-0001";
    std::shared_ptr<StreamInterface> wide;
};

TEST_F(CapiContextFields, IdsThatFillTheirFieldAreFoundThroughTheFieldAlone) {
    ASSERT_EQ(kFieldBytes, std::strlen(kWideId));
    ASSERT_EQ(kFieldBytes, std::strlen(kWideDevice));
    // The interface record as an application gets it: the id fills the field.
    uint32_t count = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInterfaceNumber(&count));
    std::vector<QX_INTERFACE_INFO> infos(count);
    uint32_t filled = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInterfaceList(infos.data(), count, &filled));
    ASSERT_EQ(count, filled);
    const QX_INTERFACE_INFO& record = infos.back();
    ASSERT_EQ(std::string(kWideId, kFieldBytes), std::string(record.id, kFieldBytes));

    auto id = exactCopy(record.id);
    bool has = false;
    ASSERT_EQ(QX_SUCCESS, QXHasInterface(id.get(), &has));
    EXPECT_TRUE(has);
    QX_INTERFACE_HANDLE h = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXOpenInterface(id.get(), &h));
    EXPECT_EQ(static_cast<QX_INTERFACE_HANDLE>(wide.get()), h);

    auto unknown = exactCopy(std::string(kFieldBytes, 'x'));
    EXPECT_EQ(QX_SUCCESS, QXHasInterface(unknown.get(), &has));
    EXPECT_FALSE(has);
    EXPECT_EQ(QX_ERR_INVALID_INTERFACE, QXOpenInterface(unknown.get(), &h));

    // The device record likewise.
    auto cam = wide->addStream(kWideDevice, vxtest::streamDescriptor());
    QX_DEVICE_BASE_INFO device{};
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceList(h, &device, 1, &filled));
    auto deviceId = exactCopy(device.id);
    ASSERT_EQ(QX_SUCCESS, QXHasDevice(h, deviceId.get(), &has));
    EXPECT_TRUE(has);
    QX_DEV_HANDLE dev = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXOpenDevice(h, deviceId.get(), &dev, nullptr));
    EXPECT_EQ(static_cast<QX_DEV_HANDLE>(cam.get()), dev);
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
}

TEST_F(CapiContextFields, AddressTextsAreReadNoFurtherThanTheirField) {
    QX_INTERFACE_HANDLE h = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXOpenInterface(kWideId, &h));

    // Digits that fill the field are no address.
    auto digits = exactCopy(std::string(kFieldBytes, '1'));
    QX_DEV_HANDLE dev = nullptr;
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXOpenDeviceWithIP(h, digits.get(), &dev));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXOpenDeviceWithIP(ifaceHandle, digits.get(), &dev));

    auto mac = exactCopy(std::string(kFieldBytes, 'f'));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXForceDeviceIP(h, mac.get(), "10.0.0.5", "255.0.0.0", "0.0.0.0"));
    EXPECT_EQ(0, wide->forceIPCalls);

    // The interface gets each address text as the field holds it.
    const std::string ip = "10.0.0.5" + std::string(kFieldBytes - 8, ' ');
    auto ipField = exactCopy(ip);
    auto maskField = exactCopy(std::string(kFieldBytes, '2'));
    auto gatewayField = exactCopy(std::string(kFieldBytes, '0'));
    ASSERT_EQ(QX_SUCCESS, QXForceDeviceIP(h, "00:11:22:aa:bb:cc", ipField.get(), maskField.get(), gatewayField.get()));
    EXPECT_EQ(0x001122AABBCCull, wide->lastMac);
    EXPECT_EQ(ip, wide->lastIp);
    EXPECT_EQ(kFieldBytes, wide->lastMask.size());
    EXPECT_EQ(kFieldBytes, wide->lastGateway.size());
}

TEST_F(CapiContextFields, AStringMustEndInsideItsField) {
    std::shared_ptr<vxtest::StreamCamera> cam;
    QX_DEV_HANDLE dev = openCamera(cam);
    char back[64] = {};

    auto filling = exactCopy(std::string(kFieldBytes, 'a'));
    EXPECT_EQ(QX_ERR_OUT_OF_RANGE, QXSetString(dev, kDepth, kLabel, filling.get()));
    ASSERT_EQ(QX_SUCCESS, QXGetString(dev, kDepth, kLabel, back, sizeof back));
    EXPECT_STREQ("abcdef", back) << "a refused text changes nothing";

    const std::string longest(kFieldBytes - 1, 'b');
    auto fitting = exactCopy(longest + '\0');
    ASSERT_EQ(QX_SUCCESS, QXSetString(dev, kDepth, kLabel, fitting.get()));
    ASSERT_EQ(QX_SUCCESS, QXGetString(dev, kDepth, kLabel, back, sizeof back));
    EXPECT_EQ(longest, std::string(back));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
}

}  // namespace

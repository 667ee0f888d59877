// The USB/TCP interface over the real USB stream layer, with libusb replaced
// by a stand-in device list: enumeration by serial number, the cameras made
// for them and their USB location, and the reconciliation across updates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dpbcam/QxCameraDpb.h"
#include "dpbcam/QxInterfaceDpb.h"
#include "transport/FakeUsb.h"

namespace {

std::vector<std::string> ids(const orvantis::QxCameraList& list) {
    std::vector<std::string> out;
    for (const auto& cam : list) out.push_back(orvantis::fieldText(cam->deviceInfo().id));
    return out;
}

using Ids = std::vector<std::string>;

TEST(DpbCamUsbInterface, EnumeratesCamerasBySerialAndFollowsReplugs) {
    vxtest::FakeUsbDevice other = vxtest::usbCamera("NOTACAMERA01", 4);
    other.vendor = 0x1234;
    // The stand-in outlives the interface, which shuts the USB library down.
    vxtest::FakeUsb usb({vxtest::usbCamera("SERIAL000001", 5), other, vxtest::usbCamera("SERIAL000002", 6)});
    orvantis::QxInterfaceDpb iface;

    iface.updateDeviceList();
    ASSERT_EQ(ids(iface.devs()), (Ids{"SERIAL000001", "SERIAL000002"}));
    const orvantis::QxCameraList first = iface.devs();
    for (size_t i = 0; i < first.size(); ++i) {
        auto* cam = dynamic_cast<orvantis::QxCameraDpb*>(first[i].get());
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->stream()->GetStreamID(), ids(first)[i]);
        EXPECT_EQ(cam->deviceInfo().usbInfo.bus, 1);
        EXPECT_EQ(cam->deviceInfo().usbInfo.addr, i == 0 ? 5 : 6);
        EXPECT_EQ(cam->getInterface(), &iface);
        EXPECT_FALSE(cam->isOpen());
    }

    iface.updateDeviceList();
    EXPECT_EQ(iface.devs(), first) << "devices at the same place keep their camera objects";

    // Plugged in again at another address: a new camera object.
    {
        std::lock_guard<std::mutex> lock(usb.mutex());
        usb.device(0).address = 9;
    }
    iface.updateDeviceList();
    ASSERT_EQ(ids(iface.devs()), (Ids{"SERIAL000001", "SERIAL000002"}));
    EXPECT_NE(iface.devs()[0], first[0]);
    EXPECT_EQ(iface.devs()[0]->deviceInfo().usbInfo.addr, 9);
    EXPECT_EQ(iface.devs()[1], first[1]);

    // A device whose serial cannot be read any more is gone.
    {
        std::lock_guard<std::mutex> lock(usb.mutex());
        usb.device(2).serialReadable = false;
    }
    iface.updateDeviceList();
    EXPECT_EQ(ids(iface.devs()), (Ids{"SERIAL000001"}));
    EXPECT_EQ(iface.GetDeviceByID("SERIAL000002"), nullptr);
    EXPECT_EQ(usb.openHandles(), 0);
}

// No camera answers at an address: no camera, and the device list is unchanged.
TEST(DpbCamUsbInterface, OpenByIpWithoutACameraMakesNothing) {
    vxtest::FakeUsb usb({});
    orvantis::QxInterfaceDpb iface;
    EXPECT_EQ(iface.GetDeviceByIP("127.255.255.254"), nullptr);  // nothing listens there
    EXPECT_EQ(iface.GetDeviceByIP("0.0.0.0"), nullptr);
    EXPECT_TRUE(iface.devs().empty());
}

}  // namespace

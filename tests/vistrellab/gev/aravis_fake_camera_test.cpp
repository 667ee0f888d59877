// The GigE Vision client against an independent device, Aravis' fake camera
// (arv-fake-gv-camera-0.8) on the device side of the veth lab: the direct
// search finds it, the device opens, lists and points its stream channel and
// closes, a multi-register read gets the one value it answers, and the
// broadcast search reports another maker's device without listing it.
// Only registers below 0x13E68 are touched (the fake camera ends on a
// register read from there up), so no camera kind opens it here. Skipped
// when the fake camera is not installed.
#include <gtest/gtest.h>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <memory>
#include <string>
#include <vector>

#include "AravisFakeCamera.h"
#include "LogCapture.h"
#include "gev/GevDevice.h"
#include "gev/GevInterface.h"
#include "gev/GvcpCodes.h"

namespace {

using OrvantisStream::Gev::GevDevice;
using OrvantisStream::Gev::GevInterface;
namespace DeviceReg = OrvantisStream::Gev::DeviceReg;
namespace Gvcp = OrvantisStream::Gvcp;

constexpr uint64_t kSearchWindowMs = 1000;
constexpr uint32_t kUnread = 0xDEADBEEF;

using vxtest::AravisFakeCamera;
using vxtest::AravisFake::ipValue;
using vxtest::AravisFake::kCameraAddress;
using vxtest::AravisFake::kSerial;

TEST_F(AravisFakeCamera, DirectSearchFindsTheOtherMakersDevice) {
    const auto device = connect();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->id, std::string(kSerial) + "#" + kCameraAddress);
    EXPECT_EQ(device->info().ipText(), kCameraAddress);
    EXPECT_FALSE(device->info().manufacturer.empty());
    EXPECT_NE(device->info().manufacturer, OrvantisStream::Gev::Discovery::kMaker);
    EXPECT_TRUE(m_iface->GetDevices().empty()) << "the direct search lists nothing";
}

TEST_F(AravisFakeCamera, DeviceOpensPointsItsStreamChannelAndClosesTwice) {
    const auto device = connect();
    ASSERT_TRUE(device);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        device->Open();
        EXPECT_TRUE(device->isOpen());
        EXPECT_EQ(device->readOne(Gvcp::kRegControlPrivilege), DeviceReg::kPrivilegeExclusive);

        std::vector<std::shared_ptr<OrvantisStream::IStream>> streams;
        device->ListDataStreams(streams);
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(streams.size(), device->readOne(DeviceReg::kStreamChannels));
        EXPECT_EQ(streams[0]->name, "stream-0");

        Poco::Net::DatagramSocket socket(Poco::Net::SocketAddress(vxtest::VethLab::kHostAddress, 0));
        Poco::Net::IPAddress deviceAddress;
        uint32_t sourcePort = 0;
        device->OpenStream(0, socket, deviceAddress, sourcePort);
        EXPECT_EQ(deviceAddress.toString(), kCameraAddress);
        EXPECT_EQ(device->readOne(DeviceReg::kChannelPort), socket.address().port());
        EXPECT_EQ(device->readOne(DeviceReg::kChannelDestination), ipValue(vxtest::VethLab::kHostAddress));
        device->CloseStream(0);
        EXPECT_EQ(device->readOne(DeviceReg::kChannelPort), 0u);

        device->Close();
        EXPECT_FALSE(device->isOpen());
        EXPECT_EQ(device->readOne(Gvcp::kRegControlPrivilege), DeviceReg::kPrivilegeNone);
    }
}

// The fake camera answers a read of several registers with the first one's
// value only: the client delivers that one and stays in step.
TEST_F(AravisFakeCamera, MultiRegisterReadDeliversTheValuesAnswered) {
    const auto device = connect();
    ASSERT_TRUE(device);
    device->Open();
    const uint32_t channels = device->readOne(DeviceReg::kStreamChannels);
    const uint32_t heartbeat = device->readOne(Gvcp::kRegHeartbeatTimeout);

    const uint32_t addresses[] = {DeviceReg::kStreamChannels, Gvcp::kRegHeartbeatTimeout};
    uint32_t values[] = {kUnread, kUnread};
    uint16_t count = 2;
    device->ReadReg(addresses, values, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[0], channels);
    EXPECT_EQ(values[1], kUnread);

    EXPECT_EQ(device->readOne(Gvcp::kRegHeartbeatTimeout), heartbeat);
    device->Close();
}

TEST_F(AravisFakeCamera, BroadcastSearchReportsTheOtherMakersDeviceWithoutListingIt) {
    vxtest::LogCapture log;
    m_iface->UpdateDevices(kSearchWindowMs);
    EXPECT_TRUE(m_iface->GetDevices().empty());
    const std::string found = std::string("Found device: ") + kCameraAddress + ", " + kSerial + ", ";
    EXPECT_TRUE(log.contains(found)) << log.text();
}

}  // namespace

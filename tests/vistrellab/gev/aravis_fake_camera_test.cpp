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
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/SocketAddress.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "ProgramPath.h"
#include "TempDir.h"
#include "VethLab.h"
#include "WaitUntil.h"
#include "gev/GevDevice.h"
#include "gev/GevInterface.h"
#include "gev/GvcpCodes.h"
#include "gev/GvcpPacket.h"
#include "gev/NetAdditions.h"

namespace {

using OrvantisStream::GvcpPacket;
using OrvantisStream::Gev::GevDevice;
using OrvantisStream::Gev::GevInterface;
namespace DeviceReg = OrvantisStream::Gev::DeviceReg;
namespace Gvcp = OrvantisStream::Gvcp;

constexpr const char* kFakeCameraName = "arv-fake-gv-camera-0.8";
constexpr const char* kCameraAddress = "10.77.0.20";
constexpr const char* kSerial = "ARVFAKE7";
constexpr const char* kAllOnes = "255.255.255.255";
constexpr int kReadyTimeoutMs = 10000;
constexpr int kProbeStepMs = 20;
constexpr long kProbeWaitMicros = 100000;
constexpr int kIpTimeoutMs = 30000;
constexpr uint64_t kSearchWindowMs = 1000;
constexpr uint16_t kProbeRequestId = 0x4242;
constexpr uint32_t kUnread = 0xDEADBEEF;

uint32_t ipValue(const std::string& text) { return Orvantis::Net::toInt(Poco::Net::IPAddress(text)); }

class AravisFakeCamera : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string program = vxtest::findProgram(kFakeCameraName);
        if (program.empty()) GTEST_SKIP() << kFakeCameraName << " is not installed";
        m_lab = std::make_unique<vxtest::VethLab>();
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();
        ASSERT_TRUE(m_lab->addDeviceAddress(kCameraAddress));
        // The fake camera hears only the all-ones broadcast, not the subnet's:
        // the host side announces that one as its broadcast address, so the
        // subnet search reaches it.
        ASSERT_TRUE(ip({"addr", "del", vxtest::VethLab::kHostCidr, "dev", vxtest::VethLab::kHostSide}));
        ASSERT_TRUE(
            ip({"addr", "add", vxtest::VethLab::kHostCidr, "brd", kAllOnes, "dev", vxtest::VethLab::kHostSide}));

        std::string error;
        ASSERT_TRUE(m_fake.start({program, "-i", vxtest::VethLab::kDeviceSide, "-s", kSerial},
                                 m_dir.file("fake-camera.log"), error))
            << error;
        ASSERT_TRUE(vxtest::waitUntil([] { return answersDiscovery(); }, kReadyTimeoutMs, kProbeStepMs))
            << "the fake camera did not answer: " << m_dir.read("fake-camera.log");

        const auto adapter =
            Poco::Net::NetworkInterface::forName(vxtest::VethLab::kHostSide, Poco::Net::NetworkInterface::IPv4_ONLY);
        m_iface =
            std::make_unique<GevInterface>("lab", std::vector<std::shared_ptr<OrvantisStream::IDevice>>{}, adapter);
    }

    void TearDown() override {
        m_iface.reset();
        if (m_fake.running()) {
            // Still running: nothing the client sent made it end.
            EXPECT_EQ(m_fake.stop(0, 0), -1) << "the fake camera ended: " << m_dir.read("fake-camera.log");
            m_fake.kill();
        }
    }

    // The device found by the direct search, as the client's device type.
    std::shared_ptr<GevDevice> connect() {
        const auto found = m_iface->TryConnect(kCameraAddress);
        auto device = std::dynamic_pointer_cast<GevDevice>(found);
        EXPECT_TRUE(device) << "no device answered at " << kCameraAddress;
        return device;
    }

    static bool ip(const std::vector<std::string>& args) {
        const std::string program = vxtest::findProgram("ip");
        if (program.empty()) return false;
        std::vector<std::string> command{program};
        command.insert(command.end(), args.begin(), args.end());
        std::string output;
        return vxtest::runProgram(command, kIpTimeoutMs, output) == 0;
    }

    // One discovery command straight to the camera's address, answered.
    static bool answersDiscovery() {
        try {
            Poco::Net::DatagramSocket socket(Poco::Net::SocketAddress(vxtest::VethLab::kHostAddress, 0));
            GvcpPacket cmd;
            cmd.setCommand(Gvcp::kFlagAckRequired, Gvcp::kDiscoveryCmd, 0, kProbeRequestId);
            socket.sendTo(cmd.bytes, static_cast<int>(Gvcp::kHeaderSize),
                          Poco::Net::SocketAddress(kCameraAddress, Gvcp::kPort));
            return socket.poll(Poco::Timespan(0, kProbeWaitMicros), Poco::Net::Socket::SELECT_READ);
        } catch (const Poco::Exception&) {
            return false;
        }
    }

    std::unique_ptr<vxtest::VethLab> m_lab;
    vxtest::TempDir m_dir{"arv-fake"};
    vxtest::ChildProcess m_fake;
    std::unique_ptr<GevInterface> m_iface;
};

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

// A GoogleTest fixture that runs Aravis' fake camera (arv-fake-gv-camera-0.8)
// on the device side of the veth lab and gives the client's interface on the
// host side. The fake camera hears only the all-ones broadcast, so the host
// side announces that one as its broadcast address. Only registers below
// 0x13E68 may be touched (the fake camera ends on a register read from there
// up), so no camera kind opens it. Skipped when the fake camera is not
// installed or the lab cannot be built.
#pragma once

#include <gtest/gtest.h>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/SocketAddress.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProgramPath.h"
#include "TempDir.h"
#include "VethLab.h"
#include "WaitUntil.h"
#include "gev/GevDevice.h"
#include "gev/GevInterface.h"
#include "gev/GvcpCodes.h"
#include "gev/GvcpPacket.h"
#include "gev/NetAdditions.h"

namespace vxtest {

namespace AravisFake {
inline constexpr const char* kProgram = "arv-fake-gv-camera-0.8";
inline constexpr const char* kCameraAddress = "10.77.0.20";
inline constexpr const char* kSerial = "ARVFAKE7";
inline constexpr const char* kAllOnes = "255.255.255.255";
inline constexpr int kReadyTimeoutMs = 10000;
inline constexpr int kProbeStepMs = 20;
inline constexpr long kProbeWaitMicros = 100000;
inline constexpr int kIpTimeoutMs = 30000;
inline constexpr uint16_t kProbeRequestId = 0x4242;

inline uint32_t ipValue(const std::string& text) { return Orvantis::Net::toInt(Poco::Net::IPAddress(text)); }
}  // namespace AravisFake

class AravisFakeCamera : public ::testing::Test {
protected:
    // Options added to the fake camera's command line (a derived fixture
    // sets them in its constructor).
    std::vector<std::string> m_fakeOptions;

    void SetUp() override {
        using namespace AravisFake;
        const std::string program = findProgram(kProgram);
        if (program.empty()) GTEST_SKIP() << kProgram << " is not installed";
        m_lab = std::make_unique<VethLab>();
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();
        ASSERT_TRUE(m_lab->addDeviceAddress(kCameraAddress));
        ASSERT_TRUE(ip({"addr", "del", VethLab::kHostCidr, "dev", VethLab::kHostSide}));
        ASSERT_TRUE(ip({"addr", "add", VethLab::kHostCidr, "brd", kAllOnes, "dev", VethLab::kHostSide}));

        std::vector<std::string> command{program, "-i", VethLab::kDeviceSide, "-s", kSerial};
        command.insert(command.end(), m_fakeOptions.begin(), m_fakeOptions.end());
        std::string error;
        ASSERT_TRUE(m_fake.start(command, m_dir.file("fake-camera.log"), error)) << error;
        ASSERT_TRUE(waitUntil([] { return answersDiscovery(); }, kReadyTimeoutMs, kProbeStepMs))
            << "the fake camera did not answer: " << m_dir.read("fake-camera.log");

        const auto adapter =
            Poco::Net::NetworkInterface::forName(VethLab::kHostSide, Poco::Net::NetworkInterface::IPv4_ONLY);
        m_iface = std::make_unique<OrvantisStream::Gev::GevInterface>(
            "lab", std::vector<std::shared_ptr<OrvantisStream::IDevice>>{}, adapter);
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
    std::shared_ptr<OrvantisStream::Gev::GevDevice> connect() {
        const auto found = m_iface->TryConnect(AravisFake::kCameraAddress);
        auto device = std::dynamic_pointer_cast<OrvantisStream::Gev::GevDevice>(found);
        EXPECT_TRUE(device) << "no device answered at " << AravisFake::kCameraAddress;
        return device;
    }

    static bool ip(const std::vector<std::string>& args) {
        const std::string program = findProgram("ip");
        if (program.empty()) return false;
        std::vector<std::string> command{program};
        command.insert(command.end(), args.begin(), args.end());
        std::string output;
        return runProgram(command, AravisFake::kIpTimeoutMs, output) == 0;
    }

    // One discovery command straight to the camera's address, answered.
    static bool answersDiscovery() {
        namespace Gvcp = OrvantisStream::Gvcp;
        try {
            Poco::Net::DatagramSocket socket(Poco::Net::SocketAddress(VethLab::kHostAddress, 0));
            OrvantisStream::GvcpPacket cmd;
            cmd.setCommand(Gvcp::kFlagAckRequired, Gvcp::kDiscoveryCmd, 0, AravisFake::kProbeRequestId);
            socket.sendTo(cmd.bytes, static_cast<int>(Gvcp::kHeaderSize),
                          Poco::Net::SocketAddress(AravisFake::kCameraAddress, Gvcp::kPort));
            return socket.poll(Poco::Timespan(0, AravisFake::kProbeWaitMicros), Poco::Net::Socket::SELECT_READ);
        } catch (const Poco::Exception&) {
            return false;
        }
    }

    std::unique_ptr<VethLab> m_lab;
    TempDir m_dir{"arv-fake"};
    ChildProcess m_fake;
    std::unique_ptr<OrvantisStream::Gev::GevInterface> m_iface;
};

}  // namespace vxtest

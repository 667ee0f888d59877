// Discovery and force IP of one host adapter. Stand-in devices answer on
// their own addresses: on loopback for the direct search, and in a veth lab
// (tests/support/VethLab.h) for the broadcast searches and force IP. Time
// passes only on the stepped clock: a device stand-in lets the next empty
// wait pass once it has answered, so every search ends without sleeping.
#include <gtest/gtest.h>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/SocketAddress.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GvcpResponder.h"
#include "LogCapture.h"
#include "VethLab.h"
#include "WaitUntil.h"
#include "gev/GevDevice.h"
#include "gev/GevInterface.h"
#include "gev/NetAdditions.h"
#include "udp_server.h"

namespace {

using gevtest::SteppedClock;
using OrvantisStream::GvcpPacket;
using OrvantisStream::Gev::DiscoveryInfo;
using OrvantisStream::Gev::GevInterface;
namespace Gvcp = OrvantisStream::Gvcp;
namespace Discovery = OrvantisStream::Gev::Discovery;

// Tests fill this by position, so the field order is part of every braced list; the two flags may
// be left out. The MAC is what a force IP command is matched on, and the address changes when such
// a command is accepted.
struct StandIn {
    std::string ip;
    std::string serial;
    std::string manufacturer;
    std::string model;
    uint64_t mac = 0;
    bool secondSearchOnly = false;
    bool shortAckFirst = false;  // a cut-off acknowledge before the whole one
};

constexpr std::size_t kShortAckSize = 100;

uint32_t ipValue(const std::string& text) { return Orvantis::Net::toInt(Poco::Net::IPAddress(text)); }

// Copies at most the field's size and writes no terminator. A text as long as its field therefore
// fills it to the last byte, while a shorter one ends only because the packet's following bytes
// are already zero.
void putText(GvcpPacket& p, std::size_t offset, const std::string& text, std::size_t size) {
    std::memcpy(p.bytes + offset, text.data(), std::min(text.size(), size));
}

GvcpPacket discoveryAck(const StandIn& d, uint16_t id) {
    GvcpPacket p;
    p.setU16(Gvcp::kCodeOffset, Gvcp::kDiscoveryAck);
    // The length field counts the payload without the header: a 256-byte acknowledge carries 248.
    p.setU16(Gvcp::kLengthOffset, static_cast<uint16_t>(Discovery::kAckSize - Gvcp::kHeaderSize));
    p.setU16(Gvcp::kIdOffset, id);
    p.setU16(Discovery::kVersionMajorOffset, 2);
    p.setU16(Discovery::kVersionMinorOffset, 1);
    p.setU32(Discovery::kDeviceModeOffset, 0x80000001);
    // The 48-bit MAC is split into its upper 16 and lower 32 bits: 0x02004F470001 becomes 0x0200
    // and 0x4F470001.
    p.setU16(Discovery::kMacHighOffset, static_cast<uint16_t>(d.mac >> 32));
    p.setU32(Discovery::kMacLowOffset, static_cast<uint32_t>(d.mac));
    p.setU32(Discovery::kIpConfigOptionsOffset, 0x80000007);
    p.setU32(Discovery::kIpConfigCurrentOffset, 0x80000005);
    p.setU32(Discovery::kIpOffset, ipValue(d.ip));
    p.setU32(Discovery::kMaskOffset, 0xFFFFFF00);
    p.setU32(Discovery::kGatewayOffset, 0x0A4D00FE);
    putText(p, Discovery::kManufacturerOffset, d.manufacturer, Discovery::kNameBytes);
    putText(p, Discovery::kModelOffset, d.model, Discovery::kNameBytes);
    putText(p, Discovery::kDeviceVersionOffset, "1.2.3", Discovery::kNameBytes);
    putText(p, Discovery::kMakerInfoOffset, "stand-in", Discovery::kMakerInfoBytes);
    putText(p, Discovery::kSerialOffset, d.serial, Discovery::kSerialBytes);
    // Text beyond the field is dropped, so a long serial loses its end here even though it is
    // whole in its own field.
    putText(p, Discovery::kUserNameOffset, "user-" + d.serial, Discovery::kUserNameBytes);
    return p;
}

enum class ForceIpReply { FromNewAddress, FromOldAddress, ErrorStatus, Silence };

// Devices answering discovery and force IP. Direct mode listens on each
// device's own address; lab mode listens on 0.0.0.0 bound to the device side
// of the veth pair, as broadcasts arrive there. Answers leave from the
// device's address.
class StandIns {
public:
    // The clock is held by reference and must outlive this object. A bind that fails throws here,
    // in the test's own thread, before the serving thread exists.
    StandIns(SteppedClock& clock, std::vector<StandIn> devices, const char* bindDevice = nullptr)
        : m_clock(clock), m_devices(std::move(devices)) {
        if (bindDevice) {
            listen("0.0.0.0", Gvcp::kPort, -1, bindDevice);
            // Both searches reach the same devices, so the port is what tells answerDiscovery
            // which of them it is serving.
            listen("0.0.0.0", Gvcp::kSecondSearchPort, -1, bindDevice);
        } else {
            for (std::size_t i = 0; i < m_devices.size(); ++i) {
                listen(m_devices[i].ip, Gvcp::kPort, static_cast<int>(i), nullptr);
            }
        }
        // Started last because run() walks m_listeners without a lock: the list must be complete
        // and must not grow afterwards.
        m_thread = std::thread([this] { run(); });
    }
    // The loop looks at the flag once per pass over the listeners, so the join takes a few
    // milliseconds at most when no commands arrive. It is also needed after run() has ended on an
    // exception, since a std::thread that is still joinable terminates the program when destroyed.
    ~StandIns() {
        m_stop = true;
        m_thread.join();
    }

    // Applies to commands handled from now on, so it has to be set before the command is sent.
    void setForceIpReply(ForceIpReply reply) { m_forceIpReply = reply; }
    // Returns a copy taken under the lock, because the serving thread may append while the test
    // looks at the commands.
    std::vector<GvcpPacket> forceIpCommands() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_forceIp;
    }
    // Empty as long as the serving thread has not thrown. Tests compare it with "" at their end,
    // as a failed send would otherwise show up only as a missing answer.
    std::string failure() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

private:
    struct Listener {
        Poco::Net::DatagramSocket socket;
        uint16_t port;
        int device;  // -1: every device
    };

    // The options come before the bind because they decide whether the address can be shared and
    // which interface's traffic the socket receives.
    void listen(const std::string& ip, uint16_t port, int device, const char* bindDevice) {
        Poco::Net::DatagramSocket s(Poco::Net::SocketAddress::IPv4);
        s.setReuseAddress(true);
        s.setBroadcast(true);
        if (bindDevice) {
            s.impl()->setRawOption(SOL_SOCKET, SO_BINDTODEVICE, bindDevice,
                                   static_cast<poco_socklen_t>(std::strlen(bindDevice) + 1));
        }
        s.bind(Poco::Net::SocketAddress(ip, port), true);
        // A Poco socket is a handle to a shared implementation, so the copy in the list keeps the
        // same descriptor open after the local one is gone.
        m_listeners.push_back({s, port, device});
    }

    // One thread serves all listeners in turn, so commands are answered one after another and
    // m_devices needs no lock.
    void run() {
        try {
            while (!m_stop) {
                for (Listener& l : m_listeners) {
                    // Waits at most 1000 microseconds per socket, which keeps the other listeners
                    // and the stop flag from being held up.
                    if (!l.socket.poll(Poco::Timespan(0, 1000), Poco::Net::Socket::SELECT_READ)) continue;
                    GvcpPacket cmd;
                    Poco::Net::SocketAddress from;
                    l.socket.receiveFrom(cmd.bytes, sizeof cmd.bytes, from);
                    if (cmd.code() == Gvcp::kDiscoveryCmd) answerDiscovery(l, cmd, from);
                    if (cmd.code() == Gvcp::kForceIpCmd) answerForceIp(cmd, from);
                }
            }
        } catch (const std::exception& e) {
            // An exception leaving a thread function would terminate the whole test program, so
            // its text is kept for failure() and the serving ends.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = e.what();
        }
    }

    static void sendFrom(const std::string& ip, const GvcpPacket& p, std::size_t size,
                         const Poco::Net::SocketAddress& to) {
        Poco::Net::DatagramSocket s(Poco::Net::SocketAddress(ip, 0));
        s.sendTo(p.bytes, static_cast<int>(size), to);
    }

    // In lab mode one command is answered by each device in turn; in direct mode only by the
    // device whose index the listener carries.
    void answerDiscovery(const Listener& l, const GvcpPacket& cmd, const Poco::Net::SocketAddress& from) {
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            const StandIn& d = m_devices[i];
            if (l.device >= 0 && l.device != static_cast<int>(i)) continue;
            if (d.secondSearchOnly && l.port != Gvcp::kSecondSearchPort) continue;
            // The cut-off packet has the right code and id, so its size is the only thing that
            // sets it apart from the whole one that follows.
            if (d.shortAckFirst) sendFrom(d.ip, discoveryAck(d, cmd.id()), kShortAckSize, from);
            sendFrom(d.ip, discoveryAck(d, cmd.id()), Discovery::kAckSize, from);
        }
        // Comes after the last answer, so an empty wait cannot pass while answers are still to be
        // sent. It is done even when no device answered, as the search would otherwise have
        // nothing to end its wait.
        m_clock.letWaitPass();
    }

    void answerForceIp(const GvcpPacket& cmd, const Poco::Net::SocketAddress& from) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before any of the early returns, so ignored and unanswered commands can be
            // checked as well.
            m_forceIp.push_back(cmd);
        }
        const uint32_t newIp = cmd.u32(Discovery::kForceIpAddressOffset);
        // Leaves the clock alone: a wait let through here would go to some later command's wait
        // instead.
        if (newIp == 0) return;  // nobody waits for this one
        StandIn* target = nullptr;
        for (StandIn& d : m_devices) {
            // Joins the two MAC fields again, 0x0200 and 0x4F470001 giving 0x02004F470001. The
            // upper part is widened first because a shift by 32 does not fit an int.
            const uint64_t mac =
                (uint64_t{cmd.u16(Discovery::kForceIpMacHighOffset)} << 32) | cmd.u32(Discovery::kForceIpMacLowOffset);
            if (d.mac == mac) target = &d;
        }
        if (target == nullptr || m_forceIpReply == ForceIpReply::Silence) {
            m_clock.letWaitPass();
            return;
        }
        GvcpPacket ack;
        ack.setU16(Gvcp::kCodeOffset, Gvcp::kForceIpAck);
        ack.setU16(Gvcp::kIdOffset, cmd.id());
        const std::string newText = Orvantis::Net::fromInt(newIp).toString();
        switch (m_forceIpReply.load()) {
        case ForceIpReply::FromNewAddress:
            target->ip = newText;
            sendFrom(newText, ack, Gvcp::kHeaderSize, from);
            break;
        case ForceIpReply::FromOldAddress:
            // The packet itself is a good acknowledge; only its source address differs from the
            // one asked for.
            sendFrom(target->ip, ack, Gvcp::kHeaderSize, from);
            break;
        case ForceIpReply::ErrorStatus:
            // Sent from the new address, so that the status alone makes this answer a failure.
            ack.setU16(Gvcp::kStatusOffset, Gvcp::kStatusInvalidParameter);
            sendFrom(newText, ack, Gvcp::kHeaderSize, from);
            break;
        case ForceIpReply::Silence:
            break;
        }
        // An answer ends the wait: no time needs to pass.
    }

    // Owned by the test, which also reads the recorded waits from it.
    SteppedClock& m_clock;
    // Once the constructor is done, only the serving thread touches this list, including the
    // address change after a force IP.
    std::vector<StandIn> m_devices;
    std::vector<Listener> m_listeners;
    std::atomic<ForceIpReply> m_forceIpReply{ForceIpReply::FromNewAddress};
    std::atomic<bool> m_stop{false};
    // Guards m_forceIp and m_failure, the two members that the serving thread writes and the test
    // reads.
    std::mutex m_mutex;
    std::vector<GvcpPacket> m_forceIp;
    std::string m_failure;
    std::thread m_thread;
};

TEST(DiscoveryAck, EveryFieldInHostOrderAndTextsEndAtTheirField) {
    StandIn d{"10.77.0.10", "SERIAL-FULL-16CH", std::string(32, 'M'), "Orvantis G1", 0x0A0B0C0D0E0FULL};
    const GvcpPacket ack = discoveryAck(d, Discovery::kRequestId);
    const DiscoveryInfo info = OrvantisStream::Gev::parseDiscoveryAck(ack.bytes);
    EXPECT_EQ(info.versionMajor, 2);
    EXPECT_EQ(info.versionMinor, 1);
    EXPECT_EQ(info.deviceMode, 0x80000001u);
    EXPECT_EQ(info.mac, 0x0A0B0C0D0E0FULL);
    EXPECT_EQ(info.ipConfigOptions, 0x80000007u);
    EXPECT_EQ(info.ipConfigCurrent, 0x80000005u);
    EXPECT_EQ(info.ip, 0x0A4D000Au);
    EXPECT_EQ(info.mask, 0xFFFFFF00u);
    EXPECT_EQ(info.gateway, 0x0A4D00FEu);
    EXPECT_EQ(info.manufacturer, std::string(32, 'M')) << "a full field has no terminator and stops at its end";
    EXPECT_EQ(info.model, "Orvantis G1");
    EXPECT_EQ(info.deviceVersion, "1.2.3");
    EXPECT_EQ(info.makerInfo, "stand-in");
    EXPECT_EQ(info.serial, "SERIAL-FULL-16CH");
    // "user-SERIAL-FULL-16CH" has 21 characters, of which the field keeps the first 16.
    EXPECT_EQ(info.userName, "user-SERIAL-FULL");
    EXPECT_EQ(info.deviceId(), "SERIAL-FULL-16CH#10.77.0.10");
}

// Direct search on loopback: the answer must come from exactly the address
// text asked for; the maker is not compared and nothing is listed.
TEST(GevTryConnect, FindsOnlyTheDeviceWhoseAddressReadsAsAsked) {
    struct Case {
        const char* text;
        const char* id;  // empty: nothing found
    };
    const Case cases[] = {
        {"127.0.0.2", "S2#127.0.0.2"},
        {"127.0.0.3", "S3#127.0.0.3"},
        {"127.0.0.4", "S4#127.0.0.4"},
        {"127.000.000.002", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A found device ends the wait early, so each case has its own clock.
        SteppedClock clock;
        // Declared after the clock and therefore destroyed before it, so the serving thread has
        // been joined by the time the clock goes away.
        StandIns devices(clock, {{"127.0.0.2", "S2", "Orvantis", "Orvantis G1", 0x020000000002ULL},
                                 {"127.0.0.3", "S3", "Acme", "Other", 0x020000000003ULL},
                                 {"127.0.0.4", "S4", "Orvantis", "Orvantis G1", 0x020000000004ULL, false, true}});
        // The clock lives on the stack, so the shared pointer gets a deleter that does nothing.
        GevInterface iface("00:00:00:00:00:00", {},
                           Poco::Net::NetworkInterface::forName("lo", Poco::Net::NetworkInterface::IPv4_ONLY),
                           std::shared_ptr<OrvantisStream::Gev::GevClock>(&clock, [](auto*) {}));
        vxtest::LogCapture log;
        const auto device = iface.TryConnect(c.text);
        if (*c.id) {
            ASSERT_TRUE(device);
            EXPECT_EQ(device->id, c.id);
            const auto gev = std::dynamic_pointer_cast<OrvantisStream::Gev::GevDevice>(device);
            ASSERT_TRUE(gev);
            EXPECT_EQ(gev->owner(), &iface);
            EXPECT_EQ(gev->hostAddress().toString(), "127.0.0.1");
            EXPECT_FALSE(gev->isOpen()) << "making the device sends nothing";
            EXPECT_TRUE(log.contains(std::string("Found device: ") + c.text));
            EXPECT_EQ(log.contains("Discovery packet size wrong 100/256, type(0x0) cmd(0x3) length(248) id(32768)"),
                      std::string(c.text) == "127.0.0.4")
                << "a cut-off acknowledge is logged and the wait goes on";
        } else {
            EXPECT_FALSE(device);
            EXPECT_FALSE(log.contains("Found device"));
        }
        EXPECT_TRUE(iface.GetDevices().empty());
        EXPECT_EQ(clock.waits().front(), Discovery::kTryConnectMicros);
        EXPECT_EQ(devices.failure(), "");
    }
}

class GevDiscoveryLab : public ::testing::Test {
protected:
    void SetUp() override {
        m_lab = std::make_unique<vxtest::VethLab>();
        // Skipping leaves SetUp at once and the test body does not run, but TearDown still does,
        // with the later members null.
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();
        for (const StandIn& d : kDevices) ASSERT_TRUE(m_lab->addDeviceAddress(d.ip));
        // StandIns works on its own copy, so kDevices keeps the original addresses after a force
        // IP.
        m_devices = std::make_unique<StandIns>(m_clock, kDevices, vxtest::VethLab::kDeviceSide);
        const auto adapter =
            Poco::Net::NetworkInterface::forName(vxtest::VethLab::kHostSide, Poco::Net::NetworkInterface::IPv4_ONLY);
        m_iface =
            std::make_unique<GevInterface>(Orvantis::Net::macAddress2string(adapter.macAddress()),
                                           std::vector<std::shared_ptr<OrvantisStream::IDevice>>{}, adapter,
                                           std::shared_ptr<OrvantisStream::Gev::GevClock>(&m_clock, [](auto*) {}));
    }
    void TearDown() override {
        if (m_devices) {
            EXPECT_EQ(m_devices->failure(), "");
        }
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& d : m_iface->GetDevices()) out.push_back(d->id);
        return out;
    }

    // One in the subnet, one of another maker, and one outside the subnet
    // without a model name that answers only the second search.
    const std::vector<StandIn> kDevices{
        {"10.77.0.10", "OG1-A", "Orvantis", "Orvantis G1", 0x02004F470001ULL},
        {"10.77.0.11", "ACME-F", "Acme", "Acme Cam", 0x02004F470002ULL},
        {"192.168.50.7", "OG1-S", "Orvantis", "", 0x02004F470003ULL, true},
    };
    SteppedClock m_clock;
    std::unique_ptr<vxtest::VethLab> m_lab;
    std::unique_ptr<StandIns> m_devices;
    std::unique_ptr<GevInterface> m_iface;
};

TEST_F(GevDiscoveryLab, BothSearchesListTheMakersDevicesAndKeepThemAcrossUpdates) {
    vxtest::LogCapture log;
    m_iface->UpdateDevices(2000);

    EXPECT_EQ(ids(), (std::vector<std::string>{"OG1-A#10.77.0.10", "OG1-S#192.168.50.7"}));
    EXPECT_TRUE(log.contains("Found device: 10.77.0.11, ACME-F, Acme")) << "another maker is logged, not listed";
    const auto& listed = m_iface->GetDevices();
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_NE(m_iface->infoOf(*listed[1]), nullptr);
    EXPECT_EQ(m_iface->infoOf(*listed[1])->model, Discovery::kInvalidModel);
    const auto invalid = std::dynamic_pointer_cast<OrvantisStream::Gev::GevDevice>(listed[1]);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->info().model, Discovery::kInvalidModel) << "the device carries the name the camera checks";
    EXPECT_EQ(invalid->info().mac, 0x02004F470003ULL);
    EXPECT_EQ(Orvantis::Net::fromInt(invalid->info().gateway).toString(), "10.77.0.254");
    const std::vector<int64_t> waits = m_clock.waits();
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), 2000000) << "the first search's window";
    // Searched for rather than expected at a fixed place, as the number of waits before it depends
    // on how the answers arrive.
    EXPECT_NE(std::find(waits.begin(), waits.end(), 1000000), waits.end()) << "the second search gets half of it";

    // Holding the pointer keeps the object alive, so a new object cannot appear at the same
    // address and pass for the old one.
    const std::shared_ptr<OrvantisStream::IDevice> first = listed[0];
    m_iface->UpdateDevices(2000);
    ASSERT_EQ(m_iface->GetDevices().size(), 2u) << "the second search does not list a device twice";
    EXPECT_EQ(m_iface->GetDevices()[0], first) << "found again with the same id and model: the same object";

    m_iface->ClearDevices();
    EXPECT_TRUE(m_iface->GetDevices().empty());
}

// The first search listens for the caller's window, the second for half of
// it; the all-ones window stands for a short default in both.
TEST_F(GevDiscoveryLab, SearchWindowsFollowTheCallersWindow) {
    struct Case {
        uint64_t windowMs;
        int64_t firstMicros;
        int64_t secondMicros;
    };
    const Case cases[] = {
        {2000, 2000000, 1000000},
        {300, 300000, 150000},
        {Discovery::kAllOnesWindow, Discovery::kAllOnesWindowMicros, Discovery::kAllOnesWindowMicros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowMs);
        // The clock keeps the waits of all cases in one list, so this index is where the coming
        // update's first wait will be.
        const std::size_t before = m_clock.waits().size();
        m_iface->UpdateDevices(c.windowMs);
        const std::vector<int64_t> waits = m_clock.waits();
        ASSERT_GT(waits.size(), before + 1);
        EXPECT_EQ(waits[before], c.firstMicros);
        EXPECT_EQ(waits.back(), c.secondMicros) << "the second search's last wait is its whole window";
        EXPECT_EQ(m_iface->GetDevices().size(), 2u);
    }
}

TEST_F(GevDiscoveryLab, ForceIpResultsAndCommand) {
    ASSERT_TRUE(m_lab->addDeviceAddress("10.77.0.20"));
    struct Case {
        const char* name;
        ForceIpReply reply;
        const char* address;
        int result;
    };
    const Case cases[] = {
        {"address 0 is not waited for", ForceIpReply::Silence, "0.0.0.0", Discovery::kForceIpOk},
        {"no answer", ForceIpReply::Silence, "10.77.0.20", Discovery::kForceIpNoAck},
        {"error status", ForceIpReply::ErrorStatus, "10.77.0.20", Discovery::kForceIpFailed},
        {"answer from elsewhere", ForceIpReply::FromOldAddress, "10.77.0.20", Discovery::kForceIpFailed},
        {"answer from the new address", ForceIpReply::FromNewAddress, "10.77.0.20", Discovery::kForceIpOk},
    };
    m_iface->UpdateDevices(2000);
    ASSERT_FALSE(m_iface->GetDevices().empty());
    const std::shared_ptr<OrvantisStream::IDevice> before = m_iface->GetDevices()[0];
    const uint64_t mac = kDevices[0].mac;
    vxtest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_devices->setForceIpReply(c.reply);
        const std::size_t sent = m_devices->forceIpCommands().size();
        EXPECT_EQ(m_iface->ForceIP(mac, ipValue(c.address), 0xFFFFFF00, 0x0A4D00FE), c.result);
        // With address 0 ForceIP does not wait for the device, so it can return before the serving
        // thread has recorded the command.
        ASSERT_TRUE(vxtest::waitUntil([&] { return m_devices->forceIpCommands().size() == sent + 1; }, 10000));
        const GvcpPacket cmd = m_devices->forceIpCommands().back();
        EXPECT_EQ(cmd.bytes[Gvcp::kKeyOffset], Gvcp::kKey);
        EXPECT_EQ(cmd.bytes[Gvcp::kFlagOffset], Discovery::kForceIpFlag);
        EXPECT_EQ(cmd.length(), Discovery::kForceIpLength);
        EXPECT_EQ(cmd.id(), Discovery::kForceIpRequestId);
        EXPECT_EQ(cmd.u16(Discovery::kForceIpMacHighOffset), 0x0200u);
        EXPECT_EQ(cmd.u32(Discovery::kForceIpMacLowOffset), 0x4F470001u);
        EXPECT_EQ(cmd.u32(Discovery::kForceIpAddressOffset), ipValue(c.address));
        EXPECT_EQ(cmd.u32(Discovery::kForceIpMaskOffset), 0xFFFFFF00u);
        EXPECT_EQ(cmd.u32(Discovery::kForceIpGatewayOffset), 0x0A4D00FEu);
        // Offsets 8 and 9 are single bytes; the others start runs of twelve, so 16 covers bytes 16
        // to 27, 32 covers 32 to 43 and 48 covers 48 to 59.
        for (std::size_t reserved : {8, 9, 16, 32, 48}) {
            const std::size_t end = reserved < 10 ? reserved + 1 : reserved + 12;
            for (std::size_t i = reserved; i < end; ++i) EXPECT_EQ(cmd.bytes[i], 0) << "reserved byte " << i;
        }
    }

    // Left by the error status case, whose acknowledge carries this status.
    EXPECT_TRUE(log.contains("Got forceIP ack, err(0x8002)"));

    // The device now answers from its new address: a new object.
    m_iface->UpdateDevices(2000);
    EXPECT_EQ(ids(), (std::vector<std::string>{"OG1-A#10.77.0.20", "OG1-S#192.168.50.7"}));
    EXPECT_EQ(std::count(m_iface->GetDevices().begin(), m_iface->GetDevices().end(), before), 0)
        << "the object of the old address left the list";
}

// Time passes by a whole wait once nothing has arrived for a quiet moment:
// searches against the emulator end without waiting out their windows.
class QuietClock : public OrvantisStream::Gev::GevClock {
public:
    int64_t nowMicros() override { return m_now.load(); }
    // Returns true as soon as something can be read, without moving the time. Otherwise the whole
    // wait is added at once: a wait of 2000000 starting at 1000000 ends at 3000000 after half a
    // second of real time.
    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        if (socket.poll(Poco::Timespan(0, kQuietMicros), Poco::Net::Socket::SELECT_READ)) return true;
        m_now += micros;
        return false;
    }

private:
    // Real time, not clock time: an answer that takes longer than this half second is missed,
    // however long the search's window is.
    static constexpr long kQuietMicros = 500000;
    std::atomic<int64_t> m_now{1000000};
};

// Sets only the identity; all other emulator options keep their defaults.
gevemu::DeviceOptions emulated(const std::string& ip, const std::string& serial, const std::string& maker,
                               const std::string& model, uint64_t mac, bool secondSearchOnly = false) {
    gevemu::DeviceOptions o;
    o.identity.ip = ipValue(ip);
    o.identity.mask = 0xFFFFFF00;
    o.identity.serial = serial;
    o.identity.manufacturer = maker;
    o.identity.model = model;
    o.identity.mac = mac;
    o.identity.secondSearchOnly = secondSearchOnly;
    return o;
}

// The emulator's devices on the device side of the lab: one in the subnet,
// one of another maker, one outside the subnet without a model name that
// answers the second search only.
class GevDiscoveryEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        m_lab = std::make_unique<vxtest::VethLab>();
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();
        for (const char* ip : {"10.77.0.10", "10.77.0.11", "192.168.50.7", "10.77.0.20"}) {
            ASSERT_TRUE(m_lab->addDeviceAddress(ip));
        }
        std::vector<std::shared_ptr<gevemu::DeviceCore>> cores{
            std::make_shared<gevemu::DeviceCore>(emulated("10.77.0.10", "OG1-A", "Orvantis", "Orvantis G1", kMacA)),
            std::make_shared<gevemu::DeviceCore>(emulated("10.77.0.11", "ACME-F", "Acme", "Acme Cam", kMacA + 1)),
            std::make_shared<gevemu::DeviceCore>(emulated("192.168.50.7", "OG1-S", "Orvantis", "", kMacA + 2, true)),
        };
        gevemu::ServerOptions options;
        options.broadcastDevice = vxtest::VethLab::kDeviceSide;
        m_server = std::make_unique<gevemu::UdpServer>(cores, options);
        std::string error;
        // Opened before the thread starts, so a failure is reported here with its text and the
        // server is ready before the first search.
        ASSERT_TRUE(m_server->open(error)) << error;
        m_serving = std::thread([this] { m_server->run(); });
        const auto adapter =
            Poco::Net::NetworkInterface::forName(vxtest::VethLab::kHostSide, Poco::Net::NetworkInterface::IPv4_ONLY);
        m_iface = std::make_unique<GevInterface>("lab", std::vector<std::shared_ptr<OrvantisStream::IDevice>>{},
                                                 adapter, std::make_shared<QuietClock>());
    }
    void TearDown() override {
        // The thread does not exist if SetUp skipped or failed early. Otherwise run() has to be
        // told to stop before the join, or the join would not return.
        if (m_serving.joinable()) {
            m_server->stop();
            m_serving.join();
        }
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& d : m_iface->GetDevices()) out.push_back(d->id);
        return out;
    }

    static constexpr uint64_t kMacA = 0x02004F470010ULL;
    std::unique_ptr<vxtest::VethLab> m_lab;
    std::unique_ptr<gevemu::UdpServer> m_server;
    std::thread m_serving;
    std::unique_ptr<GevInterface> m_iface;
};

// Takes the real interface code through a search, a direct search and a force IP against the
// emulator. The order counts: the last search must list the first device under the address it was
// just given.
TEST_F(GevDiscoveryEmulator, SearchDirectSearchAndForceIp) {
    m_iface->UpdateDevices(2000);
    EXPECT_EQ(ids(), (std::vector<std::string>{"OG1-A#10.77.0.10", "OG1-S#192.168.50.7"}));
    ASSERT_EQ(m_iface->GetDevices().size(), 2u);
    const std::shared_ptr<OrvantisStream::IDevice> before = m_iface->GetDevices()[0];

    const auto foreign = m_iface->TryConnect("10.77.0.11");
    ASSERT_TRUE(foreign) << "the direct search does not compare the maker";
    EXPECT_EQ(foreign->id, "ACME-F#10.77.0.11");
    EXPECT_EQ(m_iface->GetDevices().size(), 2u);

    EXPECT_EQ(m_iface->ForceIP(kMacA, ipValue("10.77.0.20"), 0xFFFFFF00, 0), Discovery::kForceIpOk);
    m_iface->UpdateDevices(2000);
    EXPECT_EQ(ids(), (std::vector<std::string>{"OG1-A#10.77.0.20", "OG1-S#192.168.50.7"}));
    // The old object is still held by the test, so different pointers prove that the list has a
    // new one.
    EXPECT_NE(m_iface->GetDevices()[0], before) << "a new address makes a new object";
}

}  // namespace

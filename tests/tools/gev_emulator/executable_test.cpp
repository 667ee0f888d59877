// The emulator executable over UDP on loopback addresses: several devices,
// discovery on both ports, register traffic, control privilege per sender,
// force IP, the command log and the command line's refusals.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "ChildProcess.h"
#include "TempDir.h"
#include "gvcp_client.h"

using namespace gevtest;
namespace reg = gevemu::reg;

namespace {

// Runs the emulator as a child process for each test and talks to it over real UDP sockets. A test
// calls start() first, which returns once the child has printed its ready line, then exchanges
// datagrams through UdpClient and may compare the command log with what it sent. TearDown() ends
// the child and checks its exit code. Each test uses its own 127.77.x addresses, so emulators of
// different tests do not collide. The command line tests further down start their own children
// instead, one per case.
class EmulatorExecutable : public ::testing::Test {
protected:
    // Starts the emulator with `args`; true once it reported ready.
    bool start(std::vector<std::string> args) {
        args.insert(args.begin(), GEV_EMU_EXECUTABLE);
        // The log goes into the fixture's temporary directory, where log() reads it back.
        args.push_back("--log-commands");
        args.push_back(dir_.file("commands.log"));
        std::string error;
        if (!child_.start(args, vxtest::ChildProcess::Stderr::Inherit, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        // Waits up to ten seconds. A different first line or none gives false, and the tests
        // assert on that before they send anything.
        return child_.firstLine(10000) == "ready";
    }
    // Also runs after a failed assertion. An emulator that died early or does not exit with 0 on
    // SIGTERM fails the test even when its answers were right.
    void TearDown() override { EXPECT_EQ(child_.stop(SIGTERM, 10000), 0); }

    std::string log() const { return dir_.read("commands.log"); }

    // Declared before child_ and so destroyed after it: the directory with the log outlives the
    // object that holds the process.
    vxtest::TempDir dir_{"gevemu"};
    vxtest::ChildProcess child_;
};

TEST_F(EmulatorExecutable, SeveralDevicesAnswerDiscoveryOnTheirPorts) {
    // DEV-A names no manufacturer and is expected to report Orvantis, while DEV-C overrides it.
    // DEV-B has an empty model and is left out of the table below because it needs the second
    // port.
    ASSERT_TRUE(start({"--device", "serial=DEV-A,ip=127.77.1.1,mac=02:00:00:00:01:01,model=Orvantis G1", "--device",
                       "serial=DEV-B,ip=127.77.1.2,mac=02:00:00:00:01:02,model=,second-search-only", "--device",
                       "serial=DEV-C,ip=127.77.1.3,mac=02:00:00:00:01:03,manufacturer=Other"}));
    UdpClient client;
    struct Case {
        const char* ip;
        const char* serial;
        const char* manufacturer;
    };
    const Case cases[] = {{"127.77.1.1", "DEV-A", "Orvantis"}, {"127.77.1.3", "DEV-C", "Other"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        const Ack ack = client.exchange(command(gevemu::kDiscoveryCmd, 0x8000), ipv4(c.ip));
        ASSERT_EQ(ack.code, gevemu::kDiscoveryAck);
        // The size has to hold before the fixed offsets below are used to index the payload.
        ASSERT_EQ(ack.payload.size(), gevemu::kDiscoveryAckPayload);
        EXPECT_STREQ(reinterpret_cast<const char*>(&ack.payload[gevemu::disc::kSerial]), c.serial);
        EXPECT_STREQ(reinterpret_cast<const char*>(&ack.payload[gevemu::disc::kManufacturer]), c.manufacturer);
        EXPECT_EQ(gevemu::getU32(&ack.payload[gevemu::disc::kCurrentIp]), ipv4(c.ip));
    }

    // The second-search-only device ignores the GVCP port and answers on
    // the second one: the first answer is the second command's.
    client.send(command(gevemu::kDiscoveryCmd, 1), ipv4("127.77.1.2"), gevemu::kGvcpPort);
    client.send(command(gevemu::kDiscoveryCmd, 2), ipv4("127.77.1.2"), gevemu::kSecondSearchPort);
    const Ack ack = parseAck(client.receive(2000));
    EXPECT_EQ(ack.id, 2);
    // The empty model given for DEV-B arrives as a field that starts with the terminating zero.
    EXPECT_EQ(ack.payload[gevemu::disc::kModel], 0);
    // The log is read while the emulator is still running, so these checks count on a command's
    // line being written out by the time its answer has arrived.
    const std::string text = log();
    EXPECT_NE(text.find("DEV-B DISCOVERY id=2 port=50000\n"), std::string::npos) << text;
    // The log prints ids in decimal: 0x8000 becomes 32768.
    EXPECT_NE(text.find("DEV-A DISCOVERY id=32768 port=3956\n"), std::string::npos) << text;
}

TEST_F(EmulatorExecutable, RegisterTrafficIsAnsweredAndLogged) {
    ASSERT_TRUE(start({"--address", "127.77.2.1", "--stream-channels", "2", "--error-status", "0x01400030:0x8001"}));
    UdpClient client;
    const uint32_t dev = ipv4("127.77.2.1");
    struct Case {
        Bytes cmd;
        uint16_t code;
        uint16_t status;
    };
    // The order matters: the first row takes exclusive control, which the refusal of the second
    // client below depends on. With two stream channels the valid indexes are 0 and 1, so the port
    // register at 2 * kChannelStride is an invalid address. The kDeviceError row gets the status
    // set by --error-status, and the unknown command 0x00A0 is still acknowledged, with the code
    // one higher.
    const Case cases[] = {
        {writeRegs(1, {{reg::kCcp, reg::kCcpExclusive}}), gevemu::kWriteRegAck, 0},
        {readRegs(2, {reg::kStreamChannels, reg::kChannelSourcePort + reg::kChannelStride}), gevemu::kReadRegAck, 0},
        {readRegs(3, {reg::kChannelPort + 2 * reg::kChannelStride}), gevemu::kReadRegAck,
         gevemu::kStatusInvalidAddress},
        {readRegs(4, {reg::kDeviceError}), gevemu::kReadRegAck, gevemu::kStatusNotImplemented},
        {writeMem(5, reg::kHostTime, Bytes(8, 7)), gevemu::kWriteMemAck, 0},
        {command(0x00A0, 6), 0x00A1, gevemu::kStatusNotImplemented},
    };
    for (const Case& c : cases) {
        const Ack ack = client.exchange(c.cmd, dev);
        EXPECT_EQ(ack.code, c.code) << "id " << ack.id;
        EXPECT_EQ(ack.status, c.status) << "id " << ack.id;
    }
    EXPECT_EQ(client.exchange(readRegs(7, {reg::kStreamChannels}), dev).word(0), 2u);

    // Another sender (another port) is refused writes while the first holds
    // the privilege, and may read.
    UdpClient other;
    EXPECT_EQ(other.exchange(writeRegs(1, {{reg::kHeartbeatTimeout, 500}}), dev).status, gevemu::kStatusAccessDenied);
    // Reading 3000 and not 500 shows that the refused write left the register unchanged.
    EXPECT_EQ(other.exchange(readRegs(2, {reg::kHeartbeatTimeout}), dev).word(0), 3000u);

    const std::string text = log();
    EXPECT_NE(text.find("WRITEREG id=1 0x00000A00=0x00000001\n"), std::string::npos) << text;
    // A memory write is logged with its address and byte count, not its data; the count is the 8
    // bytes sent above.
    EXPECT_NE(text.find("WRITEMEM id=5 0x01400028 8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UNKNOWN id=6 cmd=160\n"), std::string::npos) << text;
}

TEST_F(EmulatorExecutable, ForceIpAcksFromTheNewAddressWhereTheDeviceNowAnswers) {
    ASSERT_TRUE(start({"--device", "serial=F1,ip=127.77.3.1,mac=02:00:00:00:03:01"}));
    UdpClient client;
    Bytes p(gevemu::forceip::kPayload, 0);
    // The MAC address is split into its upper 16 and lower 32 bits: 02:00:00:00:03:01 becomes
    // 0x0200 and 0x00000301.
    gevemu::putU16(&p[gevemu::forceip::kMacHigh], 0x0200);
    gevemu::putU32(&p[gevemu::forceip::kMacLow], 0x00000301);
    gevemu::putU32(&p[gevemu::forceip::kIp], ipv4("127.77.3.9"));
    gevemu::putU32(&p[gevemu::forceip::kMask], 0xFFFFFF00);
    client.send(command(gevemu::kForceIpCmd, 0x2328, p, 0x11), ipv4("127.77.3.1"), gevemu::kGvcpPort);
    uint32_t from = 0;
    const Ack ack = parseAck(client.receive(2000, &from));
    EXPECT_EQ(ack.code, gevemu::kForceIpAck);
    EXPECT_EQ(ack.status, 0);
    EXPECT_EQ(from, ipv4("127.77.3.9"));
    const Ack disc = client.exchange(command(gevemu::kDiscoveryCmd, 1), ipv4("127.77.3.9"));
    EXPECT_EQ(gevemu::getU32(&disc.payload[gevemu::disc::kCurrentIp]), ipv4("127.77.3.9"));
}

TEST_F(EmulatorExecutable, OtherCommandsAreAnsweredWhileALongOneIsPending) {
    ASSERT_TRUE(start({"--address", "127.77.4.1", "--pending-ack", "1000"}));
    UdpClient client;
    const uint32_t dev = ipv4("127.77.4.1");
    // Pending acknowledges have to be switched on in the device before the slow write is sent.
    ASSERT_EQ(client.exchange(writeRegs(1, {{reg::kGvcpConfig, reg::kConfigPendingAckEnable}}), dev).status, 0);
    client.send(writeRegs(2, {{reg::kAcquisition, 1}}), dev, gevemu::kGvcpPort);
    const Ack pending = parseAck(client.receive(5000));
    EXPECT_EQ(pending.code, gevemu::kPendingAck);
    // The announced time is the value given to --pending-ack.
    EXPECT_EQ(pending.index(), 1000);
    // Sent while write 2 is still unfinished. The order of the next two answers is the point of
    // the test: an emulator that blocked on the write would answer id 2 before id 3.
    client.send(readRegs(3, {reg::kAcquisition}), dev, gevemu::kGvcpPort);
    const Ack read = parseAck(client.receive(5000));
    EXPECT_EQ(read.id, 3);
    // The register already shows the written value although the write's final acknowledge is still
    // to come.
    EXPECT_EQ(read.word(0), 1u);
    const Ack done = parseAck(client.receive(5000));
    EXPECT_EQ(done.id, 2);
    EXPECT_EQ(done.code, gevemu::kWriteRegAck);
}

// The wildcard listeners serve whatever reaches the bound network device
// for no device's own address: here loopback stands in for the camera
// network, and an unused loopback address for the broadcast one.
TEST_F(EmulatorExecutable, ListenersOnTheNetworkDeviceFanOutToEveryDevice) {
    ASSERT_TRUE(start({"--broadcast-device", "lo", "--port", "3957", "--second-port", "50001", "--device",
                       "serial=L-A,ip=127.77.5.1,mac=02:00:00:00:05:01", "--device",
                       "serial=L-B,ip=127.77.5.2,mac=02:00:00:00:05:02,second-search-only"}));
    UdpClient client;
    const uint32_t elsewhere = ipv4("127.77.5.200");
    // Sends one discovery to an address no device owns and gathers the distinct serials that
    // answer on that port.
    auto serials = [&](uint16_t port) {
        client.send(command(gevemu::kDiscoveryCmd, 0x8000), elsewhere, port);
        std::set<std::string> found;
        // Every listed device answers exactly once; stop after the expected
        // count so nothing waits for silence.
        const size_t expected = port == 3957 ? 1 : 2;
        while (found.size() < expected) {
            const Ack ack = parseAck(client.receive(5000));
            // A timeout yields an empty payload, so a missing device ends the loop and fails the
            // comparison instead of hanging the test.
            if (ack.payload.size() != gevemu::kDiscoveryAckPayload) break;
            found.insert(reinterpret_cast<const char*>(&ack.payload[gevemu::disc::kSerial]));
        }
        return found;
    };
    // L-B is set to second-search-only, so it is absent here and appears only on port 50001, where
    // L-A answers too.
    EXPECT_EQ(serials(3957), (std::set<std::string>{"L-A"}));
    EXPECT_EQ(serials(50001), (std::set<std::string>{"L-A", "L-B"}));

    // Force IP by MAC through the listener: only that device moves.
    Bytes p(gevemu::forceip::kPayload, 0);
    gevemu::putU16(&p[gevemu::forceip::kMacHigh], 0x0200);
    // Together with the upper half this is L-B's MAC address. That device ignores discovery on
    // port 3957, yet it has to obey a force IP sent there.
    gevemu::putU32(&p[gevemu::forceip::kMacLow], 0x00000502);
    gevemu::putU32(&p[gevemu::forceip::kIp], ipv4("127.77.5.9"));
    client.send(command(gevemu::kForceIpCmd, 0x2328, p, 0x11), elsewhere, 3957);
    uint32_t from = 0;
    EXPECT_EQ(parseAck(client.receive(5000, &from)).code, gevemu::kForceIpAck);
    EXPECT_EQ(from, ipv4("127.77.5.9"));
}

TEST(EmulatorCommandLine, SwitchesShowInTheRegisters) {
    struct Case {
        std::vector<std::string> args;
        uint32_t address;
        uint32_t value;
        uint16_t status;
    };
    // The first row fixes the defaults, and the two after it each take away one capability bit. In
    // the --error-status row the value is not compared, only the status. The last rows show that
    // --register can replace a built-in value, can be repeated, and can set an address outside the
    // named registers.
    const Case cases[] = {
        {{}, reg::kGvcpCapability, reg::kCapResend | reg::kCapPendingAck, 0},
        {{"--no-resend"}, reg::kGvcpCapability, reg::kCapPendingAck, 0},
        {{"--no-pending-ack"}, reg::kGvcpCapability, reg::kCapResend, 0},
        {{"--stream-channels", "3"}, reg::kStreamChannels, 3, 0},
        {{"--desc-length", "0"}, reg::kDescriptorLength, 0, 0},
        {{"--ccp-owner", "other"}, reg::kCcp, reg::kCcpExclusive, 0},
        {{"--error-status", "0x0938:0x8006:1"}, reg::kHeartbeatTimeout, 0, gevemu::kStatusAccessDenied},
        {{"--register", "0x01400030=5"}, reg::kDeviceError, 5, 0},
        {{"--register", "0x0934=0x20", "--register", "0x01400000=1"}, reg::kGvcpCapability, 0x20, 0},
        {{"--register", "0x0000FFF0=9"}, 0x0000FFF0, 9, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string ip = "127.77.6." + std::to_string(++n);
        SCOPED_TRACE(ip);
        std::vector<std::string> args = {GEV_EMU_EXECUTABLE, "--address", ip};
        args.insert(args.end(), c.args.begin(), c.args.end());
        vxtest::ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.start(args, vxtest::ChildProcess::Stderr::Inherit, error)) << error;
        ASSERT_EQ(child.firstLine(10000), "ready");
        UdpClient client;
        const Ack ack = client.exchange(readRegs(1, {c.address}), ipv4(ip.c_str()));
        EXPECT_EQ(ack.status, c.status);
        // word() does not check the payload size, so it is used only when the read succeeded.
        if (c.status == 0) EXPECT_EQ(ack.word(0), c.value);
        EXPECT_EQ(child.stop(SIGTERM, 10000), 0);
    }
}

TEST(EmulatorCommandLine, BadArgumentsAreRefused) {
    // One mistake per row: an octet above 255, a MAC of two bytes, an error status without the
    // status, an owner word that is not accepted, a register address that is not a multiple of
    // four, an unreadable file and an unknown switch.
    const std::vector<std::vector<std::string>> cases = {
        {"--device", "serial=X,ip=300.1.1.1"},
        {"--device", "mac=02:00"},
        {"--error-status", "0x10"},
        {"--ccp-owner", "me"},
        {"--register", "0x0002=1"},
        {"--descriptor", "/nonexistent/descriptor.xml"},
        {"--unknown"},
    };
    // Taken by value because the program path is inserted into each list.
    for (auto args : cases) {
        SCOPED_TRACE(args.back());
        args.insert(args.begin(), GEV_EMU_EXECUTABLE);
        vxtest::ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.start(args, vxtest::ChildProcess::Stderr::Discard, error)) << error;
        child.output(10000);
        // Passes 0 where the other tests pass SIGTERM; a refused command line has to end with exit
        // code 2.
        EXPECT_EQ(child.stop(0, 10000), 2);
    }
}

}  // namespace

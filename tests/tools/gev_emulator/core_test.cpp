// The emulated device's GVCP answers, in-process: commands and statuses,
// bootstrap and maker registers, device memory, control privilege and its
// heartbeat expiry, descriptor feature stores and the fault switches.
#include <gtest/gtest.h>

#include "GevEmulatorDescriptor.h"
#include "descriptor_map.h"
#include "device_core.h"
#include "gvcp_client.h"

using namespace gevtest;
namespace reg = gevemu::reg;

namespace {

// Two controllers that differ in address and port, for the tests on who holds control.
const gevemu::Peer kHostA{0x7F000001, 40000};
const gevemu::Peer kHostB{0x7F000002, 40001};

// Drives a device core directly, without sockets. The core takes its time from now_, which moves
// only when a test advances it, so time-outs are tested without sleeping.
class DeviceCoreTest : public ::testing::Test {
protected:
    void make(gevemu::DeviceOptions options = {}) {
        // A test that sets just the options it cares about still gets a device with the standard
        // descriptor.
        if (options.descriptorText.empty()) options.descriptorText = vxtest::gevEmulatorDescriptor();
        // Calling make again replaces the device, so registers, control and fault counters start
        // afresh while now_ keeps its value. The clock function refers to the fixture, so the core
        // must not outlive it.
        core_ = std::make_unique<gevemu::DeviceCore>(options, [this] { return now_; });
    }
    void SetUp() override { make(); }

    // Gives the parsed answers in the order the core returned them. Their delays are dropped; a
    // test that needs those calls handle itself.
    std::vector<Ack> all(const Bytes& cmd, const gevemu::Peer& from = kHostA) {
        std::vector<Ack> acks;
        for (const auto& d : core_->handle(cmd.data(), cmd.size(), from)) acks.push_back(parseAck(d.data));
        return acks;
    }
    // Anything but one answer fails the test. With none, an empty Ack comes back so that the test
    // can go on.
    Ack one(const Bytes& cmd, const gevemu::Peer& from = kHostA) {
        const auto acks = all(cmd, from);
        EXPECT_EQ(acks.size(), 1u);
        return acks.empty() ? Ack{} : acks.back();
    }

    gevemu::Clock::time_point now_{};
    std::unique_ptr<gevemu::DeviceCore> core_;
};

TEST_F(DeviceCoreTest, CommandsGiveTheirAckCodesAndStatuses) {
    struct Case {
        const char* what;
        Bytes cmd;
        uint16_t code;
        uint16_t status;
    };
    // All rows run on one device. Each carries its own request id, so an answer with the wrong id
    // is noticed.
    const Case cases[] = {
        {"read mapped", readRegs(1, {reg::kStreamChannels}), gevemu::kReadRegAck, 0},
        {"read unmapped", readRegs(2, {0x0000FFF0}), gevemu::kReadRegAck, gevemu::kStatusInvalidAddress},
        {"read misaligned", readRegs(3, {0x0002}), gevemu::kReadRegAck, gevemu::kStatusBadAlignment},
        {"write read-only", writeRegs(4, {{reg::kStreamChannels, 9}}), gevemu::kWriteRegAck,
         gevemu::kStatusWriteProtect},
        {"write unmapped", writeRegs(5, {{0x0000FFF0, 1}}), gevemu::kWriteRegAck, gevemu::kStatusInvalidAddress},
        {"write misaligned", writeRegs(6, {{0x0939, 1}}), gevemu::kWriteRegAck, gevemu::kStatusBadAlignment},
        {"read memory unmapped", readMem(7, 0x0F000000, 16), gevemu::kReadMemAck, gevemu::kStatusInvalidAddress},
        {"read memory misaligned", readMem(8, reg::kDescriptorMemory + 2, 16), gevemu::kReadMemAck,
         gevemu::kStatusBadAlignment},
        {"write memory unmapped", writeMem(9, 0x0F000000, Bytes(8, 1)), gevemu::kWriteMemAck,
         gevemu::kStatusInvalidAddress},
        {"unknown command", command(0x0098, 10), 0x0099, gevemu::kStatusNotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ack ack = one(c.cmd);
        EXPECT_EQ(ack.code, c.code);
        EXPECT_EQ(ack.status, c.status);
        // Bytes 6 and 7 of a command hold its request id, which every answer here must repeat,
        // failures included.
        EXPECT_EQ(ack.id, gevemu::getU16(&c.cmd[6]));
        EXPECT_EQ(ack.length, ack.payload.size());
    }
}

TEST_F(DeviceCoreTest, BootstrapAndMakerRegistersHoldTheirDefaults) {
    // The order matters: the answer holds one word per address in the order asked, and the checks
    // below count on these positions.
    const std::vector<uint32_t> addresses = {reg::kStreamChannels,
                                             reg::kGvcpCapability,
                                             reg::kHeartbeatTimeout,
                                             reg::kGvcpConfig,
                                             reg::kCcp,
                                             reg::kChannelPacketSize,
                                             reg::kChannelPacketSize + reg::kChannelStride,
                                             reg::kStreamComponentIds,
                                             reg::kStreamComponentIds + 4,
                                             reg::kDescriptorLength,
                                             reg::kDeviceError};
    const Ack ack = one(readRegs(1, addresses));
    ASSERT_EQ(ack.status, 0);
    // Checked before the words are read, so that a short answer stops the test here.
    ASSERT_EQ(ack.payload.size(), 4 * addresses.size());
    EXPECT_EQ(ack.word(0), gevemu::reg::kDefaultStreamChannels);
    EXPECT_EQ(ack.word(1), reg::kCapResend | reg::kCapPendingAck);
    EXPECT_EQ(ack.word(2), 3000u);
    EXPECT_EQ(ack.word(3), 0u);
    EXPECT_EQ(ack.word(4), 0u);
    EXPECT_EQ(ack.word(5), 1500u);
    EXPECT_EQ(ack.word(6), 1500u);
    EXPECT_EQ(ack.word(7), 0x00010000u);
    EXPECT_EQ(ack.word(8), 0x00100000u);
    EXPECT_EQ(ack.word(9), vxtest::gevEmulatorDescriptor().size());
    EXPECT_EQ(ack.word(10), 0u);
}

TEST_F(DeviceCoreTest, MultiRegisterLimitsAreAnsweredInFull) {
    // Repeating one valid register fills the request up to its limit without needing that many
    // different registers.
    std::vector<uint32_t> many(gevemu::kMaxReadRegs, reg::kChannelPacketSize);
    Ack ack = one(readRegs(1, many));
    EXPECT_EQ(ack.status, 0);
    EXPECT_EQ(ack.payload.size(), 4 * gevemu::kMaxReadRegs);

    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // Every write goes to the same register with a rising value, so the value left at the end
    // shows that all were applied in order: the first is 1000, the last 1000 plus the limit less
    // 1.
    for (uint32_t i = 0; i < gevemu::kMaxWriteRegs; ++i) pairs.emplace_back(reg::kChannelPacketSize, 1000 + i);
    ack = one(writeRegs(2, pairs));
    EXPECT_EQ(ack.status, 0);
    EXPECT_EQ(ack.index(), gevemu::kMaxWriteRegs);
    EXPECT_EQ(core_->readRegister(reg::kChannelPacketSize), 1000 + gevemu::kMaxWriteRegs - 1);
}

TEST_F(DeviceCoreTest, WriteStopsAtTheFirstFailureAndReportsHowManyWereWritten) {
    // The first pair is valid, the second has an unmapped address and the third would be valid.
    // The index of 1 counts the writes done; the first is not undone and the third is not tried.
    const Ack ack = one(writeRegs(1, {{reg::kHeartbeatTimeout, 1000}, {0x0000FFF0, 1}, {reg::kGvcpConfig, 1}}));
    EXPECT_EQ(ack.status, gevemu::kStatusInvalidAddress);
    EXPECT_EQ(ack.index(), 1);
    EXPECT_EQ(core_->readRegister(reg::kHeartbeatTimeout), 1000u);
    EXPECT_EQ(core_->readRegister(reg::kGvcpConfig), 0u);
}

TEST_F(DeviceCoreTest, DescriptorMemoryServesTheDescriptorText) {
    const std::string text = vxtest::gevEmulatorDescriptor();
    std::string read;
    for (uint32_t offset = 0; offset < text.size(); offset += gevemu::kMaxMemoryData) {
        // Each step asks for a full block, so the last one can run past the end of the text. That
        // is why the comparison further down cuts the result to the text's size.
        const Ack ack = one(readMem(static_cast<uint16_t>(1 + offset / 536), reg::kDescriptorMemory + offset,
                                    static_cast<uint16_t>(gevemu::kMaxMemoryData)));
        ASSERT_EQ(ack.status, 0);
        ASSERT_EQ(ack.word(0), reg::kDescriptorMemory + offset);
        // The first 4 payload bytes repeat the address that was read; the data follows.
        read.append(ack.payload.begin() + 4, ack.payload.end());
    }
    EXPECT_EQ(read.substr(0, text.size()), text);
}

TEST_F(DeviceCoreTest, WrittenMemoryReadsBackAndTheAckCountsBytes) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Starting 8 bytes in shows that a write need not begin at the start of the area.
    Ack ack = one(writeMem(1, reg::kDescriptorMemory + 8, data));
    EXPECT_EQ(ack.status, 0);
    // For memory writes the index counts bytes, here 12, whereas register writes count registers.
    EXPECT_EQ(ack.index(), data.size());
    ack = one(readMem(2, reg::kDescriptorMemory + 8, static_cast<uint16_t>(data.size())));
    ASSERT_EQ(ack.payload.size(), 4 + data.size());
    EXPECT_EQ(Bytes(ack.payload.begin() + 4, ack.payload.end()), data);

    // A run of registers answers memory access too.
    ack = one(readMem(3, reg::kChannelPort, 8));
    ASSERT_EQ(ack.status, 0);
    EXPECT_EQ(ack.word(2), 1500u);  // 0x0D04 after the address word
}

// Each address is first looked up in the map made from the descriptor and then used on the device,
// so the map and the core are checked against each other.
TEST_F(DeviceCoreTest, DescriptorFeaturesArePlainReadWriteStores) {
    const auto stores = gevemu::featureStores(vxtest::gevEmulatorDescriptor());
    struct Case {
        uint32_t address;
        bool memory;
        uint32_t size;
    };
    const Case cases[] = {
        {0x02000014, false, 4},    // device "sync type", absolute component address + addr
        {0x02040010, false, 4},    // left IR exposure
        {0x02000100, true, 32},    // device string
        {0x04000000, true, 4096},  // storage parameter block
        {0x04001000, true, 4096},  // storage ISP block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto it = std::find_if(stores.begin(), stores.end(), [&](const auto& s) { return s.address == c.address; });
        ASSERT_NE(it, stores.end());
        EXPECT_EQ(it->memory, c.memory);
        EXPECT_EQ(it->size, c.size);
        if (c.memory) {
            // 16 bytes fit in the smallest memory block of the table, which has 32.
            const Bytes data(16, 0xA5);
            EXPECT_EQ(one(writeMem(1, c.address, data)).status, 0);
            const Ack ack = one(readMem(2, c.address, 16));
            EXPECT_EQ(Bytes(ack.payload.begin() + 4, ack.payload.end()), data);
        } else {
            EXPECT_EQ(one(writeRegs(1, {{c.address, 77}})).status, 0);
            EXPECT_EQ(one(readRegs(2, {c.address})).word(0), 77u);
        }
    }
    // The loop wrote 77 here over the wire; reading through the core directly must show the same
    // store.
    EXPECT_EQ(core_->readRegister(0x02040010), 77u);
    // Initial values come from the descriptor.
    EXPECT_EQ(core_->readRegister(0x02100010), 200u);
}

TEST(DescriptorMap, AbsoluteAndRelativeAddressesAndSkippedFeatures) {
    const std::string xml =
        "<device><component id=\"0x80000000\" addr=\"0x1000\">"
        "<feature id=\"0x1001\" absaddr=\"0x20\" default=\"5\"/>"
        "<feature id=\"0x1002\" addr=\"0x8\">12</feature>"
        "<feature id=\"0x1003\" name=\"no address\"/>"
        "<feature id=\"0x5004\" addr=\"0x40\">abc</feature>"
        "</component><component id=\"0x10000\">"
        "<feature id=\"0x1005\" addr=\"0x4\"/></component></device>";
    const auto stores = gevemu::featureStores(xml);
    // Five features go in and four stores come out, because the one without an address is left
    // out.
    ASSERT_EQ(stores.size(), 4u);
    // An absolute address stands as it is; the component's 0x1000 is not added.
    EXPECT_EQ(stores[0].address, 0x20u);
    EXPECT_EQ(stores[0].initialValue, 5u);
    // A relative address is added to the component's: 0x1000 + 0x8 = 0x1008. The initial value
    // comes from the element's text, as there is no default attribute.
    EXPECT_EQ(stores[1].address, 0x1008u);
    EXPECT_EQ(stores[1].initialValue, 12u);
    EXPECT_TRUE(stores[2].memory);
    // No size is given for this text feature, so the default applies. The initial bytes hold just
    // the text, without padding.
    EXPECT_EQ(stores[2].size, gevemu::kDefaultStringSize);
    EXPECT_EQ(std::string(stores[2].initialBytes.begin(), stores[2].initialBytes.end()), "abc");
    // A component without an address of its own counts as 0, so the feature's 0x4 is the full
    // address.
    EXPECT_EQ(stores[3].address, 0x4u);
}

TEST_F(DeviceCoreTest, ControlPrivilegeDeniesOtherHostsUntilReleased) {
    // From here on, host B may read but its writes to registers and memory are refused, and so is
    // its attempt to take control.
    EXPECT_EQ(one(writeRegs(1, {{reg::kCcp, reg::kCcpExclusive}}), kHostA).status, 0);
    EXPECT_EQ(one(writeRegs(1, {{reg::kHeartbeatTimeout, 1000}}), kHostB).status, gevemu::kStatusAccessDenied);
    EXPECT_EQ(one(writeMem(2, reg::kDescriptorMemory, Bytes(4, 0)), kHostB).status, gevemu::kStatusAccessDenied);
    EXPECT_EQ(one(writeRegs(3, {{reg::kCcp, reg::kCcpExclusive}}), kHostB).status, gevemu::kStatusAccessDenied);
    const Ack read = one(readRegs(4, {reg::kCcp}), kHostB);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.word(0), reg::kCcpExclusive);

    // Writing 0 gives control up, after which the other host can take it.
    EXPECT_EQ(one(writeRegs(5, {{reg::kCcp, 0}}), kHostA).status, 0);
    EXPECT_EQ(one(writeRegs(6, {{reg::kCcp, reg::kCcpExclusive}}), kHostB).status, 0);
}

TEST_F(DeviceCoreTest, HeartbeatSilenceDropsThePrivilegeUnlessDisabled) {
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        make();
        one(writeRegs(1, {{reg::kGvcpConfig, disabled ? reg::kConfigHeartbeatDisable : 0u}}));
        // If silence were counted from the device's start and not from the last contact, the
        // expiry check right after opening would already drop control.
        now_ += std::chrono::milliseconds(10000);  // a device up for a while before it is opened
        one(writeRegs(2, {{reg::kCcp, reg::kCcpExclusive}}));
        core_->expireControl();
        EXPECT_EQ(core_->readRegister(reg::kCcp), reg::kCcpExclusive);
        now_ += std::chrono::milliseconds(2000);
        one(readRegs(3, {reg::kCcp}));  // contact within the time-out keeps it
        // 4500 ms have passed since control was taken but 2500 since the last command, which is
        // under the default time-out of 3000.
        now_ += std::chrono::milliseconds(2500);
        core_->expireControl();
        EXPECT_EQ(core_->readRegister(reg::kCcp), reg::kCcpExclusive);
        // Adds 501 ms, so the silence reaches 3001 ms, just over the time-out. Control is dropped
        // unless the heartbeat was disabled.
        now_ += std::chrono::milliseconds(3001 - 2500);
        core_->expireControl();
        EXPECT_EQ(core_->readRegister(reg::kCcp), disabled ? reg::kCcpExclusive : 0u);
        // The register alone is not enough: another host must now really get control, or still be
        // refused when the heartbeat is off.
        EXPECT_EQ(one(writeRegs(4, {{reg::kCcp, reg::kCcpExclusive}}), kHostB).status,
                  disabled ? gevemu::kStatusAccessDenied : 0);
    }
}

TEST_F(DeviceCoreTest, DiscoveryAckCarriesTheIdentity) {
    gevemu::DeviceOptions options;
    options.identity.serial = "0123456789ABCDEF";  // all 16 bytes, no terminator
    options.identity.ip = ipv4("127.0.0.9");
    options.identity.mac = 0x0A0B0C0D0E0FULL;
    make(options);
    const Ack ack = one(command(gevemu::kDiscoveryCmd, 0x8000));
    ASSERT_EQ(ack.code, gevemu::kDiscoveryAck);
    ASSERT_EQ(ack.payload.size(), gevemu::kDiscoveryAckPayload);
    const uint8_t* p = ack.payload.data();
    // The 48-bit MAC is split into its upper 16 and lower 32 bits, in two separate fields.
    EXPECT_EQ(gevemu::getU16(p + gevemu::disc::kMacHigh), 0x0A0B);
    EXPECT_EQ(gevemu::getU32(p + gevemu::disc::kMacLow), 0x0C0D0E0Fu);
    EXPECT_EQ(gevemu::getU32(p + gevemu::disc::kCurrentIp), ipv4("127.0.0.9"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + gevemu::disc::kManufacturer)), "Orvantis");
    // This serial fills its field, so the length is given explicitly; reading up to a zero byte
    // would run on into the next field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + gevemu::disc::kSerial), 16), "0123456789ABCDEF");
    // The byte just before the user name is the last one of the serial. A zero here would mean
    // that the serial had been cut to make room for a terminator.
    EXPECT_EQ(p[gevemu::disc::kUserName - 1], 'F');
}

TEST_F(DeviceCoreTest, FaultSwitchesShapeTheAnswers) {
    gevemu::DeviceOptions options;
    // The rule names a register, the status to answer with and how many times it applies.
    options.faults.errorStatus = {{reg::kDeviceError, gevemu::kStatusInvalidAddress, 2}};
    options.faults.dropAcks = 1;
    options.faults.descLength = 0x20202020;
    make(options);
    // The dropped answer was served all the same: it used one of the rule's two times.
    EXPECT_TRUE(all(readRegs(1, {reg::kDeviceError})).empty());
    // This is the second and last use of the rule; the next read of the same register succeeds.
    EXPECT_EQ(one(readRegs(1, {reg::kDeviceError})).status, gevemu::kStatusInvalidAddress);
    EXPECT_EQ(one(readRegs(2, {reg::kDeviceError})).status, 0);
    EXPECT_EQ(one(readRegs(3, {reg::kDescriptorLength})).word(0), 0x20202020u);

    // Starting from empty options keeps the earlier faults out of the next device.
    options = {};
    options.faults.staleAck = true;
    options.faults.emptyReadMem = true;
    make(options);
    const auto acks = all(readMem(7, reg::kDescriptorMemory, 64));
    ASSERT_EQ(acks.size(), 2u);
    // The stale answer comes first and carries the id before the request's: 6 for request 7. A
    // client has to pass over it to find its own.
    EXPECT_EQ(acks[0].id, 6);
    EXPECT_EQ(acks[1].id, 7);
    // Only the address word is left, although 64 bytes were asked for.
    EXPECT_EQ(acks[1].length, 4);

    options = {};
    options.faults.ccpOwnerOther = true;
    options.faults.badSizeAck = true;
    make(options);
    // No host has taken control on this new device, yet it answers as if another one held it.
    const Ack denied = one(writeRegs(1, {{reg::kCcp, reg::kCcpExclusive}}));
    EXPECT_EQ(denied.status, gevemu::kStatusAccessDenied);
    // The header claims 4 bytes more than the answer really carries.
    EXPECT_EQ(denied.length, denied.payload.size() + 4);
}

TEST_F(DeviceCoreTest, FreezeAfterStopsAllAnswers) {
    gevemu::DeviceOptions options;
    options.faults.freezeAfterMs = 100;
    make(options);
    EXPECT_EQ(all(readRegs(1, {reg::kCcp})).size(), 1u);
    // The limit itself counts as frozen: at exactly 100 ms there is no answer any more.
    now_ += std::chrono::milliseconds(100);
    EXPECT_TRUE(all(readRegs(2, {reg::kCcp})).empty());
}

TEST_F(DeviceCoreTest, LongOperationsGetAPendingAckWhenEnabled) {
    gevemu::DeviceOptions options;
    options.pendingAckMs = 500;
    make(options);
    // Setting a delay is not enough. The client must first switch pending answers on in the
    // configuration register, so this write still gets a single answer.
    EXPECT_EQ(all(writeRegs(1, {{reg::kAcquisition, 1}})).size(), 1u);  // not enabled yet
    one(writeRegs(2, {{reg::kGvcpConfig, reg::kConfigPendingAckEnable}}));
    const Bytes cmd = writeRegs(3, {{reg::kAcquisition, 0}});
    // Handled without the helper, because the delays of both answers are checked.
    const auto replies = core_->handle(cmd.data(), cmd.size(), kHostA);
    ASSERT_EQ(replies.size(), 2u);
    const Ack pending = parseAck(replies[0].data);
    EXPECT_EQ(pending.code, gevemu::kPendingAck);
    // In a pending answer this field holds the announced time in milliseconds.
    EXPECT_EQ(pending.index(), 500);
    EXPECT_EQ(replies[0].delayMs, 0u);
    EXPECT_EQ(parseAck(replies[1].data).code, gevemu::kWriteRegAck);
    // The answer comes within the announced time.
    EXPECT_GT(replies[1].delayMs, 0u);
    EXPECT_LT(replies[1].delayMs, 500u);
    EXPECT_EQ(all(writeRegs(4, {{reg::kHeartbeatTimeout, 1000}})).size(), 1u);  // not a long one
}

TEST_F(DeviceCoreTest, ForceIpMovesOnlyTheDeviceWithThatMac) {
    // Builds the command for any MAC, so that one test can address both a foreign device and this
    // one.
    auto forceIp = [](uint64_t mac, uint32_t ip) {
        Bytes p(gevemu::forceip::kPayload, 0);
        gevemu::putU16(&p[gevemu::forceip::kMacHigh], static_cast<uint16_t>(mac >> 32));
        gevemu::putU32(&p[gevemu::forceip::kMacLow], static_cast<uint32_t>(mac));
        gevemu::putU32(&p[gevemu::forceip::kIp], ip);
        gevemu::putU32(&p[gevemu::forceip::kMask], 0xFFFFFF00);
        return command(gevemu::kForceIpCmd, 0x2328, p, 0x11);
    };
    const uint64_t mac = core_->identity().mac;
    // Silence, not an error status, is the right answer for another device's MAC, as this command
    // is normally broadcast to all devices on the network.
    EXPECT_TRUE(all(forceIp(mac + 1, ipv4("127.0.0.50"))).empty());
    const Ack ack = one(forceIp(mac, ipv4("127.0.0.50")));
    EXPECT_EQ(ack.code, gevemu::kForceIpAck);
    EXPECT_EQ(ack.id, 0x2328);
    uint32_t ip = 0;
    ASSERT_TRUE(core_->takeAddressChange(ip));
    EXPECT_EQ(ip, ipv4("127.0.0.50"));
    // The change is handed out once; a second call finds nothing, so a caller does not move the
    // address twice.
    EXPECT_FALSE(core_->takeAddressChange(ip));
    EXPECT_EQ(core_->readRegister(reg::kCurrentIp), ipv4("127.0.0.50"));
}

TEST_F(DeviceCoreTest, EveryCommandIsLoggedAndResendIsNotAnswered) {
    Bytes resend;
    // Upper half 1 is the channel and lower half 7 the block; the two words after it give the
    // first and last packet, 3 and 9. The log line below spells them out.
    appendU32(resend, 0x00010007);
    appendU32(resend, 3);
    appendU32(resend, 9);
    EXPECT_TRUE(all(command(gevemu::kPacketResendCmd, 5, resend, 0)).empty());
    one(readRegs(6, {reg::kCcp, reg::kGvcpConfig}));
    // Both commands are logged in the order they came, including the one without an answer.
    const auto log = core_->commandLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "PACKETRESEND id=5 channel=1 block=7 packets=3-9");
    EXPECT_EQ(log[1], "READREG id=6 0x00000A00,0x00000954");
}

}  // namespace

namespace {

// Reads `count` bytes of device memory in one-packet steps.
std::string readText(gevemu::DeviceCore& core, uint32_t address, uint32_t count) {
    // Ends early on a missing answer or an error status and returns what was read so far, so a
    // failed read shows as a text that is too short.
    std::string text;
    for (uint32_t offset = 0; offset < count; offset += gevemu::kMaxMemoryData) {
        const uint32_t step = std::min<uint32_t>(count - offset, gevemu::kMaxMemoryData);
        // The request is rounded up to whole 4-byte words, and just the bytes wanted are kept: for
        // a last step of 27 it asks for 28 and appends 27.
        const Bytes cmd = readMem(1, address + offset, static_cast<uint16_t>((step + 3) / 4 * 4));
        const auto replies = core.handle(cmd.data(), cmd.size(), kHostA);
        if (replies.size() != 1) return text;
        const Ack ack = parseAck(replies[0].data);
        if (ack.status != 0) return text;
        text.append(ack.payload.begin() + 4, ack.payload.begin() + 4 + step);
    }
    // Fixed-size fields are padded with zeros, so the text ends at the first one. Without a zero
    // the whole text is returned.
    return text.substr(0, text.find('\0'));
}

TEST_F(DeviceCoreTest, BootstrapTextsAndTheUrlOfItsGenicamDescription) {
    EXPECT_EQ(readText(*core_, reg::kManufacturerName, 32), "Orvantis");
    EXPECT_EQ(readText(*core_, reg::kSerialNumber, 16), core_->identity().serial);
    const std::string url = readText(*core_, reg::kFirstUrl, reg::kUrlSize);
    // "Local:<name>;<hex address>;<hex length>"
    ASSERT_EQ(url.rfind("Local:", 0), 0u) << url;
    const size_t a = url.find(';');
    // If the first semicolon is missing, a + 1 wraps round to 0 and this search fails too, so one
    // check covers both.
    const size_t b = url.find(';', a + 1);
    ASSERT_NE(b, std::string::npos) << url;
    // The numbers in the URL are hexadecimal without needing a prefix, hence base 16.
    const uint32_t address = static_cast<uint32_t>(std::stoul(url.substr(a + 1, b - a - 1), nullptr, 16));
    const uint32_t length = static_cast<uint32_t>(std::stoul(url.substr(b + 1), nullptr, 16));
    const std::string xml = readText(*core_, address, length);
    // The helper stops at a zero byte, so equal sizes also show that the announced length takes in
    // no padding.
    EXPECT_EQ(xml.size(), length);
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    EXPECT_NE(xml.find("</RegisterDescription>"), std::string::npos);
}

TEST_F(DeviceCoreTest, ARewrittenDescriptorGetsItsOwnLength) {
    const std::string replacement = "<device model=\"1\"></device>";
    Bytes data(replacement.begin(), replacement.end());
    // Always leaves room for at least one zero and ends on a 4-byte border: these 27 characters
    // become 28, and 28 would become 32.
    data.resize((data.size() + 1 + 3) / 4 * 4, 0);  // the terminating zero, padded
    ASSERT_EQ(one(writeMem(1, reg::kDescriptorMemory, data)).status, 0);
    EXPECT_EQ(core_->readRegister(reg::kDescriptorLength), vxtest::gevEmulatorDescriptor().size());  // not told yet
    // This write tells the device that the new text is complete; until then the length register
    // keeps the old value.
    ASSERT_EQ(one(writeRegs(2, {{reg::kDescriptorWritten, 1}})).status, 0);
    // The new length is 27, without the terminating zero. The old text was longer, so that zero is
    // what marks the end of the new one.
    EXPECT_EQ(core_->readRegister(reg::kDescriptorLength), replacement.size());
    EXPECT_EQ(readText(*core_, reg::kDescriptorMemory, static_cast<uint32_t>(replacement.size())), replacement);
}

}  // namespace

// The network device against the emulator core served on loopback: open
// and close, stream listing, a stream channel's set-up traffic, and the
// heartbeat noticing a frozen device or a lost control privilege. Time
// passes for the SDK only on the test clock and for the emulator only when
// a test moves its clock.
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GevEmulatedDevice.h"
#include "HeartbeatClock.h"
#include "WaitUntil.h"
#include "device_core.h"
#include "gev/GevDevice.h"
#include "gev/GevStream.h"
#include "gev/NetAdditions.h"
#include "udp_server.h"

namespace {

using OrvantisStream::IStream;
using OrvantisStream::Gev::DiscoveryInfo;
using OrvantisStream::Gev::GevDevice;
using OrvantisStream::Gev::GevStream;
namespace DeviceReg = OrvantisStream::Gev::DeviceReg;

// Limits the real time spent waiting for the heartbeat thread to act; it is independent of the
// test clock.
constexpr int kWaitMs = 20000;
constexpr uint32_t kHeartbeatReg = 0x0938;
constexpr uint32_t kStreamChannelsReg = 0x0904;
constexpr uint16_t kStatusInvalidAddress = 0x8003;

using EmulatedDevice = vxtest::GevEmulatedDevice;
using vxtest::hex32;

// Builds a device without going through discovery: only the serial and the address are filled in,
// and they form the id "OG1-TEST#" plus address. The emulators sit on different 127.x addresses,
// all of which are loopback on Linux, so they need no network set-up and do not collide.
std::shared_ptr<GevDevice> makeDevice(const std::string& address, std::shared_ptr<gevtest::HeartbeatClock> clock) {
    DiscoveryInfo info;
    info.serial = "OG1-TEST";
    info.ip = Orvantis::Net::toInt(Poco::Net::IPAddress(address));
    return std::make_shared<GevDevice>(nullptr, info, Poco::Net::IPAddress("127.0.0.1"), clock);
}

class GevDeviceThreaded : public ::testing::Test {
protected:
    // Devices made in one test share this clock, so moving it affects all of them.
    std::shared_ptr<gevtest::HeartbeatClock> clock = std::make_shared<gevtest::HeartbeatClock>();
};

TEST_F(GevDeviceThreaded, OpenReadsTheHeartbeatTimeOutAndPendingAcknowledge) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> presets;
        std::vector<gevemu::ErrorRule> errors;
        bool pendingCapable;
        // The device's own value is used when it is large enough: 3000 stays, 100 is raised to
        // 500. A refused read does not make Open fail; the time-out then becomes 500.
        uint32_t timeoutMs;
        bool pendingEnabled;
    };
    const Case cases[] = {
        {"device defaults", {}, {}, true, 3000, true},
        {"short time-out raised", {{kHeartbeatReg, 100}}, {}, true, 500, true},
        {"time-out read refused", {}, {{kHeartbeatReg, kStatusInvalidAddress, -1}}, true, 500, true},
        {"no pending acknowledge", {}, {}, false, 3000, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gevemu::DeviceOptions options;
        options.presets = c.presets;
        options.faults.errorStatus = c.errors;
        options.pendingAckCapable = c.pendingCapable;
        const std::string address = "127.77.20." + std::to_string(++n);
        EmulatedDevice emulator(address, options);
        auto device = makeDevice(address, clock);
        EXPECT_EQ(device->id, "OG1-TEST#" + address);

        device->Open();
        EXPECT_TRUE(device->isOpen());
        EXPECT_EQ(device->heartbeat().timeoutMs(), c.timeoutMs);
        EXPECT_EQ(device->pendingAckEnabled(), c.pendingEnabled);
        // Compares the whole list, so Open has to take control with exactly one write of 1.
        EXPECT_EQ(emulator.commands("WRITEREG 0x00000A00="),
                  std::vector<std::string>{"WRITEREG 0x00000A00=0x00000001"});
        // The configuration register is written only if the device offers pending acknowledges;
        // otherwise it is left alone.
        EXPECT_EQ(emulator.commands("WRITEREG 0x00000954").size(), c.pendingEnabled ? 1u : 0u);
        if (c.pendingEnabled) {
            // Reads the emulator's register directly, which shows the device's actual state
            // without sending another command through the channel under test.
            EXPECT_EQ(emulator.core->readRegister(DeviceReg::kConfiguration) & DeviceReg::kConfigurationPendingAck,
                      DeviceReg::kConfigurationPendingAck);
        }
        device->Close();
        EXPECT_FALSE(device->isOpen());
        EXPECT_EQ(emulator.core->readRegister(0x0A00), 0u);
    }
}

// The refused open must leave the first session untouched. The write counts show this: two
// successful opens make two writes of 1, so the refused one sent none, and three calls of Close
// make three writes of 0.
TEST_F(GevDeviceThreaded, OpenTwiceIsRefusedAndCloseAlwaysReleases) {
    const std::string address = "127.77.21.1";
    EmulatedDevice emulator(address, {});
    auto device = makeDevice(address, clock);
    device->Open();
    try {
        device->Open();
        ADD_FAILURE() << "a second open went through";
    } catch (const Poco::IllegalStateException& e) {
        EXPECT_EQ(e.message(), "device opened");
    }
    EXPECT_TRUE(device->isOpen());
    device->Close();
    device->Open();  // the control socket stays bound and connected
    device->Close();
    device->Close();  // already closed: the privilege is released all the same
    EXPECT_EQ(emulator.commands("WRITEREG 0x00000A00=0x00000001").size(), 2u);
    EXPECT_EQ(emulator.commands("WRITEREG 0x00000A00=0x00000000").size(), 3u);
}

TEST_F(GevDeviceThreaded, StreamsAreListedOnceAndCountsOutOfRangeAreRefused) {
    gevemu::DeviceOptions options;
    options.streamChannels = 3;
    EmulatedDevice emulator("127.77.22.1", options);
    auto device = makeDevice("127.77.22.1", clock);
    device->Open();
    std::vector<std::shared_ptr<IStream>> first;
    std::vector<std::shared_ptr<IStream>> second;
    device->ListDataStreams(first);
    device->ListDataStreams(second);
    ASSERT_EQ(first.size(), 3u);
    // Compares the shared pointers themselves, so the second call has to return the same stream
    // objects and not equal copies.
    EXPECT_EQ(first, second);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i]->name, "stream-" + std::to_string(i));
        EXPECT_EQ(dynamic_cast<GevStream&>(*first[i]).channel(), i);
    }
    // The channel count was read from the device once for two listings; the second one needed no
    // traffic.
    EXPECT_EQ(emulator.commands("READREG 0x00000904").size(), 1u);
    device->Close();

    int n = 1;
    // The two values just outside the accepted range. Each is refused with an exception, and the
    // caller's list has to stay empty.
    for (const uint32_t count : {0u, GevDevice::kMaxStreamChannels + 1}) {
        SCOPED_TRACE(count);
        gevemu::DeviceOptions bad;
        bad.presets = {{kStreamChannelsReg, count}};
        const std::string address = "127.77.22." + std::to_string(++n);
        EmulatedDevice badEmulator(address, bad);
        auto badDevice = makeDevice(address, clock);
        badDevice->Open();
        std::vector<std::shared_ptr<IStream>> streams;
        try {
            badDevice->ListDataStreams(streams);
            ADD_FAILURE() << "listed";
        } catch (const Poco::DataException& e) {
            EXPECT_EQ(e.message(), "stream number n error");
        }
        EXPECT_TRUE(streams.empty());
        badDevice->Close();
    }
}

TEST_F(GevDeviceThreaded, OpenStreamPointsItsChannelAtTheSocket) {
    const std::string address = "127.77.23.1";
    EmulatedDevice emulator(address, {});
    auto device = makeDevice(address, clock);
    device->Open();
    std::vector<std::shared_ptr<IStream>> streams;
    device->ListDataStreams(streams);
    // Takes the second stream so that the register offset counts. Each channel's registers lie
    // 0x40 above the previous one's, so the packet size at 0x0D04 for channel 0 is at 0x0D44 here.
    auto& stream = dynamic_cast<GevStream&>(*streams.at(1));
    stream.Open(false);

    const uint32_t port = stream.socket().address().port();
    const std::vector<std::string> expected = {
        "READREG 0x00000D44",  // the stream's packet size
        "WRITEREG 0x00000D58=" + hex32(0x7F000001),
        "WRITEREG 0x00000D40=" + hex32(port),
        "READREG 0x00000D58",
        "READREG 0x00000D40",
        "READREG 0x00000D5C",
    };
    EXPECT_EQ(emulator.commands(" 0x00000D"), expected);
    EXPECT_EQ(stream.deviceAddress().toString(), address);
    EXPECT_EQ(stream.sourcePort(), emulator.core->readRegister(0x0D5C));

    stream.Close();
    // Closing adds a single command, the port set back to 0. The size is asserted first so that
    // back() below refers to that command.
    ASSERT_EQ(emulator.commands(" 0x00000D").size(), expected.size() + 1);
    EXPECT_EQ(emulator.commands(" 0x00000D").back(), "WRITEREG 0x00000D40=0x00000000");
    EXPECT_EQ(emulator.core->readRegister(0x0D40), 0u);
    device->Close();
}

TEST_F(GevDeviceThreaded, ResendIsEnabledOnlyWhenTheDeviceCanResend) {
    struct Case {
        bool capable;
        bool enable;
        int result;
        bool flag;
    };
    // Asking for resend on a device without it returns -1 and leaves the flag off. Switching it
    // off on such a device is no error and returns 0.
    const Case cases[] = {{true, true, 0, true}, {false, true, -1, false}, {false, false, 0, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++n);
        gevemu::DeviceOptions options;
        options.resendCapable = c.capable;
        const std::string address = "127.77.26." + std::to_string(n);
        EmulatedDevice emulator(address, options);
        auto device = makeDevice(address, clock);
        device->Open();
        EXPECT_EQ(device->SetResendEnable(c.enable), c.result);
        EXPECT_EQ(device->GetResendEnable(), c.flag);
        device->Close();
    }
}

TEST_F(GevDeviceThreaded, AcquisitionAndHostTimeReachTheirRegisters) {
    const std::string address = "127.77.27.1";
    EmulatedDevice emulator(address, {});
    auto device = makeDevice(address, clock);
    device->Open();
    device->StartAcquisition();
    EXPECT_EQ(emulator.core->readRegister(0x01400004), DeviceReg::kAcquisitionStart);
    device->StopAcquisition();
    EXPECT_EQ(emulator.core->readRegister(0x01400004), DeviceReg::kAcquisitionStop);

    device->heartbeat().setTimeSync(true);
    // One microsecond past the period makes the time write due before the heartbeat is let run.
    // The write comes from the heartbeat's own activity, so the test has to wait for it to appear.
    clock->advance(OrvantisStream::Gev::GevHeartBeater::kTimeSyncPeriodMicros + 1);
    clock->letAllPass();
    ASSERT_TRUE(vxtest::waitUntil([&] { return !emulator.commands("WRITEMEM").empty(); }, kWaitMs));
    EXPECT_EQ(emulator.commands("WRITEMEM").front(), "WRITEMEM " + hex32(DeviceReg::kHostTime) + " 8");
    device->Close();
}

class OfflineCounter {
public:
    // The heartbeat takes a plain function and a user pointer, hence a static method that gets its
    // object back by a cast. The count is raised last: once a test sees calls above 0, a Close
    // made here has returned and closedInCallback is set.
    static void onOffline(void* user) {
        auto* self = static_cast<OfflineCounter*>(user);
        if (self->closeDevice) {
            self->closeDevice->Close();
            self->closedInCallback = true;
        }
        ++self->calls;
    }
    // Not owned. Left null, the callback only counts; otherwise the device has to outlive the
    // callback.
    GevDevice* closeDevice = nullptr;
    // Written from the callback while the test thread polls, so both values are atomic.
    std::atomic<bool> closedInCallback{false};
    std::atomic<int> calls{0};
};

TEST_F(GevDeviceThreaded, FrozenDeviceIsReportedOfflineOnce) {
    gevemu::DeviceOptions options;
    options.presets = {{kHeartbeatReg, 500}};
    options.faults.freezeAfterMs = 60 * 60 * 1000;  // frozen once its clock jumps
    EmulatedDevice emulator("127.77.24.1", options);
    auto device = makeDevice("127.77.24.1", clock);
    OfflineCounter offline;
    // Registered before Open, so the callback is in place for the whole session.
    device->heartbeat().setOfflineCallback(&OfflineCounter::onOffline, &offline);
    device->Open();
    emulator.jumpAhead();
    clock->letAllPass();
    ASSERT_TRUE(vxtest::waitUntil([&] { return offline.calls > 0; }, kWaitMs));
    // With the thread ended no further report can arrive, which makes the count of exactly one
    // below final.
    device->heartbeat().stop();  // joins the ended thread
    EXPECT_EQ(offline.calls, 1);
    EXPECT_GT(clock->nowMicros(), int64_t{500} * 1000);  // only after the time-out
}

// Unlike a silent device, one that answers without granting control needs no time-out to run out.
// Closing from inside the callback must not deadlock, and destroying the device afterwards must
// not report a second time.
TEST_F(GevDeviceThreaded, LostPrivilegeIsOfflineAtOnceAndTheCallbackMayClose) {
    gevemu::DeviceOptions options;
    options.presets = {{kHeartbeatReg, 500}};
    EmulatedDevice emulator("127.77.25.1", options);
    auto device = makeDevice("127.77.25.1", clock);
    OfflineCounter offline;
    offline.closeDevice = device.get();
    device->heartbeat().setOfflineCallback(&OfflineCounter::onOffline, &offline);
    device->Open();
    emulator.jumpAhead();  // the device drops the privilege at the next command
    // Lets a single heartbeat wait pass, enough for one check and well short of the 500 ms
    // time-out, which the comparison with the clock below relies on.
    clock->letPass(1);
    ASSERT_TRUE(vxtest::waitUntil([&] { return offline.calls > 0; }, kWaitMs));
    EXPECT_TRUE(offline.closedInCallback);
    EXPECT_FALSE(device->isOpen());
    EXPECT_LT(clock->nowMicros(), int64_t{500} * 1000);  // within the time-out
    device.reset();                                      // joins the heartbeat thread
    EXPECT_EQ(offline.calls, 1);
    // One claim and one release: the Close in the callback still writes the release although
    // control was lost, and destroying the closed device adds no second one.
    const std::vector<std::string> privilegeWrites = {"WRITEREG 0x00000A00=0x00000001",
                                                      "WRITEREG 0x00000A00=0x00000000"};
    EXPECT_EQ(emulator.commands("WRITEREG 0x00000A00"), privilegeWrites);
}

}  // namespace

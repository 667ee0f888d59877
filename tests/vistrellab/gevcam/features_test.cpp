// Feature reads and writes of the network camera against the emulated device:
// the plain mapping by value type (one register, or a block of memory the
// size of the feature), the ids served by the client's own settings and the
// standard registers, the stream statistics, the host-time synchronisation
// and the statuses of failures. The traffic is read from the emulator's
// command log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GevCameraRig.h"
#include "LogCapture.h"
#include "QXApi.h"
#include "feature/QxComponent.h"
#include "feature/QxComponentManager.h"
#include "feature/QxFeatureInt.h"
#include "feature/QxFeatureString.h"
#include "feature/QxFeatureStruct.h"
#include "gev/GevDevice.h"
#include "gev/GevStream.h"

namespace {

using orvantis::QxComponent;
using orvantis::QxFeature;
using vxtest::GevCameraRig;
using vxtest::hex32;

// Descriptor addresses are offsets from the component's own "addr", so the device address of a
// feature is base plus offset: the test int at 0x0410 is register 0x02000410.
constexpr uint32_t kDeviceComponent = 0x80000000;
constexpr uint32_t kDeviceBase = 0x02000000;  // the device component's "addr"

// Features of the test descriptor's device component: volatile, so every
// read reaches the device.
constexpr uint32_t kIntFeature = 0x1010;
constexpr uint32_t kFloatFeature = 0x2010;
constexpr uint32_t kEnumFeature = 0x3010;
constexpr uint32_t kBoolFeature = 0x4010;
constexpr uint32_t kTextFeature = 0x5010;   // "ABCDEFGH" in a 16-byte block
constexpr uint32_t kBlockFeature = 0x6010;  // the same 16 bytes
// The text and the block feature both map here, so a test can change the bytes under the string
// feature without touching the text that feature holds. The 16 bytes end at 0x040F and the int
// register follows at 0x0410.
constexpr uint32_t kTextAddress = kDeviceBase + 0x0400;
constexpr uint32_t kIntAddress = kDeviceBase + 0x0410;
constexpr uint32_t kFloatAddress = kDeviceBase + 0x0414;
constexpr uint32_t kEnumAddress = kDeviceBase + 0x0418;
constexpr uint32_t kBoolAddress = kDeviceBase + 0x041C;
constexpr size_t kBlockBytes = 16;
// Declared by the emulator's own descriptor.
constexpr uint32_t kStructFeature = 0x7525;  // trigger parameters, 130 bytes
constexpr uint32_t kStructAddress = kDeviceBase + 0x0300;
constexpr uint32_t kSyncTypeFeature = 0x3211;
constexpr uint32_t kSyncTypeAddress = kDeviceBase + 0x0014;

// Served by the camera's own hooks.
constexpr uint32_t kAcceptablePercent = 0x1015;
constexpr uint32_t kLinkCmdTimeout = 0x1018;
constexpr uint32_t kKeepAliveTimeout = 0x1204;
constexpr uint32_t kGvspResend = 0x4013;
constexpr uint32_t kKeepAlive = 0x4203;
constexpr uint32_t kStatistics = 0x70FF;
// Only the first 32 bytes carry data, four 64-bit totals; the tests check that the other 1024 keep
// what the feature held before.
constexpr size_t kStatisticsBytes = 1056;

// Absolute device addresses: unlike the features' addresses they do not take the device
// component's base.
constexpr uint32_t kHeartbeatTimeoutReg = 0x0938;
constexpr uint32_t kGvcpConfigReg = 0x0954;
constexpr uint32_t kByteOrderReg = 0x01400000;
constexpr uint32_t kHostTimeMemory = 0x01400028;
constexpr uint16_t kStatusNotImplemented = 0x8002;

// The third enumeration entry has the value 7, so a read that gave the entry's position instead of
// its value would show. The text's default of 8 characters is shorter than its 16-byte block,
// which separates the text's length from the declared size in the string test.
const char* const kTestFeatures = R"(
    <feature id="0x1010" name="test int" rw="3" volatile="1" addr="0x0410"/>
    <feature id="0x2010" name="test float" rw="3" volatile="1" addr="0x0414"/>
    <feature id="0x3010" name="test enum" rw="3" volatile="1" addr="0x0418">
      <entry value="0" name="zero"/>
      <entry value="1" name="one"/>
      <entry value="7" name="seven"/>
    </feature>
    <feature id="0x4010" name="test bool" rw="3" volatile="1" addr="0x041C"/>
    <feature id="0x5010" name="test text" rw="3" volatile="1" addr="0x0400" size="16">ABCDEFGH</feature>
    <feature id="0x6010" name="test block" rw="3" volatile="1" addr="0x0400" size="16"/>)";

// The emulator's descriptor with the test features in its device component.
std::string testDescriptor() {
    std::string text = vxtest::gevEmulatorDescriptor();
    // Must match the end of the device component's opening tag character for character. The
    // features go in right behind the ">", as the component's first children.
    const std::string anchor = "name=\"device\" addr=\"0x02000000\">";
    const size_t at = text.find(anchor);
    // EXPECT, because an ASSERT cannot be used in a function that returns a value. With the anchor
    // missing the text goes back without the test features, and open() still runs.
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.insert(at + anchor.size(), kTestFeatures);
    return text;
}

// Copies the bit pattern instead of converting the number: 1.5f gives 0x3FC00000 and 2.25f gives
// 0x40100000, which is what a float register carries on the wire. A cast would give 1 and 2.
uint32_t floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// One emulated device with the test descriptor and its camera, opened.
class GevCameraFeatures : public ::testing::Test {
protected:
    // Each test has a subnet of its own, 127.79.<subnet>.0/24; each open a
    // new address in it.
    void open(int subnet, gevemu::DeviceOptions options = {}) {
        // Replaces any descriptor text the caller has set. The parameter is a copy, so the
        // caller's options stay as they were.
        options.descriptorText = testDescriptor();
        rig = std::make_unique<GevCameraRig>(nextAddress(subnet), std::move(options));
        // A failing ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap open() in ASSERT_NO_FATAL_FAILURE, or they would go on with a null device.
        ASSERT_TRUE(rig->emulator.ok());
        ASSERT_EQ(rig->camera->open(), QX_SUCCESS);
        // A raw pointer that keeps nothing alive: it is good only as long as the camera's feature
        // model, which is why close() clears it together with the rig.
        device = rig->camera->componentManager().component(kDeviceComponent).get();
        ASSERT_NE(device, nullptr);
    }

    // Ends one round of a test that opens several devices. The camera closes while its emulator
    // still answers, then the rig goes; with rig null, TearDown has nothing left to close.
    void close() {
        rig->camera->close(false);
        rig.reset();
        device = nullptr;
    }

    void TearDown() override {
        // Reached also when an assertion ended the test early, so the camera is closed before its
        // rig is destroyed. The rig is null after close() or when the test never built one.
        if (rig) rig->camera->close(false);
    }

    std::string nextAddress(int subnet) {
        return "127.79." + std::to_string(subnet) + "." + std::to_string(++m_devices);
    }

    QxFeature* feature(uint32_t id) {
        QxFeature* f = device->feature(static_cast<int32_t>(id)).get();
        // An id that is not declared is reported here, but the null pointer still goes back to the
        // caller.
        EXPECT_NE(f, nullptr) << std::hex << id;
        return f;
    }

    template <typename T>
    int read(uint32_t id, T& value) {
        // The buffer size comes from the argument's type: 4 for a uint32_t, 1 for the uint8_t of a
        // boolean, 16 for a char[16]. The variable's type must therefore suit the feature.
        return rig->camera->readFeature(device, feature(id), &value, sizeof value, true);
    }
    template <typename T>
    int write(uint32_t id, const T& value) {
        // Sends exactly sizeof value bytes, so a constant needs the right type: the tests write
        // uint32_t{5000} or int32_t{1} instead of leaving the type to chance.
        return rig->camera->writeFeature(device, feature(id), &value, sizeof value);
    }
    int readBytes(QxFeature* f, std::vector<uint8_t>& out) {
        // Sized by the feature and zeroed on each call, so bytes left from an earlier read cannot
        // make a later check pass.
        out.assign(f->size(), 0);
        return rig->camera->readFeature(device, f, out.data(), static_cast<int>(out.size()), false);
    }

    std::vector<std::string> traffic(const std::string& part) { return rig->emulator.commands(part); }
    // Counts the whole log. Taken before and after a call, equal counts show that the call sent
    // nothing.
    size_t commandCount() { return rig->emulator.core->commandLog().size(); }

    std::unique_ptr<GevCameraRig> rig;
    QxComponent* device = nullptr;

private:
    int m_devices = 0;
};

// ---------------------------------------------------------------------------
// Plain mapping

TEST_F(GevCameraFeatures, RegisterTypesReadAndWriteOneRegisterAtTheFeatureAddress) {
    struct Case {
        const char* name;
        uint32_t id;
        uint32_t address;
        uint32_t deviceValue;  // register preset
        uint32_t readValue;    // what the feature then holds (bool: its byte)
        uint32_t written;      // value handed to the write (bool: its byte)
        uint32_t wire;         // register value that reaches the device
    };
    // 0xFFFFFF85 is -123 as a signed integer and shows that all 32 bits survive. The boolean's
    // register 0x100 has a zero low byte, so it reads as 1 only if the whole register is tested;
    // cutting it to a byte would give 0.
    const Case cases[] = {
        {"integer", kIntFeature, kIntAddress, 0xFFFFFF85, 0xFFFFFF85, 4321, 4321},
        {"float", kFloatFeature, kFloatAddress, floatBits(1.5f), floatBits(1.5f), floatBits(2.25f), floatBits(2.25f)},
        {"enumeration", kEnumFeature, kEnumAddress, 7, 7, 1, 1},
        {"boolean", kBoolFeature, kBoolAddress, 0x100, 1, 0, 0},
    };
    gevemu::DeviceOptions options;
    // Presets have to be in the options before open(), which builds the emulator from them.
    for (const Case& c : cases) options.presets.push_back({c.address, c.deviceValue});
    ASSERT_NO_FATAL_FAILURE(open(1, options));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isBool = c.id == kBoolFeature;
        // Fillers that match no expected value, so a read that reports success without storing
        // anything fails the comparison.
        uint32_t value = 0xA5A5A5A5;
        uint8_t flag = 0xA5;
        // The conditional runs only one of the two reads. A boolean is passed as one byte, the
        // other types as four.
        ASSERT_EQ(isBool ? read(c.id, flag) : read(c.id, value), QX_SUCCESS);
        EXPECT_EQ(isBool ? uint32_t{flag} : value, c.readValue);

        const size_t before = traffic("WRITEREG " + hex32(c.address)).size();
        const uint8_t writtenFlag = static_cast<uint8_t>(c.written);
        ASSERT_EQ(isBool ? write(c.id, writtenFlag) : write(c.id, c.written), QX_SUCCESS);
        const auto writes = traffic("WRITEREG " + hex32(c.address));
        // The log reaches back to the open, so the write is judged by growth: exactly one more
        // command for this address, and the newest one carries the value.
        ASSERT_EQ(writes.size(), before + 1);
        EXPECT_EQ(writes.back(), "WRITEREG " + hex32(c.address) + "=" + hex32(c.wire));
        EXPECT_EQ(rig->emulator.core->readRegister(c.address), c.wire);
    }
}

// A string's size is its current text plus the terminating zero, and that size sets the length of
// the next request. The three reads thus ask 9, 9 and 3 bytes: the second still goes by
// "ABCDEFGH", and only the third by "ab".
TEST_F(GevCameraFeatures, StringReadsAsManyBytesAsItsCurrentTextHolds) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    // The cast is unchecked and relies on id 0x5010 being built as a string feature from the
    // descriptor.
    auto* text = static_cast<orvantis::QxFeatureString*>(feature(kTextFeature));
    ASSERT_EQ(text->value(), "ABCDEFGH");

    char out[kBlockBytes] = {};
    ASSERT_EQ(read(kTextFeature, out), QX_SUCCESS);
    EXPECT_STREQ(out, "ABCDEFGH");
    EXPECT_EQ(text->size(), 9u);

    // The device now holds a 2-character text and a zero: the next read
    // still asks 9 bytes and keeps the text up to the zero.
    uint8_t block[kBlockBytes] = {'a', 'b', 0, 'X', 'Y', 'Z'};
    // Goes to the device through the block feature, so the string feature still holds its old text
    // and its size of 9 when the next read is made.
    ASSERT_EQ(write(kBlockFeature, block), QX_SUCCESS);
    ASSERT_EQ(read(kTextFeature, out), QX_SUCCESS);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(text->size(), 3u);
    // Read again only for the length of its request, which now follows the 3 bytes of "ab".
    ASSERT_EQ(read(kTextFeature, out), QX_SUCCESS);

    // Memory reads go in whole words: 9 bytes are asked as 12, 3 as 4.
    const std::vector<std::string> expected = {
        "READMEM " + hex32(kTextAddress) + " 12",
        "READMEM " + hex32(kTextAddress) + " 12",
        "READMEM " + hex32(kTextAddress) + " 4",
    };
    // Comparing the whole list also shows that the open itself read nothing from this address.
    EXPECT_EQ(traffic("READMEM " + hex32(kTextAddress)), expected);
    EXPECT_EQ(traffic("WRITEMEM " + hex32(kTextAddress)),
              std::vector<std::string>{"WRITEMEM " + hex32(kTextAddress) + " 16"});
}

TEST_F(GevCameraFeatures, StructuresPassOnlyWhileTheByteOrderFlagIsClear) {
    struct Case {
        uint32_t byteOrder;
        int status;
        size_t memoryWrites;
    };
    // Reading and writing share one expected status. With the flag set, both are refused on the
    // client's side and no write reaches the structure's memory.
    const Case cases[] = {{0, QX_SUCCESS, 1}, {1, QX_ERR_DEVICE, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byteOrder);
        gevemu::DeviceOptions options;
        options.presets = {{kByteOrderReg, c.byteOrder}};
        ASSERT_NO_FATAL_FAILURE(open(3, options));
        QxFeature* structure = feature(kStructFeature);
        ASSERT_EQ(structure->size(), 130u);
        std::vector<uint8_t> value(structure->size(), 0x5A);
        ASSERT_NE(structure->data(), nullptr);
        // A copy, because data() points to the feature's own storage; comparing through the
        // pointer later would compare the storage with itself.
        const std::vector<uint8_t> before(static_cast<const uint8_t*>(structure->data()),
                                          static_cast<const uint8_t*>(structure->data()) + structure->size());

        // Capturing starts after the open, so the counts below cover just the one read and the one
        // write.
        vxtest::LogCapture log;
        std::vector<uint8_t> out;
        EXPECT_EQ(readBytes(structure, out), c.status);
        EXPECT_EQ(rig->camera->writeFeature(device, structure, value.data(), static_cast<int>(value.size())), c.status);
        EXPECT_EQ(traffic("WRITEMEM " + hex32(kStructAddress)).size(), c.memoryWrites);
        if (c.status != QX_SUCCESS) {
            EXPECT_EQ(log.count("Failed to read feature, error message: Should not be here"), 1);
            EXPECT_EQ(log.count("Failed to write feature, error message: Should not be here"), 1);
            // Neither the device's bytes nor the 0x5A bytes handed to the write may end up in the
            // feature when the call is refused.
            EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(structure->data()),
                                           static_cast<const uint8_t*>(structure->data()) + structure->size()),
                      before);
            EXPECT_FALSE(structure->cached());
        } else {
            // The 130 bytes travel in one command each way: one READMEM here and the one WRITEMEM
            // counted above.
            EXPECT_EQ(traffic("READMEM " + hex32(kStructAddress)).size(), 1u);
        }
        close();
    }
}

// The value type goes by the id, not by the class of the object: in this file's ids the fourth hex
// digit from the right differs by type, as 0x1010 for the integer and 0x5010 for the text. The
// objects below are integer features at a working address, yet ids with 8, B or F there are
// refused.
TEST_F(GevCameraFeatures, UnknownValueTypesAreNotImplementedAndSendNothing) {
    ASSERT_NO_FATAL_FAILURE(open(4));
    for (const uint32_t id : {0x8010u, 0xB010u, 0xF010u}) {
        SCOPED_TRACE(id);
        // Built by hand and not part of the component; the camera takes the feature it is given
        // without looking up the id.
        orvantis::QxFeatureInt unknown(id, kIntAddress, "unknown type", false, true, 3, true, 0, false);
        const size_t before = commandCount();
        int32_t value = 5;
        EXPECT_EQ(rig->camera->readFeature(device, &unknown, &value, sizeof value, false), QX_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(rig->camera->writeFeature(device, &unknown, &value, sizeof value), QX_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(commandCount(), before);
    }
}

TEST_F(GevCameraFeatures, DeviceErrorStatusesComeBackAsTheirCodes) {
    // A device status comes back as its negated value: 0x8002 is 32770, so the code is -32770.
    // That does not fit 16 bits, so the status is widened to int first.
    constexpr int kCode = -static_cast<int>(kStatusNotImplemented);  // -32770
    gevemu::DeviceOptions options;
    // The faults outlast a single command: the int register refuses the read and then the write as
    // well.
    options.faults.errorStatus = {{kIntAddress, kStatusNotImplemented, -1}, {kTextAddress, kStatusNotImplemented, -1}};
    ASSERT_NO_FATAL_FAILURE(open(5, options));
    auto* text = static_cast<orvantis::QxFeatureString*>(feature(kTextFeature));
    vxtest::LogCapture log;

    int32_t number = 0;
    char out[kBlockBytes] = {};
    EXPECT_EQ(read(kIntFeature, number), kCode);
    EXPECT_EQ(read(kTextFeature, out), kCode);
    EXPECT_EQ(text->value(), "ABCDEFGH");               // unchanged
    EXPECT_EQ(log.count("Failed to read feature"), 0);  // a device refusal is no local failure

    const int32_t written = 9;
    EXPECT_EQ(write(kIntFeature, written), kCode);
    // Three bytes: the two characters and the terminating zero.
    EXPECT_EQ(rig->camera->writeFeature(device, text, "xy", 3), kCode);
    // The held text changes only once the device has accepted the write, so after a refusal client
    // and device still agree.
    EXPECT_EQ(text->value(), "ABCDEFGH");
    // One line for each refused write. Refused reads, in contrast, returned their code without the
    // failure line.
    EXPECT_EQ(log.count("Failed to write feature, error message: "), 2);
}

// ---------------------------------------------------------------------------
// Ids served by the camera itself

TEST_F(GevCameraFeatures, ClientSettingsAreTheDeviceObjectsOwnAndSendNothing) {
    ASSERT_NO_FATAL_FAILURE(open(6));
    struct Case {
        uint32_t id;
        uint32_t initial;
        uint32_t written;
    };
    // The initial values are those of a freshly opened device. The new values differ from them, so
    // reading back the old value cannot pass for success.
    const Case cases[] = {{kAcceptablePercent, 100, 80}, {kLinkCmdTimeout, 20, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        uint32_t value = 0;
        ASSERT_EQ(read(c.id, value), QX_SUCCESS);
        EXPECT_EQ(value, c.initial);
        const size_t before = commandCount();
        ASSERT_EQ(write(c.id, c.written), QX_SUCCESS);
        EXPECT_EQ(commandCount(), before);
        ASSERT_EQ(read(c.id, value), QX_SUCCESS);
        EXPECT_EQ(value, c.written);
    }
    // Looks past the feature interface at the device object's own fields, which shows where the
    // two writes ended up.
    EXPECT_EQ(rig->device->acceptablePercentage.load(), 80u);
    EXPECT_EQ(rig->device->controlTimeoutMs.load(), 50u);
}

TEST_F(GevCameraFeatures, KeepAliveTimeoutIsTheHeartbeatTimeoutRegister) {
    gevemu::DeviceOptions options;
    options.presets = {{kHeartbeatTimeoutReg, 4000}};
    ASSERT_NO_FATAL_FAILURE(open(7, options));
    uint32_t value = 0;
    ASSERT_EQ(read(kKeepAliveTimeout, value), QX_SUCCESS);
    EXPECT_EQ(value, 4000u);
    ASSERT_EQ(write(kKeepAliveTimeout, uint32_t{5000}), QX_SUCCESS);
    // Only the newest write counts here, so whatever the open wrote to this register does not
    // matter. 5000 appears on the wire as 0x1388.
    EXPECT_EQ(traffic("WRITEREG " + hex32(kHeartbeatTimeoutReg)).back(),
              "WRITEREG " + hex32(kHeartbeatTimeoutReg) + "=" + hex32(5000));
    // The client's heartbeat holds the timeout too. If the write reached only the register, the
    // client would go on with 4000 while the device counts 5000.
    EXPECT_EQ(rig->device->heartbeat().timeoutMs(), 5000u);
}

TEST_F(GevCameraFeatures, KeepAliveIsTheClearedHeartbeatDisableBit) {
    struct Case {
        uint32_t config;  // register 0x0954 on the device
        uint8_t reads;
        uint8_t written;
        uint32_t wire;
    };
    // Keep alive is bit 0 inverted, and a write must leave the other bits alone: 0x6 has bit 0
    // clear and reads 1; writing 0 sets the bit and gives 0x7. From 0x7, writing 1 gives 0x6, with
    // bits 1 and 2 still set.
    const Case cases[] = {{0x1, 0, 1, 0x0}, {0x6, 1, 0, 0x7}, {0x7, 0, 1, 0x6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        gevemu::DeviceOptions options;
        options.pendingAckCapable = false;  // the open leaves 0x0954 alone
        options.presets = {{kGvcpConfigReg, c.config}};
        ASSERT_NO_FATAL_FAILURE(open(8, options));
        uint8_t flag = 0xA5;
        ASSERT_EQ(read(kKeepAlive, flag), QX_SUCCESS);
        EXPECT_EQ(flag, c.reads);
        ASSERT_EQ(write(kKeepAlive, c.written), QX_SUCCESS);
        // The whole list is compared: a single write, with no intermediate value on the wire.
        EXPECT_EQ(traffic("WRITEREG " + hex32(kGvcpConfigReg)),
                  std::vector<std::string>{"WRITEREG " + hex32(kGvcpConfigReg) + "=" + hex32(c.wire)});
        close();
    }
}

TEST_F(GevCameraFeatures, ResendSwitchesOnOnlyWithTheDeviceCapability) {
    struct Case {
        bool capable;
        uint8_t written;
        int status;
        bool enabled;
    };
    // Only switching on needs the capability. Switching off succeeds on a device without it, since
    // that asks nothing of the device.
    const Case cases[] = {
        {true, 1, QX_SUCCESS, true}, {false, 1, QX_ERR_NOT_IMPLEMENTED, false}, {false, 0, QX_SUCCESS, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "capable " << c.capable << ", written " << int{c.written});
        gevemu::DeviceOptions options;
        options.resendCapable = c.capable;
        ASSERT_NO_FATAL_FAILURE(open(9, options));
        vxtest::LogCapture log;
        EXPECT_EQ(write(kGvspResend, c.written), c.status);
        EXPECT_EQ(rig->device->GetResendEnable(), c.enabled);
        EXPECT_EQ(log.count("The device does not support the resend feature"),
                  c.status == QX_ERR_NOT_IMPLEMENTED ? 1 : 0);
        uint8_t flag = 0xA5;
        ASSERT_EQ(read(kGvspResend, flag), QX_SUCCESS);
        // Read back after the refused write as well: the feature must show the setting in force,
        // not the value that was asked for.
        EXPECT_EQ(flag, c.enabled ? 1 : 0);
        close();
    }
}

// The statistics record in the leading bytes of any statistics feature,
// however long; the rest of a longer one stays as it was.
TEST_F(GevCameraFeatures, StatisticsSumTheStreamCountersIntoTheLeadingBytes) {
    ASSERT_NO_FATAL_FAILURE(open(10));
    QxFeature* declared = feature(kStatistics);
    ASSERT_EQ(declared->size(), kStatisticsBytes);
    std::vector<std::shared_ptr<OrvantisStream::IStream>> streams;
    rig->device->ListDataStreams(streams);  // the camera's own stream objects
    ASSERT_GE(streams.size(), 2u);
    // A cast to a reference throws if the stream is of another type, so the counters below are
    // never reached through a wrong object.
    auto& first = dynamic_cast<OrvantisStream::Gev::GevStream&>(*streams[0]);
    auto& second = dynamic_cast<OrvantisStream::Gev::GevStream&>(*streams[1]);

    const std::vector<uint8_t> filler(40, 0xEE);
    // Same id, other sizes, and no place in the component: the id alone selects the statistics. 8
    // bytes hold one total, and 40 hold all four with 8 to spare.
    orvantis::QxFeatureStruct shortOne(kStatistics, 0xFFFFFFFF, "statistics", false, false, 1, true, 0, false, 8);
    orvantis::QxFeatureStruct longer(kStatistics, 0xFFFFFFFF, "statistics", false, false, 1, true, 0, false, 40);
    // Bytes 32 to 39 must still be 0xEE after each read; zeros there would mean that the record
    // had been padded.
    longer.setVal(filler.data(), filler.size());

    uint64_t previous[4] = {};
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        first.packetsReceived += 100;
        first.packetsLost += 2;
        first.framesDelivered += 5;
        first.framesDropped += 1;
        second.packetsReceived += 50;
        second.framesDelivered += 3;
        // Totals in the order of the record: packets received, packets lost, frames delivered,
        // frames dropped, each summed over the streams. The first is 100 + 50 = 150 after round
        // one and 300 after round two, since a read does not reset the counters.
        const uint64_t expected[4] = {150u * round, 2u * round, 8u * round, 1u * round};

        std::vector<uint8_t> out;
        ASSERT_EQ(readBytes(declared, out), QX_SUCCESS);
        uint64_t totals[4];
        // Copied out because a byte vector may not be read through a uint64_t pointer; the totals
        // are in the host's byte order.
        std::memcpy(totals, out.data(), sizeof totals);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(totals[i], expected[i]) << i;
            EXPECT_GE(totals[i], previous[i]) << i;
            previous[i] = totals[i];
        }
        EXPECT_EQ(out.size(), kStatisticsBytes);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.end()), std::vector<uint8_t>(kStatisticsBytes - 32, 0));

        ASSERT_EQ(readBytes(&shortOne, out), QX_SUCCESS);
        ASSERT_EQ(out.size(), 8u);
        uint64_t received = 0;
        std::memcpy(&received, out.data(), sizeof received);
        // The record is cut to the feature's 8 bytes, leaving just the first total.
        EXPECT_EQ(received, expected[0]);

        ASSERT_EQ(readBytes(&longer, out), QX_SUCCESS);
        ASSERT_EQ(out.size(), 40u);
        EXPECT_EQ(std::memcmp(out.data(), totals, sizeof totals), 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.end()), std::vector<uint8_t>(8, 0xEE));
    }
}

TEST_F(GevCameraFeatures, StatisticsAreZeroWhileNoStreamIsListed) {
    // A device never opened has listed no stream.
    rig = std::make_unique<GevCameraRig>(nextAddress(12), gevemu::DeviceOptions{});
    // Without an open the camera has no feature model to take the component from, so component and
    // feature are made by hand.
    orvantis::QxComponent component(kDeviceComponent, "device", kDeviceBase);
    orvantis::QxFeatureStruct statistics(kStatistics, 0xFFFFFFFF, "statistics", false, false, 1, true, 0, false,
                                         kStatisticsBytes);
    const std::vector<uint8_t> filler(kStatisticsBytes, 0xEE);
    statistics.setVal(filler.data(), filler.size());
    std::vector<uint8_t> out(kStatisticsBytes, 0);
    ASSERT_EQ(rig->camera->readFeature(&component, &statistics, out.data(), static_cast<int>(out.size()), false),
              QX_SUCCESS);
    // The zeros are written, not left over: the feature held 0xEE everywhere, and behind byte 32
    // it still does.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.end()), std::vector<uint8_t>(kStatisticsBytes - 32, 0xEE));
    EXPECT_TRUE(rig->emulator.core->commandLog().empty());
    // The camera was never opened; with the rig gone, TearDown does not try to close it.
    rig.reset();
}

TEST_F(GevCameraFeatures, SyncTypeHostTimeWritesTheTimeAndKeepsItSynchronised) {
    ASSERT_NO_FATAL_FAILURE(open(11));
    // 1,700,000,000 s and 654,321 µs after 1970.
    rig->clock->setWall(int64_t{1'700'000'000} * 1'000'000 + 654'321);
    // Ends at the "=" so that the filter finds writes of any value, and an unexpected one would
    // show in the list.
    const std::string syncWrite = "WRITEREG " + hex32(kSyncTypeAddress) + "=";
    const std::string timeWrite = "WRITEMEM " + hex32(kHostTimeMemory);

    ASSERT_EQ(write(kSyncTypeFeature, int32_t{1}), QX_SUCCESS);
    EXPECT_EQ(traffic(syncWrite), std::vector<std::string>{syncWrite + hex32(1)});
    EXPECT_EQ(traffic(timeWrite), std::vector<std::string>{timeWrite + " 8"});
    EXPECT_TRUE(rig->device->heartbeat().timeSync());
    // Register write first, then the time.
    const auto log = rig->emulator.commands("WRITE");
    // Guards the index size() - 2 below, which would wrap around on a shorter log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], syncWrite + hex32(1));
    EXPECT_EQ(log.back(), timeWrite + " 8");

    // Seconds, then microseconds within the second, both little-endian.
    uint8_t record[8] = {};
    uint32_t length = sizeof record;
    rig->device->ReadMemory(kHostTimeMemory, record, length);
    // 1,700,000,000 is 0x6553F100 and 654,321 is 0x0009FBF1; each is stored lowest byte first.
    const uint8_t expected[8] = {0x00, 0xF1, 0x53, 0x65, 0xF1, 0xFB, 0x09, 0x00};
    EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0);

    ASSERT_EQ(write(kSyncTypeFeature, int32_t{2}), QX_SUCCESS);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(traffic(syncWrite), (std::vector<std::string>{syncWrite + hex32(1), syncWrite + hex32(2)}));
    // Still the one time write from before: type 2 writes its register, sends no time and ends the
    // synchronisation.
    EXPECT_EQ(traffic(timeWrite).size(), 1u);
    EXPECT_FALSE(rig->device->heartbeat().timeSync());
}

}  // namespace

// Parameter commands of the catalogue against the emulator's state model:
// every write reads back through its read command, and the refusals use
// the reply status or a failure reply.
#include <gtest/gtest.h>

#include <functional>

#include "support/emu_fixture.h"

using namespace emutest;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ParametersTest : public EmulatorFixture {};

// One row of the read-back table: a write, the read that fetches the value again, the expected
// lengths of both replies and a check. The check sees the reply to the read, not the one to the
// write.
struct WriteRead {
    const char* name;
    Payload write;
    int writeReplyLength;  // -1: the command is sent without waiting for an answer
    Payload read;
    int readReplyLength;
    std::function<void(const Packet&)> check;
};

// Builds the common 8-byte request: the command word, a 16-bit value and 16 bits of zero. A read
// mostly uses the word of its write with the top bit set, so 2 is read back through 0x80000002 and
// 16 through 0x80000010.
Payload cmd16(uint32_t code, uint16_t value) { return Payload().u32(code).u16(value).u16(0); }

// Sends each write, then its read, and checks the value in the second reply.
TEST_F(ParametersTest, WritesReadBack) {
    // The rows run in order on one emulator, so what a row sets is still there for the following
    // ones. Many reads carry 0 where the write had its value, so that the expected number has to
    // come from the device and not from the request.
    const WriteRead cases[] = {
        {"laser power", cmd16(2, 77), 8, cmd16(0x80000002, 0), 8, [](const Packet& r) { EXPECT_EQ(r.i16(4), 77); }},
        {"laser auto control", cmd16(22, 1), -1, cmd16(0x80000016, 1), 8,
         [](const Packet& r) { EXPECT_EQ(r.u16(4), 1); }},
        {"depth resolution", cmd16(7, 10), -1, cmd16(0x80000007, 0), 8,
         [](const Packet& r) { EXPECT_EQ(r.i16(4), 10); }},
        {"colour resolution", cmd16(15, 14), -1, cmd16(0x8000000F, 0), 8,
         [](const Packet& r) { EXPECT_EQ(r.i16(4), 14); }},
        {"frames per trigger", cmd16(19, 5), 8, cmd16(0x80000013, 0), 8,
         [](const Packet& r) { EXPECT_EQ(r.u16(4), 5); }},
        {"keep-alive switch", cmd16(24, 0), 8, cmd16(0x80000018, 0), 8,
         [](const Packet& r) { EXPECT_EQ(r.u16(4), 0); }},
        {"keep-alive timeout", cmd16(25, 5000), 8, cmd16(0x80000019, 0), 8,
         [](const Packet& r) { EXPECT_EQ(r.u16(4), 5000); }},
        {"sensor sync", cmd16(26, 1), 8, cmd16(0x8000001A, 0), 8, [](const Packet& r) { EXPECT_EQ(r.u16(4), 1); }},
        {"imu rate", cmd16(34, 400), 8, cmd16(0x80000022, 0), 8, [](const Packet& r) { EXPECT_EQ(r.u16(4), 400); }},
        {"imu switch", cmd16(32, 1), 8, cmd16(0x80000020, 0), 8, [](const Packet& r) { EXPECT_EQ(r.u16(4), 1); }},
        {"sync type", cmd16(35, 2), 8, cmd16(0x80000023, 0), 8, [](const Packet& r) { EXPECT_EQ(r.u16(4), 2); }},
        {"colour exposure", Payload().u32(16).i32(2).i32(250), 12, Payload().u32(0x80000010).i32(2).i32(0), 12,
         [](const Packet& r) {
             // Offset 4 holds the status, 0 for success and negative for a refusal; the value
             // follows at offset 8.
             EXPECT_EQ(r.i32(4), 0);
             EXPECT_EQ(r.i32(8), 250);
         }},
        {"left IR auto exposure", Payload().u32(16).i32(0).i32(-1), 12, Payload().u32(0x80000010).i32(0).i32(-1), 12,
         [](const Packet& r) { EXPECT_EQ(r.i32(8), -1); }},
        {"right IR auto white balance off", Payload().u32(17).i32(1).i32(0), 12,
         Payload().u32(0x80000011).i32(1).i32(0), 12, [](const Packet& r) { EXPECT_EQ(r.i32(8), 0); }},
        {"colour gains", Payload().u32(14).i32(2).i32(0x30A).i32(20).i32(30), 20,
         Payload().u32(0x8000000E).i32(2).i32(0).i32(0).i32(0), 20,
         [](const Packet& r) {
             // The 20-byte reply holds the word, the status and then the three gains at offsets 8,
             // 12 and 16.
             EXPECT_EQ(r.i32(8), 0x30A);
             EXPECT_EQ(r.i32(12), 20);
             EXPECT_EQ(r.i32(16), 30);
         }},
        {"colour automatic gain", Payload().u32(14).i32(2).i32(-1).i32(-1).i32(-1), 20,
         Payload().u32(0x8000000E).i32(2).i32(-1).i32(0).i32(0), 20, [](const Packet& r) { EXPECT_EQ(r.i32(8), -1); }},
        {"right IR gain word", Payload().u32(11).u16(1).u16(0x325), 8, Payload().u32(0x8000000B).u16(1).u16(0), 8,
         [](const Packet& r) {
             // This command packs its status and value into 16 bits each, at offsets 4 and 6, so
             // the reply stays at 8 bytes.
             EXPECT_EQ(r.i16(4), 0);
             EXPECT_EQ(r.i16(6), 0x325);
         }},
        {"IR automatic gain word", Payload().u32(11).u16(0).u16(0xFFFF), 8, Payload().u32(0x8000000B).u16(0).u16(0), 8,
         [](const Packet& r) { EXPECT_EQ(r.i16(6), -1); }},
        {"trigger parameters", Payload().u32(23).u16(1).u8(9).u8(0), 8, Payload().u32(0x80000017).u16(0).u16(0), 8,
         [](const Packet& r) {
             // The mask drops the top bit, so the check accepts the command word with or without
             // the read mark.
             EXPECT_EQ(r.u32(0) & 0x7FFFFFFF, 23u);
             EXPECT_EQ(r.u16(4), 1);
             EXPECT_EQ(r.payload[6], 9);
         }},
        {"extended trigger parameters",
         Payload().u32(37).i32(2).i32(-3).i32(4).i32(100).i32(200).i32(300).i32(400).zeros(104), 136,
         Payload().u32(0x80000025).zeros(132), 136,
         [](const Packet& r) {
             EXPECT_EQ(r.u32(0) & 0x7FFFFFFF, 37u);
             EXPECT_EQ(r.i32(4), 2);
             EXPECT_EQ(r.i32(8), -3);
             EXPECT_EQ(r.i32(12), 4);
             EXPECT_EQ(r.i32(16), 100);
             // The last of the seven values written after the command word, at offsets 4 to 28.
             // With the 104 zeros behind them the request has 136 bytes.
             EXPECT_EQ(r.i32(28), 400);
         }},
        {"extended trigger parameters, mode 31", Payload().u32(37).i32(31).u32(0xAABBCCDD).u32(0x11223344).zeros(120),
         136, Payload().u32(0x80000025).zeros(132), 136,
         [](const Packet& r) {
             EXPECT_EQ(r.i32(4), 31);
             // In mode 31 the words are compared as unsigned bit patterns, which shows that all 32
             // bits come back unchanged.
             EXPECT_EQ(r.u32(8), 0xAABBCCDDu);
             EXPECT_EQ(r.u32(12), 0x11223344u);
         }},
        {"aec region", Payload().u32(29).i32(2).u32(10).u32(20).u32(300).u32(200), 24,
         Payload().u32(0x8000001D).i32(2).zeros(16), 24,
         [](const Packet& r) {
             EXPECT_EQ(r.u32(0) & 0x7FFFFFFF, 29u);
             EXPECT_EQ(r.u32(8), 10u);
             EXPECT_EQ(r.u32(12), 20u);
             EXPECT_EQ(r.u32(16), 300u);
             EXPECT_EQ(r.u32(20), 200u);
         }},
        {"ir undistortion", Payload().u32(8).u8(0).u8(1).u16(0), 8, Payload().u32(8).u8(0).u8(0xFF).u16(0), 8,
         [](const Packet& r) {
             // This command has no separate read word: the same word 8 with 0xFF in its second
             // byte asks for the setting, and the reply carries the value 1 in that place.
             EXPECT_EQ(r.u32(0), 8u);
             EXPECT_EQ(r.payload[4], 0);
             EXPECT_EQ(r.payload[5], 1);
         }},
    };
    start();
    for (const WriteRead& c : cases) {
        SCOPED_TRACE(c.name);
        // Unanswered writes cannot be confirmed by a reply, so the test follows them through the
        // core's count of commands received.
        if (c.writeReplyLength < 0) {
            // Puts the word together from its two low bytes, which is enough for the three
            // commands sent this way: 22, 7 and 15.
            const uint32_t word = c.write.bytes[0] | c.write.bytes[1] << 8;
            // Taken before sending, so the wait below is for this very request and not for an
            // earlier one with the same word. Without the wait the read could not be told to come
            // after the write.
            const uint64_t before = core().count(0, word);
            host().send(0, c.write.bytes);
            ASSERT_TRUE(core().waitForCount(0, word, before + 1, 1000));
        } else {
            const Packet w = ok(c.write);
            EXPECT_EQ(w.length, static_cast<uint32_t>(c.writeReplyLength));
        }
        const Packet r = ok(c.read);
        EXPECT_EQ(r.length, static_cast<uint32_t>(c.readReplyLength));
        c.check(r);
    }
    // Commands the host sends without waiting really got no answer.
    EXPECT_EQ(core().stats().repliesSent, 2 * std::size(cases) - 3);
}

// These settings are checked in a copy of the device state, taken after all four commands have
// been answered.
TEST_F(ParametersTest, WritesWithoutReadCommandReachTheState) {
    start();
    ok(Payload().u32(27).i32(125000));
    ok(cmd16(30, 1));
    ok(cmd16(28, 1));
    ok(cmd16(9, 1));
    const dpbemu::DeviceState st = core().state();
    EXPECT_EQ(st.triggerDelay, 125000);
    EXPECT_EQ(st.triggerPolarity, 1);
    EXPECT_EQ(st.streamAsync, 1);
    EXPECT_EQ(st.trigger.mode, 1);
    // Reads with no matching write.
    EXPECT_EQ(ok(Payload().u32(0x8000001F).u32(0).u32(0)).i32(4), 1000000 / 100);
    EXPECT_EQ(ok(cmd16(0x80000024, 0)).u16(4), 1);
}

// In a write, -1 switches the automatic mode on and 0 switches it off again. In a read, the last
// word chooses what is returned: -1 asks for the automatic state, 0 for the manual value.
TEST_F(ParametersTest, AutomaticModesKeepTheManualValues) {
    start();
    ok(Payload().u32(16).i32(2).i32(640));
    ok(Payload().u32(16).i32(2).i32(-1));
    EXPECT_EQ(ok(Payload().u32(0x80000010).i32(2).i32(-1)).i32(8), -1);
    // The 640 written first is still there while automatic exposure is on.
    EXPECT_EQ(ok(Payload().u32(0x80000010).i32(2).i32(0)).i32(8), 640);
    ok(Payload().u32(16).i32(2).i32(0));
    EXPECT_EQ(ok(Payload().u32(0x80000010).i32(2).i32(-1)).i32(8), 0) << "automatic exposure off again";

    ok(Payload().u32(14).i32(2).i32(11).i32(22).i32(33));
    ok(Payload().u32(14).i32(2).i32(-1).i32(-1).i32(-1));
    // Three zeros end the automatic mode and are not stored as gains, so the read below still
    // finds 11 and 33.
    ok(Payload().u32(14).i32(2).i32(0).i32(0).i32(0));
    const Packet gains = ok(Payload().u32(0x8000000E).i32(2).i32(0).i32(0).i32(0));
    EXPECT_EQ(gains.i32(8), 11);
    EXPECT_EQ(gains.i32(16), 33);
    EXPECT_EQ(ok(Payload().u32(0x8000000E).i32(2).i32(-1).i32(0).i32(0)).i32(8), 0);
}

// There are two forms of refusal. A bad sensor number or an exposure out of range gets an ordinary
// reply with a negative status; an unknown command, a request that is too short and an IMU rate of
// 0 get a failure reply with the command word in front.
TEST_F(ParametersTest, RefusalsUseStatusOrFailureReply) {
    struct Case {
        const char* name;
        Payload request;
        bool failureReply;
        std::function<void(const Packet&)> check;
    };
    const Case cases[] = {
        {"exposure of sensor 5", Payload().u32(16).i32(5).i32(100), false,
         [](const Packet& r) { EXPECT_LT(r.i32(4), 0); }},
        {"exposure out of range", Payload().u32(16).i32(2).i32(2000000), false,
         [](const Packet& r) { EXPECT_LT(r.i32(4), 0); }},
        {"gains of sensor -1", Payload().u32(14).i32(-1).i32(1).i32(2).i32(3), false,
         [](const Packet& r) {
             // A refusal by status keeps the full length of the normal reply, so a host can read
             // it with the same layout.
             EXPECT_EQ(r.length, 20u);
             EXPECT_LT(r.i32(4), 0);
         }},
        {"sensor gain of sensor 3", Payload().u32(0x8000000B).u16(3).u16(0), false,
         [](const Packet& r) { EXPECT_LT(r.i16(4), 0); }},
        {"aec region of sensor 9", Payload().u32(0x8000001D).i32(9).zeros(16), false,
         [](const Packet& r) { EXPECT_LT(r.i32(4), 0); }},
        {"unknown command", Payload().u32(0x55).u32(0), true,
         [](const Packet& r) {
             EXPECT_EQ(r.u32(0), 0x55u);
             EXPECT_NE(r.u32(4), 0u);
         }},
        {"exposure request too short", Payload().u32(16).i32(2), true,
         [](const Packet& r) { EXPECT_EQ(r.u32(0), 16u); }},
        {"imu rate 0", cmd16(34, 0), true, [](const Packet& r) { EXPECT_EQ(r.u32(0), 34u); }},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet reply;
        ASSERT_TRUE(host().command(c.request.bytes, reply));
        EXPECT_EQ(reply.failure, c.failureReply ? 1 : 0);
        c.check(reply);
    }
    const dpbemu::DeviceState st = core().state();
    // Two rows tried to change sensor 2's exposure, one out of range and one too short.
    EXPECT_EQ(st.sensors[2].exposure, 1000) << "refused exposure left the value alone";
    EXPECT_EQ(st.imuFps, 200);
}

TEST_F(ParametersTest, LaserPowerIsAnsweredFromFirmware303On) {
    struct Case {
        dpbemu::FirmwareVersion firmware;
        bool answered;
    };
    // The versions surround the limit of 3.0.3 and are ordered by major number first: 2.9.9 lies
    // below it despite its larger minor and patch numbers, and 4.0.0 lies above it despite its
    // zeros.
    for (const Case& c :
         {Case{{3, 0, 2}, false}, Case{{3, 0, 3}, true}, Case{{2, 9, 9}, false}, Case{{4, 0, 0}, true}}) {
        SCOPED_TRACE(testing::Message() << c.firmware.major << "." << c.firmware.minor << "." << c.firmware.patch);
        auto cfg = smallConfig();
        cfg.firmware = c.firmware;
        start(cfg);
        // 300 & 0xFF is 44, the power expected in the state below.
        host().send(0, cmd16(2, 300 & 0xFF).bytes);
        // The command must have been read before the silence is measured, or a slow device would
        // look like one that does not answer.
        ASSERT_TRUE(core().waitForCount(0, 2, 1, 1000));
        EXPECT_EQ(host().silentFor(0, 150), !c.answered);
        // Holds for all four versions: older firmware applies the value too and merely sends no
        // reply.
        EXPECT_EQ(core().state().laserPower, 44);
    }
}

// Splits the state in two: the exposure of 321 survives a new connection, while the keep-alive
// time-out goes from 4000 back to 15000 and the work mode returns to 0.
TEST_F(ParametersTest, StateLivesOnAcrossSessionsButStreamingAndKeepAliveStartAfresh) {
    start();
    ok(Payload().u32(16).i32(1).i32(321));
    ok(cmd16(25, 4000));
    ok(cmd16(3, 0x02));
    Packet image;
    // Makes sure that images were really flowing before the reconnect; otherwise the silence
    // checked afterwards would say nothing about streaming being stopped.
    ASSERT_TRUE(host().nextOfType(2, image));
    reconnect();
    ASSERT_EQ(core().state().workMode, 0);
    EXPECT_EQ(ok(Payload().u32(0x80000010).i32(1).i32(0)).i32(8), 321);
    EXPECT_EQ(ok(cmd16(0x80000019, 0)).u16(4), 15000);
    EXPECT_TRUE(host().silentFor(2, 150)) << "a new connection starts without streaming";
    EXPECT_EQ(core().stats().sessions, 2);
}

}  // namespace

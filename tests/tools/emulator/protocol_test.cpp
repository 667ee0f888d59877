// Framing, presence, firmware version, descriptor download, management,
// register access and the command log of the emulator core.
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <random>

#include "descriptor_text.h"
#include "support/emu_fixture.h"

using namespace emutest;

namespace {

// Drives the emulator core as a host would, over its byte stream, and checks what comes back, from
// the packet header up to single commands. A test starts the device, sends packets through host(),
// and then reads the reply or, where none is due, waits on the core's packet log and inspects its
// state. Integers on the wire are little-endian, and commands travel in type 0 packets whose
// payload begins with a command word. start() has to come before any traffic; calling it again
// within a test gives a new session with the given config and fresh statistics.
class ProtocolTest : public EmulatorFixture {};

Payload ping() { return Payload().u32(0); }

TEST_F(ProtocolTest, ReplyFramingCarriesRequestIdAndPayloadLength) {
    start();
    host().send(0, ping().bytes, 0x5A);
    const std::vector<uint8_t> raw = host().rawBytes(24, 2000);
    ASSERT_EQ(raw.size(), 24u);
    // Four sync bytes, version 4, the request's id 0x5A, type 0, five zero bytes, then the payload
    // length 8 as a 32-bit value. With this 16-byte header the whole reply is 24 bytes.
    const std::vector<uint8_t> expectedPrefix = {0xFE, 0x01, 0xFE, 0x01, 4, 0x5A, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 16), expectedPrefix);
    EXPECT_EQ(raw[16] | raw[17] << 8 | raw[18] << 16 | raw[19] << 24, 0) << "presence reply echoes code 0";
}

// Whatever precedes it on the wire, a request is found and answered once.
TEST_F(ProtocolTest, RequestsAreFoundAfterNoiseAndBadHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> before;
        uint64_t badHeaders;
    };
    // Apart from version 3 the header is well formed and its four payload bytes are present, so
    // the version byte alone must get it counted as bad.
    const std::vector<uint8_t> badVersion = {0xFE, 0x01, 0xFE, 0x01, 3, 9, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    // The length bytes read 0x004B0000, which is 4915200. No payload follows, so a parser that
    // waited for one would swallow the ping instead of answering it.
    const std::vector<uint8_t> overLimit = {0xFE, 0x01, 0xFE, 0x01, 4, 9, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x4B, 0x00};
    std::vector<uint8_t> bigUnknown = {0xFE, 0x01, 0xFE, 0x01, 4, 9, 0x55, 0, 0, 0, 0, 0};
    // Goes out low byte first as 70 11 01 00. This length is accepted, so the payload has to be
    // skipped whole, with no bad header counted, before the ping behind it can be found.
    const uint32_t bigLength = 70000;
    for (int i = 0; i < 4; ++i) bigUnknown.push_back(static_cast<uint8_t>(bigLength >> (8 * i)));
    bigUnknown.resize(bigUnknown.size() + bigLength, 0x11);
    const Case cases[] = {
        {"garbage", {0x00, 0x13, 0xFE, 0x02, 0x01, 0xFF}, 0},
        {"partial sync", {0xFE, 0x01, 0xFE}, 0},
        {"repeated first sync byte", {0xFE, 0xFE, 0xFE}, 0},
        {"version 3 header", badVersion, 1},
        {"length over the limit", overLimit, 1},
        {"large packet of unknown type", bigUnknown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        host().sendRaw(c.before);
        const uint8_t id = host().send(0, ping().bytes, 0x33);
        Packet reply;
        ASSERT_TRUE(host().nextOfType(0, reply));
        EXPECT_EQ(reply.id, id);
        EXPECT_TRUE(host().silentFor(0, 100)) << "answered more than once";
        EXPECT_EQ(core().stats().badHostHeaders, c.badHeaders);
    }
}

// Every command word with every short payload length and random contents,
// then random bytes: the device neither falls over nor stops answering.
TEST_F(ProtocolTest, HostileRequestsAreSurvived) {
    start();
    // The fixed seed makes every run send the same bytes, so a failure can be repeated.
    std::mt19937 rng(12345);
    const uint32_t codes[] = {0,  2,  3,  7,  8,  9,  10, 11, 12, 14, 15, 16, 17, 19, 22,   23,
                              24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 0xF2, 0x7FFFFFFF};
    for (uint32_t code : codes) {
        // Bit 31 turns a command into its read form, as 0x80000010 reads the exposure that 16
        // sets, so both forms are tried.
        for (uint32_t word : {code, code | 0x80000000u}) {
            for (size_t len = 0; len <= 40; ++len) {
                Payload p;
                for (size_t i = 0; i < len; ++i) p.u8(static_cast<uint8_t>(rng()));
                // Puts the command word over the first random bytes. Below four bytes only part of
                // it fits: length 2 sends just the lower half, and length 0 sends an empty
                // payload.
                for (size_t i = 0; i < 4 && i < len; ++i) p.bytes[i] = static_cast<uint8_t>(word >> (8 * i));
                host().send(0, p.bytes);
            }
        }
    }
    for (uint8_t type : {1, 2, 3, 0xF0, 0x99}) {
        for (size_t len = 0; len <= 24; ++len) {
            Payload p;
            for (size_t i = 0; i < len; ++i) p.u8(static_cast<uint8_t>(rng()));
            host().send(type, p.bytes);
        }
    }
    std::vector<uint8_t> noise(100000);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<uint8_t>(rng());
        if (i % 997 == 0 && i + 16 < noise.size()) {  // now and then a plausible header
            const uint8_t sync[] = {0xFE, 0x01, 0xFE, 0x01, 4};
            std::copy(std::begin(sync), std::end(sync), noise.begin() + static_cast<std::ptrdiff_t>(i));
            // Together with the loop's own increment this steps past the five planted bytes, which
            // the next random values would otherwise overwrite. What follows them stays random, so
            // the header gets an arbitrary id, type and length.
            i += 4;
        }
    }
    host().sendRaw(noise);
    // A stray header may still be waiting for its payload: fill it, then ask.
    host().sendRaw(std::vector<uint8_t>(0x10000 + 16, 0));
    Packet reply;
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        // Each attempt has its own id, 0xC0 to 0xD3, so leftover replies to the earlier flood are
        // told apart from the answer to this ping by their id.
        const uint8_t id = host().send(0, Payload().u32(0).bytes, static_cast<uint8_t>(0xC0 + attempt));
        // Reads on until no type 0 packet comes for 200 ms, even after a match, which clears the
        // backlog before another attempt.
        while (host().nextOfType(0, reply, 200))
            if (reply.id == id) answered = true;
    }
    EXPECT_TRUE(answered);
}

TEST_F(ProtocolTest, RequestSplitIntoSingleBytesIsAnswered) {
    start();
    Payload req = Payload().u32(0x80000010).i32(2).i32(0);
    std::vector<uint8_t> bytes = {0xFE, 0x01, 0xFE, 0x01, 4, 0x21, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0};
    bytes.insert(bytes.end(), req.bytes.begin(), req.bytes.end());
    // The 28 bytes go out in 28 writes, so the parser has to keep a partial header or payload
    // until the rest arrives.
    for (uint8_t b : bytes) host().sendRaw({b});
    Packet reply;
    ASSERT_TRUE(host().nextOfType(0, reply));
    EXPECT_EQ(reply.id, 0x21);
    EXPECT_EQ(reply.u32(0), 0x80000010u);
    EXPECT_EQ(reply.i32(8), 1000) << "default colour exposure";
}

TEST_F(ProtocolTest, FirmwareVersionReplyAndAfterPresencePacket) {
    auto cfg = smallConfig();
    cfg.firmware = {3, 4, 7};
    cfg.firmwareBuild = 4242;
    start(cfg);

    Packet reply = ok(ping());
    EXPECT_EQ(reply.length, 8u);
    // The host follows a presence check with packet 0xF2 (id 0), which needs no answer.
    host().send(0, Payload().u32(0xF2).u32(0).bytes, 0);
    // The 1 in the fourth word asks for the firmware version, and the reply grows from 8 to 12
    // bytes: command word, packed version, build number.
    reply = ok(Payload().u32(0).u32(0).u32(0).u32(1));
    ASSERT_EQ(reply.length, 12u);
    EXPECT_EQ(reply.u32(0), 0u);
    // One byte per part below the major number: 3.4.7 packs to 0x030407, or 197639.
    EXPECT_EQ(reply.i32(4), (3 << 16) | (4 << 8) | 7);
    EXPECT_EQ(reply.u32(8), 4242u);
    EXPECT_TRUE(host().silentFor(0, 100));
    EXPECT_EQ(core().count(0, 0xF2), 1u);
}

TEST_F(ProtocolTest, DescriptorReplyCarriesTextAndChecksum) {
    std::string shipped;
    {
        std::string error;
        ASSERT_TRUE(dpbemu::loadTextFile(std::string(DPB_EMU_DESCRIPTOR_DIR) + "/orvantis-d1.xml", shipped, error))
            << error;
    }
    struct Case {
        std::string text;
        uint32_t word;
    };
    // Covers a short text, an empty one whose reply is the bare 8-byte prefix with checksum 0, the
    // command word without bit 31, and the descriptor file loaded above.
    const Case cases[] = {{"abc", 0x8000000C}, {"", 0x8000000C}, {"abc", 12}, {shipped, 0x8000000C}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        auto cfg = smallConfig();
        cfg.descriptor = c.text;
        start(cfg);
        const Packet reply = ok(Payload().u32(c.word).u32(0));
        ASSERT_EQ(reply.length, 8 + c.text.size());
        EXPECT_EQ(reply.u32(0) & 0x7FFFFFFF, 12u);
        // The cast to uint8_t matters where char is signed: a byte above 127 would otherwise be
        // added as a negative number.
        const unsigned sum = std::accumulate(c.text.begin(), c.text.end(), 0u,
                                             [](unsigned s, char ch) { return s + static_cast<uint8_t>(ch); });
        EXPECT_EQ(reply.payload[6], sum % 256);
        EXPECT_EQ(std::string(reply.payload.begin() + 8, reply.payload.end()), c.text);
    }
    // The worked example: "abc" sums to 0x126.
    auto cfg = smallConfig();
    cfg.descriptor = "abc";
    start(cfg);
    EXPECT_EQ(ok(Payload().u32(0x8000000C).u32(0)).payload[6], 0x26);
}

TEST_F(ProtocolTest, KeepAliveIsAnsweredAndCounted) {
    start();
    for (uint8_t id : {7, 8, 9}) {
        host().send(0xF0, Payload().u32(0xE0).u32(0).bytes, id);
        Packet answer;
        ASSERT_TRUE(host().nextOfType(0xF0, answer));
        EXPECT_EQ(answer.id, id);
        EXPECT_EQ(answer.u32(0), 0xE0u);
        EXPECT_EQ(answer.length, 8u);
    }
    EXPECT_TRUE(core().waitForCount(0xF0, 0xE0, 3, 1000));
    EXPECT_EQ(core().countType(0xF0), 3u);
    const auto seen = core().received(0xF0, 0xE0);
    ASSERT_EQ(seen.size(), 3u);
    // Not strictly increasing, because two packets can be logged within the same millisecond.
    EXPECT_LE(seen[0].atMs, seen[1].atMs);
    EXPECT_LE(seen[1].atMs, seen[2].atMs);
    EXPECT_EQ(seen[2].packetId, 9);
    EXPECT_EQ(seen[0].session, 1);
}

TEST_F(ProtocolTest, TimeSyncRequestAndHostAnswerMoveTheDeviceClock) {
    auto cfg = smallConfig();
    cfg.timeSyncIntervalMs = 30;
    start(cfg);
    Packet request;
    ASSERT_TRUE(host().nextOfType(0xF0, request));
    ASSERT_EQ(request.length, 16u);
    EXPECT_EQ(request.u32(0), 0xE1u);
    // The device time is split into a low word at offset 8 and a high word at offset 12. The high
    // word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const int64_t deviceTime = static_cast<int64_t>(request.u32(8)) | static_cast<int64_t>(request.u32(12)) << 32;
    EXPECT_GT(deviceTime, 0);

    // Only the change in the offset is compared, so the test doesn't depend on the offset the
    // device starts with.
    const int64_t before = core().state().clockOffsetUs;
    host().send(0xF0, Payload().u32(0xE2).u32(0).i64(1500000).bytes);
    ASSERT_TRUE(core().waitForCount(0xF0, 0xE2, 1, 1000));
    const dpbemu::DeviceState st = core().state();
    EXPECT_EQ(st.lastTimeDiffUs, 1500000);
    EXPECT_EQ(st.clockOffsetUs - before, 1500000);
}

TEST_F(ProtocolTest, HostTimeSetsTheClockWithoutReply) {
    start();
    const int64_t hostTime = 1700000000123456;
    host().send(0, Payload().u32(33).u32(0).i64(hostTime).bytes);
    // With no reply to wait for, the packet log is what tells the test that the command has
    // arrived and the state can be read.
    ASSERT_TRUE(core().waitForCount(0, 33, 1, 1000));
    EXPECT_TRUE(host().silentFor(0, 100));
    EXPECT_EQ(core().state().lastHostTimeUs, hostTime);
    // Images are stamped with the device clock.
    ok(Payload().u32(3).u16(0x02).u16(0));
    Packet p;
    Image img;
    ASSERT_TRUE(host().nextOfType(2, p));
    ASSERT_TRUE(parseImage(p, img));
    EXPECT_GE(img.timestamp, static_cast<uint64_t>(hostTime));
    // The upper bound leaves 60 seconds, in microseconds, for the clock to run on between setting
    // it and capturing the image.
    EXPECT_LT(img.timestamp, static_cast<uint64_t>(hostTime + 60000000));
}

TEST_F(ProtocolTest, RegisterWritesAreStoredAndOptionallyEchoed) {
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "echo" : "no echo");
        auto cfg = smallConfig();
        cfg.echoRegisterWrites = echo;
        start(cfg);
        host().send(1, Payload().u32(0x3004).u32(7).u8(0x02).u8(0).bytes, 0);
        ASSERT_TRUE(core().waitForCount(1, 0x3004, 1, 1000));
        // Keeps a local copy so that find() and end() refer to the same container. The key is the
        // byte sent after the value, 0x02, followed by the register address.
        const auto regs = core().state().registers;
        const auto it = regs.find({0x02, 0x3004});
        ASSERT_NE(it, regs.end());
        EXPECT_EQ(it->second, 7u);
        Packet p;
        if (echo) {
            ASSERT_TRUE(host().nextOfType(1, p));
            EXPECT_EQ(p.length, 10u);
            EXPECT_EQ(p.u32(0), 0x3004u);
            EXPECT_EQ(p.u32(4), 7u);
        } else {
            EXPECT_TRUE(host().silentFor(1, 100));
        }
    }
}

TEST_F(ProtocolTest, CommandLogRecordsWordsAndPrintsOneLinePerPacket) {
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto cfg = smallConfig();
    cfg.logCommands = true;
    // The lambda holds shared pointers by value because the fixture, and the core with it,
    // outlives this test body's locals. The mutex guards the vector against a call from another
    // thread while the test reads it.
    cfg.logSink = [lines, mutex](const std::string& line) {
        std::lock_guard<std::mutex> lock(*mutex);
        lines->push_back(line);
    };
    start(cfg);
    ok(Payload().u32(16).i32(2).i32(20));
    host().send(0xF0, Payload().u32(0xE0).u32(0).bytes);
    ASSERT_TRUE(core().waitForCount(0xF0, 0xE0, 1, 1000));

    const auto writes = core().received(0, 16);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_GE(writes[0].payload.size(), 12u);
    // Bytes 0 to 3 hold the command word, so the two arguments start at 4 and 8. Both values fit
    // in the low byte of their field.
    EXPECT_EQ(writes[0].payload[4], 2);   // sensor index
    EXPECT_EQ(writes[0].payload[8], 20);  // exposure
    EXPECT_EQ(core().count(0, 16), 1u);

    std::lock_guard<std::mutex> lock(*mutex);
    // One line for the exposure command and one for the keep-alive; a line for the device's own
    // reply would make this fail.
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_NE((*lines)[0].find("set exposure"), std::string::npos) << (*lines)[0];
    EXPECT_NE((*lines)[0].find("word 0x00000010"), std::string::npos) << (*lines)[0];
    EXPECT_NE((*lines)[1].find("keep-alive"), std::string::npos) << (*lines)[1];
}

}  // namespace

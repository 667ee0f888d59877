// Fault switches: silence, dropped connection, malformed and oversize
// packets, wrong image lengths, failure replies, unanswered commands,
// firmware initialisation errors, a trickled image, junk between frames,
// the first-session-only switch, and the device's keep-alive watchdog.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "WaitUntil.h"
#include "support/emu_fixture.h"

using namespace emutest;

namespace {

// Adds the steps that the fault tests share: starting the stream, waiting for a fault to fire and
// counting the images that arrive.
class FaultsThreadedTest : public EmulatorFixture {
protected:
    // Command 3 carries the mode as 16 bits, filled up to 8 bytes by a second 16-bit zero. It goes
    // through ok(), so it suits tests in which the device is expected to accept the command.
    void setWorkMode(uint16_t mode) { ok(Payload().u32(3).u16(mode).u16(0)); }
    // Polls the core's counter of fired faults and returns false when the time-out passes first.
    // The test is for at least n, since the counter may move on between two polls.
    bool waitFaults(uint64_t n, int timeoutMs = 2000) {
        return vxtest::waitUntil([&] { return core().stats().faultsFired >= n; }, timeoutMs);
    }
    // Counts image packets (type 2) until none arrives for quietMs. The wait must be longer than
    // the gap between two frames or the count ends early, and the stream must stop by itself or
    // the loop goes on. Images equal frames in a mode with one image per frame, such as 0x02; mode
    // 0x06 sends two.
    int countFramesUntilQuiet(int quietMs) {
        int n = 0;
        Packet p;
        while (host().nextOfType(2, p, quietMs)) ++n;
        return n;
    }
};

Payload ping() { return Payload().u32(0); }

// The device falls silent but keeps reading. Two requests of different packet types go out after
// the fault has fired: neither may be answered, yet the core must count the second one and the
// session must stay open.
TEST_F(FaultsThreadedTest, SilentAfterTimeStopsAllOutputButKeepsTheConnection) {
    auto cfg = smallConfig();
    cfg.faults.silent.afterMs = 150;
    start(cfg);
    ok(ping());
    // The requests below have to be sent after the fault fired; earlier ones could still get a
    // proper answer.
    ASSERT_TRUE(waitFaults(1));
    host().send(0, ping().bytes);
    host().send(0xF0, Payload().u32(0xE0).u32(0).bytes);
    EXPECT_TRUE(host().silentFor(0, 200));
    EXPECT_TRUE(host().silentFor(0xF0, 50));
    EXPECT_TRUE(core().waitForCount(0xF0, 0xE0, 1, 1000)) << "still reads";
    EXPECT_FALSE(emu_->waitSessionEnd(50)) << "connection stays open";
}

TEST_F(FaultsThreadedTest, SilentAfterFramesSendsExactlyThatMany) {
    auto cfg = smallConfig();
    cfg.faults.silent.afterFrames = 3;
    start(cfg);
    setWorkMode(0x02);
    // Three images and then 300 ms without another: a fourth frame would raise the count, and
    // silence that came too early would lower it.
    EXPECT_EQ(countFramesUntilQuiet(300), 3);
}

TEST_F(FaultsThreadedTest, DropClosesTheConnection) {
    struct Case {
        const char* name;
        dpbemu::FaultTrigger when;
        int framesBefore;
    };
    // A trigger lists frames first and milliseconds second, with -1 for the unused one: {-1, 100}
    // fires after 100 ms, {2, -1} after two frames. The time case expects no frame count, so its
    // framesBefore of -1 leaves the stream off.
    for (const Case& c : {Case{"after time", {-1, 100}, -1}, Case{"after frames", {2, -1}, 2}}) {
        SCOPED_TRACE(c.name);
        auto cfg = smallConfig();
        cfg.faults.drop = c.when;
        start(cfg);
        if (c.framesBefore >= 0) {
            setWorkMode(0x02);
            EXPECT_EQ(countFramesUntilQuiet(1000), c.framesBefore);
        }
        // The end is checked from both sides: the host sees the connection close, and the emulator
        // names the fault as the reason, which tells this from another kind of session end.
        EXPECT_TRUE(host().waitClosed(2000));
        dpbemu::SessionEnd end;
        ASSERT_TRUE(emu_->waitSessionEnd(2000, &end));
        EXPECT_EQ(end, dpbemu::SessionEnd::DroppedByFault);
    }
}

// Reads each malformed packet as raw bytes, compares it with its expected shape and then pings to
// see that the device still works.
TEST_F(FaultsThreadedTest, MalformedPacketsHaveTheirShapeAndTheDeviceCarriesOn) {
    struct Case {
        dpbemu::MalformedKind kind;
        std::vector<uint8_t> prefix;  // first bytes on the wire
        size_t total;
    };
    // Each header is 16 bytes, with the type at byte 6 and the length in little-endian order from
    // byte 12. BadVersion has 3 at byte 4 where the others have 4. Truncated announces 200 bytes
    // but ends after 36 in total, so 20 follow the header. ShortImageHeader is an image packet
    // (type 2) with a payload of 4 bytes, 20 in all.
    const Case cases[] = {
        {dpbemu::MalformedKind::BadVersion, {0xFE, 0x01, 0xFE, 0x01, 3, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}, 24},
        {dpbemu::MalformedKind::Truncated, {0xFE, 0x01, 0xFE, 0x01, 4, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0}, 36},
        {dpbemu::MalformedKind::ShortImageHeader, {0xFE, 0x01, 0xFE, 0x01, 4, 0, 2, 0, 0, 0, 0, 0, 4, 0, 0, 0}, 20},
        {dpbemu::MalformedKind::UnknownType, {0xFE, 0x01, 0xFE, 0x01, 4, 0, 0x7E, 0, 0, 0, 0, 0, 8, 0, 0, 0}, 24},
        {dpbemu::MalformedKind::Garbage, {}, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dpbemu::toString(c.kind));
        auto cfg = smallConfig();
        cfg.faults.malformed = c.kind;
        // Zero milliseconds makes the packet the first thing on the wire, ahead of replies and
        // frames, so the raw bytes start at its first byte.
        cfg.faults.malformedWhen.afterMs = 0;
        start(cfg);
        const std::vector<uint8_t> raw = host().rawBytes(c.total, 2000);
        // Has to hold before the prefix is compared, because the iterator range below would run
        // past the end of a shorter result.
        ASSERT_EQ(raw.size(), c.total);
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + c.prefix.size()), c.prefix);
        if (c.kind == dpbemu::MalformedKind::Garbage) {
            // Garbage must not contain the pair 0xFE 0x01 that begins a header, or a host
            // searching for the next packet could stop inside it. Writing i + 1 < size keeps the
            // look at the following byte within the data.
            for (size_t i = 0; i + 1 < raw.size(); ++i) ASSERT_FALSE(raw[i] == 0xFE && raw[i + 1] == 0x01);
        }
        EXPECT_TRUE(host().silentFor(0, 50));
        ok(ping());
    }
}

// The bad packet goes out after the second frame. Counters 1 to 4 without a gap show that a host
// which skips it loses no frame on either side.
TEST_F(FaultsThreadedTest, MalformedPacketBetweenFramesIsSkippedByAHost) {
    auto cfg = smallConfig();
    cfg.faults.malformed = dpbemu::MalformedKind::BadVersion;
    cfg.faults.malformedWhen.afterFrames = 2;
    start(cfg);
    setWorkMode(0x02);
    std::vector<int> counters;
    for (int i = 0; i < 4; ++i) {
        Packet p;
        Image img;
        ASSERT_TRUE(host().nextOfType(2, p));
        ASSERT_TRUE(parseImage(p, img));
        counters.push_back(img.counter);
    }
    EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 4}));
    // The skipped count is in bytes. A BadVersion packet has 24 of them, so the bound of 16, the
    // size of its header, leaves some room.
    EXPECT_GE(host().malformedSkipped(), 16u);
}

TEST_F(FaultsThreadedTest, OversizePacketAnnouncesTheLimitLength) {
    auto cfg = smallConfig();
    cfg.faults.oversizeWhen.afterMs = 0;
    start(cfg);
    // 0x4B0000 is 4,915,200 payload bytes, with 16 header bytes in front. The longer time-out
    // allows for that amount, and the whole packet must be taken before the ping's answer can be
    // read.
    const std::vector<uint8_t> raw = host().rawBytes(16 + 0x4B0000, 5000);
    ASSERT_EQ(raw.size(), 16u + 0x4B0000);
    EXPECT_EQ(raw[4], 4);
    EXPECT_EQ(raw[6], 2) << "an image packet";
    EXPECT_EQ(raw[12] | raw[13] << 8 | raw[14] << 16 | raw[15] << 24, 0x4B0000);
    ok(ping());
}

// With first frame 2 and count 2, frames 2 and 3 are short and frames 1 and 4 are whole. Mode 0x06
// sends two images per frame, and both of them must be shortened.
TEST_F(FaultsThreadedTest, WrongImageLengthShortensTheChosenFrames) {
    auto cfg = smallConfig();
    cfg.faults.wrongLengthFrame = 2;
    cfg.faults.wrongLengthCount = 2;
    start(cfg);
    setWorkMode(0x06);
    std::map<int, std::vector<size_t>> sizes;  // frame counter -> image sizes
    // Goes on until frame 4 has both its images. The size is tested first because sizes[4] would
    // add an empty entry for a frame that has not come yet.
    while (sizes.size() < 4 || sizes[4].size() < 2) {
        Packet p;
        Image img;
        ASSERT_TRUE(host().nextOfType(2, p));
        ASSERT_TRUE(parseImage(p, img));
        // The image header keeps the full size even in the short frames; it is the pixel data
        // alone that lacks a row.
        EXPECT_EQ(img.width, 160);
        EXPECT_EQ(img.height, 120);
        sizes[img.counter].push_back(img.pixels.size());
    }
    // At 2 bytes per pixel a full image has 38400 bytes, and one without its last row's worth has
    // 38080.
    const size_t full = 160 * 120 * 2, oneRowShort = 160 * 119 * 2;
    EXPECT_EQ(sizes[1], (std::vector<size_t>{full, full}));
    EXPECT_EQ(sizes[2], (std::vector<size_t>{oneRowShort, oneRowShort}));
    EXPECT_EQ(sizes[3], (std::vector<size_t>{oneRowShort, oneRowShort}));
    EXPECT_EQ(sizes[4], (std::vector<size_t>{full, full}));
}

// The trickled image comes whole in the end, byte by byte; an answer asked
// for meanwhile follows it, and frames go on afterwards.
TEST_F(FaultsThreadedTest, TrickledImageHoldsBackEverythingElseUntilItsLastByte) {
    auto cfg = smallConfig();
    // A tiny image keeps the test short: 8 x 4 pixels are 32 bytes, and one byte every 10 ms takes
    // about a third of a second. That still leaves time to send a ping in the middle.
    cfg.irWidth = 8;
    cfg.irHeight = 4;
    cfg.faults.trickle.afterFrames = 1;
    cfg.faults.trickleIntervalMs = 10;
    start(cfg);
    setWorkMode(0x10);  // left IR alone: one image per frame
    Packet p;
    Image img;
    ASSERT_TRUE(host().nextOfType(2, p));
    ASSERT_TRUE(parseImage(p, img));
    EXPECT_EQ(img.counter, 1);
    // Waits up to about two seconds for the second frame to begin trickling. The ping must be sent
    // while that goes on; sent earlier, it could be answered ahead of the image.
    for (int i = 0; i < 2000 && !core().stats().trickling; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(core().stats().trickling);
    EXPECT_EQ(core().stats().trickleLength, 32u);
    const uint8_t pingId = host().send(0, ping().bytes);

    // Takes the next packet whatever its type, because the order is what counts here: first the
    // image, then the answer to the ping.
    ASSERT_TRUE(host().next(p, 5000));
    ASSERT_EQ(p.type, 2) << "the trickled image comes first";
    ASSERT_TRUE(parseImage(p, img));
    EXPECT_EQ(img.counter, 2);
    EXPECT_EQ(img.pixels.size(), 32u);
    ASSERT_TRUE(host().next(p));
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.id, pingId);
    EXPECT_TRUE(core().waitForCount(0, 0, 1, 1000)) << "the ping was read while the image trickled";
    ASSERT_TRUE(host().nextOfType(2, p));
    ASSERT_TRUE(parseImage(p, img));
    EXPECT_EQ(img.counter, 3);
    const dpbemu::EmulatorStats stats = core().stats();
    EXPECT_FALSE(stats.trickling);
    EXPECT_EQ(stats.trickledBytes, 32u);
    EXPECT_EQ(stats.tricklesCompleted, 1u);
}

// Junk must not disturb the search for packets: the frame counters stay without a gap. Three
// frames with 300 bytes of junk each give the 900 expected in both the host's and the device's
// count; these are lower bounds, as the device keeps on streaming.
TEST_F(FaultsThreadedTest, JunkBetweenFramesHoldsNoSyncPattern) {
    auto cfg = smallConfig();
    cfg.faults.junkBetweenFrames = 300;
    start(cfg);
    setWorkMode(0x02);
    std::vector<int> counters;
    for (int i = 0; i < 3; ++i) {
        Packet p;
        Image img;
        ASSERT_TRUE(host().nextOfType(2, p));
        ASSERT_TRUE(parseImage(p, img));
        counters.push_back(img.counter);
    }
    EXPECT_EQ(counters, (std::vector<int>{1, 2, 3}));
    EXPECT_GE(host().malformedSkipped(), 900u);
    EXPECT_GE(core().stats().junkBytesSent, 900u);
}

TEST_F(FaultsThreadedTest, FailureRepliesFollowTheirCount) {
    auto cfg = smallConfig();
    // An entry holds the command word, the error code and the count. The read 0x80000010 fails
    // once, while command 3 fails every time because its count is -1.
    cfg.faults.failReplies = {{0x80000010, 0x77, 1}, {3, 0x1234, -1}};
    start(cfg);
    const Payload getExposure = Payload().u32(0x80000010).i32(2).i32(0);
    Packet reply;
    ASSERT_TRUE(host().command(getExposure.bytes, reply));
    EXPECT_EQ(reply.failure, 1);
    // A failure reply has 8 bytes: the refused command word, then the error code.
    EXPECT_EQ(reply.length, 8u);
    EXPECT_EQ(reply.u32(0), 0x80000010u);
    EXPECT_EQ(reply.u32(4), 0x77u);
    EXPECT_EQ(ok(getExposure).i32(8), 1000) << "only the first one fails";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(host().command(Payload().u32(3).u16(2).u16(0).bytes, reply));
        EXPECT_EQ(reply.failure, 1);
        EXPECT_EQ(reply.u32(4), 0x1234u);
    }
    EXPECT_EQ(core().state().workMode, 0) << "a refused command changes nothing";
    // One failure for the exposure read and three for command 3.
    EXPECT_EQ(core().stats().failureRepliesSent, 4u);
}

TEST_F(FaultsThreadedTest, IgnoredCommandsGoUnanswered) {
    auto cfg = smallConfig();
    // Word 0 is the ping, and three of them go unanswered. The fourth must be answered again and
    // must not raise the ignored count.
    cfg.faults.ignoreCommands = {{0, 3}};
    start(cfg);
    for (int i = 0; i < 3; ++i) {
        host().send(0, ping().bytes);
        EXPECT_TRUE(host().silentFor(0, 100)) << "ping " << i + 1;
    }
    ok(ping());
    EXPECT_EQ(core().stats().ignoredCommands, 3u);
}

// The error is reported in a packet of type 0xF0 after the first ping has been answered. Its
// payload is the word 0xF1 and then the configured code. A second ping must not bring the report
// again.
TEST_F(FaultsThreadedTest, FirmwareInitErrorFollowsTheFirstPresenceReply) {
    auto cfg = smallConfig();
    cfg.faults.firmwareInitError = 0x21;
    start(cfg);
    ok(ping());
    Packet mgmt;
    ASSERT_TRUE(host().nextOfType(0xF0, mgmt));
    EXPECT_EQ(mgmt.length, 8u);
    EXPECT_EQ(mgmt.u32(0), 0xF1u);
    EXPECT_EQ(mgmt.u32(4), 0x21u);
    ok(ping());
    EXPECT_TRUE(host().silentFor(0xF0, 100)) << "reported once per session";
}

TEST_F(FaultsThreadedTest, FaultsOnceSparesLaterSessions) {
    auto cfg = smallConfig();
    cfg.faults.drop.afterMs = 50;
    cfg.faults.firstSessionOnly = true;
    start(cfg);
    dpbemu::SessionEnd end;
    // The first session must be over before the host connects again, so that the drop belongs to
    // it and not to the new session.
    ASSERT_TRUE(emu_->waitSessionEnd(2000, &end));
    EXPECT_EQ(end, dpbemu::SessionEnd::DroppedByFault);
    reconnect();
    // Waits six times the 50 ms after which the first session was dropped; a fault still active
    // would have shown by then.
    EXPECT_FALSE(emu_->waitSessionEnd(300));
    ok(ping());
}

// Sets the keep-alive time-out to 150 ms with command 25 and then sends no keep-alive. Firmware
// 3.1.0 ends the session with its own reason, while 2.0.5 keeps it open for the 500 ms watched,
// more than three times the time-out.
TEST_F(FaultsThreadedTest, KeepAliveWatchdogEndsSilentHostSessions) {
    struct Case {
        dpbemu::FirmwareVersion firmware;
        bool watchdog;
    };
    for (const Case& c : {Case{{3, 1, 0}, true}, Case{{2, 0, 5}, false}}) {
        SCOPED_TRACE(c.watchdog ? "firmware 3.1.0" : "firmware 2.0.5");
        auto cfg = smallConfig();
        cfg.firmware = c.firmware;
        start(cfg);
        ok(Payload().u32(25).u16(150).u16(0));
        dpbemu::SessionEnd end;
        if (c.watchdog) {
            ASSERT_TRUE(emu_->waitSessionEnd(3000, &end));
            EXPECT_EQ(end, dpbemu::SessionEnd::KeepAliveLost);
            EXPECT_TRUE(host().waitClosed(1000));
        } else {
            EXPECT_FALSE(emu_->waitSessionEnd(500));
        }
    }
}

// Ten keep-alives with 60 ms after each take at least 600 ms, twice the 300 ms time-out. The
// session can outlast that just because each keep-alive starts the wait afresh.
TEST_F(FaultsThreadedTest, KeepAlivesHoldOffTheWatchdog) {
    start();
    ok(Payload().u32(25).u16(300).u16(0));
    for (int i = 0; i < 10; ++i) {
        host().send(0xF0, Payload().u32(0xE0).u32(0).bytes);
        Packet answer;
        ASSERT_TRUE(host().nextOfType(0xF0, answer));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // With a wait of 0 this looks at the present state, without giving the watchdog more time
    // after the last keep-alive.
    EXPECT_FALSE(emu_->waitSessionEnd(0));
}

}  // namespace

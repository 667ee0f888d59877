/*
 * Runs the GVCP control channel against a scripted responder on loopback and checks both ends of
 * each exchange. A test hands the responder a script, performs an operation on the channel, then
 * compares the result or exception with the packets received, the waits asked of the clock, the
 * calls on the heartbeat link and the log text. Channel and responder share one stepped clock, so
 * time-outs are compared as requested durations and not measured. Packet, wait and log records
 * build up over a test, so the table-driven tests clear them, remember their size or start a new
 * capture before each case.
 */
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GvcpResponder.h"
#include "LogCapture.h"
#include "gev/GevStatus.h"
#include "gev/GvcpControlChannel.h"

namespace {

using namespace gevtest;
using OrvantisStream::GvcpAddrValPair;

// The channel with its request id settable, to reach the wrap-around.
class Channel : public OrvantisStream::Gev::GvcpControlChannel {
public:
    using GvcpControlChannel::GvcpControlChannel;
    // The value set is the id the next exchange will carry, not the last one used: after
    // setRequestId(0xFFFE) the first read goes out as 0xFFFE.
    void setRequestId(uint16_t id) { m_requestId = id; }
};

// How an operation ended: the POCO exception's name, message and code, or
// "ok".
struct Outcome {
    // The defaults describe success, so an empty {} in a case table reads as "ok" with no message
    // and code 0.
    std::string name = "ok";
    std::string message;
    int code = 0;
};

// Only POCO exceptions become an Outcome; any other type passes through and fails the test in
// gtest. Catching by reference keeps the derived exception's own name(), such as "Timeout", which
// the tables compare separately from the message.
Outcome outcomeOf(const std::function<void()>& op) {
    Outcome o;
    try {
        op();
    } catch (const Poco::Exception& e) {
        o.name = e.name();
        o.message = e.message();
        o.code = e.code();
    }
    return o;
}

// The waits are virtual, so ten unanswered sends cost 10 x 20000 microseconds on paper without the
// test taking that long. The longer value is expected for memory exchanges and for the writes
// marked with it in the write table.
constexpr int64_t kNormalWait = 20000;  // default control time-out, microseconds
constexpr int64_t kLongWait = 100000;

class GvcpControlThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        channel.connectControl(Poco::Net::IPAddress("127.0.0.1"), responder.address());
        channel.setHeartbeatLink(heartbeat);
    }
    // Checks the responder's own error text after each test, so trouble on its side is reported
    // even when the test's assertions on the channel passed.
    void TearDown() override { EXPECT_EQ(responder.failure(), ""); }

    // The count goes in as the number of registers wanted and comes back as the number read, so it
    // has to be a variable. An exception from ReadReg passes to the caller, which is how the
    // worker threads notice a failed read.
    uint32_t readOne(uint32_t address) {
        uint32_t value = 0;
        uint16_t count = 1;
        channel.ReadReg(&address, &value, count);
        EXPECT_EQ(count, 1);
        return value;
    }
    // Hands back the count as WriteReg left it, which follows the index in the device's
    // acknowledge: 0 when the device reports index 0. If WriteReg throws, nothing is returned and
    // the caller's variable keeps its earlier value.
    uint16_t writeOne(uint32_t address, uint32_t value) {
        GvcpAddrValPair pair{address, value};
        uint16_t count = 1;
        channel.WriteReg(&pair, count);
        return count;
    }
    // Lists ids in order of arrival, with one entry per packet: a resent command would show up as
    // the same id twice.
    std::vector<uint16_t> ids() {
        std::vector<uint16_t> out;
        for (const auto& r : responder.received()) out.push_back(r.id);
        return out;
    }

    // The order of these members matters. The responder is built from the clock and the channel
    // shares it, so the clock comes first; destruction runs backwards, so the channel goes away
    // before the responder it is connected to.
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    ScriptedResponder responder{*clock};
    std::shared_ptr<RecordingHeartbeat> heartbeat = std::make_shared<RecordingHeartbeat>();
    Channel channel{clock};
    vxtest::LogCapture log;
};

// One register read against each way a device can answer: the outcome, how
// many times the command went out, the waits the channel asked its clock
// for, what the heartbeat heard and the log line that tells the operator.
TEST_F(GvcpControlThreaded, ReadRegAgainstEachAnswer) {
    // One Step is the list of actions taken for one received command, so ten silent steps are
    // needed to leave ten sends unanswered, which is where the channel gives up.
    const std::vector<Step> silence10(10, Step{{Act::Silence}});
    struct Case {
        const char* name;
        uint32_t address;
        // One step per command received. Commands beyond the end of the script get a normal
        // acknowledge, which is why an empty script means success and why a single silent step
        // leads to a good answer on the second send.
        std::vector<Step> script;
        // The code is the negated device status, not its 16-bit signed reading: 0x8006 is 32774
        // and gives -32774, where a cast to int16_t would give -32762.
        Outcome outcome;
        // Counts packets received, resends included. A stale, badly sized or pending answer alone
        // causes no resend; only a wait that runs out does.
        int sends;
        // One entry per wait, in microseconds. An ignored packet does not restart the time-out:
        // after 5 ms and a stale ack the next wait is 20000 - 5000 = 15000. A pending acknowledge
        // extends the wait only if it asks for more than the normal one, so 500 ms gives 500000
        // while 5 ms leaves 20000. Stale then silent gives three waits: two for the first send,
        // one for the resend.
        std::vector<int64_t> waits;
        // An answer that belongs to the request is reported even when it carries an error status
        // or is of the wrong kind, since the device is evidently alive. Silence, stale and badly
        // sized packets report nothing. A pending acknowledge reports its time first, and the
        // final answer sets it back to 0.
        std::vector<std::string> heartbeat;
        // An empty text skips the log check. A line that has to stay out of the log is written out
        // and given a count of 0, as for the register at 0x01400030.
        const char* logLine;  // "" none expected
        int logCount;
    } cases[] = {
        {"normal", 0x0A00, {}, {}, 1, {kNormalWait}, {"pending 0", "signal"}, "", 0},
        {"silence",
         0x0A00,
         silence10,
         {"Timeout", "recv ack pkt timeout", 0},
         10,
         std::vector<int64_t>(10, kNormalWait),
         {},
         "resend ctrl packet (1)",
         10},
        {"one silence, then answered",
         0x0A00,
         {{{Act::Silence}}},
         {},
         2,
         {kNormalWait, kNormalWait},
         {"pending 0", "signal"},
         "resend ctrl packet (1)",
         1},
        {"pending 500 ms",
         0x0A00,
         {{{Act::Pending, 500}, {Act::Ack}}},
         {},
         1,
         {kNormalWait, 500000},
         {"pending 500", "signal", "pending 0", "signal"},
         "",
         0},
        {"pending shorter than the wait",
         0x0A00,
         {{{Act::Pending, 5}, {Act::Ack}}},
         {},
         1,
         {kNormalWait, kNormalWait},
         {"pending 5", "signal", "pending 0", "signal"},
         "",
         0},
        {"stale ack 5 ms after the send",
         0x0A00,
         {{{Act::StepClock, 5000}, {Act::Stale}, {Act::Ack}}},
         {},
         1,
         {kNormalWait, kNormalWait - 5000},
         {"pending 0", "signal"},
         "recv unmatched packet(65535/1)",
         1},
        {"stale ack, then silence",
         0x0A00,
         {{{Act::Stale}, {Act::Silence}}},
         {},
         2,
         {kNormalWait, kNormalWait, kNormalWait},
         {"pending 0", "signal"},
         "recv unmatched packet",
         1},
        {"ack of the wrong size",
         0x0A00,
         {{{Act::BadSize}, {Act::Ack}}},
         {},
         1,
         {kNormalWait, kNormalWait},
         {"pending 0", "signal"},
         "recv bad packet",
         1},
        {"access denied",
         0x0A00,
         {{{Act::Status, 0x8006}}},
         {"remote call exception", "ReadReg got error ack", -32774},
         1,
         {kNormalWait},
         {"pending 0", "signal"},
         "ReadReg 0x00000a00 got error ack, err ACCESS_DENIED",
         1},
        {"device error register fails quietly",
         0x01400030,
         {{{Act::Status, 0x8006}}},
         {"remote call exception", "ReadReg got error ack", -32774},
         1,
         {kNormalWait},
         {"pending 0", "signal"},
         "got error ack",
         0},
        {"write ack to a read",
         0x0A00,
         {{{Act::NonAck, 0x0083}}},
         {"Data error", "ReadReg got non-ack", 0},
         1,
         {kNormalWait},
         {"pending 0", "signal"},
         "ReadReg 0x00000a00 got non-ack packet, cmd 0x83",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new channel starts its ids at 1, so each send of the case can be checked against id 1
        // and the read that follows against id 2.
        Channel fresh{clock};
        fresh.connectControl(Poco::Net::IPAddress("127.0.0.1"), responder.address());
        auto told = std::make_shared<RecordingHeartbeat>();
        fresh.setHeartbeatLink(told);
        vxtest::LogCapture caseLog;
        // The clock is shared by all cases and keeps its earlier waits, so only the entries added
        // after this point belong to the case.
        const std::size_t waitsBefore = clock->waits().size();
        responder.forget();
        responder.script(c.script);

        uint32_t value = 0;
        const Outcome o = outcomeOf([&] {
            uint32_t address = c.address;
            uint16_t count = 1;
            fresh.ReadReg(&address, &value, count);
        });

        EXPECT_EQ(o.name, c.outcome.name);
        EXPECT_EQ(o.message, c.outcome.message);
        EXPECT_EQ(o.code, c.outcome.code);
        // The value is compared on success only; what a failed read leaves in it is not part of
        // the expectation.
        if (o.name == "ok") {
            EXPECT_EQ(value, registerValue(c.address));
        }
        const auto got = responder.received();
        EXPECT_EQ(static_cast<int>(got.size()), c.sends);
        for (const auto& r : got) {
            EXPECT_EQ(r.id, 1) << "every send of one exchange carries its id";
            EXPECT_EQ(r.code, Gvcp::kReadRegCmd);
            EXPECT_EQ(r.flag, Gvcp::kFlagAckRequired);
            EXPECT_EQ(r.key, Gvcp::kKey);
            // Eight bytes of header and one four-byte register address.
            EXPECT_EQ(r.size, 12u);
            EXPECT_EQ(r.packet.payloadU32(0), c.address);
        }
        const auto waits = clock->waits();
        EXPECT_EQ(std::vector<int64_t>(waits.begin() + waitsBefore, waits.end()), c.waits);
        EXPECT_EQ(told->calls(), c.heartbeat);
        if (c.logLine[0] != '\0') {
            EXPECT_EQ(caseLog.count(c.logLine), c.logCount) << caseLog.text();
        }
        // The next exchange carries the next id, whatever became of this one.
        responder.forget();
        EXPECT_EQ(outcomeOf([&] {
                      uint32_t address = 0x0904, v = 0;
                      uint16_t count = 1;
                      fresh.ReadReg(&address, &v, count);
                  }).name,
                  "ok");
        EXPECT_EQ(ids(), std::vector<uint16_t>{2});
    }
}

// GVCP reserves request id 0, so the step after 0xFFFF has to land on 1 where plain 16-bit
// arithmetic gives 0. Starting at 0xFFFE, three reads cover the two highest ids and the step
// itself.
TEST_F(GvcpControlThreaded, RequestIdWrapsPastZero) {
    channel.setRequestId(0xFFFE);
    for (int i = 0; i < 3; ++i) readOne(0x0A00);
    EXPECT_EQ(ids(), (std::vector<uint16_t>{0xFFFE, 0xFFFF, 1}));
}

// Register writes: which writes are long operations, what the heartbeat
// learns, how the device's answer reaches the caller.
TEST_F(GvcpControlThreaded, WriteRegAgainstEachAnswer) {
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t value;
        std::vector<Step> script;
        // A denied write has its own exception, "Illegal state" with code 0, so a caller can tell
        // a device held by someone else from a failed write. Other error statuses arrive as
        // "remote call exception" with the negated status, for example 0x8003 as -32771.
        Outcome outcome;
        uint16_t count;  // count on return when ok
        // A single value is enough because each case is answered on the first send. The address
        // decides between the two: 0x0A00 waits 100000 microseconds, 0x0D04 waits 20000.
        int64_t wait;
        // Writing the heartbeat time-out register passes the new value on after the acknowledge,
        // so 4000 written to 0x0938 appears as "timeout 4000". The other registers report only the
        // acknowledge.
        std::vector<std::string> heartbeat;
        const char* logLine;
    } cases[] = {
        {"plain register", 0x0D04, 1500, {}, {}, 1, kNormalWait, {"pending 0", "signal"}, ""},
        {"control privilege", 0x0A00, 2, {}, {}, 1, kLongWait, {"pending 0", "signal"}, ""},
        {"acquisition", 0x01400004, 1, {}, {}, 1, kLongWait, {"pending 0", "signal"}, ""},
        {"software trigger", 0x0140000C, 1, {}, {}, 1, kLongWait, {"pending 0", "signal"}, ""},
        {"maker long write", 0x02000510, 1, {}, {}, 1, kLongWait, {"pending 0", "signal"}, ""},
        {"heartbeat time-out",
         0x0938,
         4000,
         {},
         {},
         1,
         kNormalWait,
         {"pending 0", "signal", "timeout 4000", "signal"},
         ""},
        {"device reports index 0", 0x0D04, 1, {{{Act::Index, 0}}}, {}, 0, kNormalWait, {"pending 0", "signal"}, ""},
        {"access denied",
         0x0A00,
         2,
         {{{Act::Status, 0x8006}}},
         {"Illegal state", "Denied", 0},
         0,
         kLongWait,
         {"pending 0", "signal"},
         ""},
        {"invalid address",
         0x0D04,
         1,
         {{{Act::Status, 0x8003}}},
         {"remote call exception", "WriteReg got error ack", -32771},
         0,
         kNormalWait,
         {"pending 0", "signal"},
         "writeReg 0x00000d04 0x00000001 got error ack, err INVALID_ADDRESS"},
        {"read ack to a write",
         0x0D04,
         1,
         {{{Act::NonAck, 0x0081}}},
         {"Data error", "WriteReg got non-ack", 0},
         0,
         kNormalWait,
         {"pending 0", "signal"},
         "writeReg 0x00000d04 0x00000001 got non-ack packet, cmd 0x81"},
    };
    // The fixture's channel serves all cases here, so request ids run on from one case to the next
    // and are not compared. The heartbeat link is replaced each time to start with an empty list
    // of calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto told = std::make_shared<RecordingHeartbeat>();
        channel.setHeartbeatLink(told);
        vxtest::LogCapture caseLog;
        const std::size_t waitsBefore = clock->waits().size();
        responder.forget();
        responder.script(c.script);

        uint16_t count = 0;
        const Outcome o = outcomeOf([&] { count = writeOne(c.address, c.value); });

        EXPECT_EQ(o.name, c.outcome.name);
        EXPECT_EQ(o.message, c.outcome.message);
        EXPECT_EQ(o.code, c.outcome.code);
        if (o.name == "ok") {
            EXPECT_EQ(count, c.count);
        }
        const auto got = responder.received();
        // An error status or an answer of the wrong kind ends the exchange without a resend. The
        // assertion stops the test here because got[0] is read next.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, Gvcp::kWriteRegCmd);
        EXPECT_EQ(got[0].length, 8);
        EXPECT_EQ(got[0].packet.payloadU32(0), c.address);
        EXPECT_EQ(got[0].packet.payloadU32(4), c.value);
        const auto waits = clock->waits();
        EXPECT_EQ(std::vector<int64_t>(waits.begin() + waitsBefore, waits.end()), std::vector<int64_t>{c.wait});
        EXPECT_EQ(told->calls(), c.heartbeat);
        if (c.logLine[0] != '\0') {
            EXPECT_TRUE(caseLog.contains(c.logLine)) << caseLog.text();
        }
        // The denied case has an empty logLine, which skips the check above, so the absence of an
        // error line is verified here.
        if (o.name == "Illegal state") {
            EXPECT_FALSE(caseLog.contains("got error ack")) << caseLog.text();
        }
    }
}

// Both limits fill the same packet: 142 addresses of 4 bytes and 71 address-value pairs of 8 bytes
// are 568 bytes each, 576 with the 8-byte header. The count has to come back unchanged, and each
// request has to fit in one packet.
TEST_F(GvcpControlThreaded, ManyRegistersInOnePacket) {
    std::vector<uint32_t> addresses(Gvcp::kMaxReadRegCount);
    // Each register has a different address and the expected value is computed from it, so values
    // returned in the wrong order would be noticed.
    for (std::size_t i = 0; i < addresses.size(); ++i) addresses[i] = 0x0D00 + 4 * static_cast<uint32_t>(i);
    std::vector<uint32_t> values(addresses.size());
    uint16_t count = Gvcp::kMaxReadRegCount;
    channel.ReadReg(addresses.data(), values.data(), count);
    EXPECT_EQ(count, Gvcp::kMaxReadRegCount);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], registerValue(addresses[i]));

    std::vector<GvcpAddrValPair> pairs(Gvcp::kMaxWriteRegCount);
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {0x0D00 + 4 * static_cast<uint32_t>(i), 7};
    count = Gvcp::kMaxWriteRegCount;
    channel.WriteReg(pairs.data(), count);
    EXPECT_EQ(count, Gvcp::kMaxWriteRegCount);

    const auto got = responder.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size, Gvcp::kPacketSize);
    EXPECT_EQ(got[1].size, Gvcp::kPacketSize);
}

// Requests that cannot be carried are refused before anything is sent.
TEST_F(GvcpControlThreaded, RefusedWithoutTraffic) {
    // One entry more than the limit is really allocated, so the arrays match the count passed in
    // the refused calls.
    std::vector<uint32_t> addresses(Gvcp::kMaxReadRegCount + 1, 0x0A00);
    std::vector<uint32_t> values(addresses.size());
    std::vector<GvcpAddrValPair> pairs(Gvcp::kMaxWriteRegCount + 1, GvcpAddrValPair{0x0D04, 1});
    uint8_t buffer[16] = {};
    const struct {
        const char* name;
        std::function<void()> op;
        const char* message;
    } cases[] = {
        {"143 registers read",
         [&] {
             uint16_t count = Gvcp::kMaxReadRegCount + 1;
             channel.ReadReg(addresses.data(), values.data(), count);
         },
         "ReadReg count over packet size"},
        {"72 registers written",
         [&] {
             uint16_t count = Gvcp::kMaxWriteRegCount + 1;
             channel.WriteReg(pairs.data(), count);
         },
         "WriteReg count over packet size"},
        {"memory read at 0x0002",
         [&] {
             // The length is a valid 4 so that the address, which is no multiple of four, is the
             // only reason to refuse the call.
             uint32_t length = 4;
             channel.ReadMemory(0x0002, buffer, length);
         },
         "ReadMem address not 4xN"},
        {"memory write at 0x0002",
         [&] {
             uint32_t length = 4;
             channel.WriteMemory(0x0002, buffer, length);
         },
         "WriteMem address not 4xN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = outcomeOf(c.op);
        EXPECT_EQ(o.name, "Invalid argument");
        // rfind with position 0 can match only at the start, so this is a prefix test: further
        // text after the expected message is accepted.
        EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
    }
    EXPECT_TRUE(responder.received().empty());
    // The refused requests used no request id.
    readOne(0x0A00);
    EXPECT_EQ(ids(), std::vector<uint16_t>{1});
}

// Memory is moved in chunks that fit one packet; each read asks a multiple
// of four bytes and copies only what was asked for.
TEST_F(GvcpControlThreaded, MemoryChunks) {
    // The count is rounded up to a multiple of four in both directions. A length of 10 becomes 12,
    // and 537 becomes a full chunk of 536 followed by the one remaining byte carried as 4.
    struct Chunk {
        uint32_t address;
        uint32_t bytes;  // asked for (read) or carried (write, padded)
    };
    const struct {
        uint32_t length;
        std::vector<Chunk> reads;
        std::vector<Chunk> writes;
    } cases[] = {
        {1000, {{0x10000, 536}, {0x10000 + 536, 464}}, {{0x10000, 536}, {0x10000 + 536, 464}}},
        {10, {{0x10000, 12}}, {{0x10000, 12}}},
        {536, {{0x10000, 536}}, {{0x10000, 536}}},
        {537, {{0x10000, 536}, {0x10000 + 536, 4}}, {{0x10000, 536}, {0x10000 + 536, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The spare bytes hold a marker. For a length of 10 the device sends 12 bytes, and copying
        // the two extra ones would overwrite the marker at index 10.
        std::vector<uint8_t> buffer(c.length + 8, 0xEE);
        uint32_t length = c.length;
        responder.forget();
        channel.ReadMemory(0x10000, buffer.data(), length);
        EXPECT_EQ(length, c.length);
        for (uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(buffer[i], memoryByte(0x10000 + i)) << i;
        EXPECT_EQ(buffer[c.length], 0xEE) << "no byte past the length is written";
        auto got = responder.received();
        ASSERT_EQ(got.size(), c.reads.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, Gvcp::kReadMemCmd);
            EXPECT_EQ(got[i].length, 8);
            EXPECT_EQ(got[i].packet.payloadU32(0), c.reads[i].address);
            EXPECT_EQ(got[i].packet.payloadU16(Gvcp::kReadMemCountOffset), c.reads[i].bytes);
        }

        std::vector<uint8_t> data(c.length);
        // Counting from 1 keeps the last bytes of the short and padded cases different from the
        // zero padding: the 10-byte case ends in 10, and byte 536 of the 537-byte case is 537
        // modulo 256 = 25.
        for (uint32_t i = 0; i < c.length; ++i) data[i] = static_cast<uint8_t>(i + 1);
        length = c.length;
        responder.forget();
        channel.WriteMemory(0x10000, data.data(), length);
        EXPECT_EQ(length, c.length);
        got = responder.received();
        ASSERT_EQ(got.size(), c.writes.size());
        uint32_t offset = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, Gvcp::kWriteMemCmd);
            EXPECT_EQ(got[i].length, Gvcp::kMemAddressBytes + c.writes[i].bytes);
            EXPECT_EQ(got[i].packet.payloadU32(0), c.writes[i].address);
            const uint8_t* carried = got[i].packet.payload() + Gvcp::kMemAddressBytes;
            for (uint32_t k = 0; k < c.writes[i].bytes; ++k) {
                // The offset adds up the chunks before this one. With 537 bytes the second chunk
                // starts at 536, so its first byte is data[536] and the other three lie past the
                // length and have to be zero.
                const uint8_t expected = offset + k < c.length ? data[offset + k] : 0;  // zero padding
                ASSERT_EQ(carried[k], expected) << "chunk " << i << " byte " << k;
            }
            offset += std::min(c.writes[i].bytes, Gvcp::kMemoryChunk);
        }
    }
}

// A device that answers with nothing useful ends the memory operation with
// an error instead of being asked again and again.
TEST_F(GvcpControlThreaded, MemoryFaultsEndTheTransfer) {
    // A thousand bytes take two chunks, 536 and 464, so a fault can be placed on the second one.
    // Its address is 0x10000 + 536 = 0x10218, the one named in the expected log line.
    uint8_t buffer[1000] = {};
    const struct {
        const char* name;
        bool write;
        std::vector<Step> script;
        Outcome outcome;
        // A fault in the first chunk leaves the second one unsent, so most cases expect one packet
        // although a full transfer takes two. The silent device gets the ten sends of the first
        // chunk and nothing after them.
        int sends;
        const char* logLine;
    } cases[] = {
        {"empty read ack",
         false,
         {{{Act::EmptyData}}},
         {"Data error", "ReadMem got no data", 0},
         1,
         "ReadMem 0x00010000 got empty ack"},
        {"empty second chunk",
         false,
         {{{Act::Ack}}, {{Act::EmptyData}}},
         {"Data error", "ReadMem got no data", 0},
         2,
         "ReadMem 0x00010218 got empty ack"},
        {"write ack of 0 bytes", true, {{{Act::Index, 0}}}, {"Data error", "WriteMem got ack size 0", 0}, 1, ""},
        {"read error status",
         false,
         {{{Act::Status, 0x8003}}},
         {"remote call exception", "ReadMem got error ack", -32771},
         1,
         "ReadMem 00010000 got error ack, err INVALID_ADDRESS"},
        {"write error status",
         true,
         {{{Act::Status, 0x8004}}},
         {"remote call exception", "WriteMem got error ack", -32772},
         1,
         "WriteMem 00010000 got error ack, err WRITE_PROTECT"},
        {"read answered as write",
         false,
         {{{Act::NonAck, 0x0087}}},
         {"Data error", "ReadMemOnce got non-ack", 0},
         1,
         "ReadMem 0x00010000 got non-ack packet, cmd 0x87 id(1/1)"},
        {"write answered as read",
         true,
         {{{Act::NonAck, 0x0085}}},
         {"Data error", "WriteMem got non-ack", 0},
         1,
         "WriteMem 0x00010000 got non-ack packet, cmd 0x85"},
        {"read times out",
         false,
         std::vector<Step>(10, Step{{Act::Silence}}),
         {"Timeout", "recv ack pkt timeout", 0},
         10,
         "ReadMem 0x00010000 timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids have to start at 1 here because one expected log line contains "id(1/1)". No
        // heartbeat link is set, so these exchanges also run on a channel without one.
        Channel fresh{clock};
        fresh.connectControl(Poco::Net::IPAddress("127.0.0.1"), responder.address());
        vxtest::LogCapture caseLog;
        responder.forget();
        responder.script(c.script);
        const std::size_t waitsBefore = clock->waits().size();
        uint32_t length = sizeof buffer;
        const Outcome o = outcomeOf([&] {
            if (c.write) {
                fresh.WriteMemory(0x10000, buffer, length);
            } else {
                fresh.ReadMemory(0x10000, buffer, length);
            }
        });
        EXPECT_EQ(o.name, c.outcome.name);
        EXPECT_EQ(o.message, c.outcome.message);
        EXPECT_EQ(o.code, c.outcome.code);
        EXPECT_EQ(static_cast<int>(responder.received().size()), c.sends);
        if (c.logLine[0] != '\0') {
            EXPECT_TRUE(caseLog.contains(c.logLine)) << caseLog.text();
        }
        // Memory exchanges are long operations.
        const auto waits = clock->waits();
        // Checks the length of each wait but not their number, which differs between the cases.
        for (std::size_t i = waitsBefore; i < waits.size(); ++i) {
            EXPECT_EQ(waits[i], kLongWait);
        }
    }
}

// A resend request takes an id from the same sequence as other commands, so the read after it
// carries 2. Its 20 bytes are the 8-byte header and 12 bytes of payload: stream channel, block id,
// first and last packet. The log prints the block id in decimal, 0x1234 as 4660.
TEST_F(GvcpControlThreaded, ResendIsSentWithoutWaiting) {
    channel.Resend(1, 0x1234, 5, 9);
    // Resend returns without an answer, so this read, which waits for its own, gives the responder
    // time to have taken in the earlier packet before the record is read.
    readOne(0x0A00);
    const auto got = responder.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size, 20u);
    EXPECT_EQ(got[0].flag, Gvcp::kFlagNoAck);
    EXPECT_EQ(got[0].code, Gvcp::kPacketResendCmd);
    EXPECT_EQ(got[0].length, 12);
    EXPECT_EQ(got[0].id, 1);
    EXPECT_EQ(got[0].packet.payloadU16(0), 1);
    EXPECT_EQ(got[0].packet.payloadU16(2), 0x1234);
    EXPECT_EQ(got[0].packet.payloadU32(4), 5u);
    EXPECT_EQ(got[0].packet.payloadU32(8), 9u);
    EXPECT_EQ(got[1].id, 2);
    EXPECT_EQ(clock->waits().size(), 1u) << "only the register read waited";
    EXPECT_TRUE(log.contains("Resend(1, 4660, 5 - 9)"));
}

// Exchanges from several threads never interleave: each thread gets the
// values of its own registers and every request id is used once, in order.
TEST_F(GvcpControlThreaded, ConcurrentCallersTakeTurns) {
    constexpr int kThreads = 3;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    // Each thread writes only to its own element, so the counters need no lock; they are read
    // after the joins.
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                try {
                    if (t == 2) {
                        // 600 bytes need two packets, 536 and 64. The byte checked is the last
                        // one, which comes from the second packet, so another thread's exchange
                        // slipping in between the two is covered.
                        uint8_t buffer[600];
                        uint32_t length = sizeof buffer;
                        channel.ReadMemory(0x20000, buffer, length);
                        if (buffer[599] != memoryByte(0x20000 + 599)) ++wrong[t];
                    } else {
                        // The two register threads use separate ranges, 0x1000 to 0x109C and
                        // 0x2000 to 0x209C, so an answer delivered to the wrong thread gives a
                        // wrong value.
                        const uint32_t address = 0x1000u * (t + 1) + 4u * i;
                        if (readOne(address) != registerValue(address)) ++wrong[t];
                    }
                } catch (...) {
                    // An exception leaving a thread function would end the whole test program, so
                    // it is counted as a wrong result instead.
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    const auto got = ids();
    // Two threads send 40 packets each and the memory thread 80, which makes 160 = 40 x 4. A
    // resend would raise the number.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kRounds * (kThreads + 1)));  // memory reads take two packets
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i + 1);
}

}  // namespace

// Packet parser on scripted byte streams: sync search, header checks, the
// length limit, destinations and discards, image headers, stream errors.
#include <gtest/gtest.h>

#include <cstring>

#include "dpb/data_packet_parser.h"
#include "support/dpb_test_support.h"

using namespace dpbtest;
using orvantis::DataPacketHeader;
using orvantis::DataPacketImageHeader;
using orvantis::DataPacketParser;
using orvantis::DeviceReceiveController;
using orvantis::PacketData;

namespace {

// Stands in for the receive controller: decides destinations and records
// what the parser reports.
struct Recorder {
    // Destination size per packet (-1: no destination).
    int destinationSize = 4096;
    // Shared by successive packets: onHeader refills it, the parser writes into it and onPacket
    // copies the result out, so its contents last just until the next header that gets a
    // destination.
    std::vector<uint8_t> destination;
    struct Header {
        DataPacketHeader header;
        DataPacketImageHeader image;
    };
    // Grows with each header callback, whether or not a destination is given, so comparing it with
    // `packets` shows which payloads were discarded.
    std::vector<Header> headers;
    struct Packet {
        DataPacketHeader header;
        int status;
        Bytes data;
    };
    std::vector<Packet> packets;

    // The parser carries a Recorder pointer under the controller's type and hands it back to the
    // callbacks, where of() restores the real type. Nothing may use DeviceReceiveController
    // members through this pointer, as no such object exists behind it.
    DeviceReceiveController* asController() { return reinterpret_cast<DeviceReceiveController*>(this); }
    static Recorder* of(DeviceReceiveController* c) { return reinterpret_cast<Recorder*>(c); }

    static void onHeader(const DataPacketHeader* h, const DataPacketImageHeader* ih, char** dest, int* len,
                         DeviceReceiveController* c) {
        Recorder* r = of(c);
        // Recorded before a destination is chosen, so that packets whose payload is discarded are
        // counted too.
        r->headers.push_back({*h, *ih});
        // Returning with *dest and *len untouched is how a packet is refused a destination.
        if (r->destinationSize < 0 || h->type == 0x7E) return;
        // The 0xCC fill makes bytes that the parser did not write stand out. The pointer is taken
        // after assign(), which may move the storage.
        r->destination.assign(static_cast<size_t>(r->destinationSize), 0xCC);
        *dest = reinterpret_cast<char*>(r->destination.data());
        *len = r->destinationSize;
    }
    static void onPacket(const DataPacketHeader* h, const PacketData& d, DeviceReceiveController* c) {
        Recorder* r = of(c);
        // The smaller size bounds the copy: a length of 1000 with a 600-byte destination gives
        // 600, so nothing is read past the destination; a length of 5 with 4096 gives 5.
        const size_t n = std::min<size_t>(h->length, r->destination.size());
        r->packets.push_back({*h, d.status, Bytes(d.data, d.data + n)});
    }
};

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A read past the end of the script then fails instead of looking like a pause in the
        // data.
        stream.setWhenEmpty(ScriptedStream::WhenEmpty::Error);
        parser.set_receive_stream(&stream);
        parser.set_header_received_callback(&Recorder::onHeader, rec.asController());
        parser.set_packet_received_callback(&Recorder::onPacket, rec.asController());
    }
    // Runs the parser until the script is used up (the stream then reports
    // an error) or `calls` calls have been made.
    void drain(int calls = 50) {
        // The limit on calls ends the loop even if the parser stops taking bytes, so a test goes
        // on to its checks instead of hanging.
        for (int i = 0; i < calls && stream.pending() > 0; ++i) parser.ReceiveOnePacket();
    }

    ScriptedStream stream;
    DataPacketParser parser;
    Recorder rec;
};

// Packet id 9 sets it apart from the malformed packets below, which carry id 1.
const Bytes kGood = packet(0, 9, {1, 2, 3, 4, 5});

TEST_F(ParserTest, ReadsOnePacketIntoTheDestination) {
    stream.push(kGood);
    parser.ReceiveOnePacket();
    ASSERT_EQ(rec.packets.size(), 1u);
    EXPECT_EQ(rec.packets[0].status, 0);
    EXPECT_EQ(rec.packets[0].header.packetId, 9);
    EXPECT_EQ(rec.packets[0].data, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(parser.get_lasterror(), 0);
}

TEST_F(ParserTest, ByteSizedReadsAndPausesBetweenSyncBytesStillSync) {
    // One byte per read makes the parser put sync, header and payload together from many reads.
    stream.setMaxChunk(1);
    stream.push({0xFE, 0x01});
    stream.pushZeros(50);
    // The sync bytes FE 01 FE 01 are split: the first pair is already in the stream, so the packet
    // goes on from its third byte.
    stream.push(Bytes(kGood.begin() + 2, kGood.end()));
    drain();
    ASSERT_EQ(rec.packets.size(), 1u);
    EXPECT_EQ(rec.packets[0].data, (Bytes{1, 2, 3, 4, 5}));
}

// Malformed input followed by a good packet: the bad part is dropped, and the
// parser is in step for the good packet.
struct BadInput {
    const char* name;
    Bytes bytes;
    // Zero where the input is refused before the header callback, one where the header is accepted
    // and the payload then discarded.
    size_t headersSeen;  // header callbacks for the bad part
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case in
// place of the struct's raw bytes.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

class ParserBadInputTest : public ParserTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ParserBadInputTest, DropsTheBadPartAndStaysInStep) {
    stream.push(GetParam().bytes);
    stream.push(kGood);
    drain();
    // The extra header belongs to the good packet. A parser that believed a false length would
    // swallow kGood as payload, and the counts here would be off.
    ASSERT_EQ(rec.headers.size(), GetParam().headersSeen + 1);
    ASSERT_EQ(rec.packets.size(), 1u);
    EXPECT_EQ(rec.packets[0].header.packetId, 9);
    EXPECT_EQ(rec.packets[0].data, (Bytes{1, 2, 3, 4, 5}));
}

PacketSpec withVersion(uint8_t v) {
    PacketSpec s;
    s.version = v;
    s.packetId = 1;
    return s;
}

// The length goes into the header as given, independent of the payload passed to packet(), so a
// header can promise more bytes than follow.
PacketSpec withLength(uint8_t type, uint32_t length) {
    PacketSpec s;
    s.type = type;
    s.packetId = 1;
    s.length = length;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParserBadInputTest,
    ::testing::Values(
        // FE FE 01 FE 01: the second FE breaks the count and is not a new start.
        BadInput{"DoubleFe", cat({Bytes{0xFE}, packet(0, 1, {7, 7, 7, 7})}), 0},
        BadInput{"Garbage", Bytes{0x00, 0x13, 0xFE, 0x02, 0x01, 0xFE, 0x77}, 0},
        BadInput{"Version3", packet(withVersion(3), {0, 0, 0, 0}), 0},
        BadInput{"LengthAtLimit", packet(withLength(0, 0x4B0000), {}), 0},
        // An image packet whose length cannot hold its image header.
        BadInput{"ShortImageHeader", packet(withLength(2, 4), {0, 0, 0, 0}), 0},
        // Image header announcing a timestamp high half the length cannot hold.
        BadInput{"NoRoomForTimestampHigh",
                 packet(withLength(2, 14), cat({Bytes{4, 0, 2, 0, 0, 0, 0, 0, 3, 1, 1, 1}, Bytes{9, 9}})), 0},
        // No destination: the payload is discarded, no packet callback.
        BadInput{"UnknownTypeDiscarded", packet(0x7E, 1, Bytes(300, 0x55)), 1}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST_F(ParserTest, NoDestinationDiscardsThePayload) {
    rec.destinationSize = -1;
    // FE is the first sync byte, so this payload is full of bytes that a sync search would react
    // to; it has to be skipped by its length.
    stream.push(packet(0, 1, Bytes(300, 0xFE)));
    drain();
    EXPECT_EQ(rec.headers.size(), 1u);
    EXPECT_TRUE(rec.packets.empty());
    // The same parser now gets a destination, which shows that the choice is made anew for each
    // packet.
    rec.destinationSize = 16;
    stream.push(kGood);
    drain();
    ASSERT_EQ(rec.packets.size(), 1u);
    EXPECT_EQ(rec.packets[0].data, (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(ParserTest, LengthJustBelowTheLimitIsAccepted) {
    rec.destinationSize = -1;
    // LengthAtLimit refuses 0x4B0000, so the largest length accepted is 4915199. With no
    // destination the payload is read and dropped, and the recorder needs no buffer of that size.
    stream.push(packet(0, 1, Bytes(0x4B0000 - 1, 0)));
    stream.push(kGood);
    rec.destinationSize = -1;
    drain();
    ASSERT_GE(rec.headers.size(), 1u);
    EXPECT_EQ(rec.headers[0].header.length, 0x4B0000u - 1);
}

TEST_F(ParserTest, PayloadLongerThanItsDestinationIsCutAndReportedMinusTwo) {
    rec.destinationSize = 600;
    Bytes payload(1000);
    // The values repeat every 256 bytes, so data stored at a wrong offset differs unless the shift
    // is a multiple of 256.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    stream.push(packet(0, 1, payload));
    stream.push(kGood);
    drain();
    ASSERT_EQ(rec.packets.size(), 2u);
    // The first 600 bytes are delivered and the other 400 dropped. The -2 belongs to this packet
    // alone: the next one reports 0.
    EXPECT_EQ(rec.packets[0].status, -2);
    EXPECT_EQ(rec.packets[0].data, Bytes(payload.begin(), payload.begin() + 600));
    EXPECT_EQ(rec.packets[1].status, 0);
    EXPECT_EQ(rec.packets[1].data, (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(ParserTest, EmptyPayloadWithDestinationIsReportedWithoutARead) {
    // The script ends with the header, so a read for payload bytes would run into the stream's
    // error.
    stream.push(packet(0, 3, {}));
    drain();
    ASSERT_EQ(rec.packets.size(), 1u);
    EXPECT_EQ(rec.packets[0].status, 0);
    EXPECT_EQ(rec.packets[0].header.length, 0u);
}

TEST_F(ParserTest, ImageHeaderWithTimestampHighHasSixteenBytes) {
    ImageSpec shape;
    shape.timestampLow = 10;
    shape.timestampHigh = 2;
    shape.frameCounter = 77;
    const Bytes px = pixels(shape, 1);
    stream.push(packet(2, 0, imagePayload(shape, px)));
    drain();
    ASSERT_EQ(rec.packets.size(), 1u);
    // The length given to the callbacks counts pixels alone: the 16 bytes of image header have
    // been taken off the packet's length.
    EXPECT_EQ(rec.headers[0].header.length, px.size());
    EXPECT_EQ(rec.headers[0].image.timestampFlag, 1);
    EXPECT_EQ(rec.headers[0].image.timestampHigh, 2u);
    EXPECT_EQ(rec.headers[0].image.timestampLow, 10u);
    EXPECT_EQ(rec.headers[0].image.frameCounter, 77);
    EXPECT_EQ(rec.packets[0].data, px);
}

TEST_F(ParserTest, ImageHeaderWithoutTimestampHighHasTwelveBytes) {
    ImageSpec shape;
    const Bytes px = pixels(shape, 3);
    stream.push(packet(2, 0, imagePayload(shape, px)));
    drain();
    ASSERT_EQ(rec.packets.size(), 1u);
    // Taking 16 header bytes here would eat the first 4 bytes of the pixels and leave the length 4
    // short.
    EXPECT_EQ(rec.headers[0].header.length, px.size());
    EXPECT_EQ(rec.headers[0].image.timestampHigh, 0u);
    EXPECT_EQ(rec.packets[0].data, px);
}

TEST_F(ParserTest, EndlessEmptyReadsSetTheLastErrorMinus100) {
    stream.setWhenEmpty(ScriptedStream::WhenEmpty::Zero);
    parser.set_timeout(600000);  // only the count of empty reads ends the search
    // One call may return before the count is reached, so up to 20 are allowed; the loop stops at
    // the first error.
    for (int i = 0; i < 20 && parser.get_lasterror() == 0; ++i) parser.ReceiveOnePacket();
    EXPECT_EQ(parser.get_lasterror(), -100);
    EXPECT_GT(stream.receiveCalls(), DataPacketParser::kMaxEmptyReads);
    parser.Reset();
    EXPECT_EQ(parser.get_lasterror(), 0);
}

TEST_F(ParserTest, NegativeReadDuringSyncSearchIsKeptAsLastError) {
    // The stream's own negative code is passed on unchanged, unlike the -100 that the parser sets
    // itself.
    stream.pushError(-7);
    parser.ReceiveOnePacket();
    EXPECT_EQ(parser.get_lasterror(), -7);
}

TEST_F(ParserTest, HeaderCutShortGoesBackToTheSyncSearch) {
    stream.setWhenEmpty(ScriptedStream::WhenEmpty::WaitThenZero, 5);
    parser.set_timeout(100);
    // Sync and 5 header bytes, then nothing for longer than the time-out.
    stream.push(Bytes(kGood.begin(), kGood.begin() + 9));
    parser.ReceiveOnePacket();
    parser.ReceiveOnePacket();
    EXPECT_TRUE(rec.headers.empty());
    // A header has 12 bytes after the sync. Had the parser kept the 5 it got, it would take the
    // first 7 bytes of this packet as the rest of the old header and lose the packet.
    stream.push(kGood);
    parser.ReceiveOnePacket();
    ASSERT_EQ(rec.packets.size(), 1u);
    EXPECT_EQ(rec.packets[0].data, (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(ParserTest, ClearedWorkFlagMakesCallsReturnAtOnce) {
    stream.push(kGood);
    parser.set_work_flag(false);
    parser.ReceiveOnePacket();
    EXPECT_TRUE(rec.packets.empty());
    // The flag is checked before the first read, so the packet stays in the stream and is received
    // once the flag is set again.
    EXPECT_EQ(stream.receiveCalls(), 0);
    parser.set_work_flag(true);
    parser.ReceiveOnePacket();
    EXPECT_EQ(rec.packets.size(), 1u);
}

}  // namespace

// The stream's packet placement against crafted datagrams on a stepped
// clock: the packet size read at open, slots per block, malformed and
// redundant packets, ghost blocks across the id wrap, blocks without image
// data, resend requests for the head, the lost block and the extended-id
// flag.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "GvspHarness.h"
#include "LogCapture.h"
#include "gev/GevStream.h"
#include "gev/GvspCodes.h"

namespace {

using gvsptest::GvspRig;
using gvsptest::Leader;
using gvsptest::ResendRequest;
using OrvantisStream::FrameInfo;
namespace Gvsp = OrvantisStream::Gvsp;

constexpr uint32_t kPayload = GvspRig::kPayloadSize;  // 1464

TEST(GvspPlacement, OpenTakesThePacketPayloadSizeFromThePacketSizeRegister) {
    struct Case {
        const char* name;
        uint32_t reg;
        bool readOnly;
        uint32_t payloadSize;  // 0: Open fails
        bool rewritten;
    };
    const Case cases[] = {
        {"1500 bytes", 1500, false, 1464, false},
        {"high bits are not the size", 0x80002328, false, 8964, false},
        {"36 is rewritten to 1500", 36, false, 1464, true},
        {"0 is rewritten to 1500", 0, false, 1464, true},
        {"device keeps 36", 36, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GvspRig rig(c.reg, c.readOnly);
        const uint32_t reg = GvspRig::packetSizeRegisterAddress();
        if (c.payloadSize == 0) {
            try {
                rig.open(false);
                ADD_FAILURE() << "opened";
            } catch (const Poco::IOException& e) {
                EXPECT_EQ(e.message(), "GVSP set packet size failed");
            }
            EXPECT_FALSE(rig.stream->isOpen());
        } else {
            rig.open(false);
            EXPECT_TRUE(rig.stream->isOpen());
            EXPECT_EQ(rig.stream->packetPayloadSize(), c.payloadSize);
        }
        const auto writes = rig.standIn.writes();
        EXPECT_EQ(std::count(writes.begin(), writes.end(), reg), c.rewritten ? 1 : 0);
    }
}

TEST(GvspPlacement, BlocksGetSlotsForTheLargestAnnouncedImage) {
    GvspRig rig;
    rig.open(false);
    EXPECT_EQ(rig.stream->ReceiveImage(1000000), 0);
    EXPECT_EQ(rig.stream->slotCount(), 686u);  // 684 payload packets, leader, trailer
    EXPECT_EQ(rig.stream->ReceiveImage(1000), 0);
    EXPECT_EQ(rig.stream->expectedPayloadSize(), 1000000u);
    EXPECT_EQ(rig.stream->slotCount(), 686u);

    rig.send(gvsptest::leaderPacket(1));
    EXPECT_EQ(rig.stream->ReceiveImage(1000), 0);
    ASSERT_NE(rig.stream->FindFrame(1), nullptr);
    EXPECT_EQ(rig.stream->FindFrame(1)->slotCount(), 686u);
    EXPECT_EQ(rig.stream->FindFrame(1)->data.size(), 1000000u);
}

// Each malformed packet throws out of the receive call with its text; what
// the block held before stays, and the stream goes on with the next packet.
TEST(GvspPlacement, MalformedPacketsThrowAndTheBlockKeepsWhatItHad) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        const char* text;  // nullptr: accepted
    };
    Leader video;
    video.payloadType = 2;
    const Case cases[] = {
        {"payload one byte too long", gvsptest::payloadPacket(1, 2, std::vector<uint8_t>(kPayload + 1, 9)),
         "Wrong GVSP payload packet size"},
        {"payload of full size", gvsptest::payloadPacket(1, 2, std::vector<uint8_t>(kPayload, 9)), nullptr},
        {"payload one byte short", gvsptest::payloadPacket(1, 2, std::vector<uint8_t>(kPayload - 1, 9)), nullptr},
        {"payload id 0", gvsptest::payloadPacket(1, 0, {9}), "Wrong GVSP payload packet id"},
        {"payload id of the trailer", gvsptest::payloadPacket(1, 4, {9}), "Wrong GVSP payload packet id"},
        {"leader id 1", gvsptest::leaderPacket(1, {}, 2), "Wrong GVSP leader packet id"},
        {"leader not an image", gvsptest::leaderPacket(1, video), "Unsupport GVSP payload type"},
        {"leader body 35 bytes", gvsptest::leaderPacket(1, {}, 0, 0, 35), "Wrong GVSP leader packet size"},
        {"leader body 37 bytes", gvsptest::leaderPacket(1, {}, 0, 0, 37), "Wrong GVSP leader packet size"},
        {"trailer body 7 bytes", gvsptest::trailerPacket(1, 4, 0, 0, 7), "Wrong GVSP trailer packet size"},
        {"trailer body 9 bytes", gvsptest::trailerPacket(1, 4, 0, 0, 9), "Wrong GVSP trailer packet size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GvspRig rig;
        rig.open(false);
        const uint32_t imageSize = 3 * kPayload;  // slots 0..4
        rig.send(gvsptest::payloadPacket(1, 1, gvsptest::patternBytes(1, 1, kPayload)));
        EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 0);
        rig.send(c.packet);
        if (c.text) {
            try {
                rig.stream->ReceiveImage(imageSize);
                ADD_FAILURE() << "accepted";
            } catch (const Poco::DataException& e) {
                EXPECT_EQ(e.message(), c.text);
            }
        } else {
            EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 0);
        }
        const auto block = rig.stream->FindFrame(1);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(block->placed(1));
        EXPECT_EQ(block->placed(2), c.text == nullptr);
        EXPECT_EQ(block->received, c.text ? 1u : 2u);
        const auto pattern = gvsptest::patternBytes(1, 1, kPayload);
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), block->data.begin()));

        // The stream goes on: the rest of the block completes it.
        rig.send(gvsptest::leaderPacket(1));
        for (uint32_t p = 2; p <= 3; ++p) rig.send(gvsptest::payloadPacket(1, p, {1}));
        rig.send(gvsptest::trailerPacket(1, 4));
        EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 1);
    }
}

// Packets that are not placed: each leaves the block's slots, the counters
// and the held blocks as the rules say.
TEST(GvspPlacement, PacketsThatAreNotPlaced) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        uint64_t counted;  // packets received after it (one placed before)
        const char* log;
    };
    const Case cases[] = {
        {"same payload twice", gvsptest::payloadPacket(7, 1, std::vector<uint8_t>(kPayload, 0xEE)), 1,
         "[0]Got redundant pkt(1)"},
        {"packet id past the slots", gvsptest::payloadPacket(7, 5, {1}), 1, "[0]Outof range pkt(5)"},
        {"error status", gvsptest::payloadPacket(7, 2, {1}, 0x8001), 1, "[0]packet at (7, 2) error 32769 bodysize(1)"},
        {"unknown format", gvsptest::packetHeader(0, 7, 5, 2), 2, "[0]unknown packet format 5"},
        {"resent packet", gvsptest::payloadPacket(7, 2, {1}, Gvsp::kStatusResent), 2, "[0]Got resend packet (7, 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture log;
        GvspRig rig;
        rig.open(false);
        rig.send(gvsptest::payloadPacket(7, 1, gvsptest::patternBytes(7, 1, kPayload)));
        rig.send(c.packet);
        EXPECT_EQ(rig.stream->ReceiveImage(3 * kPayload), 0);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_EQ(rig.stream->packetsReceived.load(), c.counted);
        const auto block = rig.stream->FindFrame(7);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->data[0], gvsptest::patternBytes(7, 1, 1)[0]);
        EXPECT_EQ(rig.stream->heldBlocks(), 1u);
    }
}

// A packet for a block before the next expected id that is not held is a
// ghost; "before" follows the wrap of the 16-bit id.
TEST(GvspPlacement, GhostBlocksAndTheIdWrap) {
    struct Case {
        const char* name;
        uint16_t next;  // the first block seen, which fixes the next expected id
        uint16_t other;
        bool opened;
    };
    const Case cases[] = {
        {"5 after 7", 7, 5, false},
        {"8 after 7", 7, 8, true},
        {"2 after 0xFFFE", 0xFFFE, 2, true},
        {"0xFFFD after 0xFFFE", 0xFFFE, 0xFFFD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture log;
        GvspRig rig;
        rig.open(false);
        rig.send(gvsptest::leaderPacket(c.next));
        rig.send(gvsptest::leaderPacket(c.other));
        EXPECT_EQ(rig.stream->ReceiveImage(2 * kPayload), 0);
        EXPECT_EQ(rig.stream->nextExpectedId(), c.next);
        EXPECT_EQ(rig.stream->FindFrame(c.other) != nullptr, c.opened);
        EXPECT_EQ(log.contains("Got ghost block(" + std::to_string(c.other) + "/" + std::to_string(c.next) + ")"),
                  !c.opened);
        EXPECT_EQ(rig.stream->latestBlockId(), c.opened ? c.other : c.next);
    }
}

// After a relock the next packet may carry any id; a block that would hold
// ids more than half the id space apart is not made, so the held blocks stay
// in order (found by fuzzing: the block map lost a node). Once the far block
// is alone it is taken.
TEST(GvspPlacement, ARelockDoesNotStretchHeldBlocksPastHalfTheIdSpace) {
    struct Case {
        const char* name;
        uint16_t far;
        bool taken;
    };
    // Held: 0x0010 (dropped by the relock), 0x4000 and 0x7000.
    const Case cases[] = {
        {"inside the held span", 0x5000, true},
        {"ahead, span 0x7FFF", 0xBFFF, true},
        {"ahead, span 0x8000", 0xC000, false},
        {"behind, span 0x8000", 0xF000, false},
        {"behind, span 0x7FFF", 0xF001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture log;
        GvspRig rig;
        rig.open(false);
        for (const uint16_t id : {0x0010, 0x4000, 0x7000}) rig.place(gvsptest::leaderPacket(id));
        rig.stream->DropFirstImage();
        EXPECT_EQ(rig.place(gvsptest::leaderPacket(c.far)), 0);
        EXPECT_EQ(rig.stream->FindFrame(c.far) != nullptr, c.taken);
        EXPECT_EQ(log.contains("too far from held blocks"), !c.taken);
        EXPECT_NE(rig.stream->FindFrame(0x4000), nullptr);
        EXPECT_NE(rig.stream->FindFrame(0x7000), nullptr);

        rig.stream->DropFirstImage();
        rig.stream->DropFirstImage();
        if (!c.taken) {
            EXPECT_EQ(rig.stream->heldBlocks(), 0u);
            rig.place(gvsptest::leaderPacket(c.far));
            EXPECT_NE(rig.stream->FindFrame(c.far), nullptr);
        }
    }
}

TEST(GvspPlacement, ALeaderOfHeightZeroAndATrailerMakeABlockWithoutImage) {
    GvspRig rig;
    rig.open(false);
    Leader empty;
    empty.height = 0;
    rig.send(gvsptest::leaderPacket(3, empty));
    rig.send(gvsptest::trailerPacket(3, 1, 0x1234));
    ASSERT_EQ(rig.stream->ReceiveImage(10 * kPayload), 1);
    std::vector<uint8_t> image(10 * kPayload);
    FrameInfo info;
    rig.stream->GetNextImage(image.data(), static_cast<uint32_t>(image.size()), info);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.trailer, 0x1234u);
    EXPECT_EQ(rig.stream->framesDelivered.load(), 1u);
    EXPECT_EQ(rig.stream->packetsLost.load(), 0u);
}

TEST(GvspPlacement, AnExtendedIdPacketEndsTheReceiveCallWithoutPlacing) {
    GvspRig rig;
    rig.open(false);
    rig.send(gvsptest::packetHeader(0, 4, Gvsp::kExtendedIdFlag | Gvsp::kFormatLeader, 0));
    EXPECT_EQ(rig.stream->ReceiveImage(kPayload), -1);
    EXPECT_EQ(rig.stream->heldBlocks(), 0u);
    EXPECT_EQ(rig.stream->packetsReceived.load(), 0u);
    // The relock still takes the next block's id.
    rig.send(gvsptest::leaderPacket(9));
    EXPECT_EQ(rig.stream->ReceiveImage(kPayload), 0);
    EXPECT_EQ(rig.stream->nextExpectedId(), 9);
}

// With packets 3 to 5 and 9 to the trailer missing, once the head has been
// quiet for more than 5 ms one pass asks for [3, 5] and [9, last]; nothing
// more follows within 20 ms of that, the same again after.
TEST(GvspPlacement, ResendAsksForEveryGapOfTheHeadAtMostEvery20ms) {
    GvspRig rig;
    rig.open(true);
    const uint32_t payloads = 12;  // slots 0..13, the trailer is 13
    rig.sendBlock(5, payloads, {3, 4, 5, 9, 10, 11, 12, 13});
    EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);  // quiet for exactly 5 ms: not yet
    EXPECT_TRUE(rig.resends().empty());

    EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);
    const std::vector<ResendRequest> pass = {{0, 5, 3, 5}, {0, 5, 9, 13}};
    EXPECT_EQ(rig.resends(), pass);

    // Quiet waits of 5 ms each: 20 ms after the request nothing new.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);
    EXPECT_EQ(rig.resends(), pass);

    EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);
    auto twice = pass;
    twice.insert(twice.end(), pass.begin(), pass.end());
    EXPECT_EQ(rig.resends(), twice);

    // Resent packets fill the gaps and complete the block.
    for (uint32_t p : {3u, 4u, 5u, 9u, 10u, 11u, 12u}) {
        rig.send(gvsptest::payloadPacket(5, p, gvsptest::patternBytes(5, p, kPayload), Gvsp::kStatusResent));
    }
    rig.send(gvsptest::trailerPacket(5, 13, 0, Gvsp::kStatusResent));
    EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 1);
}

// Next expected 7, packets of blocks 8 and 9 arrive, block 7 was never
// seen: a lost block 7 is made and one request asks for all of its slots.
TEST(GvspPlacement, ALostBlockIsAskedForWhole) {
    vxtest::LogCapture log;
    GvspRig rig;
    rig.open(true);
    const uint32_t payloads = 4;  // slots 0..5
    rig.sendBlock(6, payloads);
    ASSERT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 1);
    std::vector<uint8_t> image(payloads * kPayload);
    FrameInfo info;
    rig.stream->GetNextImage(image.data(), static_cast<uint32_t>(image.size()), info);
    ASSERT_EQ(rig.stream->nextExpectedId(), 7);

    rig.send(gvsptest::leaderPacket(8));
    rig.send(gvsptest::leaderPacket(9));
    EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);
    EXPECT_TRUE(log.contains("[0]create lost block(7)"));
    const std::vector<ResendRequest> whole = {{0, 7, 0, 5}};
    EXPECT_EQ(rig.resends(), whole);
    ASSERT_NE(rig.stream->FindFrame(7), nullptr);
}

}  // namespace

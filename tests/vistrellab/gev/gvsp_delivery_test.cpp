// How the stream judges its oldest block and hands it out or drops it, on a
// stepped clock: a complete head at once, the acceptable percentage of a
// head that cannot complete, the head's time rules, alignment to a sync id
// across the id wrap, and the drop operations.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "GvspHarness.h"
#include "LogCapture.h"
#include "gev/GevFrame.h"
#include "gev/GevStream.h"
#include "gev/GvspCodes.h"

namespace {

using gvsptest::GvspRig;
using gvsptest::Leader;
using OrvantisStream::FrameInfo;
using OrvantisStream::Gev::GevFrame;
namespace Gvsp = OrvantisStream::Gvsp;

constexpr uint32_t kPayload = GvspRig::kPayloadSize;  // 1464

TEST(GvspDelivery, ACompleteHeadIsHandedOutWithoutWaiting) {
    struct Case {
        uint16_t block;
        uint32_t len;
        uint32_t copied;
    };
    const uint32_t payloads = 3;
    const Case cases[] = {
        {1, 100, 100},                                  // at most what the caller can take
        {2, payloads * kPayload, payloads * kPayload},  // the image the caller asked for
    };
    GvspRig rig;
    rig.open(false);
    FrameInfo none;
    std::vector<uint8_t> image(4 * kPayload, 0);
    EXPECT_THROW(rig.stream->GetNextImage(image.data(), 1, none), Poco::NullPointerException);
    EXPECT_THROW(rig.stream->GetNextImageInfo(none), Poco::NullPointerException);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Leader leader;
        leader.timestamp = 0x1122334455667788ULL + c.block;
        leader.width = 16;
        leader.height = 9;
        rig.send(gvsptest::leaderPacket(c.block, leader));
        for (uint32_t p = 1; p <= payloads; ++p) {
            rig.send(gvsptest::payloadPacket(c.block, p, gvsptest::patternBytes(c.block, p, kPayload)));
        }
        rig.send(gvsptest::trailerPacket(c.block, payloads + 1, 0x0042));
        const int quiet = rig.clock->quietWaits();
        ASSERT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 1);
        EXPECT_EQ(rig.clock->quietWaits(), quiet);
        EXPECT_EQ(rig.stream->GetLastReadyBlkId(), c.block);
        // Asking again changes nothing and still does not wait.
        EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 1);
        EXPECT_EQ(rig.clock->quietWaits(), quiet);

        FrameInfo peek;
        peek.size = 77;
        rig.stream->GetNextImageInfo(peek);
        EXPECT_EQ(peek.size, 77u);
        EXPECT_EQ(peek.timestamp, leader.timestamp);

        FrameInfo info;
        std::fill(image.begin(), image.end(), 0);
        rig.stream->GetNextImage(image.data(), c.len, info);
        EXPECT_EQ(info.size, c.copied);
        EXPECT_EQ(info.timestamp, leader.timestamp);
        EXPECT_EQ(info.pixelFormat, leader.pixelFormat);
        EXPECT_EQ(info.width, 16u);
        EXPECT_EQ(info.height, 9u);
        EXPECT_EQ(info.trailer, 0x0042u);
        for (uint32_t i = 0; i < c.copied; ++i) {
            const uint32_t p = 1 + i / kPayload;
            ASSERT_EQ(image[i], gvsptest::patternBytes(c.block, p, kPayload)[i % kPayload]) << i;
        }
        EXPECT_EQ(image[c.copied], 0) << "written past len";
        EXPECT_EQ(rig.stream->nextExpectedId(), c.block + 1);
        EXPECT_EQ(rig.stream->GetLastReadyBlkId(), -1);
    }
    EXPECT_EQ(rig.stream->framesDelivered.load(), 2u);
    EXPECT_EQ(rig.stream->packetsLost.load(), 0u);
}

// A head that cannot complete is handed out only with at least the
// acceptable share of its payload packets, and never without its leader.
TEST(GvspDelivery, AHeadThatCannotCompleteNeedsTheAcceptablePercentage) {
    struct Case {
        const char* name;
        std::set<uint32_t> skip;  // packet ids left out; 685 is the trailer
        uint32_t acceptable;
        bool resend;
        int result;
        uint64_t lost;
    };
    const Case cases[] = {
        {"all payloads, no trailer, timed out", {685}, 100, true, 1, 1},
        {"all payloads, no trailer, incomplete", {685}, 100, false, 1, 1},
        {"683 of 684", {5}, 100, false, -1, 1},
        {"683 of 684 at 99 percent", {5}, 99, false, 1, 1},
        {"no leader", {0}, 0, false, -1, 1},
        {"no leader, timed out", {0, 685}, 0, true, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GvspRig rig;
        rig.device->acceptablePercentage = c.acceptable;
        rig.open(c.resend);
        const uint32_t imageSize = 1000000;  // 686 slots
        EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 0);
        rig.placeBlock(3, 684, c.skip);
        EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 0);
        rig.clock->advance(c.resend ? Gvsp::kBlockTimeoutMicros : Gvsp::kIncompleteMicros);

        EXPECT_EQ(rig.stream->ReceiveImage(imageSize), c.result);
        const auto head = rig.stream->FindFrame(3);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->state, c.resend ? GevFrame::kTimedOut : GevFrame::kIncomplete);
        EXPECT_EQ(rig.stream->packetsLost.load(), c.lost);
        if (c.result == 1) {
            std::vector<uint8_t> image(imageSize);
            FrameInfo info;
            rig.stream->GetNextImage(image.data(), imageSize, info);
            EXPECT_EQ(info.size, imageSize);
            EXPECT_EQ(rig.stream->framesDelivered.load(), 1u);
        } else {
            // Not acceptable stays not acceptable until the caller drops it.
            EXPECT_EQ(rig.stream->ReceiveImage(imageSize), -1);
            rig.stream->DropNextImage();
            EXPECT_EQ(rig.stream->heldBlocks(), 0u);
            EXPECT_EQ(rig.stream->framesDropped.load(), 1u);
            EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 0);
        }
    }
}

// The head's time rules: without resend 50 ms of silence ends it; with
// resend it waits up to 2 s after it became the head, unless more than
// three blocks are held.
TEST(GvspDelivery, TheHeadsTimeRules) {
    struct Case {
        const char* name;
        bool resend;
        int64_t quiet;
        int heldBlocks;
        int32_t state;
    };
    const Case cases[] = {
        {"no resend, 50 ms", false, Gvsp::kIncompleteMicros - Gvsp::kReceiveWaitMicros, 1, GevFrame::kFilling},
        {"no resend, 60 ms", false, 60000, 1, GevFrame::kIncomplete},
        {"resend, 60 ms", true, 60000, 1, GevFrame::kFilling},
        {"resend, 2 s", true, Gvsp::kBlockTimeoutMicros - Gvsp::kReceiveWaitMicros, 1, GevFrame::kFilling},
        {"resend, past 2 s", true, Gvsp::kBlockTimeoutMicros, 1, GevFrame::kTimedOut},
        {"resend, three blocks", true, 0, 3, GevFrame::kFilling},
        {"resend, four blocks", true, 0, 4, GevFrame::kDiscarded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GvspRig rig;
        rig.open(c.resend);
        const uint32_t imageSize = 4 * kPayload;
        EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 0);
        for (int b = 0; b < c.heldBlocks; ++b) rig.place(gvsptest::leaderPacket(static_cast<uint16_t>(10 + b)));
        rig.clock->advance(c.quiet);
        // One more quiet wait passes before the next judgement.
        rig.stream->ReceiveImage(imageSize);
        const int result = rig.stream->ReceiveImage(imageSize);
        const auto head = rig.stream->FindFrame(10);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->state, c.state);
        EXPECT_EQ(result, c.state == GevFrame::kFilling ? 0 : -1);  // one leader of four payloads is not enough
    }
}

// A sync id makes the stream drop every block before it, held or not,
// also across the wrap of the id.
TEST(GvspDelivery, ASyncIdDropsEveryBlockBeforeIt) {
    struct Case {
        const char* name;
        std::vector<uint16_t> held;  // the first fixes the next expected id
        int sync;
        uint64_t drops;
    };
    const Case cases[] = {
        {"10 from 7", {7, 8}, 10, 3},
        {"3 from 0xFFF0", {0xFFF0, 0xFFFF, 1}, 3, 18},
        {"at the next expected id", {7}, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GvspRig rig;
        rig.open(false);
        for (uint16_t b : c.held) rig.send(gvsptest::leaderPacket(b));
        EXPECT_EQ(rig.stream->ReceiveImage(kPayload), 0);
        EXPECT_EQ(rig.stream->heldBlocks(), c.held.size());

        rig.stream->MarkCheckLastFrame(c.sync);
        EXPECT_EQ(rig.stream->ReceiveImage(kPayload), 0);
        EXPECT_EQ(rig.stream->framesDropped.load(), c.drops);
        EXPECT_EQ(rig.stream->nextExpectedId(), c.sync);
        EXPECT_EQ(rig.stream->heldBlocks(), c.drops == 0 ? c.held.size() : 0u);
    }
}

// After block 0xFFFF the next expected id is 1: block 0 is a ghost.
TEST(GvspDelivery, AfterBlock0xFFFFComesBlock1) {
    vxtest::LogCapture log;
    GvspRig rig;
    rig.open(false);
    rig.sendBlock(0xFFFF, 1);
    ASSERT_EQ(rig.stream->ReceiveImage(kPayload), 1);
    std::vector<uint8_t> image(kPayload);
    FrameInfo info;
    rig.stream->GetNextImage(image.data(), kPayload, info);
    EXPECT_EQ(rig.stream->nextExpectedId(), 1);

    rig.send(gvsptest::leaderPacket(0));
    rig.sendBlock(1, 1);
    ASSERT_EQ(rig.stream->ReceiveImage(kPayload), 1);
    EXPECT_TRUE(log.contains("[0]Got ghost block(0/1) pkt(0)"));
    EXPECT_EQ(rig.stream->FindFrame(0), nullptr);
    EXPECT_EQ(rig.stream->GetLastReadyBlkId(), 1);
}

// DropNextImage counts a drop whether the block is held or not;
// DropFirstImage removes the head and takes the next id from the packets.
TEST(GvspDelivery, DropOperations) {
    GvspRig rig;
    rig.open(false);
    rig.send(gvsptest::leaderPacket(4));
    rig.send(gvsptest::leaderPacket(6));
    EXPECT_EQ(rig.stream->ReceiveImage(kPayload), 0);

    rig.stream->DropNextImage();  // 4, held
    rig.stream->DropNextImage();  // 5, never seen
    EXPECT_EQ(rig.stream->framesDropped.load(), 2u);
    EXPECT_EQ(rig.stream->nextExpectedId(), 6);
    EXPECT_EQ(rig.stream->heldBlocks(), 1u);

    rig.stream->DropFirstImage();  // 6
    EXPECT_EQ(rig.stream->heldBlocks(), 0u);
    EXPECT_EQ(rig.stream->framesDropped.load(), 2u);
    rig.send(gvsptest::leaderPacket(40));
    EXPECT_EQ(rig.stream->ReceiveImage(kPayload), 0);
    EXPECT_EQ(rig.stream->nextExpectedId(), 40);
    EXPECT_EQ(rig.stream->latestBlockId(), 40);
    EXPECT_EQ(rig.stream->framesDropped.load(), 2u);
}

// With resend on, a sync id whose block the stream has not seen gets an
// empty block, and once the stream has been quiet for more than 5 ms every
// packet of it is asked for; without resend nothing is made.
TEST(GvspDelivery, AnEmptyBlockIsMadeForTheSyncId) {
    for (const bool resend : {true, false}) {
        SCOPED_TRACE(resend ? "resend" : "no resend");
        vxtest::LogCapture log;
        GvspRig rig;
        rig.open(resend);
        const uint32_t imageSize = 2 * kPayload;  // slots 0..3
        rig.send(gvsptest::leaderPacket(7));
        EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 0);
        rig.stream->MarkCheckLastFrame(9);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.stream->ReceiveImage(imageSize), 0);
        EXPECT_EQ(rig.stream->framesDropped.load(), 2u);  // 7 and 8
        EXPECT_EQ(rig.stream->FindFrame(9) != nullptr, resend);
        EXPECT_EQ(log.contains("[0]create empty block(9)"), resend);
        const std::vector<gvsptest::ResendRequest> whole = {{0, 9, 0, 3}};
        EXPECT_EQ(rig.resends(), resend ? whole : std::vector<gvsptest::ResendRequest>{});
    }
}

}  // namespace

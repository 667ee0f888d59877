// How packets reach the stream's rules: resend requests for every held
// block within a budget of rounds that back off (stepped clock, placement on
// the test's thread), and the receive thread that drains the socket and
// places what it got while the test's thread judges and hands blocks out.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "GvspHarness.h"
#include "WaitUntil.h"
#include "gev/GevFrame.h"
#include "gev/GevStream.h"
#include "gev/GvspCodes.h"

namespace {

using gvsptest::GvspRig;
using gvsptest::ResendRequest;
using OrvantisStream::FrameInfo;
namespace Gvsp = OrvantisStream::Gvsp;

constexpr uint32_t kPayload = GvspRig::kPayloadSize;
constexpr int64_t kStepMicros = 5000;
// A bound for waits on the receive thread (real time, loopback).
constexpr int kArrivalBoundMs = 5000;

// A head whose lost packet never comes back: its request goes out in
// kResendRounds rounds, each spaced at least as far as the rules say and
// from the third on twice as far as the one before; then, quiet for
// kResendGiveUpMicros, the head is judged as incomplete long before its
// block time-out and counted. The acceptable percentage decides its fate.
TEST(GvspResendBudget, ABlockThatNeverGetsItsPacketsSpendsItsRoundsAndIsJudged) {
    struct Case {
        uint32_t acceptable;
        int judged;
    };
    const Case cases[] = {{100, -1}, {90, 1}};  // 11 of 12 payload packets: 91 %
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acceptable);
        GvspRig rig;
        rig.device->acceptablePercentage = c.acceptable;
        rig.open(true);
        const uint32_t payloads = 12;
        ASSERT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);
        rig.placeBlock(5, payloads, {3});
        const auto block = rig.stream->FindFrame(5);
        ASSERT_TRUE(block);

        std::vector<int64_t> roundTimes;
        int64_t elapsed = 0;
        while (elapsed < Gvsp::kBlockTimeoutMicros / 2) {
            rig.clock->advance(kStepMicros);
            elapsed += kStepMicros;
            rig.stream->SendMissingPackets();
            if (block->resendRounds > roundTimes.size()) roundTimes.push_back(elapsed);
        }
        ASSERT_EQ(roundTimes.size(), Gvsp::kResendRounds);
        for (std::size_t i = 1; i < roundTimes.size(); ++i) {
            const int64_t spacing = Gvsp::kResendSpacingMicros << (i > 1 ? i - 1 : 0);
            EXPECT_GT(roundTimes[i] - roundTimes[i - 1], spacing) << "round " << i;
        }
        EXPECT_EQ(rig.resends(), std::vector<ResendRequest>(Gvsp::kResendRounds, ResendRequest{0, 5, 3, 3}));

        EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), c.judged);
        EXPECT_EQ(rig.stream->resendBudgetsSpent.load(), 1u);
    }
}

// Requests go out for every held block whose packets stopped coming, not
// only for the head; one pass asks for as many ranges as a round takes, over
// all blocks, and the next pass goes on with the rest.
TEST(GvspResendBudget, EveryHeldBlockIsAskedForAndARoundHasALimit) {
    GvspRig rig;
    rig.open(true);
    const uint32_t holes = Gvsp::kResendRangesPerRound + 3;
    const uint32_t payloads = 2 * holes;
    ASSERT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);
    std::set<uint32_t> everyOther;
    for (uint32_t p = 1; p <= payloads; p += 2) everyOther.insert(p);
    rig.placeBlock(5, 4, {2});
    rig.placeBlock(6, payloads, everyOther);
    rig.clock->advance(Gvsp::kResendQuietMicros + 1);
    rig.stream->SendMissingPackets();

    // The first pass: block 5's hole and as many of block 6's as the pass
    // has room for; the next one goes on where it stopped.
    const uint32_t firstPass = Gvsp::kResendRangesPerRound - 1;
    std::vector<ResendRequest> expected{{0, 5, 2, 2}};
    for (uint32_t i = 0; i < firstPass; ++i) expected.push_back({0, 6, 1 + 2 * i, 1 + 2 * i});
    EXPECT_EQ(rig.resends(), expected);

    rig.clock->advance(Gvsp::kResendSpacingMicros + 1);
    rig.stream->SendMissingPackets();
    expected.push_back({0, 5, 2, 2});
    for (uint32_t i = firstPass; i < holes; ++i) expected.push_back({0, 6, 1 + 2 * i, 1 + 2 * i});
    EXPECT_EQ(rig.resends(), expected);
}

// With its receive thread, started by the first receive call, the stream
// places what arrives without a receive call; a malformed packet is reported by the next receive call as an
// exception, an extended-id packet as -1, and the stream goes on.
TEST(GvspReceptionThreaded, TheReceiveThreadPlacesAndTheReceiveCallReports) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bad;
        bool throws;
    };
    const Case cases[] = {
        {"trailer too short", gvsptest::trailerPacket(2, 4, 0, Gvsp::kStatusSuccess, Gvsp::kTrailerBodySize - 1), true},
        {"extended id",
         gvsptest::packetHeader(Gvsp::kStatusSuccess, 2, Gvsp::kExtendedIdFlag | Gvsp::kFormatPayload, 1), false},
    };
    const uint32_t payloads = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GvspRig rig;
        rig.stream->setReceiveThread(true);
        rig.open(false);
        EXPECT_FALSE(rig.stream->hasReceiveThread()) << "before the first receive call announced the size";
        ASSERT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);
        ASSERT_TRUE(rig.stream->hasReceiveThread());
        rig.sendBlock(1, payloads);
        const auto placed = [&rig](uint16_t block, uint32_t firstMissing) {
            return vxtest::waitUntil(
                [&] {
                    const auto missing = rig.stream->FirstMissing(block);
                    return missing && *missing >= firstMissing;
                },
                kArrivalBoundMs);
        };
        ASSERT_TRUE(placed(1, payloads + 2)) << "block 1 placed without a receive call";
        // The bad packet, then a leader that shows it was taken.
        rig.send(c.bad);
        rig.send(gvsptest::leaderPacket(3));
        ASSERT_TRUE(placed(3, 1));
        if (c.throws) {
            EXPECT_THROW(rig.stream->ReceiveImage(payloads * kPayload), Poco::DataException);
        } else {
            EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), -1);
        }
        EXPECT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 1) << "block 1 is still there";
        rig.stream->Close();
        EXPECT_FALSE(rig.stream->hasReceiveThread());
    }
}

// Blocks handed out while the receive thread places the next ones: every
// block comes out in order with its own bytes.
TEST(GvspReceptionThreaded, BlocksAreHandedOutWhileTheNextOnesArePlaced) {
    // Fewer than the stream holds, however far the sender runs ahead.
    constexpr uint16_t kBlocks = Gvsp::kMaxQueuedBlocks - 4;
    const uint32_t payloads = 3;
    GvspRig rig;
    rig.stream->setReceiveThread(true);
    rig.open(false);
    ASSERT_EQ(rig.stream->ReceiveImage(payloads * kPayload), 0);
    std::thread sender([&rig] {
        for (uint16_t b = 1; b <= kBlocks; ++b) rig.sendBlock(b, payloads);
    });
    std::vector<uint8_t> image(payloads * kPayload);
    std::vector<uint16_t> handedOut;
    for (int tries = 0; handedOut.size() < kBlocks && tries < kArrivalBoundMs; ++tries) {
        if (rig.stream->ReceiveImage(payloads * kPayload) != 1) continue;
        FrameInfo info;
        const uint16_t id = rig.stream->nextExpectedId();
        rig.stream->GetNextImage(image.data(), static_cast<uint32_t>(image.size()), info);
        handedOut.push_back(id);
        for (uint32_t p = 1; p <= payloads; ++p) {
            const auto expected = gvsptest::patternBytes(id, p, kPayload);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), image.begin() + (p - 1) * kPayload))
                << "block " << id << " packet " << p;
        }
    }
    sender.join();
    ASSERT_EQ(handedOut.size(), kBlocks);
    for (uint16_t i = 0; i < kBlocks; ++i) EXPECT_EQ(handedOut[i], i + 1);
}

}  // namespace

// The stream fault switches, one table: what the first sending of four
// frames on two IR channels looks like under each switch, and that a
// resend brings back what a switch left out.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "gvsp_capture.h"

using namespace gevtest;

namespace {

constexpr uint32_t kLeft = 2;   // 640 x 400 mono 8
constexpr uint32_t kRight = 3;  // the same
constexpr uint32_t kJumbo = 9000;
// A 640 x 400 image at one byte a pixel is 256000 bytes: 28 full packets carry 250992 and the 29th
// the last 5008.
constexpr uint32_t kPayloadSize = kJumbo - gvsp::kPacketOverhead;  // 8964: 29 payload packets
constexpr uint32_t kPayloadPackets = 29;
// The leader is packet 0 and the payload packets are 1 to 29, which leaves 30 for the trailer.
constexpr uint32_t kTrailer = kPayloadPackets + 1;
constexpr uint32_t kHeight = 400;
constexpr int kFrames = 4;

using Blocks = std::vector<std::pair<uint16_t, Block>>;  // by first arrival

struct Sent {
    Blocks left;
    Blocks right;
};

// Both ends are included, so inOrder(0, 30) gives 31 ids. `last` must not lie below `first`, as
// the count is unsigned.
std::vector<uint32_t> inOrder(uint32_t first, uint32_t last) {
    std::vector<uint32_t> ids(last - first + 1);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

// An id equals its index here, which lets a check cut out packets by position.
const std::vector<uint32_t> kWhole = inOrder(0, kTrailer);

std::vector<uint16_t> blockIds(const Blocks& blocks) {
    std::vector<uint16_t> out;
    for (const auto& b : blocks) out.push_back(b.first);
    return out;
}

// Gives null when no packet of the block was sent. The pointer leads into `blocks` and holds as
// long as that list is unchanged.
const Block* blockOf(const Blocks& blocks, uint16_t id) {
    for (const auto& b : blocks) {
        if (b.first == id) return &b.second;
    }
    return nullptr;
}

// Takes the block id as the frame number of the pattern too. That holds while both count from 1 in
// step, as they do in these cases, where the first block id is left at its default. A failed
// ASSERT leaves this helper but not the calling check.
void expectWhole(const Blocks& blocks, std::initializer_list<uint16_t> ids) {
    for (uint16_t id : ids) {
        const Block* block = blockOf(blocks, id);
        ASSERT_NE(block, nullptr) << "block " << id;
        EXPECT_EQ(block->ids(), kWhole) << "block " << id;
        EXPECT_EQ(firstPatternMismatch(block->image(kPayloadSize), id), -1) << "block " << id;
    }
}

// Body size of packet `packetId` in block 3 (the malformed frame) and in block 2.
void expectBodySize(const Sent& s, uint32_t packetId, size_t malformed, size_t normal) {
    // The lookups give null for a block or packet that did not come, so block 3 is asserted before
    // it is read. Block 2 shows that the fault stays with the one frame.
    ASSERT_NE(blockOf(s.left, 3), nullptr);
    ASSERT_NE(blockOf(s.left, 3)->find(packetId), nullptr);
    EXPECT_EQ(blockOf(s.left, 3)->find(packetId)->body.size(), malformed);
    EXPECT_EQ(blockOf(s.left, 2)->find(packetId)->body.size(), normal);
}

// Takes the packets before it steps the clock, so frame 1 is seen at time zero. The clock also
// steps after the fourth take, which leaves a fifth frame due when this returns; a later take gets
// that frame as well.
Sent sendFrames(StreamingDevice& device) {
    device.point(kLeft, kJumbo);
    device.point(kRight, kJumbo);
    device.acquisition(true);
    Sent sent;
    for (int frame = 0; frame < kFrames; ++frame) {
        for (GvspPacket& p : device.take()) {
            // Two channels are pointed at the host, so what is not left is right.
            Blocks& blocks = p.channel == kLeft ? sent.left : sent.right;
            // Finds the block among those of earlier takes too, so a block whose packets are
            // spread over several takes stays one entry.
            auto it = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first == p.blockId; });
            if (it == blocks.end()) it = blocks.insert(blocks.end(), {p.blockId, Block{}});
            it->second.packets.push_back(std::move(p));
        }
        device.now += framePeriod(30);
    }
    return sent;
}

TEST(GvspStreamFaults, EachSwitchShapesTheFirstSending) {
    struct Case {
        const char* what;
        std::function<void(gevemu::StreamOptions&)> set;
        std::function<void(const Sent&)> check;
        // A resend of this block's whole range on the left channel gives every packet.
        int resendBlock = -1;
    };
    const Case cases[] = {
        {"no switch", [](gevemu::StreamOptions&) {},
         [](const Sent& s) {
             EXPECT_EQ(blockIds(s.left), (std::vector<uint16_t>{1, 2, 3, 4}));
             expectWhole(s.left, {1, 2, 3, 4});
             expectWhole(s.right, {1, 2, 3, 4});
         }},
        {"random loss of payload packets",
         [](gevemu::StreamOptions& o) {
             // At 0.2 about 23 of the 116 payload packets on the channel should go. The check asks
             // just for some loss and some survivors, and the fixed seed keeps the outcome the
             // same on every run.
             o.lossRatio = 0.2;
             o.seed = 7;
         },
         [](const Sent& s) {
             size_t payload = 0;
             for (const auto& [id, block] : s.left) {
                 EXPECT_NE(block.find(0), nullptr) << "leaders are not lost";
                 EXPECT_NE(block.find(kTrailer), nullptr) << "trailers are not lost";
                 // The two taken off are the leader and the trailer, which the lines above expect
                 // to be there.
                 payload += block.packets.size() - 2;
             }
             EXPECT_LT(payload, kFrames * kPayloadPackets);
             EXPECT_GT(payload, 0u);
         },
         1},
        {"a range of packets of one block",
         [](gevemu::StreamOptions& o) { o.drops.push_back({2, 3, 5}); },
         [](const Sent& s) {
             std::vector<uint32_t> expected = kWhole;
             // Ids equal indices in the whole list, so the half-open range from 3 to 6 removes
             // packets 3, 4 and 5, the inclusive range of the switch.
             expected.erase(expected.begin() + 3, expected.begin() + 6);
             EXPECT_EQ(blockOf(s.left, 2)->ids(), expected);
             expectWhole(s.left, {1, 3, 4});
         },
         2},
        {"a whole block", [](gevemu::StreamOptions& o) { o.dropBlocks.push_back(3); },
         [](const Sent& s) {
             // A dropped block still uses up its id: the next one is 4 and the host sees a gap.
             EXPECT_EQ(blockIds(s.left), (std::vector<uint16_t>{1, 2, 4}));
             expectWhole(s.left, {1, 2, 4});
         },
         3},
        {"duplicated payload packets", [](gevemu::StreamOptions& o) { o.duplicate = true; },
         [](const Sent& s) {
             std::vector<uint32_t> expected{0};
             // The copy follows its packet at once: 0, 1, 1, 2, 2 and so on to 29, 29, 30. Leader
             // and trailer come once.
             for (uint32_t id = 1; id <= kPayloadPackets; ++id) expected.insert(expected.end(), {id, id});
             expected.push_back(kTrailer);
             EXPECT_EQ(blockOf(s.left, 1)->ids(), expected);
         }},
        {"reordered payload packets", [](gevemu::StreamOptions& o) { o.reorder = true; },
         [](const Sent& s) {
             std::vector<uint32_t> expected{0};
             // Neighbours swap places: 0, 2, 1, 4, 3 up to 28, 27. With 29 payload packets the
             // last has no partner and keeps its place before the trailer.
             for (uint32_t id = 1; id + 1 <= kPayloadPackets; id += 2) expected.insert(expected.end(), {id + 1, id});
             expected.insert(expected.end(), {kPayloadPackets, kTrailer});  // an odd one out stays
             EXPECT_EQ(blockOf(s.left, 2)->ids(), expected);
             // The image is put together by packet id, so the order of arrival must not change it.
             EXPECT_EQ(firstPatternMismatch(blockOf(s.left, 2)->image(kPayloadSize), 2), -1);
         }},
        {"malformed: short leader", [](gevemu::StreamOptions& o) { o.malformed = gevemu::Malformed::LeaderSize; },
         [](const Sent& s) { expectBodySize(s, 0, gvsp::leader::kSize - 4, gvsp::leader::kSize); }, 3},
        {"malformed: oversized payload",
         [](gevemu::StreamOptions& o) { o.malformed = gevemu::Malformed::PayloadOversize; },
         [](const Sent& s) {
             expectBodySize(s, 1, kPayloadSize + 1, kPayloadSize);
             // Packet 1 starts at offset 0 of the image, so its body can be compared with the
             // pattern from the start, the extra byte included.
             EXPECT_EQ(firstPatternMismatch(blockOf(s.left, 3)->find(1)->body, 3), -1) << "the pattern goes on";
         },
         3},
        {"malformed: short trailer", [](gevemu::StreamOptions& o) { o.malformed = gevemu::Malformed::TrailerSize; },
         [](const Sent& s) { expectBodySize(s, kTrailer, gvsp::trailer::kSize - 4, gvsp::trailer::kSize); }, 3},
        {"malformed: extended id flag",
         [](gevemu::StreamOptions& o) { o.malformed = gevemu::Malformed::ExtendedId; },
         [](const Sent& s) {
             // Looks at the leaders: the one of block 3 carries the flag and those of the other
             // blocks do not.
             for (const auto& [id, block] : s.left) EXPECT_EQ(block.find(0)->extendedId, id == 3) << id;
         },
         3},
        {"larger leaders", [](gevemu::StreamOptions& o) { o.leaderLarger = true; },
         [](const Sent& s) {
             for (const auto& [id, block] : s.left) {
                 // The leader announces 800 rows while the packets still carry the 400 of the
                 // image mode.
                 EXPECT_EQ(parseLeader(*block.find(0)).height, 2 * kHeight);
                 EXPECT_EQ(block.ids(), kWhole) << "the payload stays that of the image mode";
             }
         }},
        {"a skewed channel", [](gevemu::StreamOptions& o) { o.skews.push_back({kRight, 2}); },
         [](const Sent& s) {
             EXPECT_EQ(blockIds(s.left), (std::vector<uint16_t>{1, 2, 3, 4}));
             // The skewed channel leaves out its first two blocks but keeps counting, so it starts
             // at id 3. Equal ids then mean the same frame on both channels, which the equal
             // timestamps confirm.
             EXPECT_EQ(blockIds(s.right), (std::vector<uint16_t>{3, 4}));
             expectWhole(s.right, {3, 4});
             EXPECT_EQ(parseLeader(*blockOf(s.left, 3)->find(0)).timestamp,
                       parseLeader(*blockOf(s.right, 3)->find(0)).timestamp);
         }},
        {"an empty block", [](gevemu::StreamOptions& o) { o.emptyBlocks.push_back(2); },
         [](const Sent& s) {
             const Block* empty = blockOf(s.left, 2);
             // Without payload the trailer follows the leader directly and takes packet id 1.
             EXPECT_EQ(empty->ids(), (std::vector<uint32_t>{0, 1}));
             EXPECT_EQ(parseLeader(*empty->find(0)).height, 0u);
             EXPECT_EQ(empty->find(1)->format, gvsp::kFormatTrailer);
             EXPECT_EQ(gevemu::getU32(&empty->find(1)->body[gvsp::trailer::kHeight]), 0u);
             expectWhole(s.left, {1, 3, 4});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gevemu::DeviceOptions options;
        // The options go to the device when it is built, so the switch is set first. A new device
        // for each case keeps clock, block ids and held packets apart.
        c.set(options.stream);
        StreamingDevice device(options);
        const Sent sent = sendFrames(device);
        c.check(sent);
        if (c.resendBlock < 0) continue;

        device.resend(kLeft, static_cast<uint16_t>(c.resendBlock), 0, kTrailer);
        Block resent;
        for (GvspPacket& p : device.take()) {
            // The clock stands one period past the fourth frame, so this take mixes the answers
            // with frame 5 on both channels. Without the filter those packets would fail the
            // status check.
            if (p.channel != kLeft || p.blockId != c.resendBlock) continue;  // the next frame is due too
            EXPECT_EQ(p.status, gvsp::kStatusResent);
            resent.packets.push_back(std::move(p));
        }
        // The switches act on the first sending. The request covers 0 to 30, so the answer must be
        // the full block in order, even for a block that was dropped whole or sent malformed.
        EXPECT_EQ(resent.ids(), kWhole) << "a resend gives every packet, well formed";
        ASSERT_NE(resent.find(0), nullptr);
        EXPECT_FALSE(resent.find(0)->extendedId);
        EXPECT_EQ(resent.find(0)->body.size(), gvsp::leader::kSize);
        EXPECT_EQ(resent.find(kTrailer)->body.size(), gvsp::trailer::kSize);
        EXPECT_EQ(firstPatternMismatch(resent.image(kPayloadSize), static_cast<uint32_t>(c.resendBlock)), -1);
    }
}

TEST(GvspStreamFaults, RandomLossFollowsTheSeed) {
    // Lists the (block, packet) pairs that did not arrive on the left channel, by block and then
    // by packet id, so two lists are equal just when the same packets were lost.
    auto missing = [](uint32_t seed) {
        gevemu::DeviceOptions options;
        options.stream.lossRatio = 0.1;
        options.stream.seed = seed;
        StreamingDevice device(options);
        std::vector<std::pair<uint16_t, uint32_t>> lost;
        // Binding the loop to the member keeps the whole returned object alive until the loop
        // ends.
        for (const auto& [id, block] : sendFrames(device).left) {
            for (uint32_t packet : kWhole) {
                if (block.find(packet) == nullptr) lost.emplace_back(id, packet);
            }
        }
        return lost;
    };
    // Each call builds its own device, so equal lists show that the seed decides the loss and not
    // anything left from an earlier run.
    EXPECT_EQ(missing(11), missing(11));
    EXPECT_NE(missing(11), missing(12));
}

}  // namespace

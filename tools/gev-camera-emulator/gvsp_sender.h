// The stream channels of one emulated device without sockets: each channel
// that acquisition turned on and a host pointed at itself sends one GVSP
// block per frame period (leader, payload packets, trailer), paced packet by
// packet when asked, keeps its recent blocks for packet resend requests and
// applies the stream fault switches to a block's first sending (a resent
// packet is always well formed). The device core owns it and hands it the
// channels' register settings; the UDP front end sends what it gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "stream_content.h"

namespace gevemu {

using Clock = std::chrono::steady_clock;

enum class Malformed { None, LeaderSize, PayloadOversize, TrailerSize, ExtendedId };

struct PacketRange {
    uint16_t blockId = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};

struct ChannelSkew {
    uint32_t channel = 0;
    uint32_t blocks = 0;
};

struct StreamOptions {
    double fps = 30;
    uint32_t packetDelayUs = 0;  // between two packets of a block's first sending
    double lossRatio = 0;        // payload packets lost at their first sending
    uint32_t seed = 1;
    std::vector<PacketRange> drops;     // packets of a block not sent the first time
    std::vector<uint16_t> dropBlocks;   // blocks not sent at all the first time
    std::vector<uint16_t> emptyBlocks;  // blocks sent with height 0 and no payload
    bool duplicate = false;             // every payload packet sent twice
    bool reorder = false;               // payload packets sent in swapped pairs: 2, 1, 4, 3, ...
    Malformed malformed = Malformed::None;
    bool leaderLarger = false;  // leaders announce twice the image mode's height
    uint16_t firstBlockId = 1;
    std::vector<ChannelSkew> skews;  // a channel's first blocks are never sent
};

// The frame number whose block carries the malformed packet.
constexpr uint32_t kMalformedFrame = 3;
// Blocks a channel keeps for resend requests.
constexpr size_t kResendRingBlocks = 64;
// A sender that fell further behind than this many frame periods (a stalled
// process, a clock jump) goes on from now instead of catching up.
constexpr uint32_t kMaxCatchUpFrames = 4;

// A channel's settings, from its registers.
struct ChannelSetup {
    bool acquiring = false;  // acquisition on
    uint32_t ip = 0;         // destination (host order); 0: none set
    uint16_t port = 0;       // destination port; 0: none set
    uint32_t packetSize = 0;
    ImageMode mode;
};

struct StreamPacket {
    uint32_t channel = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
    std::vector<uint8_t> data;
};

class GvspSender {
public:
    // The device timestamp (microseconds) of a moment.
    using TimestampFn = std::function<uint64_t(Clock::time_point)>;

    GvspSender(StreamOptions options, uint32_t channels);

    // Starts and stops channels as their settings say, makes the blocks of
    // every frame period up to `now` and appends the packets due by `now`.
    void poll(Clock::time_point now, const std::vector<ChannelSetup>& setups, const TimestampFn& timestamp,
              std::vector<StreamPacket>& out);

    // A resend request: the held packets in [first, last] with the resent
    // status, or one packet with the unavailable status (packet id `first`)
    // when the block is no longer held.
    void resend(uint32_t channel, uint16_t blockId, uint32_t first, uint32_t last, const ChannelSetup& setup,
                std::vector<StreamPacket>& out) const;

    // When the next packet or frame is due; none while no channel sends.
    std::optional<Clock::time_point> nextDue() const;

private:
    struct Block {
        uint16_t blockId = 0;
        uint32_t frameNumber = 0;
        uint64_t timestamp = 0;
        ImageMode mode;
        bool empty = false;
        uint32_t payloadSize = 0;    // image bytes per payload packet
        uint32_t payloadPackets = 0;
        uint32_t trailerId() const { return payloadPackets + 1; }
    };
    struct Scheduled {
        Clock::time_point due;
        std::vector<uint8_t> data;
    };
    struct Channel {
        bool running = false;
        Clock::time_point nextFrame;
        uint32_t frameNumber = 0;
        uint16_t blockId = 0;
        uint32_t skipBlocks = 0;
        std::deque<Block> ring;
        std::deque<Scheduled> queue;
    };

    void start(Channel& ch, uint32_t index, Clock::time_point now);
    void makeFrame(Channel& ch, Clock::time_point at, const ChannelSetup& setup, const TimestampFn& timestamp);
    void firstSending(Channel& ch, const Block& block, Clock::time_point at);
    bool dropped(const Block& block, uint32_t packetId);
    std::vector<uint8_t> packet(const Block& block, uint32_t packetId, uint16_t status) const;
    void malform(const Block& block, uint32_t packetId, std::vector<uint8_t>& data) const;

    StreamOptions options_;
    Clock::duration period_;
    std::vector<Channel> channels_;
    std::mt19937 random_;
};

}  // namespace gevemu

/*
 * Turns channel settings and the fault options into timed packets. poll drives it: a sending
 * channel gets one Block per frame period from makeFrame, which files it in the ring and has
 * firstSending schedule its packets on the queue, and poll then moves the due ones out. The ring
 * holds descriptions, not bytes; packet builds the bytes from a Block for first sendings and for
 * resend alike. Drops, reordering, duplicates and malform act in firstSending, so resent packets
 * escape them, while empty blocks and the larger leader height are built in packet and show up in
 * both.
 */
#include "gvsp_sender.h"

#include <algorithm>
#include <cmath>

#include "gvsp_wire.h"

namespace gevemu {

namespace {

// Keeps 1 / fps finite: a rate of 0 or below gives a period of 1000 s.
constexpr double kMinFps = 0.001;
constexpr uint32_t kMalformedShortBy = 4;  // leader or trailer body this much too short
constexpr uint32_t kLargerLeaderFactor = 2;
constexpr uint64_t kRandomRange = 0x100000000ULL;  // mt19937 draws 32 bits

bool contains(const std::vector<uint16_t>& ids, uint16_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// random_ is seeded from the member options_, as the parameter has been moved from by then. This
// relies on options_ being declared before random_ in the class.
GvspSender::GvspSender(StreamOptions options, uint32_t channels)
    : options_(std::move(options)), channels_(channels), random_(options_.seed) {
    const double fps = std::max(options_.fps, kMinFps);
    period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    // A huge rate truncates to a period of zero ticks, and the frame loop in poll would then never
    // get past `now`.
    if (period_ <= Clock::duration::zero()) period_ = Clock::duration(1);
}

void GvspSender::start(Channel& ch, uint32_t index, Clock::time_point now) {
    ch.running = true;
    ch.nextFrame = now;
    ch.frameNumber = 0;
    // Block id 0 is not a valid id, so a configured 0 starts at 1.
    ch.blockId = options_.firstBlockId == 0 ? 1 : options_.firstBlockId;
    ch.skipBlocks = 0;
    // When several entries name the same channel, the last one wins.
    for (const ChannelSkew& skew : options_.skews) {
        if (skew.channel == index) ch.skipBlocks = skew.blocks;
    }
}

void GvspSender::poll(Clock::time_point now, const std::vector<ChannelSetup>& setups, const TimestampFn& timestamp,
                      std::vector<StreamPacket>& out) {
    for (uint32_t i = 0; i < channels_.size() && i < setups.size(); ++i) {
        Channel& ch = channels_[i];
        const ChannelSetup& setup = setups[i];
        // The packet size check also protects makeFrame: below the minimum, the payload size would
        // be 0 or wrap around, and makeFrame divides by it.
        const bool sending = setup.acquiring && setup.ip != 0 && setup.port != 0 &&
                             setup.packetSize >= gvsp::kMinPacketSize;
        if (!sending) {
            ch.running = false;
            // Packets still scheduled are discarded, and with running false the next start begins
            // again at the first block id.
            ch.queue.clear();
            continue;
        }
        if (!ch.running) start(ch, i, now);
        // At 30 fps, a channel more than about 133 ms late makes one frame now; the missed periods
        // use up no block ids or frame numbers.
        if (now - ch.nextFrame > period_ * kMaxCatchUpFrames) ch.nextFrame = now;
        while (ch.nextFrame <= now) {
            // The frame gets its scheduled time, not `now`, so timestamps stay one period apart
            // even when poll is called late.
            makeFrame(ch, ch.nextFrame, setup, timestamp);
            ch.nextFrame += period_;
        }
        // Only the front is tested, so packets leave in the order they were scheduled, even when
        // the packet delay stretches a block past the start of the next frame.
        while (!ch.queue.empty() && ch.queue.front().due <= now) {
            out.push_back(StreamPacket{i, setup.ip, setup.port, std::move(ch.queue.front().data)});
            ch.queue.pop_front();
        }
    }
}

void GvspSender::makeFrame(Channel& ch, Clock::time_point at, const ChannelSetup& setup, const TimestampFn& timestamp) {
    Block block;
    block.blockId = ch.blockId;
    // Counts from 1 after each start, and skipped blocks count too.
    block.frameNumber = ++ch.frameNumber;
    block.timestamp = timestamp(at);
    block.mode = setup.mode;
    block.empty = contains(options_.emptyBlocks, block.blockId);
    block.payloadSize = setup.packetSize - gvsp::kPacketOverhead;
    const uint32_t bytes = block.empty ? 0 : imageBytes(block.mode);
    // Rounds up. A 640 x 480 mono 8 image has 307200 bytes; with packet size 1500 a packet carries
    // 1464, which gives 210 packets. An empty block gets 0, so its trailer has packet id 1.
    block.payloadPackets = (bytes + block.payloadSize - 1) / block.payloadSize;
    // Advanced before the skip below, so skipped blocks leave a gap in the ids: with first id 1
    // and a skew of 2, the first block sent has id 3.
    ch.blockId = gvsp::nextBlockId(ch.blockId);

    if (ch.skipBlocks > 0) {
        --ch.skipBlocks;  // never sent, never held
        return;
    }
    // Held before any drop is decided, so a block lost at its first sending can still be resent.
    ch.ring.push_back(block);
    if (ch.ring.size() > kResendRingBlocks) ch.ring.pop_front();
    firstSending(ch, block, at);
}

void GvspSender::firstSending(Channel& ch, const Block& block, Clock::time_point at) {
    // Order of the packet ids: leader, payload (pairs swapped when asked), trailer.
    std::vector<uint32_t> order;
    order.reserve(block.payloadPackets + 2);
    order.push_back(0);
    for (uint32_t id = 1; id <= block.payloadPackets; ++id) {
        // The last test keeps an unpaired final packet in place: five payload packets go out as 0,
        // 2, 1, 4, 3, 5, 6.
        if (options_.reorder && id % 2 == 1 && id < block.payloadPackets) {
            order.push_back(id + 1);
            order.push_back(id);
            ++id;
        } else {
            order.push_back(id);
        }
    }
    order.push_back(block.trailerId());

    const auto delay = std::chrono::microseconds(options_.packetDelayUs);
    Clock::time_point due = at;
    for (uint32_t id : order) {
        // A dropped packet takes no time slot: `due` stays put and the next packet moves up.
        if (dropped(block, id)) continue;
        std::vector<uint8_t> data = packet(block, id, gvsp::kStatusSuccess);
        if (block.frameNumber == kMalformedFrame) malform(block, id, data);
        // Both copies share one due time and one drop decision; leader and trailer go out once.
        const bool twice = options_.duplicate && id != 0 && id != block.trailerId();
        if (twice) ch.queue.push_back(Scheduled{due, data});
        ch.queue.push_back(Scheduled{due, std::move(data)});
        due += delay;
    }
}

// Not const, because the loss draw advances random_, which the channels share. The explicit drops
// are tested first and use up no draw.
bool GvspSender::dropped(const Block& block, uint32_t packetId) {
    if (contains(options_.dropBlocks, block.blockId)) return true;
    for (const PacketRange& r : options_.drops) {
        if (r.blockId == block.blockId && packetId >= r.first && packetId <= r.last) return true;
    }
    const bool payload = packetId != 0 && packetId != block.trailerId();
    if (payload && options_.lossRatio > 0) {
        // Draws run from 0 to 2^32 - 1, so a ratio of 1 loses every payload packet, and 0.25 loses
        // those whose draw is below 1073741824.
        return static_cast<double>(random_()) < options_.lossRatio * static_cast<double>(kRandomRange);
    }
    return false;
}

// Needs packetId <= trailerId(): a larger id would put the offset past the end of the image.
std::vector<uint8_t> GvspSender::packet(const Block& block, uint32_t packetId, uint16_t status) const {
    if (packetId == 0) {
        std::vector<uint8_t> p = gvsp::header(status, block.blockId, gvsp::kFormatLeader, 0, gvsp::leader::kSize);
        uint8_t* body = p.data() + gvsp::kHeaderSize;
        // An empty block announces 0 even with leaderLarger; the trailer ignores leaderLarger and
        // carries the mode's own height.
        const uint32_t height = block.empty ? 0
                                : options_.leaderLarger ? block.mode.height * kLargerLeaderFactor
                                                        : block.mode.height;
        putU16(body + gvsp::leader::kPayloadType, gvsp::kPayloadTypeImage);
        putU32(body + gvsp::leader::kTimestampHigh, static_cast<uint32_t>(block.timestamp >> 32));
        putU32(body + gvsp::leader::kTimestampLow, static_cast<uint32_t>(block.timestamp));
        putU32(body + gvsp::leader::kPixelFormat, block.mode.pixelFormat);
        putU32(body + gvsp::leader::kWidth, block.mode.width);
        putU32(body + gvsp::leader::kHeight, height);
        return p;
    }
    if (packetId == block.trailerId()) {
        std::vector<uint8_t> p =
            gvsp::header(status, block.blockId, gvsp::kFormatTrailer, packetId, gvsp::trailer::kSize);
        uint8_t* body = p.data() + gvsp::kHeaderSize;
        putU16(body + gvsp::trailer::kPayloadType, gvsp::kPayloadTypeImage);
        putU32(body + gvsp::trailer::kHeight, block.empty ? 0 : block.mode.height);
        return p;
    }
    const uint32_t bytes = imageBytes(block.mode);
    const uint32_t offset = (packetId - 1) * block.payloadSize;
    // The last packet carries the rest: in the 210-packet example it starts at 305976 and holds
    // 1224 bytes.
    const uint32_t count = std::min(block.payloadSize, bytes - offset);
    std::vector<uint8_t> p = gvsp::header(status, block.blockId, gvsp::kFormatPayload, packetId, count);
    fillImage(block.frameNumber, offset, p.data() + gvsp::kHeaderSize, count);
    return p;
}

// Works on the bytes about to be queued, not on the held Block.
void GvspSender::malform(const Block& block, uint32_t packetId, std::vector<uint8_t>& data) const {
    switch (options_.malformed) {
    case Malformed::None:
        break;
    case Malformed::LeaderSize:
        if (packetId == 0) data.resize(data.size() - kMalformedShortBy);
        break;
    case Malformed::TrailerSize:
        if (packetId == block.trailerId()) data.resize(data.size() - kMalformedShortBy);
        break;
    case Malformed::ExtendedId:
        // Sets just the flag bit; the header keeps its 8-byte layout.
        if (packetId == 0) data[gvsp::kFormatOffset] |= gvsp::kExtendedIdFlag;
        break;
    case Malformed::PayloadOversize:
        if (packetId == 1 && block.payloadPackets > 0) {
            // Packet 1 starts at image offset 0, so its body length is also the image offset at
            // which the pattern goes on. A short packet is filled up to one byte over the payload
            // size.
            const uint32_t offset = static_cast<uint32_t>(data.size() - gvsp::kHeaderSize);
            data.resize(gvsp::kHeaderSize + block.payloadSize + 1);
            fillImage(block.frameNumber, offset, data.data() + gvsp::kHeaderSize + offset,
                      static_cast<uint32_t>(data.size() - gvsp::kHeaderSize - offset));
        }
        break;
    }
}

void GvspSender::resend(uint32_t channel, uint16_t blockId, uint32_t first, uint32_t last, const ChannelSetup& setup,
                        std::vector<StreamPacket>& out) const {
    // Neither acquisition nor the running flag is looked at, so a stopped channel still answers
    // from its ring.
    if (channel >= channels_.size() || setup.ip == 0 || setup.port == 0) return;
    const std::deque<Block>& ring = channels_[channel].ring;
    const auto held = std::find_if(ring.begin(), ring.end(), [&](const Block& b) { return b.blockId == blockId; });
    if (held == ring.end()) {
        out.push_back(StreamPacket{channel, setup.ip, setup.port,
                                   gvsp::header(gvsp::kStatusUnavailable, blockId, gvsp::kFormatPayload, first, 0)});
        return;
    }
    // An open-ended `last` is cut to the trailer id; a `first` beyond the trailer yields no
    // packets.
    for (uint32_t id = first; id <= std::min(last, held->trailerId()); ++id) {
        out.push_back(StreamPacket{channel, setup.ip, setup.port, packet(*held, id, gvsp::kStatusResent)});
    }
}

std::optional<Clock::time_point> GvspSender::nextDue() const {
    std::optional<Clock::time_point> due;
    for (const Channel& ch : channels_) {
        if (!ch.running) continue;
        // The queue's front is enough here, as poll releases nothing behind it before it is due.
        const Clock::time_point t = ch.queue.empty() ? ch.nextFrame : std::min(ch.nextFrame, ch.queue.front().due);
        if (!due || t < *due) due = t;
    }
    return due;
}

}  // namespace gevemu

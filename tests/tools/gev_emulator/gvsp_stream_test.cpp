// The emulated device's stream channels in-process on a stepped clock: what
// one block holds per image component and packet size, frames over time
// with block ids, frame numbers and host-time stamps, the block id wrap,
// answers to packet resend requests, and paced sending.
#include <gtest/gtest.h>

#include "gvsp_capture.h"

using namespace gevtest;

namespace {

constexpr uint32_t kColourImageMode = 0x02100020;  // colour component + 0x20

TEST(GvspStream, ABlockCarriesItsComponentsImageModeInLeaderPayloadAndTrailer) {
    struct Case {
        const char* what;
        uint32_t channel;
        uint32_t presetMode;  // 0: the descriptor's default
        uint32_t packetSize;  // 0: the register's default (1500)
        uint32_t pixelFormat;
        uint32_t width;
        uint32_t height;
        // The packet size less 36 bytes of overhead: 1500 gives 1464, 9000 gives 8964, and 37
        // leaves a single byte.
        uint32_t payloadSize;
    };
    const Case cases[] = {
        {"depth, 16 bit", 0, 0, 0, gevemu::kPixelDepth16, 640, 400, 1464},
        {"colour, YUYV", 1, 0, 0, gevemu::kPixelYuyv, 640, 480, 1464},
        {"colour, Bayer GBRG 1280x960 in jumbo packets", 1, 0x115003C0, 9000, gevemu::kPixelBayerGbrg8, 1280, 960,
         8964},
        {"left IR, mono 8", 2, 0, 0, gevemu::kPixelMono8, 640, 400, 1464},
        {"right IR", 3, 0, 0, gevemu::kPixelMono8, 640, 400, 1464},
        {"auxiliary source without image mode", 4, 0, 0, gevemu::kPixelMono8, 4, 512, 1464},
        {"auxiliary source at the smallest packet size", 4, 0, 37, gevemu::kPixelMono8, 4, 512, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gevemu::DeviceOptions options;
        // The preset goes to the colour component's register, so a mode in the table makes sense
        // on a row of the colour channel.
        if (c.presetMode != 0) options.presets.emplace_back(kColourImageMode, c.presetMode);
        StreamingDevice device(options);
        device.point(c.channel, c.packetSize);
        device.acquisition(true);
        const auto blocks = device.blocks(c.channel);
        // The clock has not moved since acquisition went on, so just the first frame is due.
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].first, 1);
        const Block& block = blocks[0].second;

        const uint32_t bytes = c.width * c.height * gevemu::bitsPerPixel(c.pixelFormat) / 8;
        // Rounds up. The auxiliary image of 4 x 512 bytes is 2048 bytes: two packets of up to
        // 1464, or 2048 packets of one byte at the smallest size.
        const uint32_t payloadPackets = (bytes + c.payloadSize - 1) / c.payloadSize;
        ASSERT_EQ(block.packets.size(), payloadPackets + 2);
        for (uint32_t id = 0; id < block.packets.size(); ++id) {
            const GvspPacket& p = block.packets[id];
            // The id must equal the position, since the branches below choose leader, payload or
            // trailer by it. A mismatch ends the test rather than judge a packet by the wrong
            // rules.
            ASSERT_EQ(p.packetId, id) << "leader, payload packets and trailer in order";
            EXPECT_EQ(p.status, gvsp::kStatusSuccess);
            EXPECT_FALSE(p.extendedId);
            EXPECT_EQ(p.ip, StreamingDevice::kHostIp);
            EXPECT_EQ(p.port, StreamingDevice::kFirstHostPort + c.channel);
            if (id == 0) {
                EXPECT_EQ(p.format, gvsp::kFormatLeader);
                ASSERT_EQ(p.body.size(), gvsp::leader::kSize);
                const Leader leader = parseLeader(p);
                EXPECT_EQ(leader.payloadType, gvsp::kPayloadTypeImage);
                EXPECT_EQ(leader.pixelFormat, c.pixelFormat);
                EXPECT_EQ(leader.width, c.width);
                EXPECT_EQ(leader.height, c.height);
                // The stepped clock starts at zero, so a stamp that was merely its reading would
                // fail here.
                EXPECT_NE(leader.timestamp, 0u);
            } else if (id <= payloadPackets) {
                EXPECT_EQ(p.format, gvsp::kFormatPayload);
                // The last payload packet holds what the others left over and is not padded: 2048
                // - 1464 = 584 bytes for the auxiliary image.
                const uint32_t expected = id < payloadPackets ? c.payloadSize : bytes - (id - 1) * c.payloadSize;
                ASSERT_EQ(p.body.size(), expected) << "packet " << id;
            } else {
                EXPECT_EQ(p.format, gvsp::kFormatTrailer);
                ASSERT_EQ(p.body.size(), gvsp::trailer::kSize);
                EXPECT_EQ(gevemu::getU16(&p.body[gvsp::trailer::kPayloadType]), gvsp::kPayloadTypeImage);
                EXPECT_EQ(gevemu::getU32(&p.body[gvsp::trailer::kHeight]), c.height);
            }
        }
        const Bytes image = block.image(c.payloadSize);
        // Together with the size of each body this shows that the packets cover the image exactly,
        // so the pattern check below sees the whole of it.
        ASSERT_EQ(image.size(), bytes);
        EXPECT_EQ(frameNumberOf(image), 1u);
        EXPECT_EQ(firstPatternMismatch(image, 1), -1);
    }
}

TEST(GvspStream, FramesFollowTheRateWithBlockIdsFrameNumbersAndHostTime) {
    gevemu::DeviceOptions options;
    options.stream.fps = 10;
    const auto period = framePeriod(options.stream.fps);
    // Timestamps count microseconds, so a period at 10 fps is 100000 of them.
    const uint64_t periodMicros = std::chrono::duration_cast<std::chrono::microseconds>(period).count();
    StreamingDevice device(options);
    constexpr uint32_t kAux = 4;
    device.point(kAux);
    device.acquisition(true);

    struct Seen {
        uint16_t blockId;
        uint32_t frameNumber;
        uint64_t timestamp;
    };
    // Takes the packets that are due, so a second call at the same time finds nothing. The 1464
    // must match the channel's packet size, left at its default, or the image would be put
    // together wrongly. A block without its leader would break the lookup of packet 0.
    auto seen = [&] {
        std::vector<Seen> out;
        for (const auto& [id, block] : device.blocks(kAux)) {
            out.push_back(Seen{id, frameNumberOf(block.image(1464)), parseLeader(*block.find(0)).timestamp});
        }
        return out;
    };
    const auto first = seen();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].frameNumber, 1u);
    EXPECT_TRUE(seen().empty()) << "nothing more within the frame period";

    // The host writes its time half a period later: seconds, microseconds, little-endian.
    constexpr uint32_t kHostSeconds = 1000;
    constexpr uint32_t kHostMicros = 500;
    device.now += period / 2;
    // The low byte comes first: 0xE8 + 3 * 256 = 1000 seconds and 0xF4 + 1 * 256 = 500
    // microseconds.
    const Bytes record{0xE8, 0x03, 0, 0, 0xF4, 0x01, 0, 0};
    const Bytes cmd = writeMem(100, reg::kHostTime, record);
    ASSERT_EQ(parseAck(device.core->handle(cmd.data(), cmd.size(), device.host).at(0).data).status, 0);
    const uint64_t hostAtWrite = uint64_t(kHostSeconds) * 1'000'000 + kHostMicros;

    // The rest of the period rather than another half, so that the two steps add up to exactly one
    // period even if it has an odd number of ticks. A tick short and the second frame would not be
    // due.
    device.now += period - period / 2;
    const auto second = seen();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].blockId, 2);
    EXPECT_EQ(second[0].frameNumber, 2u);
    const uint64_t sinceWrite =
        std::chrono::duration_cast<std::chrono::microseconds>(period - period / 2).count();
    // The device carries the host's time on by its own clock: 1000000500 at the write plus the
    // 50000 microseconds since gives 1000050500.
    EXPECT_EQ(second[0].timestamp, hostAtWrite + sinceWrite);

    device.now += 2 * period;  // a late look gets both frames
    const auto late = seen();
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].blockId, 3);
    EXPECT_EQ(late[1].blockId, 4);
    EXPECT_EQ(late[1].frameNumber, 4u);
    // The frames are collected together, yet each bears the time it was due, so the stamps stay a
    // period apart.
    EXPECT_EQ(late[1].timestamp - late[0].timestamp, periodMicros);

    device.acquisition(false);
    // Three periods pass with acquisition off. They must not be made up for later: the restart
    // below gives a single block.
    device.now += 3 * period;
    EXPECT_TRUE(device.take().empty()) << "acquisition off";
    EXPECT_FALSE(device.core->nextStreamDue());

    device.acquisition(true);  // a new start counts from block 1 and frame 1
    const auto restarted = seen();
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted[0].blockId, 1);
    EXPECT_EQ(restarted[0].frameNumber, 1u);
}

TEST(GvspStream, BlockIdsWrapFrom0xFFFFTo1) {
    gevemu::DeviceOptions options;
    // Starts two ids before the wrap, so four frames show both sides of it. Id 0 is skipped.
    options.stream.firstBlockId = 0xFFFE;
    StreamingDevice device(options);
    device.point(4);
    device.acquisition(true);
    std::vector<uint16_t> ids;
    for (int frame = 0; frame < 4; ++frame) {
        for (const auto& [id, block] : device.blocks(4)) ids.push_back(id);
        // The step comes after the take, so the first frame is collected at time zero and each
        // pass finds one new frame.
        device.now += framePeriod(options.stream.fps);
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{0xFFFE, 0xFFFF, 1, 2}));
}

TEST(GvspStream, ResendRequestsGetHeldPacketsFlaggedOrTheUnavailableStatus) {
    // The image is 256000 bytes: 174 packets of 1464 bytes and a last one of 1264.
    constexpr uint32_t kIr = 2;  // 640 x 400 mono: 175 payload packets, trailer 176
    constexpr uint32_t kTrailer = 176;
    struct Case {
        const char* what;
        bool resendCapable;
        uint32_t framesAfter;  // frames made after block 1
        uint32_t first;
        uint32_t last;
        // The packet ids expected in the answer, in order. For a block no longer held there is one
        // answer, with the first id asked for, and not one for each packet of the range.
        std::vector<uint32_t> ids;
        uint16_t status;
    };
    const Case cases[] = {
        {"a run of payload packets", true, 0, 3, 5, {3, 4, 5}, gvsp::kStatusResent},
        {"the leader", true, 3, 0, 0, {0}, gvsp::kStatusResent},
        {"a range past the trailer ends at the trailer", true, 0, 175, gvsp::kMaxPacketId, {175, kTrailer},
         gvsp::kStatusResent},
        {"a block that left the ring", true, gevemu::kResendRingBlocks, 3, 5, {3}, gvsp::kStatusUnavailable},
        {"a device without resend", false, 0, 3, 5, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gevemu::DeviceOptions options;
        options.resendCapable = c.resendCapable;
        StreamingDevice device(options);
        device.point(kIr);
        device.acquisition(true);
        // Keeps the first sending of block 1 to compare the answers with, and empties the queue.
        const auto sent = device.blocks(kIr);
        ASSERT_EQ(sent.size(), 1u);
        // Each new frame is taken away at once, so the take after the request gives the answers
        // alone. As many frames as the ring has blocks push block 1 out of it.
        for (uint32_t i = 0; i < c.framesAfter; ++i) {
            device.now += framePeriod(options.stream.fps);
            device.take();
        }

        device.resend(kIr, 1, c.first, c.last);
        const auto answers = device.take();
        ASSERT_EQ(answers.size(), c.ids.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            const GvspPacket& p = answers[i];
            EXPECT_EQ(p.packetId, c.ids[i]);
            EXPECT_EQ(p.blockId, 1);
            EXPECT_EQ(p.status, c.status);
            EXPECT_EQ(p.port, StreamingDevice::kFirstHostPort + kIr);
            // An unavailable answer has no body, so there is nothing to compare with the first
            // sending.
            if (c.status == gvsp::kStatusUnavailable) {
                EXPECT_TRUE(p.body.empty());
                continue;
            }
            const GvspPacket* original = sent[0].second.find(p.packetId);
            ASSERT_NE(original, nullptr);
            EXPECT_EQ(p.format, original->format);
            // Format and body must match the first sending; the status differs, as it marks the
            // packet as resent.
            EXPECT_EQ(p.body, original->body) << "a resent packet is the packet sent first";
        }
        // The request is logged in each case, even when the device cannot resend and stays silent.
        // Position 0 means that the entry starts with the name.
        EXPECT_EQ(device.core->commandLog().back().find("PACKETRESEND"), 0u);
    }
}

TEST(GvspStream, PacketDelayPacesABlockOnTheDevicesClock) {
    gevemu::DeviceOptions options;
    options.stream.packetDelayUs = 1000;
    StreamingDevice device(options);
    constexpr uint32_t kAux = 4;  // 2048 bytes: leader, 2 payload packets, trailer
    device.point(kAux);
    device.acquisition(true);
    // The clock stands still until the first step below, so this is also the time the leader is
    // due.
    const auto start = device.now;
    auto ids = [&] {
        std::vector<uint32_t> out;
        for (const GvspPacket& p : device.take()) out.push_back(p.packetId);
        return out;
    };
    // Packets 0 to 3 are due at 0, 1000, 2000 and 3000 microseconds, so the first take gets the
    // leader alone.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(device.core->nextStreamDue(), start + std::chrono::microseconds(1000));
    device.now += std::chrono::microseconds(999);
    EXPECT_TRUE(ids().empty());
    // A packet is due at its exact time: nothing at 999, packet 1 at 1000.
    device.now += std::chrono::microseconds(1);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1}));
    // Now at 3000, where a late look gets both packets that came due in between, in order.
    device.now += std::chrono::microseconds(2000);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{2, 3}));
}

TEST(GvspStream, AChannelWithoutDestinationOrAcquisitionSendsNothing) {
    StreamingDevice device;
    device.acquisition(true);  // no channel pointed at a host
    EXPECT_TRUE(device.take().empty());
    device.acquisition(false);
    // The reverse of the first half: a destination is set but acquisition is off, so again nothing
    // is sent and no next time is given.
    device.point(0);
    EXPECT_TRUE(device.take().empty());
    EXPECT_FALSE(device.core->nextStreamDue());
    device.acquisition(true);
    for (const GvspPacket& p : device.take()) EXPECT_EQ(p.channel, 0u) << "only the pointed channel sends";
}

}  // namespace

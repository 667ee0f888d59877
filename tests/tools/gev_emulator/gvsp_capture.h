// The emulated device's stream channels in-process, on a clock the test
// steps: a host points channels at itself over GVCP and turns acquisition
// on, then collects the GVSP packets the core gives and reads them back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GevEmulatorDescriptor.h"
#include "device_core.h"
#include "gvcp_client.h"
#include "gvsp_wire.h"
#include "stream_content.h"

namespace gevtest {

namespace gvsp = gevemu::gvsp;
namespace reg = gevemu::reg;

struct GvspPacket {
    uint32_t channel = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
    uint16_t status = 0;
    uint16_t blockId = 0;
    uint8_t format = 0;
    bool extendedId = false;
    uint32_t packetId = 0;
    Bytes body;
};

inline GvspPacket parseGvsp(const Bytes& data) {
    GvspPacket p;
    if (data.size() < gvsp::kHeaderSize) return p;
    p.status = gevemu::getU16(&data[gvsp::kStatusOffset]);
    p.blockId = gevemu::getU16(&data[gvsp::kBlockIdOffset]);
    p.format = data[gvsp::kFormatOffset] & gvsp::kFormatMask;
    p.extendedId = (data[gvsp::kFormatOffset] & gvsp::kExtendedIdFlag) != 0;
    p.packetId = gvsp::packetIdOf(data.data());
    p.body.assign(data.begin() + gvsp::kHeaderSize, data.end());
    return p;
}

// The image leader's fields.
struct Leader {
    uint16_t payloadType = 0;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

inline Leader parseLeader(const GvspPacket& p) {
    Leader l;
    if (p.body.size() < gvsp::leader::kSize) return l;
    const uint8_t* b = p.body.data();
    l.payloadType = gevemu::getU16(b + gvsp::leader::kPayloadType);
    l.timestamp = (uint64_t(gevemu::getU32(b + gvsp::leader::kTimestampHigh)) << 32) |
                  gevemu::getU32(b + gvsp::leader::kTimestampLow);
    l.pixelFormat = gevemu::getU32(b + gvsp::leader::kPixelFormat);
    l.width = gevemu::getU32(b + gvsp::leader::kWidth);
    l.height = gevemu::getU32(b + gvsp::leader::kHeight);
    return l;
}

// The frame number an image starts with.
inline uint32_t frameNumberOf(const Bytes& image) {
    return image.size() < gevemu::kFrameNumberBytes ? 0 : gevemu::getU32(image.data());
}

// Offset of the first byte that differs from the pattern of `frameNumber`,
// or -1 when the whole image follows it.
inline long firstPatternMismatch(const Bytes& image, uint32_t frameNumber) {
    for (size_t i = 0; i < image.size(); ++i) {
        if (image[i] != gevemu::patternByte(frameNumber, static_cast<uint32_t>(i))) return static_cast<long>(i);
    }
    return -1;
}

// The packets of one block, by packet id in arrival order.
struct Block {
    std::vector<GvspPacket> packets;  // arrival order
    std::vector<uint32_t> ids() const {
        std::vector<uint32_t> out;
        for (const GvspPacket& p : packets) out.push_back(p.packetId);
        return out;
    }
    const GvspPacket* find(uint32_t id) const {
        for (const GvspPacket& p : packets) {
            if (p.packetId == id) return &p;
        }
        return nullptr;
    }
    // The payload bodies in packet id order (ids 1 .. trailer - 1 present).
    Bytes image(uint32_t payloadSize) const {
        Bytes out;
        for (const GvspPacket& p : packets) {
            if (p.format != gvsp::kFormatPayload) continue;
            const size_t at = (p.packetId - 1) * size_t(payloadSize);
            if (out.size() < at + p.body.size()) out.resize(at + p.body.size());
            std::copy(p.body.begin(), p.body.end(), out.begin() + static_cast<long>(at));
        }
        return out;
    }
};

class StreamingDevice {
public:
    static constexpr uint32_t kHostIp = 0x7F000001;
    static constexpr uint16_t kFirstHostPort = 41000;
    const gevemu::Peer host{kHostIp, 40000};

    explicit StreamingDevice(gevemu::DeviceOptions options = {}) {
        if (options.descriptorText.empty()) options.descriptorText = vxtest::gevEmulatorDescriptor();
        core = std::make_unique<gevemu::DeviceCore>(options, [this] { return now; });
    }

    uint16_t write(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
        const Bytes cmd = writeRegs(++requestId_, pairs);
        const auto replies = core->handle(cmd.data(), cmd.size(), host);
        return replies.empty() ? 0xFFFF : parseAck(replies.back().data).status;
    }

    // Points channel `channel` at the host (port kFirstHostPort + channel)
    // with packet size `packetSize` (0: leave the register as it is).
    void point(uint32_t channel, uint32_t packetSize = 0) {
        const uint32_t off = reg::kChannelStride * channel;
        std::vector<std::pair<uint32_t, uint32_t>> pairs{{reg::kChannelDestination + off, kHostIp},
                                                         {reg::kChannelPort + off, kFirstHostPort + channel}};
        if (packetSize != 0) pairs.emplace_back(reg::kChannelPacketSize + off, packetSize);
        EXPECT_EQ(write(pairs), gevemu::kStatusSuccess);
    }
    void acquisition(bool on) { EXPECT_EQ(write({{reg::kAcquisition, on ? 1u : 0u}}), gevemu::kStatusSuccess); }

    void resend(uint32_t channel, uint16_t blockId, uint32_t first, uint32_t last) {
        Bytes payload;
        appendU32(payload, (channel << 16) | blockId);
        appendU32(payload, first);
        appendU32(payload, last);
        const Bytes cmd = command(gevemu::kPacketResendCmd, ++requestId_, payload, 0);
        EXPECT_TRUE(core->handle(cmd.data(), cmd.size(), host).empty()) << "a resend request is not acknowledged";
    }

    // The packets due now.
    std::vector<GvspPacket> take() {
        std::vector<GvspPacket> out;
        for (const gevemu::StreamPacket& s : core->takeStreamPackets()) {
            GvspPacket p = parseGvsp(s.data);
            p.channel = s.channel;
            p.ip = s.ip;
            p.port = s.port;
            out.push_back(std::move(p));
        }
        return out;
    }

    // The packets due now of one channel, grouped by block id in order of
    // each block's first packet.
    std::vector<std::pair<uint16_t, Block>> blocks(uint32_t channel) {
        std::vector<std::pair<uint16_t, Block>> out;
        for (GvspPacket& p : take()) {
            if (p.channel != channel) continue;
            auto it = std::find_if(out.begin(), out.end(), [&](const auto& b) { return b.first == p.blockId; });
            if (it == out.end()) it = out.insert(out.end(), {p.blockId, Block{}});
            it->second.packets.push_back(std::move(p));
        }
        return out;
    }

    gevemu::Clock::time_point now{};
    std::unique_ptr<gevemu::DeviceCore> core;

private:
    uint16_t requestId_ = 0;
};

// One frame period at `fps`, as the sender counts it.
inline gevemu::Clock::duration framePeriod(double fps) {
    return std::chrono::duration_cast<gevemu::Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

}  // namespace gevtest

// GVSP wire format as the emulated device sends it: the 8-byte packet
// header, the image leader and trailer bodies, packet formats, statuses and
// the ping datagram. All fields are big-endian (gvcp_wire.h helpers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gvcp_wire.h"

namespace gevemu::gvsp {

// Header: status (u16), block id (u16), format byte (bit 7 extended id,
// bits 0-3 packet format), packet id (u24).
constexpr size_t kHeaderSize = 8;
constexpr size_t kStatusOffset = 0;
constexpr size_t kBlockIdOffset = 2;
constexpr size_t kFormatOffset = 4;
constexpr size_t kPacketIdOffset = 5;
constexpr uint8_t kExtendedIdFlag = 0x80;
constexpr uint8_t kFormatMask = 0x0F;
constexpr uint32_t kMaxPacketId = 0xFFFFFF;

constexpr uint8_t kFormatLeader = 1;
constexpr uint8_t kFormatTrailer = 2;
constexpr uint8_t kFormatPayload = 3;

constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusResent = 0x0100;       // a packet sent again on request
constexpr uint16_t kStatusUnavailable = 0x800C;  // the block is no longer held

constexpr uint16_t kPayloadTypeImage = 0x0001;

// IP (20) + UDP (8) + GVSP header (8): a channel's packet size minus this
// is the image bytes one payload packet carries.
constexpr uint32_t kPacketOverhead = 36;
constexpr uint32_t kMinPacketSize = kPacketOverhead + 1;

// Image leader body (36 bytes).
namespace leader {
constexpr size_t kSize = 36;
constexpr size_t kPayloadType = 2;
constexpr size_t kTimestampHigh = 4;
constexpr size_t kTimestampLow = 8;
constexpr size_t kPixelFormat = 12;
constexpr size_t kWidth = 16;
constexpr size_t kHeight = 20;
constexpr size_t kOffsetX = 24;
constexpr size_t kOffsetY = 28;
constexpr size_t kPaddingX = 32;
constexpr size_t kPaddingY = 34;
}  // namespace leader

// Image trailer body (8 bytes): reserved, payload type, size y.
namespace trailer {
constexpr size_t kSize = 8;
constexpr size_t kPayloadType = 2;
constexpr size_t kHeight = 4;
}  // namespace trailer

// A host pings a channel with these 4 bytes sent to its source port.
constexpr uint8_t kPing[] = {0xAF, 0xBE, 0xAD, 0xDE};

// Block ids are 16-bit and 0 is never used: after 0xFFFF comes 1.
inline uint16_t nextBlockId(uint16_t id) { return id == 0xFFFF ? 1 : static_cast<uint16_t>(id + 1); }

inline std::vector<uint8_t> header(uint16_t status, uint16_t blockId, uint8_t format, uint32_t packetId,
                                   size_t bodySize) {
    std::vector<uint8_t> p(kHeaderSize + bodySize, 0);
    putU16(&p[kStatusOffset], status);
    putU16(&p[kBlockIdOffset], blockId);
    p[kFormatOffset] = format;
    p[kPacketIdOffset] = static_cast<uint8_t>(packetId >> 16);
    putU16(&p[kPacketIdOffset + 1], static_cast<uint16_t>(packetId));
    return p;
}

inline uint32_t packetIdOf(const uint8_t* p) { return (uint32_t(p[kPacketIdOffset]) << 16) | getU16(p + 6); }

}  // namespace gevemu::gvsp

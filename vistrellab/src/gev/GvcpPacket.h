// One GVCP message buffer: commands are built in it and acknowledges are
// received into it. Multi-byte fields on the wire are big-endian; the
// accessors take offsets from the start of the packet (header included) or
// of the payload and convert to and from host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gev/GvcpCodes.h"

namespace OrvantisStream {

struct GvcpPacket {
    uint8_t bytes[Gvcp::kPacketSize] = {};

    uint8_t* payload() { return bytes + Gvcp::kHeaderSize; }
    const uint8_t* payload() const { return bytes + Gvcp::kHeaderSize; }

    uint16_t u16(std::size_t offset) const { return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]); }
    uint32_t u32(std::size_t offset) const {
        return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
               (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]};
    }
    void setU16(std::size_t offset, uint16_t v) {
        bytes[offset] = static_cast<uint8_t>(v >> 8);
        bytes[offset + 1] = static_cast<uint8_t>(v);
    }
    void setU32(std::size_t offset, uint32_t v) {
        bytes[offset] = static_cast<uint8_t>(v >> 24);
        bytes[offset + 1] = static_cast<uint8_t>(v >> 16);
        bytes[offset + 2] = static_cast<uint8_t>(v >> 8);
        bytes[offset + 3] = static_cast<uint8_t>(v);
    }
    uint16_t payloadU16(std::size_t offset) const { return u16(Gvcp::kHeaderSize + offset); }
    uint32_t payloadU32(std::size_t offset) const { return u32(Gvcp::kHeaderSize + offset); }
    void setPayloadU16(std::size_t offset, uint16_t v) { setU16(Gvcp::kHeaderSize + offset, v); }
    void setPayloadU32(std::size_t offset, uint32_t v) { setU32(Gvcp::kHeaderSize + offset, v); }

    // Fills a command header; the payload is left as it is.
    void setCommand(uint8_t flag, uint16_t command, uint16_t length, uint16_t requestId) {
        bytes[Gvcp::kKeyOffset] = Gvcp::kKey;
        bytes[Gvcp::kFlagOffset] = flag;
        setU16(Gvcp::kCodeOffset, command);
        setU16(Gvcp::kLengthOffset, length);
        setU16(Gvcp::kIdOffset, requestId);
    }

    // Header fields. Command and acknowledge headers share the code, length
    // and id positions; only an acknowledge has a status.
    uint16_t status() const { return u16(Gvcp::kStatusOffset); }
    uint16_t code() const { return u16(Gvcp::kCodeOffset); }
    uint16_t length() const { return u16(Gvcp::kLengthOffset); }
    uint16_t id() const { return u16(Gvcp::kIdOffset); }
    void setId(uint16_t id) { setU16(Gvcp::kIdOffset, id); }

    // Header plus payload as the length field gives it.
    std::size_t wireSize() const { return Gvcp::kHeaderSize + length(); }

    void clear() { std::memset(bytes, 0, sizeof bytes); }
};

static_assert(sizeof(GvcpPacket) == Gvcp::kPacketSize);

// One register write, in host byte order; turned big-endian only in a packet.
struct GvcpAddrValPair {
    uint32_t address;
    uint32_t value;
};

}  // namespace OrvantisStream

// Data-packet bytes as they travel on the wire, written from the wire format
// itself (neither the SDK's encoder nor the emulator's), so that a mistake in
// either does not hide in the test: every packet is the sync pattern
// FE 01 FE 01, a 12-byte header (version, packet id, type, failure flag,
// async flag, three reserved bytes, u32 payload length) and the payload; all
// numbers little-endian. Header-only and free of GoogleTest: the benches use
// it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace vxtest::wire {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kSync[4] = {0xFE, 0x01, 0xFE, 0x01};
inline constexpr size_t kPrefixSize = 16;  // sync pattern and header
inline constexpr uint8_t kVersion = 4;

// Offsets in the prefix.
inline constexpr size_t kVersionAt = 4;
inline constexpr size_t kPacketIdAt = 5;
inline constexpr size_t kTypeAt = 6;
inline constexpr size_t kFailureAt = 7;
inline constexpr size_t kAsyncAt = 8;
inline constexpr size_t kLengthAt = 12;

inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t getU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline Bytes le16(uint16_t v) {
    Bytes b(2);
    putU16(b.data(), v);
    return b;
}

inline Bytes le32(uint32_t v) {
    Bytes b(4);
    putU32(b.data(), v);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The header fields of one packet.
struct Shape {
    uint8_t version = kVersion;
    uint8_t packetId = 0;
    uint8_t type = 0;
    uint8_t failure = 0;
    uint8_t async = 0;
    // Length field; by default the payload size.
    std::optional<uint32_t> length;
};

inline Bytes packet(const Shape& shape, const Bytes& payload) {
    Bytes out(kPrefixSize + payload.size(), 0);
    for (size_t i = 0; i < sizeof kSync; ++i) out[i] = kSync[i];
    out[kVersionAt] = shape.version;
    out[kPacketIdAt] = shape.packetId;
    out[kTypeAt] = shape.type;
    out[kFailureAt] = shape.failure;
    out[kAsyncAt] = shape.async;
    putU32(out.data() + kLengthAt, shape.length.value_or(static_cast<uint32_t>(payload.size())));
    for (size_t i = 0; i < payload.size(); ++i) out[kPrefixSize + i] = payload[i];
    return out;
}

inline Bytes packet(uint8_t type, uint8_t packetId, const Bytes& payload) {
    Shape shape;
    shape.type = type;
    shape.packetId = packetId;
    return packet(shape, payload);
}

// Whether the four bytes at p are the sync pattern.
inline bool isSync(const uint8_t* p) {
    return p[0] == kSync[0] && p[1] == kSync[1] && p[2] == kSync[2] && p[3] == kSync[3];
}

// The header fields of a prefix (kPrefixSize bytes from the sync pattern).
inline Shape decode(const uint8_t* prefix) {
    Shape s;
    s.version = prefix[kVersionAt];
    s.packetId = prefix[kPacketIdAt];
    s.type = prefix[kTypeAt];
    s.failure = prefix[kFailureAt];
    s.async = prefix[kAsyncAt];
    s.length = getU32(prefix + kLengthAt);
    return s;
}

}  // namespace vxtest::wire

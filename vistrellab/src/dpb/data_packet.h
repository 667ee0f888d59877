// Wire format of the data-packet protocol spoken by USB and TCP cameras.
//
// Every packet, in both directions, is the four sync bytes FE 01 FE 01, a
// 12-byte little-endian header and a payload of the header's length. Image
// packets (type 2) start their payload with an image header of 12 bytes, or
// 16 when it carries the high half of the timestamp; the header's length
// counts it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvantis {

// The sync word as a little-endian u32 (bytes FE 01 FE 01).
inline constexpr uint32_t kProtocolSyncHead = 0x01FE01FEu;
inline constexpr uint8_t kProtocolSyncBytes[4] = {0xFE, 0x01, 0xFE, 0x01};
inline constexpr uint8_t kProtocolVersion = 4;

// Receivers accept only payload lengths below this.
inline constexpr uint32_t kPacketLengthLimit = 0x4B0000u;

inline constexpr std::size_t kPacketSyncSize = 4;
inline constexpr std::size_t kPacketHeaderSize = 12;
inline constexpr std::size_t kPacketPrefixSize = kPacketSyncSize + kPacketHeaderSize;
inline constexpr std::size_t kImageHeaderSize = 12;
inline constexpr std::size_t kImageHeaderWideSize = 16;

// Packet types (header byte 2).
enum DataPacketType : uint8_t {
    kPacketTypeParam = 0,
    kPacketTypeRegister = 1,
    kPacketTypeImage = 2,
    kPacketTypeImu = 3,
    kPacketTypeMgmt = 0xF0,
};

// The 12 bytes after the sync word.
struct DataPacketHeader {
    uint8_t version;
    uint8_t packetId;
    uint8_t type;
    uint8_t failure;  // 1 in a reply whose command failed
    uint8_t async;    // 1: delivered whatever request is pending
    uint8_t reserved[3];
    uint32_t length;  // payload bytes (little-endian on the wire)
};
static_assert(sizeof(DataPacketHeader) == kPacketHeaderSize, "wire layout");

// Image header of type-2 packets; timestampHigh is present only when
// timestampFlag is not 0.
struct DataPacketImageHeader {
    uint16_t width;
    uint16_t height;
    uint32_t timestampLow;
    uint8_t cameraIndex;
    uint8_t formatIndex;
    uint8_t frameCounter;
    uint8_t timestampFlag;
    uint32_t timestampHigh;
};
static_assert(sizeof(DataPacketImageHeader) == kImageHeaderWideSize, "wire layout");

// What a packet processor receives once the payload has been read.
struct PacketData {
    char* data = nullptr;                                // where the payload was read to
    const DataPacketImageHeader* imageHeader = nullptr;  // meaningful for type 2 only
    // 0 whole payload; -1 the read ended early; -2 the payload was longer
    // than the destination (the rest was read and thrown away).
    int32_t status = 0;
};

// Process-wide 8-bit packet id counter shared by every requester.
extern std::atomic<uint8_t> kPacketIdCounter;
// Takes the counter's value and advances it (255 wraps to 0) in one step.
uint8_t nextPacketId();

// Millisecond wall clock (seconds * 1000 + microseconds / 1000) modulo 2^32.
// Intervals are the signed 32-bit difference of two readings.
uint32_t getSystemTime();
inline int32_t elapsedMs(uint32_t since, uint32_t now) { return static_cast<int32_t>(now - since); }

// Wall-clock microseconds since 1970-01-01 00:00 UTC.
int64_t getWallMicros();
// Monotonic microseconds.
int64_t getMonotonicMicros();

// Camera index of the image header -> component id; 0 when not recognised.
uint32_t componentOfCameraIndex(uint8_t cameraIndex);
// Format index -> pixel format (0 for indexes from 10 up) and bytes per pixel (0 there).
int32_t pixelFormatOfIndex(uint8_t formatIndex);
uint32_t bytesPerPixelOfIndex(uint8_t formatIndex);

// Little-endian field access.
inline uint16_t readU16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t readU32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}
inline int32_t readI32(const void* p) { return static_cast<int32_t>(readU32(p)); }
inline int16_t readI16(const void* p) { return static_cast<int16_t>(readU16(p)); }
inline int64_t readI64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<int64_t>(static_cast<uint64_t>(readU32(b)) | (static_cast<uint64_t>(readU32(b + 4)) << 32));
}
inline void writeU16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeU32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void writeI32(void* p, int32_t v) { writeU32(p, static_cast<uint32_t>(v)); }
inline void writeI64(void* p, int64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

// Decodes the 12 header bytes that follow the sync word (host order fields).
DataPacketHeader decodePacketHeader(const uint8_t* bytes);
// Writes sync word and header (16 bytes) for a host request.
void encodePacketPrefix(uint8_t* out, uint8_t packetId, uint8_t type, uint32_t length);

}  // namespace orvantis

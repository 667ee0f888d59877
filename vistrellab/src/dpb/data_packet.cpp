/*
 * Converts packet headers between wire bytes and host fields, maps camera and format indexes
 * through fixed tables, and supplies packet ids and clock readings. Decoding starts after the sync
 * word while encoding writes it too, so a field sits four bytes further on in the encoder. The
 * packet id counter is the one piece of mutable state here, and it is atomic.
 */
#include "dpb/data_packet.h"

#include <sys/time.h>

#include <chrono>

#include "QXApi.h"

namespace orvantis {

std::atomic<uint8_t> kPacketIdCounter{0};

uint8_t nextPacketId() { return kPacketIdCounter.fetch_add(1, std::memory_order_relaxed); }

uint32_t getSystemTime() {
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    // The product is formed in 64 bits and only then cut to 32: 4294968 seconds give 4294968000
    // ms, which wraps to 704.
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

int64_t getWallMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t getMonotonicMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t componentOfCameraIndex(uint8_t cameraIndex) {
    static constexpr uint32_t kComponents[5] = {QX_COMPONENT_LEFT_IR, QX_COMPONENT_RIGHT_IR, QX_COMPONENT_COLOR,
                                                QX_COMPONENT_DEPTH, QX_COMPONENT_AUX};
    return cameraIndex < 5 ? kComponents[cameraIndex] : 0u;
}

namespace {
struct FormatEntry {
    uint32_t pixelFormat;
    uint32_t bytesPerPixel;
};
constexpr FormatEntry kFormats[10] = {
    {0x10000000u, 1}, {0x20000000u, 2}, {0x21000000u, 2}, {0x30000000u, 3}, {0x11000000u, 1},
    {0x22000000u, 2}, {0x32000000u, 1}, {0x12000000u, 1}, {0x14000000u, 1}, {0x13000000u, 1},
};
}  // namespace

int32_t pixelFormatOfIndex(uint8_t formatIndex) {
    return formatIndex < 10 ? static_cast<int32_t>(kFormats[formatIndex].pixelFormat) : 0;
}

uint32_t bytesPerPixelOfIndex(uint8_t formatIndex) {
    return formatIndex < 10 ? kFormats[formatIndex].bytesPerPixel : 0u;
}

DataPacketHeader decodePacketHeader(const uint8_t* bytes) {
    DataPacketHeader h{};
    h.version = bytes[0];
    h.packetId = bytes[1];
    h.type = bytes[2];
    h.failure = bytes[3];
    h.async = bytes[4];
    h.reserved[0] = bytes[5];
    h.reserved[1] = bytes[6];
    h.reserved[2] = bytes[7];
    h.length = readU32(bytes + 8);
    return h;
}

void encodePacketPrefix(uint8_t* out, uint8_t packetId, uint8_t type, uint32_t length) {
    std::memcpy(out, kProtocolSyncBytes, 4);
    out[4] = kProtocolVersion;
    out[5] = packetId;
    out[6] = type;
    // Clears bytes 7 to 11, the failure, async and three reserved bytes, so a caller's
    // uninitialised buffer cannot leak into the header.
    std::memset(out + 7, 0, 5);
    writeU32(out + 12, length);
}

}  // namespace orvantis

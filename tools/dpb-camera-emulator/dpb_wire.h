// Wire format of the data-packet protocol as the camera side sees it:
// framing, header fields, command words, image header, camera and format
// index tables, and little-endian helpers. Written from the wire format on
// its own so that the emulator and the SDK check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dpbemu {

inline constexpr uint8_t kSyncBytes[4] = {0xFE, 0x01, 0xFE, 0x01};
inline constexpr uint8_t kProtocolVersion = 4;
inline constexpr size_t kSyncSize = 4;
inline constexpr size_t kHeaderSize = 12;  // after the sync bytes
inline constexpr size_t kPrefixSize = kSyncSize + kHeaderSize;
inline constexpr uint32_t kLengthLimit = 0x4B0000;   // receivers accept lengths below this
inline constexpr uint32_t kMaxParamPayload = 51199;  // largest type-0 payload a host accepts
inline constexpr size_t kMaxDescriptorText = kMaxParamPayload - 8;
inline constexpr size_t kImuRecordSize = 40;

// Packet types (header byte 2).
enum : uint8_t {
    kTypeParam = 0,
    kTypeRegister = 1,
    kTypeImage = 2,
    kTypeImu = 3,
    kTypeMgmt = 0xF0,
};

// Management codes (u32 at payload offset 0 of a type 0xF0 packet).
enum : uint32_t {
    kMgmtKeepAlive = 0xE0,          // host request and device answer
    kMgmtTimeSyncRequest = 0xE1,    // device -> host, i64 device time at 8
    kMgmtTimeSyncDiff = 0xE2,       // host -> device, i64 difference at 8
    kMgmtFirmwareInitError = 0xF1,  // device -> host, u32 error code at 4
};

// Command codes of parameter packets (u32 at payload offset 0). Most reads
// send the code with bit 31 set.
namespace cmd {
inline constexpr uint32_t kRead = 0x80000000u;
enum : uint32_t {
    Presence = 0,  // also the firmware-version query (16-byte payload)
    LaserPower = 2,
    WorkMode = 3,
    DepthResolution = 7,
    UndistortIR = 8,
    TriggerMode = 9,
    TriggerOnce = 10,
    SensorGain = 11,
    Descriptor = 12,
    ColorGains = 14,
    ColorResolution = 15,
    Exposure = 16,
    AutoWhiteBalance = 17,
    FramesPerTrigger = 19,
    LaserAutoCtrl = 22,
    TriggerParam = 23,
    KeepAliveOnoff = 24,
    KeepAliveTimeout = 25,
    CmosSync = 26,
    TriggerDelay = 27,
    StreamAsync = 28,
    AecRoi = 29,
    TriggerPolarity = 30,
    CaptureTime = 31,
    ImuOnoff = 32,
    HostTime = 33,
    ImuFps = 34,
    SyncType = 35,
    SyncReady = 36,
    TriggerParamEx = 37,
    AfterPresence = 0xF2,
};
}  // namespace cmd

// Work-mode bits (command 3).
enum : uint16_t {
    kWorkAnyIR = 0x01,
    kWorkDepth = 0x02,
    kWorkColor = 0x04,
    kWorkAux = 0x08,
    kWorkLeftIR = 0x10,
    kWorkRightIR = 0x20,
};

// Camera index of the image header.
enum : uint8_t {
    kCamLeftIR = 0,
    kCamRightIR = 1,
    kCamColor = 2,
    kCamDepth = 3,
    kCamAux = 4,
    kCameraCount = 5,
};

// Format index of the image header.
enum : uint8_t {
    kFmtMono8 = 0,
    kFmtDepth16 = 1,
    kFmtYVYU = 2,
    kFmtRGB = 3,
    kFmtBayer8 = 4,
    kFmtYUYV = 5,
    kFmtJPEG = 6,
    kFmtCount = 10,
};

struct PacketHeader {
    uint8_t version = kProtocolVersion;
    uint8_t packetId = 0;
    uint8_t type = 0;
    uint8_t failure = 0;
    uint8_t async = 0;
    uint32_t length = 0;
};

struct ImageHeader {
    uint16_t width = 0;
    uint16_t height = 0;
    uint64_t timestamp = 0;
    uint8_t cameraIndex = 0;
    uint8_t formatIndex = 0;
    uint8_t frameCounter = 0;
    bool wideTimestamp = true;  // carries the high half of the timestamp
};

struct Resolution {
    int width = 0;
    int height = 0;
};

// Little-endian field access.
inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }
inline int16_t getI16(const uint8_t* p) { return static_cast<int16_t>(getU16(p)); }
inline uint64_t getU64(const uint8_t* p) {
    return static_cast<uint64_t>(getU32(p)) | (static_cast<uint64_t>(getU32(p + 4)) << 32);
}
inline int64_t getI64(const uint8_t* p) { return static_cast<int64_t>(getU64(p)); }

inline void setU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void setU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void setU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends little-endian values to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    ByteWriter& u8(uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& u16(uint16_t v) {
        size_t n = grow(2);
        setU16(&out_[n], v);
        return *this;
    }
    ByteWriter& u32(uint32_t v) {
        size_t n = grow(4);
        setU32(&out_[n], v);
        return *this;
    }
    ByteWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    ByteWriter& u64(uint64_t v) {
        size_t n = grow(8);
        setU64(&out_[n], v);
        return *this;
    }
    ByteWriter& i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
    ByteWriter& zeros(size_t n) {
        out_.insert(out_.end(), n, 0);
        return *this;
    }
    ByteWriter& bytes(const uint8_t* p, size_t n) {
        out_.insert(out_.end(), p, p + n);
        return *this;
    }

private:
    size_t grow(size_t n) {
        size_t at = out_.size();
        out_.resize(at + n);
        return at;
    }
    std::vector<uint8_t>& out_;
};

// Appends the sync bytes and the 12-byte header (its length field as given).
void appendPrefix(std::vector<uint8_t>& out, const PacketHeader& header);

// A whole packet: prefix with the length set to the payload size, then the payload.
std::vector<uint8_t> encodePacket(PacketHeader header, const std::vector<uint8_t>& payload);

// Decodes the 12 header bytes that follow the sync bytes.
PacketHeader decodeHeader(const uint8_t* bytes);

// Image header: 16 bytes with the timestamp high half, else 12.
size_t imageHeaderSize(bool wideTimestamp);
void appendImageHeader(std::vector<uint8_t>& out, const ImageHeader& header);

// Table lookups; 0 (or false) for values outside the tables.
uint32_t componentOfCamera(uint8_t cameraIndex);
uint32_t pixelFormatOfIndex(uint8_t formatIndex);
int bytesPerPixelOfIndex(uint8_t formatIndex);
bool resolutionOfIndex(int index, Resolution& out);
bool isBayerResolutionIndex(int index);

// Sum of the bytes modulo 256 (descriptor checksum).
uint8_t checksum8(const uint8_t* data, size_t size);
inline uint8_t checksum8(const std::string& text) {
    return checksum8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Short name of a host packet for the command log ("set exposure", "keep-alive").
std::string describePacket(uint8_t type, uint32_t word, size_t payloadLength);

}  // namespace dpbemu

/*
 * Packs and unpacks the framing of camera data packets and resolves the small indices that image
 * headers and resolution commands carry. Writing goes through ByteWriter and reading through
 * getU32, so fields are little-endian whatever the byte order of the machine. The functions keep
 * no state between calls. encodePacket builds on appendPrefix, which can also be used alone when
 * the declared length must differ from the bytes that follow. describePacket only names a packet
 * for people and plays no part in handling it.
 */
#include "dpb_wire.h"

#include <cstdio>

namespace dpbemu {

// Write order is the wire layout: sync bytes, five one-byte fields, three padding bytes that bring
// the length to header offset 8. decodeHeader reads the same offsets, so both must change
// together.
void appendPrefix(std::vector<uint8_t>& out, const PacketHeader& header) {
    ByteWriter w(out);
    w.bytes(kSyncBytes, kSyncSize);
    w.u8(header.version).u8(header.packetId).u8(header.type).u8(header.failure).u8(header.async);
    w.zeros(3);
    w.u32(header.length);
}

// The header comes by value, so overwriting its length leaves the caller's copy alone.
std::vector<uint8_t> encodePacket(PacketHeader header, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    out.reserve(kPrefixSize + payload.size());
    header.length = static_cast<uint32_t>(payload.size());
    appendPrefix(out, header);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Needs 12 readable bytes and validates nothing; checking version and length is left to the
// caller. Bytes 5 to 7 are padding and are skipped.
PacketHeader decodeHeader(const uint8_t* bytes) {
    PacketHeader h;
    h.version = bytes[0];
    h.packetId = bytes[1];
    h.type = bytes[2];
    h.failure = bytes[3];
    h.async = bytes[4];
    h.length = getU32(bytes + 8);
    return h;
}

size_t imageHeaderSize(bool wideTimestamp) { return wideTimestamp ? 16 : 12; }

void appendImageHeader(std::vector<uint8_t>& out, const ImageHeader& header) {
    ByteWriter w(out);
    w.u16(header.width).u16(header.height);
    // The low half goes out in both layouts. A timestamp of 0x512345678 puts 0x12345678 here and,
    // with the wide flag, 5 after the flag byte.
    w.u32(static_cast<uint32_t>(header.timestamp));
    w.u8(header.cameraIndex).u8(header.formatIndex).u8(header.frameCounter);
    // This byte, at offset 11, tells the receiver whether the header ends after 12 bytes or runs
    // on to 16.
    w.u8(header.wideTimestamp ? 1 : 0);
    if (header.wideTimestamp) w.u32(static_cast<uint32_t>(header.timestamp >> 32));
}

uint32_t componentOfCamera(uint8_t cameraIndex) {
    switch (cameraIndex) {
    case kCamLeftIR:
        return 0x40000;
    case kCamRightIR:
        return 0x80000;
    case kCamColor:
        return 0x100000;
    case kCamDepth:
        return 0x10000;
    case kCamAux:
        return 0x1000000;
    default:
        return 0;
    }
}

namespace {
struct FormatRow {
    uint32_t pixelFormat;
    int bytesPerPixel;
};
// The row position is the format index, so rows must stay in the order of the kFmt values.
constexpr FormatRow kFormats[kFmtCount] = {
    {0x10000000, 1}, {0x20000000, 2}, {0x21000000, 2}, {0x30000000, 3}, {0x11000000, 1},
    {0x22000000, 2}, {0x32000000, 1}, {0x12000000, 1}, {0x14000000, 1}, {0x13000000, 1},
};

// The position is the index sent on the wire, so entries cannot be sorted or merged: 640x480
// stands at both 2 and 14, and only the second counts as Bayer.
constexpr Resolution kResolutions[] = {
    {160, 120},  {320, 240},  {640, 480}, {1280, 960},  {2592, 1944}, {320, 180}, {640, 360},
    {1280, 720}, {320, 200},  {640, 400}, {1280, 800},  {240, 320},   {480, 640}, {960, 1280},
    {640, 480},  {1280, 960}, {320, 240}, {2560, 1920}, {1920, 1440},
};
}  // namespace

uint32_t pixelFormatOfIndex(uint8_t formatIndex) {
    return formatIndex < kFmtCount ? kFormats[formatIndex].pixelFormat : 0;
}

int bytesPerPixelOfIndex(uint8_t formatIndex) {
    return formatIndex < kFmtCount ? kFormats[formatIndex].bytesPerPixel : 0;
}

bool resolutionOfIndex(int index, Resolution& out) {
    // On failure out keeps its old value.
    if (index < 0 || index >= static_cast<int>(sizeof kResolutions / sizeof kResolutions[0])) return false;
    out = kResolutions[index];
    return true;
}

bool isBayerResolutionIndex(int index) { return index >= 14 && index <= 16; }

uint8_t checksum8(const uint8_t* data, size_t size) {
    // Wrapping of the sum does no harm, because 256 divides the range of unsigned and the low byte
    // stays right.
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

namespace {
// Expects the code with bit 31 cleared; nullptr means unknown. Presence has no case because
// describePacket answers it earlier.
const char* commandBaseName(uint32_t code) {
    switch (code) {
    case cmd::LaserPower:
        return "laser power";
    case cmd::WorkMode:
        return "work mode";
    case cmd::DepthResolution:
        return "depth resolution";
    case cmd::UndistortIR:
        return "ir undistortion";
    case cmd::TriggerMode:
        return "trigger mode";
    case cmd::TriggerOnce:
        return "software trigger";
    case cmd::SensorGain:
        return "sensor gain";
    case cmd::Descriptor:
        return "descriptor";
    case cmd::ColorGains:
        return "colour gains";
    case cmd::ColorResolution:
        return "colour resolution";
    case cmd::Exposure:
        return "exposure";
    case cmd::AutoWhiteBalance:
        return "auto white balance";
    case cmd::FramesPerTrigger:
        return "frames per trigger";
    case cmd::LaserAutoCtrl:
        return "laser auto control";
    case cmd::TriggerParam:
        return "trigger parameters";
    case cmd::KeepAliveOnoff:
        return "keep-alive switch";
    case cmd::KeepAliveTimeout:
        return "keep-alive timeout";
    case cmd::CmosSync:
        return "sensor sync";
    case cmd::TriggerDelay:
        return "trigger delay";
    case cmd::StreamAsync:
        return "stream async";
    case cmd::AecRoi:
        return "aec region";
    case cmd::TriggerPolarity:
        return "trigger polarity";
    case cmd::CaptureTime:
        return "capture time";
    case cmd::ImuOnoff:
        return "imu data switch";
    case cmd::HostTime:
        return "host time";
    case cmd::ImuFps:
        return "imu rate";
    case cmd::SyncType:
        return "sync type";
    case cmd::SyncReady:
        return "sync ready";
    case cmd::TriggerParamEx:
        return "extended trigger parameters";
    case cmd::AfterPresence:
        return "after-presence";
    default:
        return nullptr;
    }
}
}  // namespace

std::string describePacket(uint8_t type, uint32_t word, size_t payloadLength) {
    char buf[96];
    switch (type) {
    case kTypeParam: {
        if (payloadLength < 4) return "short parameter packet";
        if (word == cmd::Presence) return payloadLength >= 16 ? "get firmware version" : "presence";
        // The undistortion query is code 8 without bit 31 (byte 5 = 0xFF);
        // the caller cannot tell it apart here, so it is named as the set.
        const bool read = (word & cmd::kRead) != 0;
        const char* base = commandBaseName(word & ~cmd::kRead);
        if (!base) {
            std::snprintf(buf, sizeof buf, "unknown command 0x%08x", word);
            return buf;
        }
        // Both forms of the code fetch the text, so neither may be shown as a set.
        if (word == cmd::Descriptor || word == (cmd::Descriptor | cmd::kRead)) return "get descriptor";
        // These are one-way actions or notices, so a get or set prefix would mislead.
        if (word == cmd::TriggerOnce || word == cmd::AfterPresence || word == cmd::HostTime) return base;
        return std::string(read ? "get " : "set ") + base;
    }
    case kTypeRegister:
        return "register write";
    case kTypeMgmt:
        switch (word) {
        case kMgmtKeepAlive:
            return "keep-alive";
        case kMgmtTimeSyncDiff:
            return "time-sync difference";
        default:
            std::snprintf(buf, sizeof buf, "management 0x%x", word);
            return buf;
        }
    case kTypeImage:
        return "image (host)";
    case kTypeImu:
        return "imu (host)";
    default:
        std::snprintf(buf, sizeof buf, "type 0x%02x", type);
        return buf;
    }
}

}  // namespace dpbemu

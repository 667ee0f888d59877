// GVCP wire format as the emulated device sees it: header layouts, command
// and acknowledge codes, status codes, bootstrap and maker register
// addresses, and big-endian field helpers. Shared by the core and the tests
// of the emulator only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gevemu {

// Ports.
constexpr uint16_t kGvcpPort = 3956;
constexpr uint16_t kSecondSearchPort = 50000;

// Command header: key, flag, command, length, request id.
constexpr uint8_t kGvcpKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagBroadcastAck = 0x10;  // discovery: answer by broadcast
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxPacket = 576;
constexpr size_t kMaxPayload = kMaxPacket - kHeaderSize;  // 568
constexpr size_t kMaxReadRegs = kMaxPayload / 4;          // 142
constexpr size_t kMaxWriteRegs = kMaxPayload / 8;         // 71
constexpr size_t kMaxMemoryData = 536;                    // per READMEM/WRITEMEM

// Command and acknowledge codes.
constexpr uint16_t kDiscoveryCmd = 0x0002;
constexpr uint16_t kDiscoveryAck = 0x0003;
constexpr uint16_t kForceIpCmd = 0x0004;
constexpr uint16_t kForceIpAck = 0x0005;
constexpr uint16_t kPacketResendCmd = 0x0040;
constexpr uint16_t kReadRegCmd = 0x0080;
constexpr uint16_t kReadRegAck = 0x0081;
constexpr uint16_t kWriteRegCmd = 0x0082;
constexpr uint16_t kWriteRegAck = 0x0083;
constexpr uint16_t kReadMemCmd = 0x0084;
constexpr uint16_t kReadMemAck = 0x0085;
constexpr uint16_t kWriteMemCmd = 0x0086;
constexpr uint16_t kWriteMemAck = 0x0087;
constexpr uint16_t kPendingAck = 0x0089;

// Statuses.
constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusNotImplemented = 0x8001;
constexpr uint16_t kStatusInvalidParameter = 0x8002;
constexpr uint16_t kStatusInvalidAddress = 0x8003;
constexpr uint16_t kStatusWriteProtect = 0x8004;
constexpr uint16_t kStatusBadAlignment = 0x8005;
constexpr uint16_t kStatusAccessDenied = 0x8006;

// Discovery acknowledge: 8-byte header and 248 bytes of payload.
constexpr size_t kDiscoveryAckPayload = 248;
namespace disc {
constexpr size_t kVersionMajor = 0;
constexpr size_t kVersionMinor = 2;
constexpr size_t kDeviceMode = 4;
constexpr size_t kMacHigh = 10;
constexpr size_t kMacLow = 12;
constexpr size_t kIpConfigOptions = 16;
constexpr size_t kIpConfigCurrent = 20;
constexpr size_t kCurrentIp = 36;
constexpr size_t kSubnetMask = 52;
constexpr size_t kGateway = 68;
constexpr size_t kManufacturer = 72;    // 32 bytes
constexpr size_t kModel = 104;          // 32 bytes
constexpr size_t kDeviceVersion = 136;  // 32 bytes
constexpr size_t kMakerInfo = 168;      // 48 bytes
constexpr size_t kSerial = 216;         // 16 bytes
constexpr size_t kUserName = 232;       // 16 bytes
constexpr size_t kTextField = 32;
constexpr size_t kMakerInfoField = 48;
constexpr size_t kShortTextField = 16;
}  // namespace disc

// Force IP command payload (56 bytes).
namespace forceip {
constexpr size_t kPayload = 56;
constexpr size_t kMacHigh = 2;
constexpr size_t kMacLow = 4;
constexpr size_t kIp = 20;
constexpr size_t kMask = 36;
constexpr size_t kGateway = 52;
}  // namespace forceip

// Packet resend command payload (12 bytes): channel, block id, first and
// last packet id (24 bits each).
namespace resend {
constexpr size_t kPayload = 12;
constexpr size_t kChannel = 0;
constexpr size_t kBlockId = 2;
constexpr size_t kFirstPacket = 4;
constexpr size_t kLastPacket = 8;
}  // namespace resend

// Bootstrap registers.
namespace reg {
constexpr uint32_t kVersion = 0x0000;
constexpr uint32_t kDeviceMode = 0x0004;
constexpr uint32_t kMacHigh = 0x0008;
constexpr uint32_t kMacLow = 0x000C;
constexpr uint32_t kNetworkCapability = 0x0010;  // address procedures the device offers
constexpr uint32_t kNetworkConfig = 0x0014;      // address procedures enabled
constexpr uint32_t kCurrentIp = 0x0024;
constexpr uint32_t kSubnetMask = 0x0034;
constexpr uint32_t kGateway = 0x0044;
constexpr uint32_t kManufacturerName = 0x0048;  // 32 bytes
constexpr uint32_t kModelName = 0x0068;         // 32 bytes
constexpr uint32_t kDeviceVersion = 0x0088;     // 32 bytes
constexpr uint32_t kMakerInfo = 0x00A8;         // 48 bytes
constexpr uint32_t kSerialNumber = 0x00D8;      // 16 bytes
constexpr uint32_t kUserName = 0x00E8;          // 16 bytes
constexpr uint32_t kFirstUrl = 0x0200;          // 512 bytes
constexpr uint32_t kSecondUrl = 0x0400;         // 512 bytes
constexpr uint32_t kUrlSize = 512;
constexpr uint32_t kPersistentIp = 0x064C;
constexpr uint32_t kPersistentMask = 0x065C;
constexpr uint32_t kPersistentGateway = 0x066C;
constexpr uint32_t kStreamChannels = 0x0904;
constexpr uint32_t kGvcpCapability = 0x0934;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kTimestampTickHigh = 0x093C;  // timestamp ticks per second, high and low words
constexpr uint32_t kTimestampTickLow = 0x0940;
constexpr uint32_t kTimestampTicksPerSecond = 1'000'000;  // stream timestamps are in microseconds
constexpr uint32_t kGvcpConfig = 0x0954;
constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kChannelPort = 0x0D00;
constexpr uint32_t kChannelPacketSize = 0x0D04;
constexpr uint32_t kChannelPacketDelay = 0x0D08;  // stored only: pacing is the command line's
constexpr uint32_t kChannelDestination = 0x0D18;
constexpr uint32_t kChannelSourcePort = 0x0D1C;
constexpr uint32_t kChannelStride = 0x40;

constexpr uint32_t kCapResend = 0x4;
constexpr uint32_t kCapPendingAck = 0x20;
constexpr uint32_t kConfigHeartbeatDisable = 0x1;
constexpr uint32_t kConfigPendingAckEnable = 0x2;
constexpr uint32_t kCcpExclusive = 0x1;
// Address procedures (network capability, configuration, and the discovery
// acknowledge's fields): pause frames, link-local, DHCP, persistent address.
constexpr uint32_t kIpPause = 0x80000000;
constexpr uint32_t kIpLinkLocal = 0x4;
constexpr uint32_t kIpDhcp = 0x2;
constexpr uint32_t kIpPersistent = 0x1;
constexpr uint32_t kIpOffered = kIpPause | kIpLinkLocal | kIpDhcp | kIpPersistent;
constexpr uint32_t kIpCurrent = kIpPause | kIpPersistent;
// Link-local is always enabled; the device came up on its persistent address.
constexpr uint32_t kIpEnabled = kIpPause | kIpLinkLocal | kIpPersistent;
constexpr uint32_t kDefaultHeartbeatMs = 3000;
constexpr uint32_t kDefaultPacketSize = 1500;
constexpr uint32_t kPacketSizeMask = 0xFFFF;  // packet size register: the size in the low 16 bits
constexpr uint32_t kFirstSourcePort = 20202;

// Maker registers.
constexpr uint32_t kStreamComponentIds = 0x00100000;  // + 4 i
// Component carried by stream channel i: depth, colour, left IR, right IR,
// auxiliary; further channels carry none (0).
constexpr uint32_t kStreamComponents[] = {0x00010000, 0x00100000, 0x00040000, 0x00080000, 0x01000000};
constexpr uint32_t kDefaultStreamChannels = 5;
constexpr uint32_t kByteOrder = 0x01400000;
constexpr uint32_t kAcquisition = 0x01400004;
constexpr uint32_t kSoftwareTrigger = 0x0140000C;
constexpr uint32_t kDescriptorLength = 0x01400010;
constexpr uint32_t kDescriptorWritten = 0x0140001C;
constexpr uint32_t kHostTime = 0x01400028;  // 8 bytes
constexpr uint32_t kHostTimeSize = 8;
constexpr size_t kHostTimeSeconds = 0;  // u32 little-endian
constexpr size_t kHostTimeMicros = 4;   // u32 little-endian
constexpr uint32_t kDeviceError = 0x01400030;
constexpr uint32_t kReboot = 0x01400034;
constexpr uint32_t kDescriptorMemory = 0x01500000;
constexpr uint32_t kDescriptorMemorySize = 0x00100000;  // room for an override
}  // namespace reg

// Big-endian fields.
inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t getU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// An acknowledge header followed by `payloadLen` zero bytes.
inline std::vector<uint8_t> makeAck(uint16_t status, uint16_t ackCode, size_t payloadLen, uint16_t ackId) {
    std::vector<uint8_t> ack(kHeaderSize + payloadLen, 0);
    putU16(&ack[0], status);
    putU16(&ack[2], ackCode);
    putU16(&ack[4], static_cast<uint16_t>(payloadLen));
    putU16(&ack[6], ackId);
    return ack;
}

}  // namespace gevemu

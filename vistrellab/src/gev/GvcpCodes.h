// Every number of the GigE Vision control protocol (GVCP) that the client
// uses: port, packet layout, command and acknowledge codes, statuses and the
// registers with special handling. Logic names these, never the raw values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OrvantisStream::Gvcp {

// UDP port of a device's control channel.
inline constexpr uint16_t kPort = 3956;
// Port of the second discovery search for devices outside the subnet.
inline constexpr uint16_t kSecondSearchPort = 50000;

// Packet layout.
inline constexpr std::size_t kPacketSize = 576;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxPayload = kPacketSize - kHeaderSize;  // 568
inline constexpr uint8_t kKey = 0x42;
inline constexpr uint8_t kFlagNoAck = 0x00;
inline constexpr uint8_t kFlagAckRequired = 0x01;

// Header field offsets. A command header holds key, flag, command, length and
// request id; an acknowledge header holds status, acknowledge code, length
// and acknowledge id.
inline constexpr std::size_t kKeyOffset = 0;
inline constexpr std::size_t kFlagOffset = 1;
inline constexpr std::size_t kStatusOffset = 0;
inline constexpr std::size_t kCodeOffset = 2;
inline constexpr std::size_t kLengthOffset = 4;
inline constexpr std::size_t kIdOffset = 6;

// Command codes and their acknowledges.
inline constexpr uint16_t kDiscoveryCmd = 0x0002;
inline constexpr uint16_t kDiscoveryAck = 0x0003;
inline constexpr uint16_t kForceIpCmd = 0x0004;
inline constexpr uint16_t kForceIpAck = 0x0005;
inline constexpr uint16_t kPacketResendCmd = 0x0040;
inline constexpr uint16_t kReadRegCmd = 0x0080;
inline constexpr uint16_t kReadRegAck = 0x0081;
inline constexpr uint16_t kWriteRegCmd = 0x0082;
inline constexpr uint16_t kWriteRegAck = 0x0083;
inline constexpr uint16_t kReadMemCmd = 0x0084;
inline constexpr uint16_t kReadMemAck = 0x0085;
inline constexpr uint16_t kWriteMemCmd = 0x0086;
inline constexpr uint16_t kWriteMemAck = 0x0087;
inline constexpr uint16_t kPendingAck = 0x0089;

// Request ids: never 0; the id after kLastRequestId is kFirstRequestId.
inline constexpr uint16_t kFirstRequestId = 1;
inline constexpr uint16_t kLastRequestId = 0xFFFF;

// Limits of one exchange (a packet's payload is at most 568 bytes).
inline constexpr std::size_t kRegisterBytes = 4;
inline constexpr std::size_t kPairBytes = 8;
inline constexpr uint16_t kMaxReadRegCount = kMaxPayload / kRegisterBytes;  // 142
inline constexpr uint16_t kMaxWriteRegCount = kMaxPayload / kPairBytes;     // 71
inline constexpr uint32_t kMemoryChunk = 536;                               // per read/write memory step
inline constexpr std::size_t kMemAddressBytes = 4;
inline constexpr uint32_t kMaxMemOnceBytes = kMaxPayload - kMemAddressBytes;  // 564
inline constexpr uint32_t kMemAlignment = 4;

// Payload offsets (from the end of the header).
inline constexpr std::size_t kReadMemCountOffset = 6;  // u16 byte count of a read-memory command
inline constexpr std::size_t kReadMemCmdLength = 8;    // address, reserved, count
inline constexpr std::size_t kAckIndexOffset = 2;      // u16 index of write acknowledges
inline constexpr std::size_t kPendingTimeOffset = 2;   // u16 milliseconds of a pending acknowledge
inline constexpr std::size_t kResendCmdLength = 12;    // channel, block id, first, last packet id
inline constexpr std::size_t kResendBlockOffset = 2;
inline constexpr std::size_t kResendFirstOffset = 4;
inline constexpr std::size_t kResendLastOffset = 8;

// Control exchange timing.
inline constexpr uint32_t kDefaultControlTimeoutMs = 20;
inline constexpr uint32_t kLongOperationFactor = 5;
inline constexpr int kMaxSends = 10;

// Statuses.
inline constexpr uint16_t kStatusSuccess = 0x0000;
inline constexpr uint16_t kStatusPacketResend = 0x0100;
inline constexpr uint16_t kStatusNotImplemented = 0x8001;
inline constexpr uint16_t kStatusInvalidParameter = 0x8002;
inline constexpr uint16_t kStatusInvalidAddress = 0x8003;
inline constexpr uint16_t kStatusWriteProtect = 0x8004;
inline constexpr uint16_t kStatusBadAlignment = 0x8005;
inline constexpr uint16_t kStatusAccessDenied = 0x8006;
inline constexpr uint16_t kStatusBusy = 0x8007;
inline constexpr uint16_t kStatusPacketUnavailable = 0x800C;
inline constexpr uint16_t kStatusDataOverrun = 0x800D;
inline constexpr uint16_t kStatusInvalidHeader = 0x800E;
inline constexpr uint16_t kStatusPacketNotYetAvailable = 0x8010;
inline constexpr uint16_t kStatusPacketAndPrevRemoved = 0x8011;
inline constexpr uint16_t kStatusPacketRemoved = 0x8012;
inline constexpr uint16_t kStatusNoRefTime = 0x8013;
inline constexpr uint16_t kStatusPacketTemporarilyUnavailable = 0x8014;
inline constexpr uint16_t kStatusOverflow = 0x8015;
inline constexpr uint16_t kStatusActionLate = 0x8016;
inline constexpr uint16_t kStatusError = 0x8FFF;

// Bootstrap registers with special handling.
inline constexpr uint32_t kRegHeartbeatTimeout = 0x00000938;
inline constexpr uint32_t kRegControlPrivilege = 0x00000A00;

// Maker registers with special handling.
inline constexpr uint32_t kRegAcquisition = 0x01400004;
inline constexpr uint32_t kRegSoftwareTrigger = 0x0140000C;
inline constexpr uint32_t kRegDeviceErrorCode = 0x01400030;
inline constexpr uint32_t kRegLongWrite = 0x02000510;

}  // namespace OrvantisStream::Gvcp

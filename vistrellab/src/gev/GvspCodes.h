// Numbers of the GigE Vision stream protocol as the client's stream reads
// it: the packet header, leader and trailer bodies, status bits, the stream
// channel's packet size register, the ping datagram and the stream's timing
// rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OrvantisStream::Gvsp {

// Packet header (big-endian), then the body.
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kStatusOffset = 0;
inline constexpr std::size_t kBlockIdOffset = 2;
inline constexpr std::size_t kFormatOffset = 4;    // extended-id flag and packet format
inline constexpr std::size_t kPacketIdOffset = 5;  // 24 bits
inline constexpr uint8_t kExtendedIdFlag = 0x80;
inline constexpr uint8_t kFormatMask = 0x0F;
inline constexpr uint8_t kFormatLeader = 1;
inline constexpr uint8_t kFormatTrailer = 2;
inline constexpr uint8_t kFormatPayload = 3;

// Status bits.
inline constexpr uint16_t kStatusSuccess = 0x0000;
inline constexpr uint16_t kStatusDropUntil = 0x0002;
inline constexpr uint16_t kStatusResendRangeError = 0x0004;
inline constexpr uint16_t kStatusResent = 0x0100;

// Leader body.
inline constexpr std::size_t kLeaderBodySize = 36;
inline constexpr std::size_t kLeaderPayloadTypeOffset = 2;
inline constexpr std::size_t kLeaderTimestampHighOffset = 4;
inline constexpr std::size_t kLeaderTimestampLowOffset = 8;
inline constexpr std::size_t kLeaderPixelFormatOffset = 12;
inline constexpr std::size_t kLeaderWidthOffset = 16;
inline constexpr std::size_t kLeaderHeightOffset = 20;
inline constexpr std::size_t kLeaderOffsetXOffset = 24;
inline constexpr std::size_t kLeaderOffsetYOffset = 28;
inline constexpr std::size_t kLeaderPaddingXOffset = 32;
inline constexpr std::size_t kLeaderPaddingYOffset = 34;
inline constexpr uint16_t kPayloadTypeImage = 1;

// Trailer body.
inline constexpr std::size_t kTrailerBodySize = 8;
inline constexpr std::size_t kTrailerWordOffset = 0;

// Packet ids: the leader is 0, payload packets follow, the trailer is last.
inline constexpr uint32_t kLeaderPacketId = 0;
inline constexpr uint32_t kFramingSlots = 2;         // leader and trailer
inline constexpr uint32_t kImagelessBlockSlots = 2;  // a leader of height 0 and its trailer

// Block ids run from 1 to 0xFFFF and then start again at 1.
inline constexpr uint16_t kLastBlockId = 0xFFFF;
inline constexpr uint16_t kFirstBlockId = 1;
inline constexpr uint16_t kHighestSyncIdBeforeHalf = 0x7FFE;
inline constexpr uint16_t kUpperHalfBlockId = 0x8000;
// Held block ids must all lie closer together than this for the wrapping
// order to hold.
inline constexpr uint16_t kHeldIdSpan = 0x8000;

// The stream channel's packet size register (channel i at
// kChannelPacketSize + kChannelStride * i): the low 16 bits are the packet
// size including IP, UDP and stream headers.
inline constexpr uint32_t kChannelPacketSize = 0x00000D04;
inline constexpr uint32_t kPacketSizeMask = 0xFFFF;
inline constexpr uint32_t kPacketOverhead = 36;
inline constexpr uint32_t kDefaultPacketSize = 1500;

inline constexpr std::size_t kMaxDatagram = 65536;
inline constexpr int kSocketBufferBytes = 32 * 1024 * 1024;
// The kernel setting that caps a socket buffer asked without privilege.
inline constexpr const char* kReceiveBufferLimitFile = "/proc/sys/net/core/rmem_max";

// The receive thread: datagrams taken from the socket in one call, and the
// packet slots of its ring (one batch).
inline constexpr unsigned kReceiveBatch = 64;

// Sent to the device's stream source port; 0xDEADBEAF in little-endian order.
inline constexpr uint8_t kPing[] = {0xAF, 0xBE, 0xAD, 0xDE};

// Timing rules, microseconds.
inline constexpr int64_t kReceiveWaitMicros = 5000;      // one wait for a datagram
inline constexpr int64_t kResendQuietMicros = 5000;      // silence on the head before a resend request
inline constexpr int64_t kResendSpacingMicros = 20000;   // between resend requests for one block
inline constexpr int64_t kIncompleteMicros = 50000;      // silence that ends a head without resend
inline constexpr int64_t kBlockTimeoutMicros = 2000000;  // the longest a head may wait

// More held blocks than this discard the head.
inline constexpr std::size_t kMaxHeldBlocks = 3;
// Blocks held while the hand-out lags behind the wire (about a second at
// 30 frames/s); a block beyond them is not made (its packets are ignored
// until the hand-out catches up).
inline constexpr std::size_t kMaxQueuedBlocks = 32;
// Handed-out blocks kept for reuse, so that a new block needs no allocation.
inline constexpr std::size_t kFreeBlocks = 4;

// Resend budget of one block: request rounds, each spaced twice as far from
// the one before as that one from its own predecessor (from the second round
// on, kResendSpacingMicros, then twice, four times...), and ranges asked in
// one round (the holes after them wait for the next round, so that a device
// busy sending never gets more requests at once than its socket takes). A
// head that spent its budget and got nothing for kResendGiveUpMicros after
// the last request is marked incomplete and judged as such: a device that
// answers late still has time, one that never answers costs one block and
// no storm of requests.
inline constexpr uint32_t kResendRounds = 5;
inline constexpr uint32_t kResendRangesPerRound = 32;
inline constexpr int64_t kResendGiveUpMicros = 300000;

// How far behind the latest block a sync id may lie and still get an empty
// block.
inline constexpr int kSyncBlockLag = 3;

}  // namespace OrvantisStream::Gvsp

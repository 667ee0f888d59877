// Reads data packets one at a time from a transfer stream: finds the sync
// word, reads and checks the header (and the image header of type-2
// packets), asks the header callback where the payload shall go, reads the
// payload straight there or discards it, and reports the packet to the
// packet callback.
//
// A packet that has begun (its sync word was found) has an overall deadline:
// a device that starts a packet and then trickles its bytes cannot keep the
// reader inside that packet for ever. Past the deadline, or when another
// thread asks for it with AbandonPacket, the packet is abandoned: a payload
// read into a destination is reported with status -1, the rest of the packet
// is left to the sync search, which skips it as it skips any junk between
// packets.
//
// Writes into a destination happen in bounded slices (one stream read each)
// bracketed by the payload-write callback, so that whoever owns the
// destination can guard each slice and refuse the next one.
//
// A parser is used by one thread at a time; set_work_flag, set_call_budget
// and AbandonPacket may come from any thread and take effect between two
// reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dpb/data_packet.h"
#include "dpb/transfer_stream.h"

namespace orvantis {

class DeviceReceiveController;

using PacketReceivedCallbackFn = void (*)(const DataPacketHeader* header, const PacketData& data,
                                          DeviceReceiveController* controller);
using HeaderReceivedCallbackFn = void (*)(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader,
                                          char** destination, int* destinationLength,
                                          DeviceReceiveController* controller);
// Around each stream read into a destination: called with begin true before
// the read (false from it: the destination may not be written any more) and
// with begin false after it (the result is then not looked at).
using PayloadWriteCallbackFn = bool (*)(bool begin, DeviceReceiveController* controller);

class DataPacketParser {
public:
    static constexpr int kDefaultTimeoutMs = 5000;
    // Sync-search reads that may return nothing in a row before the parser
    // gives up on the stream (last error -100).
    static constexpr int kMaxEmptyReads = 1843200;
    static constexpr int kDiscardChunk = 102400;
    // Longest time from a packet's sync word to its last byte. Generous: the
    // largest packet the protocol allows crosses even a slow link in less.
    static constexpr int kDefaultPacketDeadlineMs = 5000;

    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    // Parser states.
    enum State { kSyncSearch = 0, kHeader = 1, kPayload = 2, kRestart = 3 };

    DataPacketParser();
    ~DataPacketParser();
    DataPacketParser(const DataPacketParser&) = delete;
    DataPacketParser& operator=(const DataPacketParser&) = delete;

    void set_receive_stream(ITransferStream* stream);
    void set_packet_received_callback(PacketReceivedCallbackFn fn, DeviceReceiveController* controller);
    void set_header_received_callback(HeaderReceivedCallbackFn fn, DeviceReceiveController* controller);
    void set_payload_write_callback(PayloadWriteCallbackFn fn, DeviceReceiveController* controller);
    void set_timeout(int ms);
    // Longest time one ReceiveOnePacket call may spend waiting for a packet
    // to begin (0: the time-out). A packet already begun is read in the same
    // call, up to its deadline.
    void set_call_budget(int ms);
    void set_packet_deadline(int ms);
    // The clock of every time rule of the parser; null restores the steady
    // clock. Not while a call runs.
    void set_clock(Clock clock);
    void set_work_flag(bool on);
    int get_lasterror();
    // Back to the sync search with no error and the default time-out.
    void Reset();
    // Reads at most one packet, within the time-out (a payload whose header
    // has been read is read in the same call, up to the packet's deadline).
    // Callers look at get_lasterror() afterwards.
    void ReceiveOnePacket();

    // From any thread: abandons the packet being read, if any, at the next
    // check between two reads; a packet that begins later is not affected.
    // True when the stream is out of step at this moment: a packet was
    // being read, or one was abandoned and no good header has followed yet
    // (so a reply the device sends now is stuck behind the rest of it).
    bool AbandonPacket();

    // For tests and diagnostics.
    int state() const;
    // Packets abandoned (deadline or request) since construction.
    int abandonedPackets() const;
    // From any thread: the type of the packet whose payload is being read
    // (its header was accepted), or -1 between packets.
    int packetTypeInProgress() const;

    class ParserPrivateData;

private:
    std::unique_ptr<ParserPrivateData> d;
};

}  // namespace orvantis

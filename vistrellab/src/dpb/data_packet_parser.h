// Reads data packets one at a time from a transfer stream: finds the sync
// word, reads and checks the header (and the image header of type-2
// packets), asks the header callback where the payload shall go, reads the
// payload straight there or discards it, and reports the packet to the
// packet callback.
//
// A parser is used by one thread at a time; set_work_flag may come from any
// thread and takes effect between two reads.
#pragma once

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

class DataPacketParser {
public:
    static constexpr int kDefaultTimeoutMs = 5000;
    // Sync-search reads that may return nothing in a row before the parser
    // gives up on the stream (last error -100).
    static constexpr int kMaxEmptyReads = 1843200;
    static constexpr int kDiscardChunk = 102400;

    // Parser states.
    enum State { kSyncSearch = 0, kHeader = 1, kPayload = 2, kRestart = 3 };

    DataPacketParser();
    ~DataPacketParser();
    DataPacketParser(const DataPacketParser&) = delete;
    DataPacketParser& operator=(const DataPacketParser&) = delete;

    void set_receive_stream(ITransferStream* stream);
    void set_packet_received_callback(PacketReceivedCallbackFn fn, DeviceReceiveController* controller);
    void set_header_received_callback(HeaderReceivedCallbackFn fn, DeviceReceiveController* controller);
    void set_timeout(int ms);
    // Longest time one ReceiveOnePacket call may spend waiting for a packet
    // to begin (0: the time-out). A packet already begun is always read.
    void set_call_budget(int ms);
    void set_work_flag(bool on);
    int get_lasterror();
    // Back to the sync search with no error and the default time-out.
    void Reset();
    // Reads at most one packet, within the time-out (a payload whose header
    // has been read is always read in the same call). Callers look at
    // get_lasterror() afterwards.
    void ReceiveOnePacket();

    // For tests and diagnostics.
    int state() const;

    class ParserPrivateData;

private:
    std::unique_ptr<ParserPrivateData> d;
};

}  // namespace orvantis

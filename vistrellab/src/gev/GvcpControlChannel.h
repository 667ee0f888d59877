// The GVCP control channel of one network device: one UDP socket connected
// to the device's control port, one command at a time, each waiting for its
// acknowledge with retries and pending-acknowledge handling, and the register
// and memory operations built on that exchange. The device class derives
// from it.
//
// Every operation holds the control mutex for its whole exchange (memory
// operations across all their chunks), so commands, acknowledges and the
// request id never interleave; CtrlOnce and the one-packet memory steps
// rely on their caller holding it. Failures are POCO exceptions (Timeout,
// IO, Data, IllegalState, InvalidArgument) or Orvantis::GevRPCException
// with minus the device's status as code; nothing is returned as a code.
#pragma once

#include <Poco/Mutex.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "gev/GevClock.h"
#include "gev/GvcpPacket.h"

namespace OrvantisStream::Gev {

// What the control channel tells its device's heartbeat: every acknowledge
// counts as activity, a pending acknowledge extends the allowed silence, and
// a write of the heartbeat time-out register changes the time-out. Called
// with the control mutex held: an implementation takes only its own short
// lock and never calls back into the channel.
class HeartbeatLink {
public:
    virtual ~HeartbeatLink() = default;
    virtual void SetPendingAckTime(unsigned int ms) = 0;
    virtual void SetHeartbeatTimeout(uint32_t ms) = 0;
    virtual void signal() = 0;
};

class GvcpControlChannel {
public:
    explicit GvcpControlChannel(std::shared_ptr<GevClock> clock = GevClock::system());
    virtual ~GvcpControlChannel();
    GvcpControlChannel(const GvcpControlChannel&) = delete;
    GvcpControlChannel& operator=(const GvcpControlChannel&) = delete;

    // Binds the control socket to `host`, any port, and connects it to
    // `device` (the device's address, normally port Gvcp::kPort). Done once
    // for the device's life.
    void connectControl(const Poco::Net::IPAddress& host, const Poco::Net::SocketAddress& device);

    // The heartbeat told about acknowledges; none by default.
    void setHeartbeatLink(std::shared_ptr<HeartbeatLink> link);

    // One exchange: `cmd` carries the current request id; on return `ack`
    // holds the matching acknowledge. The caller holds the control mutex.
    void CtrlOnce(GvcpPacket& cmd, GvcpPacket& ack, bool longOperation);

    // At most Gvcp::kMaxReadRegCount addresses; `count` becomes the number
    // of values delivered.
    void ReadReg(const uint32_t* addresses, uint32_t* values, uint16_t& count);
    // At most Gvcp::kMaxWriteRegCount pairs; `count` becomes the index the
    // device reported.
    void WriteReg(const GvcpAddrValPair* pairs, uint16_t& count);

    // Any length, in chunks of Gvcp::kMemoryChunk; the address must be a
    // multiple of 4. `length` is not changed.
    void ReadMemory(uint64_t address, uint8_t* buffer, uint32_t& length);
    void WriteMemory(uint64_t address, const uint8_t* data, uint32_t& length);
    // One packet each (at most Gvcp::kMaxMemOnceBytes); `length` becomes the
    // number of bytes read or written. The caller holds the control mutex.
    void ReadMemoryOnce(uint64_t address, uint8_t* buffer, uint32_t& length);
    void WriteMemoryOnce(uint64_t address, const uint8_t* data, uint32_t& length);

    // Asks the device to send packets of one block again; sent without
    // waiting for an answer, never fails towards its caller.
    void Resend(uint16_t channel, uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket);
    // Resend without waiting for the control channel: false (nothing sent)
    // while another exchange holds it. For threads that must never wait.
    bool TryResend(uint16_t channel, uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket);

    // Milliseconds per send of a normal exchange; long operations wait
    // Gvcp::kLongOperationFactor times as long.
    std::atomic<uint32_t> controlTimeoutMs{Gvcp::kDefaultControlTimeoutMs};

    // The clock of the timing rules; also the wall clock of host-time writes.
    const std::shared_ptr<GevClock>& clock() const { return m_clock; }

protected:
    void advanceRequestId();
    void tellHeartbeatPending(unsigned int ms);

    Poco::Mutex m_controlMutex;  // recursive
    Poco::Net::DatagramSocket m_controlSocket;
    uint16_t m_requestId = Gvcp::kFirstRequestId;
    GvcpPacket m_ack;
    std::shared_ptr<HeartbeatLink> m_heartbeat;
    std::shared_ptr<GevClock> m_clock;
};

}  // namespace OrvantisStream::Gev

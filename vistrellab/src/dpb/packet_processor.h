// Base of the packet processors of one USB/TCP camera. The receive
// controller offers each incoming packet header to its processors in order;
// the first whose AcceptPacket answers true takes the packet, and receives
// it through ProcessPacketOverride once its payload has been read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dpb/data_packet.h"

namespace orvantis {

class DeviceReceiveController;

class IPacketProcessor {
public:
    static constexpr int kDefaultReplyTimeoutMs = 5000;

    IPacketProcessor() = default;
    virtual ~IPacketProcessor() = default;
    IPacketProcessor(const IPacketProcessor&) = delete;
    IPacketProcessor& operator=(const IPacketProcessor&) = delete;

    // Asked with the packet's headers before its payload is read. A processor
    // that takes the packet answers true and may say where the payload shall
    // be read to and how many bytes fit there; true without a destination
    // makes the parser discard the payload.
    virtual bool AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader,
                              char** destination, int* destinationLength) = 0;
    // Releases whatever is held for a packet in progress; called when the
    // receive thread ends.
    virtual void ClearPacket() {}
    // The packet after its payload has been read.
    virtual void ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) = 0;
    // Called right after the payload has been read into the destination
    // that AcceptPacket gave, before any lock is taken for its delivery.
    virtual void OnPayloadRead() {}
    // Bracket each bounded slice of the payload written into the destination
    // that AcceptPacket gave (one stream read). Answering false refuses the
    // slice: the destination is not written any more, and the packet is
    // delivered with status -1.
    virtual bool BeginPayloadWrite() { return true; }
    virtual void EndPayloadWrite() {}

    DeviceReceiveController* controller() const { return m_controller; }
    void setController(DeviceReceiveController* controller) { m_controller = controller; }

    // Reply bookkeeping shared between the requester and the receive path.
    bool replyArrived() const { return m_replyArrived.load() != 0; }
    void clearReplyArrived() { m_replyArrived.store(0); }
    // Sets the flag and wakes a requester waiting in waitReplyArrived.
    void markReplyArrived();
    // Waits at most ms milliseconds (at least 1) for the flag; true once set.
    bool waitReplyArrived(int ms);

    int pendingPacketId() const { return m_pendingPacketId.load(); }
    void setPendingPacketId(int id) { m_pendingPacketId.store(id); }
    int replyTimeout() const { return m_replyTimeout.load(); }
    void setReplyTimeout(int ms) { m_replyTimeout.store(ms); }
    bool failureFlag() const { return m_failure.load() != 0; }
    int errorCode() const { return m_errorCode.load(); }
    void setFailure(int errorCode) {
        m_errorCode.store(errorCode);
        m_failure.store(1);
    }
    void clearFailure() { m_failure.store(0); }

private:
    DeviceReceiveController* m_controller = nullptr;
    std::atomic<uint8_t> m_replyArrived{0};
    std::atomic<int32_t> m_replyTimeout{kDefaultReplyTimeoutMs};
    std::atomic<int32_t> m_pendingPacketId{-1};
    std::atomic<uint8_t> m_failure{0};
    std::atomic<int32_t> m_errorCode{0};
    std::mutex m_waitMutex;
    std::condition_variable m_waitCond;
};

}  // namespace orvantis

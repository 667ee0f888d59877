// The receiving end of one stream channel of a network device: its socket,
// the blocks being filled (keyed by wrap-aware block id), how one datagram
// is placed into its block, resend requests for the oldest block, and the
// receive call that judges the oldest block and hands it out or drops it.
//
// Reception. An open stream normally runs a receive thread (GvspDrain),
// started by the first receive call (which announces the image size), that
// drains the socket in batches and places every datagram into its block at
// once, so the socket is never left unread while the frame receiver judges,
// copies or waits. The receive call then judges the head and waits until a
// block is made or completed. Resend requests are asked for every held block
// within a budget of rounds; the receive thread sends them only when the
// control channel is free (it never waits for it) and the receive call sends
// the rest. With the receive thread turned off (setReceiveThread(false)
// while closed) the receive call reads the socket itself, one datagram at a
// time, on the calling thread; tests that step the clock between datagrams
// use that.
//
// Locking. One mutex guards the blocks and the stream's state; it is held
// only while placing, judging or moving a block, never across a socket
// wait, a resend request or the copy of a handed-out block into the
// caller's buffer. Handed-out blocks are kept on a free list for reuse.
// Every timing rule reads the device's clock.
#pragma once

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "gev/GevBlockId.h"
#include "gev/GevFrame.h"
#include "gev/GevInterfaces.h"
#include "gev/GvspDrain.h"

namespace OrvantisStream::Gev {

class GevDevice;

class GevStream : public IStream {
public:
    // Binds the socket to the device's host address, any port, and asks for
    // a large receive buffer (forced where the process may); one warning
    // line when the kernel grants less. Bind failures are POCO exceptions.
    GevStream(GevDevice& device, std::string streamName, int channel);
    ~GevStream() override;

    // Reads the channel's packet size (fixing a device that reports none),
    // forgets every held block and points the channel at the socket. The
    // first receive call then starts the receive thread (unless turned off).
    void Open(bool resend) override;
    // Stops and joins the receive thread, then closes the channel.
    void Close() override;
    // Whether the stream receives on a thread of its own (on by default).
    // Set while closed.
    void setReceiveThread(bool on) { m_useReceiveThread = on; }
    bool hasReceiveThread() const { return m_threaded; }
    // Not supported: throws NotImplementedException.
    uint32_t GetPayloadSize() override;

    // 1 the head can be handed out, -1 it cannot (or reception failed), 0
    // nothing ready within one short wait, or the stream is closed.
    int ReceiveImage(uint32_t imageSize) override;
    // Copies at most `bufferSize` bytes of the head (info.size gets the
    // count) and removes it. No block held: NullPointerException.
    void GetNextImage(uint8_t* buffer, uint32_t bufferSize, FrameInfo& info) override;
    // The head's fields without removing it; info.size is left alone.
    void GetNextImageInfo(FrameInfo& info) override;
    // Drops the block with the next expected id, held or not.
    void DropNextImage() override;
    // Removes the head, if any, and takes the next id from the packets.
    void DropFirstImage() override;
    void PingRemote() override;
    int CreatLastFrameIfEmpty() override;
    int GetLastReadyBlkId() override;

    // Places one datagram into its block; -1 for a packet with the
    // extended-id flag (nothing placed), else 0. A malformed leader, payload
    // or trailer throws DataException. Resend requests it leads to are sent
    // before it returns.
    int placeDatagram(const uint8_t* datagram, std::size_t length);
    // Resend requests for the missing packets of every held block whose
    // rules allow one (quiet since its last packet, spaced from its last
    // request, budget left).
    void SendMissingPackets();
    std::shared_ptr<GevFrame> FindFrame(uint16_t blockId) const;
    // The first packet id a held block still lacks, read under the stream's
    // lock (the receive thread places into held blocks); none for a block
    // the stream does not hold.
    std::optional<uint32_t> FirstMissing(uint16_t blockId) const;

    int channel() const { return m_channel; }
    bool isOpen() const { return m_open; }
    const Poco::Net::DatagramSocket& socket() const { return m_socket; }
    const Poco::Net::IPAddress& deviceAddress() const { return m_deviceAddress; }
    uint32_t sourcePort() const { return m_sourcePort; }
    int receiveBufferBytes() const { return m_receiveBufferBytes; }
    uint32_t packetPayloadSize() const { return m_packetPayloadSize; }
    uint32_t expectedPayloadSize() const;
    uint32_t slotCount() const;
    uint16_t nextExpectedId() const;
    uint16_t latestBlockId() const;
    std::size_t heldBlocks() const;

    std::atomic<uint64_t> packetsReceived{0};
    std::atomic<uint64_t> packetsLost{0};
    std::atomic<uint64_t> framesDelivered{0};
    std::atomic<uint64_t> framesDropped{0};
    // Blocks given up after their resend budget (also counted as dropped
    // or delivered incomplete by the judgement).
    std::atomic<uint64_t> resendBudgetsSpent{0};

private:
    using BlockMap = std::map<GevBlockId, std::shared_ptr<GevFrame>, GevBlockId::CLessThan>;

    // One resend request waiting to be sent outside the lock.
    struct ResendRange {
        uint16_t blockId;
        uint32_t first;
        uint32_t last;
    };
    using Lock = std::unique_lock<std::mutex>;

    void askReceiveBuffer();
    void UpdateParams();
    // The receive call's two ways: waiting for the receive thread, or
    // reading the socket on the calling thread.
    int receiveFromThread(Lock& lock);
    int receiveFromSocket(Lock& lock);
    // The receive thread's sink: places a batch under the lock.
    void placeBatch(std::span<const GvspDrain::Datagram> batch);
    void startReceiveThread();
    void stopReceiveThread();
    // Sends the queued resend requests with the lock released.
    void flushResends(Lock& lock);
    // The operations below expect the lock held.
    int placeLocked(const uint8_t* datagram, std::size_t length);
    // Resend requests for every held block whose rules allow one.
    void queueMissingPackets();
    // At most `room` ranges of one block; the count queued.
    uint32_t queueMissingOf(GevFrame& block, uint32_t room);
    void dropNextLocked();
    void createLastIfEmptyLocked();
    int CheckFirstFrame();
    void UpdateFirstFrameStatus();
    // The held blocks the discard rule counts.
    std::size_t blocksPastHead() const;
    // Held blocks are ordered by the wrapping id rule, which is an order
    // only while every held id lies within half the id space of the others:
    // a block that would stretch them further is not made (null).
    bool keepsHeldOrder(uint16_t blockId) const;
    std::shared_ptr<GevFrame> createBlock(uint16_t blockId);
    std::shared_ptr<GevFrame> findLocked(uint16_t blockId) const;
    // Keeps a block nobody else holds for reuse.
    void recycle(std::shared_ptr<GevFrame> block);
    void HandleNormalLeaderPacket(GevFrame& block, uint32_t packetId, const uint8_t* body, std::size_t size);
    void HandleNormalPayloadPacket(GevFrame& block, uint32_t packetId, const uint8_t* body, std::size_t size);
    void HandleNormalTrailerPacket(GevFrame& block, uint32_t packetId, const uint8_t* body, std::size_t size);
    int64_t now() const;
    // Whether more than `micros` have passed since `since` (always after never).
    bool passed(const TimePoint& since, int64_t micros) const;

    GevDevice& m_device;
    int m_channel;
    Poco::Net::DatagramSocket m_socket;
    int m_receiveBufferBytes = 0;
    std::vector<uint8_t> m_buffer;  // the calling thread's datagram, without a receive thread
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_useReceiveThread{true};
    std::mutex m_drainMutex;              // guards m_drain; never held with m_mutex
    std::unique_ptr<GvspDrain> m_drain;   // started by the first receive call, stopped by Close and Open
    std::atomic<bool> m_threaded{false};  // m_drain runs

    // Set while closed (Open, UpdateParams), read under the lock afterwards.
    bool m_resend = false;
    Poco::Net::IPAddress m_deviceAddress{Poco::Net::IPAddress::IPv4};
    uint32_t m_sourcePort = 0;
    uint32_t m_packetPayloadSize = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_placed;  // with m_mutex: a batch was placed, or the stream closed
    // Guarded by m_mutex:
    bool m_relock = true;
    uint32_t m_expectedPayloadSize = 0;
    uint32_t m_slotCount = 0;
    BlockMap m_blocks;
    std::vector<std::shared_ptr<GevFrame>> m_freeBlocks;
    uint16_t m_nextExpected = 0;
    uint16_t m_latest = 0;
    uint64_t m_news = 0;                 // blocks made or completed: the receive call's judgement may change
    bool m_rejected = false;             // the receive thread met an extended-id packet
    std::exception_ptr m_placeFailure;   // the first malformed packet the receive thread met
    std::vector<ResendRange> m_resends;  // queued by the rules, sent by flushResends
    bool m_placingBatch = false;         // the receive thread places a batch
    // Receive thread only: the requests of its last batch, being sent.
    std::vector<ResendRange> m_batchResends;
};

}  // namespace OrvantisStream::Gev

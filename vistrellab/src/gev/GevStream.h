// The receiving end of one stream channel of a network device: its socket,
// the blocks being filled (keyed by wrap-aware block id), how one datagram
// is placed into its block, resend requests for the oldest block, and the
// receive call that judges the oldest block and hands it out or drops it.
//
// The stream takes no lock: the receive call and the hand-out operations
// run on the one stream task the frame receiver gives it and never overlap.
// Only the statistics counters and the open flag are read by other threads.
// Every timing rule reads the device's clock.
#pragma once

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gev/GevBlockId.h"
#include "gev/GevFrame.h"
#include "gev/GevInterfaces.h"

namespace OrvantisStream::Gev {

class GevDevice;

class GevStream : public IStream {
public:
    // Binds the socket to the device's host address, any port, and asks for
    // a large receive buffer. Bind failures are POCO exceptions.
    GevStream(GevDevice& device, std::string streamName, int channel);
    ~GevStream() override;

    // Reads the channel's packet size (fixing a device that reports none),
    // forgets every held block and points the channel at the socket.
    void Open(bool resend) override;
    void Close() override;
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
    // or trailer throws DataException.
    int placeDatagram(const uint8_t* datagram, std::size_t length);
    // Resend requests for the head's missing packets, when its rules allow.
    void SendMissingPackets();
    std::shared_ptr<GevFrame> FindFrame(uint16_t blockId) const;

    int channel() const { return m_channel; }
    bool isOpen() const { return m_open; }
    const Poco::Net::DatagramSocket& socket() const { return m_socket; }
    const Poco::Net::IPAddress& deviceAddress() const { return m_deviceAddress; }
    uint32_t sourcePort() const { return m_sourcePort; }
    int receiveBufferBytes() const { return m_receiveBufferBytes; }
    uint32_t packetPayloadSize() const { return m_packetPayloadSize; }
    uint32_t expectedPayloadSize() const { return m_expectedPayloadSize; }
    uint32_t slotCount() const { return m_slotCount; }
    uint16_t nextExpectedId() const { return m_nextExpected; }
    uint16_t latestBlockId() const { return m_latest; }
    std::size_t heldBlocks() const { return m_blocks.size(); }

    std::atomic<uint64_t> packetsReceived{0};
    std::atomic<uint64_t> packetsLost{0};
    std::atomic<uint64_t> framesDelivered{0};
    std::atomic<uint64_t> framesDropped{0};

private:
    using BlockMap = std::map<GevBlockId, std::shared_ptr<GevFrame>, GevBlockId::CLessThan>;

    void UpdateParams();
    int CheckFirstFrame();
    void UpdateFirstFrameStatus();
    // Held blocks are ordered by the wrapping id rule, which is an order
    // only while every held id lies within half the id space of the others:
    // a block that would stretch them further is not made (null).
    bool keepsHeldOrder(uint16_t blockId) const;
    std::shared_ptr<GevFrame> createBlock(uint16_t blockId);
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
    std::vector<uint8_t> m_buffer;
    std::atomic<bool> m_open{false};
    bool m_resend = false;
    bool m_relock = true;
    Poco::Net::IPAddress m_deviceAddress{Poco::Net::IPAddress::IPv4};
    uint32_t m_sourcePort = 0;
    uint32_t m_packetPayloadSize = 0;
    uint32_t m_expectedPayloadSize = 0;
    uint32_t m_slotCount = 0;
    BlockMap m_blocks;
    uint16_t m_nextExpected = 0;
    uint16_t m_latest = 0;
};

}  // namespace OrvantisStream::Gev

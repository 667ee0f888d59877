// Datagram harness for the client's stream side: the test's own UDP socket
// sends crafted stream packets to a GevStream's port while the test steps
// the device's clock, and a small control-channel stand-in on loopback plays
// the device (registers read and written, resend requests recorded).
//
// Time moves only when the test advances it or when a wait on the stream's
// socket finds nothing queued (after a short real grace for loopback): then
// the whole wait passes on the clock. Control acknowledges are waited for in
// real time without moving the clock, so the device's traffic never shifts
// the stream's timing rules. Executables that include this need nothing
// beyond the SDK.
#pragma once

#include <gtest/gtest.h>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gev/GevClock.h"
#include "gev/GevDevice.h"
#include "gev/GevStream.h"
#include "gev/GvcpCodes.h"
#include "gev/GvcpPacket.h"
#include "gev/GvspCodes.h"
#include "gev/NetAdditions.h"

namespace gvsptest {

namespace Gvcp = OrvantisStream::Gvcp;
namespace Gvsp = OrvantisStream::Gvsp;

// The stream's clock: see the header comment.
class GvspClock : public OrvantisStream::Gev::GevClock {
public:
    static constexpr int kLoopbackGraceMs = 50;
    static constexpr int kAckWaitMs = 5000;

    int64_t nowMicros() override { return m_now.load(); }

    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        if (socket.impl() == m_streamSocket.load()) {
            if (socket.poll(Poco::Timespan(0, kLoopbackGraceMs * 1000), Poco::Net::Socket::SELECT_READ)) return true;
            m_now += micros;
            ++m_quietWaits;
            return false;
        }
        return socket.poll(Poco::Timespan(0, kAckWaitMs * 1000), Poco::Net::Socket::SELECT_READ);
    }

    void watchStream(const Poco::Net::Socket& socket) { m_streamSocket = socket.impl(); }
    void advance(int64_t micros) { m_now += micros; }
    // Waits on the stream socket that found nothing queued.
    int quietWaits() const { return m_quietWaits.load(); }

private:
    std::atomic<int64_t> m_now{1000000000};
    std::atomic<Poco::Net::SocketImpl*> m_streamSocket{nullptr};
    std::atomic<int> m_quietWaits{0};
};

// One resend request the device got.
struct ResendRequest {
    uint16_t channel;
    uint16_t block;
    uint32_t first;
    uint32_t last;
    bool operator==(const ResendRequest& o) const {
        return channel == o.channel && block == o.block && first == o.first && last == o.last;
    }
};

inline std::ostream& operator<<(std::ostream& os, const ResendRequest& r) {
    return os << "{ch " << r.channel << " block " << r.block << " [" << r.first << ", " << r.last << "]}";
}

// The device's control channel: register reads and writes from a register
// map (unmapped registers read 0; read-only ones ignore writes), resend
// requests recorded, everything else acknowledged with an empty answer.
class GvcpStandIn {
public:
    GvcpStandIn() {
        m_socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_thread = std::thread([this] { run(); });
    }
    ~GvcpStandIn() {
        m_stop = true;
        m_thread.join();
    }
    GvcpStandIn(const GvcpStandIn&) = delete;
    GvcpStandIn& operator=(const GvcpStandIn&) = delete;

    Poco::Net::SocketAddress address() const { return m_socket.address(); }

    void set(uint32_t address, uint32_t value, bool readOnly = false) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registers[address] = value;
        if (readOnly) m_readOnly.insert(address);
    }
    uint32_t get(uint32_t address) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_registers[address];
    }
    std::vector<ResendRequest> resends() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_resends;
    }
    std::vector<uint32_t> writes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    std::string failure() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

private:
    void run() {
        try {
            while (!m_stop) {
                if (!m_socket.poll(Poco::Timespan(0, 2000), Poco::Net::Socket::SELECT_READ)) continue;
                OrvantisStream::GvcpPacket cmd;
                Poco::Net::SocketAddress from;
                m_socket.receiveFrom(cmd.bytes, sizeof cmd.bytes, from);
                OrvantisStream::GvcpPacket ack;
                ack.setU16(Gvcp::kIdOffset, cmd.id());
                ack.setU16(Gvcp::kCodeOffset, static_cast<uint16_t>(cmd.code() + 1));
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    switch (cmd.code()) {
                    case Gvcp::kReadRegCmd:
                        ack.setU16(Gvcp::kLengthOffset, cmd.length());
                        for (std::size_t i = 0; i < cmd.length(); i += Gvcp::kRegisterBytes) {
                            ack.setPayloadU32(i, m_registers[cmd.payloadU32(i)]);
                        }
                        break;
                    case Gvcp::kWriteRegCmd:
                        for (std::size_t i = 0; i < cmd.length(); i += Gvcp::kPairBytes) {
                            const uint32_t address = cmd.payloadU32(i);
                            m_writes.push_back(address);
                            if (!m_readOnly.count(address)) m_registers[address] = cmd.payloadU32(i + 4);
                        }
                        ack.setU16(Gvcp::kLengthOffset, 4);
                        ack.setPayloadU16(Gvcp::kAckIndexOffset,
                                          static_cast<uint16_t>(cmd.length() / Gvcp::kPairBytes));
                        break;
                    case Gvcp::kPacketResendCmd:
                        m_resends.push_back({cmd.payloadU16(0), cmd.payloadU16(Gvcp::kResendBlockOffset),
                                             cmd.payloadU32(Gvcp::kResendFirstOffset),
                                             cmd.payloadU32(Gvcp::kResendLastOffset)});
                        break;
                    default:
                        break;
                    }
                }
                if (cmd.bytes[Gvcp::kFlagOffset] == Gvcp::kFlagNoAck) continue;
                m_socket.sendTo(ack.bytes, static_cast<int>(ack.wireSize()), from);
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = e.what();
        }
    }

    Poco::Net::DatagramSocket m_socket{Poco::Net::SocketAddress::IPv4};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::map<uint32_t, uint32_t> m_registers;
    std::set<uint32_t> m_readOnly;
    std::vector<ResendRequest> m_resends;
    std::vector<uint32_t> m_writes;
    std::string m_failure;
    std::thread m_thread;
};

// What a leader announces.
struct Leader {
    uint64_t timestamp = 0x0000000100000002ULL;
    uint32_t pixelFormat = 0x01080001;
    uint32_t width = 8;
    uint32_t height = 4;
    uint16_t payloadType = Gvsp::kPayloadTypeImage;
};

// Crafted stream packets (big-endian, as a device writes them).
inline std::vector<uint8_t> packetHeader(uint16_t status, uint16_t block, uint8_t format, uint32_t packetId) {
    std::vector<uint8_t> d(Gvsp::kHeaderSize);
    d[0] = static_cast<uint8_t>(status >> 8);
    d[1] = static_cast<uint8_t>(status);
    d[2] = static_cast<uint8_t>(block >> 8);
    d[3] = static_cast<uint8_t>(block);
    d[4] = format;
    d[5] = static_cast<uint8_t>(packetId >> 16);
    d[6] = static_cast<uint8_t>(packetId >> 8);
    d[7] = static_cast<uint8_t>(packetId);
    return d;
}

inline void putU16(std::vector<uint8_t>& d, std::size_t at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v >> 8);
    d[at + 1] = static_cast<uint8_t>(v);
}
inline void putU32(std::vector<uint8_t>& d, std::size_t at, uint32_t v) {
    putU16(d, at, static_cast<uint16_t>(v >> 16));
    putU16(d, at + 2, static_cast<uint16_t>(v));
}

inline std::vector<uint8_t> leaderPacket(uint16_t block, const Leader& l = {}, uint32_t packetId = 0,
                                         uint16_t status = Gvsp::kStatusSuccess,
                                         std::size_t bodySize = Gvsp::kLeaderBodySize) {
    auto d = packetHeader(status, block, Gvsp::kFormatLeader, packetId);
    const std::size_t body = d.size();
    d.resize(body + std::max(bodySize, Gvsp::kLeaderBodySize), 0);
    putU16(d, body + Gvsp::kLeaderPayloadTypeOffset, l.payloadType);
    putU32(d, body + Gvsp::kLeaderTimestampHighOffset, static_cast<uint32_t>(l.timestamp >> 32));
    putU32(d, body + Gvsp::kLeaderTimestampLowOffset, static_cast<uint32_t>(l.timestamp));
    putU32(d, body + Gvsp::kLeaderPixelFormatOffset, l.pixelFormat);
    putU32(d, body + Gvsp::kLeaderWidthOffset, l.width);
    putU32(d, body + Gvsp::kLeaderHeightOffset, l.height);
    d.resize(body + bodySize);
    return d;
}

inline std::vector<uint8_t> payloadPacket(uint16_t block, uint32_t packetId, const std::vector<uint8_t>& bytes,
                                          uint16_t status = Gvsp::kStatusSuccess) {
    auto d = packetHeader(status, block, Gvsp::kFormatPayload, packetId);
    d.insert(d.end(), bytes.begin(), bytes.end());
    return d;
}

inline std::vector<uint8_t> trailerPacket(uint16_t block, uint32_t packetId, uint16_t word = 0,
                                          uint16_t status = Gvsp::kStatusSuccess,
                                          std::size_t bodySize = Gvsp::kTrailerBodySize) {
    auto d = packetHeader(status, block, Gvsp::kFormatTrailer, packetId);
    d.resize(d.size() + std::max(bodySize, Gvsp::kTrailerBodySize), 0);
    putU16(d, Gvsp::kHeaderSize + Gvsp::kTrailerWordOffset, word);
    d.resize(Gvsp::kHeaderSize + bodySize);
    return d;
}

// Payload bytes of packet `packetId` of a block: a pattern that names the
// block, the packet and the byte.
inline std::vector<uint8_t> patternBytes(uint16_t block, uint32_t packetId, std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(block * 31 + packetId * 7 + i);
    return bytes;
}

// One stream of a device played by GvcpStandIn, fed by the test's socket.
class GvspRig {
public:
    static constexpr int kChannel = 0;
    static constexpr uint32_t kPacketSize = 1500;
    static constexpr uint32_t kPayloadSize = kPacketSize - Gvsp::kPacketOverhead;  // 1464

    explicit GvspRig(uint32_t packetSizeRegister = kPacketSize, bool packetSizeReadOnly = false) {
        sender.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
        OrvantisStream::Gev::DiscoveryInfo info;
        info.serial = "OG1-GVSP";
        info.ip = Orvantis::Net::toInt(Poco::Net::IPAddress("127.0.0.1"));
        device =
            std::make_shared<OrvantisStream::Gev::GevDevice>(nullptr, info, Poco::Net::IPAddress("127.0.0.1"), clock);
        device->connectControl(Poco::Net::IPAddress("127.0.0.1"), standIn.address());
        standIn.set(packetSizeRegisterAddress(), packetSizeRegister, packetSizeReadOnly);
        standIn.set(channelRegister(OrvantisStream::Gev::DeviceReg::kChannelSourcePort), sender.address().port());
        standIn.set(OrvantisStream::Gev::DeviceReg::kStreamChannels, 1);
        std::vector<std::shared_ptr<OrvantisStream::IStream>> streams;
        device->ListDataStreams(streams);
        stream = std::dynamic_pointer_cast<OrvantisStream::Gev::GevStream>(streams.at(kChannel));
        // The stream reads its socket on the test's thread, so that every
        // datagram is placed between two steps of the clock.
        stream->setReceiveThread(false);
        clock->watchStream(stream->socket());
    }
    ~GvspRig() { EXPECT_EQ(standIn.failure(), ""); }

    static uint32_t channelRegister(uint32_t base) {
        return base + OrvantisStream::Gev::DeviceReg::kChannelStride * kChannel;
    }
    static uint32_t packetSizeRegisterAddress() { return channelRegister(Gvsp::kChannelPacketSize); }

    void open(bool resend) { stream->Open(resend); }

    void send(const std::vector<uint8_t>& datagram) {
        sender.sendTo(datagram.data(), static_cast<int>(datagram.size()), stream->socket().address());
    }

    // Leader, `payloads` full payload packets of the pattern and the
    // trailer of block `block`, leaving out the packet ids in `skip`.
    void sendBlock(uint16_t block, uint32_t payloads, const std::set<uint32_t>& skip = {}, const Leader& l = {}) {
        if (!skip.count(0)) send(leaderPacket(block, l));
        for (uint32_t p = 1; p <= payloads; ++p) {
            if (!skip.count(p)) send(payloadPacket(block, p, patternBytes(block, p, kPayloadSize)));
        }
        if (!skip.count(payloads + 1)) send(trailerPacket(block, payloads + 1));
    }

    // The same packets straight into the stream's placement, for blocks too
    // large for a loopback socket's queue.
    void placeBlock(uint16_t block, uint32_t payloads, const std::set<uint32_t>& skip = {}, const Leader& l = {}) {
        if (!skip.count(0)) place(leaderPacket(block, l));
        for (uint32_t p = 1; p <= payloads; ++p) {
            if (!skip.count(p)) place(payloadPacket(block, p, patternBytes(block, p, kPayloadSize)));
        }
        if (!skip.count(payloads + 1)) place(trailerPacket(block, payloads + 1));
    }
    int place(const std::vector<uint8_t>& datagram) { return stream->placeDatagram(datagram.data(), datagram.size()); }

    // Resend requests so far: a register read is answered only after every
    // command sent before it was taken, so the list is complete.
    std::vector<ResendRequest> resends() {
        device->readOne(packetSizeRegisterAddress());
        return standIn.resends();
    }

    std::shared_ptr<GvspClock> clock = std::make_shared<GvspClock>();
    GvcpStandIn standIn;
    Poco::Net::DatagramSocket sender{Poco::Net::SocketAddress::IPv4};
    std::shared_ptr<OrvantisStream::Gev::GevDevice> device;
    std::shared_ptr<OrvantisStream::Gev::GevStream> stream;  // the device's list holds it too
};

}  // namespace gvsptest

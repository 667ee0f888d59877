// Acknowledges shorter than their fields: what such an acknowledge leaves out
// must read as zero, never as the bytes of a datagram received before it
// (here a mis-sized one the channel rejected).
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GvcpResponder.h"
#include "gev/GevClock.h"
#include "gev/GvcpCodes.h"
#include "gev/GvcpControlChannel.h"
#include "gev/GvcpPacket.h"

namespace {

namespace Gvcp = OrvantisStream::Gvcp;
using OrvantisStream::GvcpAddrValPair;
using OrvantisStream::GvcpPacket;

// The device and the clock in one, on the test's own thread: a wait sends
// the datagrams queued for it (acknowledges take the id of the command last
// received) and returns at once; with nothing queued the wait passes.
class AnsweringDevice : public OrvantisStream::Gev::GevClock {
public:
    AnsweringDevice() { m_socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0)); }

    Poco::Net::SocketAddress address() const { return m_socket.address(); }
    // `size` bytes of `packet` go out at the next wait.
    void queue(const GvcpPacket& packet, std::size_t size) { m_queued.push_back({packet, size}); }

    int64_t nowMicros() override { return m_now; }
    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        while (m_socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) {
            GvcpPacket cmd;
            Poco::Net::SocketAddress from;
            m_socket.receiveFrom(cmd.bytes, sizeof cmd.bytes, from);
            m_lastId = cmd.id();
        }
        for (auto& [packet, size] : m_queued) {
            packet.setId(m_lastId);
            m_socket.sendTo(packet.bytes, static_cast<int>(size), socket.address());
            ++m_inFlight;
        }
        m_queued.clear();
        if (m_inFlight == 0) {
            m_now += micros;
            return false;
        }
        --m_inFlight;
        // Loopback delivers at once; the bound only keeps a lost datagram
        // from blocking the test.
        return socket.poll(Poco::Timespan(1, 0), Poco::Net::Socket::SELECT_READ);
    }

private:
    Poco::Net::DatagramSocket m_socket{Poco::Net::SocketAddress::IPv4};
    std::vector<std::pair<GvcpPacket, std::size_t>> m_queued;
    int m_inFlight = 0;
    uint16_t m_lastId = 0;
    int64_t m_now = 0;
};

GvcpPacket ackHeader(uint16_t code, uint16_t length) {
    GvcpPacket p;
    p.setU16(Gvcp::kStatusOffset, Gvcp::kStatusSuccess);
    p.setU16(Gvcp::kCodeOffset, code);
    p.setU16(Gvcp::kLengthOffset, length);
    return p;
}

// An acknowledge whose 16-bit field at payload offset 2 says 0xFFFF, one
// byte longer than its length field: the channel rejects it, its bytes stay
// behind in the receive buffer.
GvcpPacket rejectedCarrier(uint16_t code) {
    GvcpPacket p = ackHeader(code, 4);
    p.setPayloadU16(2, 0xFFFF);
    return p;
}
constexpr std::size_t kRejectedSize = Gvcp::kHeaderSize + 4 + 1;

TEST(GvcpShortAck, FieldsLeftOutReadAsZero) {
    struct Case {
        const char* name;
        uint16_t code;  // of the carrier and of the short acknowledge
        std::function<std::string(OrvantisStream::Gev::GvcpControlChannel&)> run;
        const char* outcome;
    };
    const Case cases[] = {
        {"write memory without its index", Gvcp::kWriteMemAck,
         [](auto& channel) {
             const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             uint32_t length = sizeof data;
             try {
                 channel.WriteMemory(0x01400028, data, length);
             } catch (const Poco::DataException& e) {
                 return std::string("DataException ") + e.message();
             }
             return "written " + std::to_string(length);
         },
         "DataException WriteMem got ack size 0"},
        {"write register without its index", Gvcp::kWriteRegAck,
         [](auto& channel) {
             const GvcpAddrValPair pair{0x0A00, 2};
             uint16_t count = 1;
             channel.WriteReg(&pair, count);
             return "index " + std::to_string(count);
         },
         "index 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<AnsweringDevice>();
        OrvantisStream::Gev::GvcpControlChannel channel(device);
        channel.connectControl(Poco::Net::IPAddress("127.0.0.1"), device->address());
        device->queue(rejectedCarrier(c.code), kRejectedSize);
        device->queue(ackHeader(c.code, 0), Gvcp::kHeaderSize);
        EXPECT_EQ(c.run(channel), c.outcome);
    }
}

// A pending acknowledge without its time extends nothing: the heartbeat is
// told 0, not the time a rejected datagram carried, and the exchange ends
// with the acknowledge after it.
TEST(GvcpShortAck, PendingWithoutItsTimeAnnouncesNothing) {
    auto device = std::make_shared<AnsweringDevice>();
    auto heartbeat = std::make_shared<gevtest::RecordingHeartbeat>();
    OrvantisStream::Gev::GvcpControlChannel channel(device);
    channel.connectControl(Poco::Net::IPAddress("127.0.0.1"), device->address());
    channel.setHeartbeatLink(heartbeat);

    GvcpPacket value = ackHeader(Gvcp::kReadRegAck, Gvcp::kRegisterBytes);
    value.setPayloadU32(0, 0x12345678);
    device->queue(rejectedCarrier(Gvcp::kPendingAck), kRejectedSize);
    device->queue(ackHeader(Gvcp::kPendingAck, 0), Gvcp::kHeaderSize);
    device->queue(value, Gvcp::kHeaderSize + Gvcp::kRegisterBytes);

    const uint32_t address = 0x0904;
    uint32_t read = 0;
    uint16_t count = 1;
    channel.ReadReg(&address, &read, count);
    EXPECT_EQ(read, 0x12345678u);
    EXPECT_EQ(heartbeat->calls(), (std::vector<std::string>{"pending 0", "signal", "pending 0", "signal"}));
}

}  // namespace

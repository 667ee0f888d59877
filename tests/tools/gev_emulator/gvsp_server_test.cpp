// Stream channels through the UDP front end, served on a thread of the
// test: a plain socket of the test receives a channel's packets from the
// channel's source port, pings to that port change nothing, and a resend
// request on the control port is answered on the stream.
#include <gtest/gtest.h>

#include <thread>

#include "gvsp_capture.h"
#include "udp_server.h"

using namespace gevtest;

namespace {

constexpr int kWaitMs = 5000;  // a generous bound for a loopback datagram
constexpr uint32_t kAux = 4;

// A UDP socket on 127.0.0.1, any port, as a GVSP receiver.
class StreamSocket {
public:
    StreamSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(StreamingDevice::kHostIp);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~StreamSocket() { ::close(fd_); }
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    uint16_t port() const { return port_; }

    void send(const Bytes& data, uint32_t ip, uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(ip);
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // The next packet that `wanted` accepts, with its sender; false when
    // none came.
    bool receive(const std::function<bool(const GvspPacket&)>& wanted, GvspPacket& out, uint32_t& fromIp,
                 uint16_t& fromPort) {
        Bytes buf(65536);
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) return false;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return false;
            out = parseGvsp(Bytes(buf.begin(), buf.begin() + n));
            fromIp = ntohl(from.sin_addr.s_addr);
            fromPort = ntohs(from.sin_port);
            if (wanted(out)) return true;
        }
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(GvspServerThreaded, AChannelSendsFromItsSourcePortAndAnswersResendsThere) {
    gevemu::DeviceOptions options;
    options.identity.ip = ipv4("127.77.13.1");
    options.descriptorText = vxtest::gevEmulatorDescriptor();
    options.stream.fps = 50;
    auto core = std::make_shared<gevemu::DeviceCore>(options);
    gevemu::UdpServer server({core}, gevemu::ServerOptions{});
    std::string error;
    ASSERT_TRUE(server.open(error)) << error;
    std::thread serving([&] { server.run(); });

    StreamSocket stream;
    UdpClient control;
    const uint32_t off = reg::kChannelStride * kAux;
    EXPECT_EQ(control
                  .exchange(writeRegs(1, {{reg::kChannelDestination + off, StreamingDevice::kHostIp},
                                          {reg::kChannelPort + off, stream.port()},
                                          {reg::kAcquisition, 1}}),
                            options.identity.ip)
                  .status,
              0);
    const uint16_t sourcePort = static_cast<uint16_t>(core->readRegister(reg::kChannelSourcePort + off));

    GvspPacket leader;
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    auto isLeader = [](const GvspPacket& p) { return p.format == gvsp::kFormatLeader; };
    ASSERT_TRUE(stream.receive(isLeader, leader, fromIp, fromPort));
    EXPECT_EQ(fromIp, options.identity.ip);
    EXPECT_EQ(fromPort, sourcePort);
    EXPECT_EQ(parseLeader(leader).width, 4u);

    // Pings to the source port are taken in silence; the stream goes on.
    const Bytes ping(std::begin(gvsp::kPing), std::end(gvsp::kPing));
    stream.send(ping, options.identity.ip, sourcePort);
    stream.send(ping, options.identity.ip, sourcePort);
    GvspPacket later;
    ASSERT_TRUE(stream.receive(
        [&](const GvspPacket& p) { return isLeader(p) && p.blockId != leader.blockId; }, later, fromIp, fromPort));

    // The resend request goes to the control port; the answer comes on the stream.
    Bytes payload;
    appendU32(payload, (kAux << 16) | leader.blockId);
    appendU32(payload, 1);
    appendU32(payload, 1);
    control.send(command(gevemu::kPacketResendCmd, 2, payload, 0), options.identity.ip, gevemu::kGvcpPort);
    GvspPacket resent;
    ASSERT_TRUE(stream.receive([](const GvspPacket& p) { return p.status == gvsp::kStatusResent; }, resent, fromIp,
                               fromPort));
    EXPECT_EQ(resent.blockId, leader.blockId);
    EXPECT_EQ(resent.packetId, 1u);
    EXPECT_EQ(fromPort, sourcePort);
    EXPECT_EQ(firstPatternMismatch(resent.body, frameNumberOf(resent.body)), -1);

    server.stop();
    serving.join();
}

}  // namespace

// TCP stream and the TCP stream registry against a loopback listener.
// Run through scripts/netns-run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "dpb/tcp_cluster.h"
#include "dpb/tcp_stream.h"
#include "support/dpb_test_support.h"

using namespace dpbtest;
using orvantis::tcp_stream;
using orvantis::TcpCluster;

namespace {

// A listener on a loopback address that hands out accepted connections.
class Listener {
public:
    // Port 0 lets the kernel pick a free port, which getsockname then reads back for port().
    // Failures do not throw, so callers check ok() before use.
    explicit Listener(const char* address = "127.0.0.1", uint16_t port = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        // Once listen succeeds, the kernel completes connections by itself, up to the backlog. A
        // test can therefore open a stream and call accept afterwards on the same thread.
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 8) == 0;
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() {
        // Accepted descriptors belong to the listener, so tests may shut them down but must not
        // close them.
        for (int c : m_clients) ::close(c);
        ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    uint16_t port() const { return m_port; }
    // The next accepted connection, or -1 after timeoutMs.
    int accept(int timeoutMs = 5000) {
        pollfd p{m_fd, POLLIN, 0};
        // A timeout (0) and a poll error (-1) both end as -1.
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c >= 0) m_clients.push_back(c);
        return c;
    }
    int pendingConnections() {
        // The zero timeout makes this a pure check: 1 when a connection is queued, 0 when none is.
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0);
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    uint16_t m_port = 0;
    std::vector<int> m_clients;
};

void sendAll(int fd, const Bytes& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test run. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads until `n` bytes arrived or reads stop giving bytes for a while.
Bytes readSome(tcp_stream& s, size_t n, int chunk) {
    Bytes out;
    std::vector<char> buf(static_cast<size_t>(chunk));
    // Counts empty reads over the whole call and is not reset by data, so the sleeps add up to
    // about 200 ms at most before giving up.
    int idle = 0;
    while (out.size() < n && idle < 200) {
        const int r = s.Receive(buf.data(), chunk);
        if (r <= 0) {
            ++idle;
            ::usleep(1000);
            continue;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + r);
    }
    return out;
}

Bytes counting(size_t n) {
    Bytes b(n);
    // The step of 7 wraps at 256, so index 37 gives 259 - 256 = 3. Neighbouring bytes differ,
    // which exposes lost or repeated ones.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

class TcpStreamTest : public ::testing::Test {
protected:
    // The listener is already listening when the fixture is built, so Open can connect before
    // accept collects the other end.
    void SetUp() override {
        ASSERT_TRUE(listener.ok());
        stream = std::make_unique<tcp_stream>("127.0.0.1", listener.port());
        ASSERT_EQ(stream->Open(), 0);
        peer = listener.accept();
        ASSERT_GE(peer, 0);
    }
    void TearDown() override { stream->Close(); }
    // Declared before stream, so it is destroyed after it. It also owns the peer descriptor.
    Listener listener;
    std::unique_ptr<tcp_stream> stream;
    int peer = -1;
};

TEST_F(TcpStreamTest, SmallReadsAreServedFromOneSocketRead) {
    const Bytes data = counting(2048);
    // The pause after sending lets all 2048 bytes reach the receiving socket before the first
    // read.
    sendAll(peer, data);
    ::usleep(50000);
    char c = 0;
    ASSERT_EQ(stream->Receive(&c, 1), 1);
    // The peer goes away: the rest still comes from the stream's buffer.
    ::shutdown(peer, SHUT_RDWR);
    Bytes got{static_cast<uint8_t>(c)};
    // One byte was read before the shutdown, so 2047 remain.
    for (int i = 0; i < 2047; ++i) {
        ASSERT_EQ(stream->Receive(&c, 1), 1) << i;
        got.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(got, data);
    // With everything consumed and the peer gone, the end of the connection reads as 0, not as an
    // error.
    EXPECT_EQ(stream->Receive(&c, 1), 0);
}

TEST_F(TcpStreamTest, LargeReadsGoStraightIntoTheCallersBufferInWholeBlocks) {
    std::vector<char> buf(5000);
    EXPECT_EQ(stream->Receive(buf.data(), 3000), 0);  // nothing pending: no wait
    const Bytes data = counting(6000);
    sendAll(peer, data);
    ::usleep(50000);
    // A request for 5000 bytes has room for two whole 2048-byte blocks, so n must be 2048 or 4096.
    const int n = stream->Receive(buf.data(), 5000);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 4096);
    EXPECT_EQ(n % 2048, 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), Bytes(data.begin(), data.begin() + n));
    // Either 3952 or 1904 bytes are left, and they must continue exactly where the first read
    // stopped.
    const Bytes rest = readSome(*stream, data.size() - static_cast<size_t>(n), 3000);
    EXPECT_EQ(rest, Bytes(data.begin() + n, data.end()));
}

TEST_F(TcpStreamTest, UnreadBytesAreHandedOutFirst) {
    sendAll(peer, counting(130));
    ::usleep(50000);
    char buf[100];
    ASSERT_EQ(stream->Receive(buf, 100), 100);
    // Only 30 of the 130 bytes are left, and the call returns them without waiting to fill the
    // buffer.
    EXPECT_EQ(stream->Receive(buf, 100), 30);
}

TEST_F(TcpStreamTest, ClosedPeerReadsAsNothingEveryTime) {
    ::shutdown(peer, SHUT_RDWR);
    char buf[4096];
    // Small and large requests must agree, and the repeated 1 checks that earlier
    // end-of-connection reads change nothing.
    for (int len : {1, 100, 4096, 1}) EXPECT_EQ(stream->Receive(buf, len), 0) << len;
}

TEST_F(TcpStreamTest, OpenCloseAndReopen) {
    EXPECT_EQ(stream->Open(), 0);  // connected: no second connection
    // SetUp already accepted the first connection, so a second connect would show up here.
    EXPECT_EQ(listener.pendingConnections(), 0);
    EXPECT_EQ(stream->Send("abc", 3), 3);
    EXPECT_EQ(stream->Close(), 0);
    // Closing twice is allowed, and afterwards reads and sends return 0.
    EXPECT_EQ(stream->Close(), 0);
    char c;
    EXPECT_EQ(stream->Receive(&c, 1), 0);
    EXPECT_EQ(stream->Send("abc", 3), 0);
    EXPECT_EQ(stream->Open(), 0);
    // Proves that reopening made a new connection; peer still refers to the old one.
    EXPECT_GE(listener.accept(), 0);
    EXPECT_EQ(stream->get_bus(), 0);
    EXPECT_EQ(stream->get_addr(), 0);
    EXPECT_EQ(stream->update_bus_addr(), 0);
    EXPECT_EQ(stream->GetStreamID(), "127.0.0.1");
}

TEST(TcpStreamAddress, IpTextToAddress) {
    struct Case {
        const char* text;
        uint32_t address;
    };
    // The first part lands in the highest byte. Missing parts count as zero, a fifth part is
    // ignored, and an oversized part keeps its low byte: 300 is 0x12C, which leaves 0x2C.
    for (const Case& c : {Case{"127.0.0.2", 0x7F000002u}, Case{"10.1.2", 0x0A010200u}, Case{"1.2.3.4.5", 0x01020304u},
                          Case{"300.1.1.1", 0x2C010101u}, Case{"", 0u}}) {
        EXPECT_EQ(tcp_stream::addressOf(c.text), c.address) << c.text;
    }
}

TEST(TcpStreamAddress, ConnectionRefusedFailsTheOpen) {
    uint16_t port = 0;
    {
        // The inner scope closes the listener, leaving a port number that was just free and has
        // nobody listening on it.
        Listener gone;
        port = gone.port();
    }
    tcp_stream s("127.0.0.1", port);
    EXPECT_EQ(s.Open(), 1);
    EXPECT_EQ(s.Close(), 0);
}

TEST(TcpClusterTest, StreamsByIpAreRegisteredPerConnection) {
    // The camera port on an address of its own, so parallel tests never meet.
    Listener camera("127.0.0.77", TcpCluster::kCameraPort);
    ASSERT_TRUE(camera.ok());
    // The registry is reached through static calls and shared by the process, so the test resets
    // it at the start and again at the end.
    EXPECT_EQ(TcpCluster::InitTcpLib(), 0);
    EXPECT_TRUE(TcpCluster::GetStreamIDs().empty());
    // The caller owns the returned stream. Two calls for one address make two connections and two
    // entries; the listener's backlog holds both without an accept.
    std::unique_ptr<orvantis::ITransferStream> a(TcpCluster::GetStreamByIP("127.0.0.77"));
    std::unique_ptr<orvantis::ITransferStream> b(TcpCluster::GetStreamByIP("127.0.0.77"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(TcpCluster::GetStreamIDs(), (std::vector<std::string>{"127.0.0.77", "127.0.0.77"}));
    // GetStream finds nothing for this text, even though two streams are registered under it.
    EXPECT_EQ(TcpCluster::GetStream("127.0.0.77"), nullptr);
    EXPECT_EQ(TcpCluster::GetStreamByIP("127.0.0.78"), nullptr);  // nobody listens there
    // The failed connection attempt must not leave an entry behind.
    EXPECT_EQ(TcpCluster::GetStreamIDs().size(), 2u);
    a->Close();
    b->Close();
    EXPECT_EQ(TcpCluster::InitTcpLib(), 0);
    EXPECT_TRUE(TcpCluster::GetStreamIDs().empty());
}

}  // namespace

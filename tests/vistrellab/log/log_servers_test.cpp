// UDP and TCP log-server outputs, checked against loopback listeners that the
// tests start themselves. Run through scripts/netns-run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "context/QxContext.h"
#include "log/QxSpdLog.h"
#include "support/LogTestSupport.h"

using namespace vxlogtest;

namespace {

// Registers UDP and TCP log outputs through the context, prints lines, and checks what loopback
// listeners inside the test process receive. A test first opens its listener, since the listener's
// port goes into the registration; a TCP test then accepts the connection that the registration
// made, and prints only after that. The status codes are checked as closely as the traffic: a
// protocol text that is not accepted gives QX_ERR_INVALID_PARAMETER, while a bad host, a duplicate
// or an unknown output gives QX_ERR_ERROR. The base fixture supplies the context and restarts the
// log around each test, so no output carries over.
class LogServers : public ContextLogFixture {};

TEST_F(LogServers, UdpServerGetsOneDatagramPerLine) {
    UdpListener server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(m_ctx->QXAppendLogToServer("udp", "127.0.0.1", server.port(), 3), QX_SUCCESS);
    QxSpdLogPrint(3, "udp-hello %d", 1);
    // Level 2 is under the output's threshold of 3. No wait is needed to show that it was dropped:
    // the second datagram received below must already be the warning.
    QxSpdLogPrint(2, "udp-below-level");
    // At 3000 characters the line is larger than a usual Ethernet frame, yet it has to arrive
    // whole in a single receive, neither split nor cut.
    const std::string big(3000, 'u');
    QxSpdLogPrint(4, "%s", big.c_str());

    auto first = server.receive();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->back(), '\n');
    // The datagram carries the line's newline, but parseDefaultLine takes everything after the
    // prefix as the message, so the newline is cut off first.
    auto parsed = parseDefaultLine(first->substr(0, first->size() - 1));
    ASSERT_TRUE(parsed) << *first;
    EXPECT_EQ(parsed->level, "info");
    EXPECT_EQ(parsed->message, "udp-hello 1");

    auto second = server.receive();
    ASSERT_TRUE(second);
    parsed = parseDefaultLine(second->substr(0, second->size() - 1));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->level, "warning");
    EXPECT_EQ(parsed->message, big);
}

TEST_F(LogServers, ProtocolTexts) {
    struct Case {
        const char* protocol;
        QX_STATUS added;
    };
    // Only all-lower and all-upper spellings are accepted; mixed case, surrounding spaces and an
    // empty text are refused.
    const Case appendCases[] = {
        {"udp", QX_SUCCESS},
        {"UDP", QX_SUCCESS},
        {"Udp", QX_ERR_INVALID_PARAMETER},
        {"uDP", QX_ERR_INVALID_PARAMETER},
        {" udp", QX_ERR_INVALID_PARAMETER},
        {"udp ", QX_ERR_INVALID_PARAMETER},
        {"", QX_ERR_INVALID_PARAMETER},
        {"Tcp", QX_ERR_INVALID_PARAMETER},
        {"http", QX_ERR_INVALID_PARAMETER},
    };
    uint16_t port = 40000;  // nothing needs to listen for a UDP output
    for (const auto& c : appendCases) {
        SCOPED_TRACE(c.protocol);
        // The port rises for refused cases too, so a case's place in the table fixes its port:
        // "udp" gets 40001, "UDP" gets 40002. The removals below depend on the first two places.
        EXPECT_EQ(m_ctx->QXAppendLogToServer(c.protocol, "127.0.0.1", ++port, 3), c.added);
    }
    // "UDP" added the output on 40002; removal takes lower case only.
    EXPECT_EQ(m_ctx->QXRemoveLogServer("UDP", "127.0.0.1", 40002), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("Udp", "127.0.0.1", 40002), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("TCP", "127.0.0.1", 40002), QX_ERR_INVALID_PARAMETER);
    // Here the text is valid but the output on this port is a UDP one, so the answer is the "not
    // found" code and the UDP output stays for the next removal.
    EXPECT_EQ(m_ctx->QXRemoveLogServer("tcp", "127.0.0.1", 40002), QX_ERR_ERROR);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("udp", "127.0.0.1", 40002), QX_SUCCESS);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("udp", "127.0.0.1", 40002), QX_ERR_ERROR);
    // The identity is the host text as given.
    EXPECT_EQ(m_ctx->QXRemoveLogServer("udp", "127.000.000.001", 40001), QX_ERR_ERROR);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("udp", "127.0.0.1", 40001), QX_SUCCESS);
}

TEST_F(LogServers, UdpHostMustBeNumericIpv4) {
    const char* bad[] = {"localhost", "", "::1", "256.1.1.1", "127.0.0.1 junk", "127.0.0.1:80", "1.2.3"};
    for (const char* host : bad) {
        SCOPED_TRACE(host);
        EXPECT_EQ(m_ctx->QXAppendLogToServer("udp", host, 9999, 3), QX_ERR_ERROR);
        // Removing the same host after the refused addition shows that the failure left no
        // half-made entry behind.
        EXPECT_EQ(m_ctx->QXRemoveLogServer("udp", host, 9999), QX_ERR_ERROR);
    }
    // Same identity twice: the second is refused.
    EXPECT_EQ(m_ctx->QXAppendLogToServer("udp", "127.0.0.1", 9999, 3), QX_SUCCESS);
    // The other spelling is used on purpose: "UDP" and "udp" name the same output, so the
    // duplicate is still recognised.
    EXPECT_EQ(m_ctx->QXAppendLogToServer("UDP", "127.0.0.1", 9999, 3), QX_ERR_ERROR);
    // Nothing listens there; lines go out all the same and nothing breaks.
    QxSpdLogPrint(3, "to-nobody");
    // The probe's marker is printed after "to-nobody", so once it is in the probe's file the
    // worker has got past the line that had no receiver.
    Probe probe(m_dir);
    probe.drain();
}

TEST_F(LogServers, TcpServerGetsTheLines) {
    TcpListener server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(m_ctx->QXAppendLogToServer("TCP", "127.0.0.1", server.port(), 4), QX_SUCCESS);
    // The addition can succeed before this call because the kernel completes the handshake for a
    // listening socket; accept only picks up the waiting connection.
    ASSERT_TRUE(server.accept());
    QxSpdLogPrint(3, "tcp-info-dropped");
    QxSpdLogPrint(4, "tcp-warning");
    QxSpdLogPrint(5, "tcp-error");
    const std::string data = server.readUntil("tcp-error\n");
    auto lines = parsedLines(data);
    // Exactly two lines: the level 3 line was printed first, so it would have arrived ahead of
    // "tcp-error" had the threshold of 4 let it through.
    ASSERT_EQ(lines.size(), 2u) << data;
    EXPECT_EQ(lines[0].message, "tcp-warning");
    EXPECT_EQ(lines[1].level, "error");

    EXPECT_EQ(m_ctx->QXAppendLogToServer("tcp", "127.0.0.1", server.port(), 4), QX_ERR_ERROR);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("TCP", "127.0.0.1", server.port()), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("tcp", "127.0.0.1", server.port()), QX_SUCCESS);
    // The output is closed: the server sees the end of the stream.
    server.readUntil("never-sent", std::chrono::seconds(5));
    QxSpdLogPrint(5, "after-removal");
    // readUntil returns all text since the connection began, so the check is for the absence of
    // this one text, not for an empty result.
    EXPECT_EQ(server.readUntil("after-removal", std::chrono::milliseconds(300)).find("after-removal"),
              std::string::npos);
}

TEST_F(LogServers, TcpHostByName) {
    TcpListener server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(m_ctx->QXAppendLogToServer("tcp", "localhost", server.port(), 3), QX_SUCCESS);
    ASSERT_TRUE(server.accept());
    QxSpdLogPrint(3, "by-name");
    EXPECT_NE(server.readUntil("by-name\n").find("by-name\n"), std::string::npos);
    // The output is known by the text "localhost", not by the address it resolves to, so the
    // numeric form does not find it.
    EXPECT_EQ(m_ctx->QXRemoveLogServer("tcp", "127.0.0.1", server.port()), QX_ERR_ERROR);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("tcp", "localhost", server.port()), QX_SUCCESS);
}

TEST_F(LogServers, TcpWithoutServerFails) {
    // The helper's listener is already closed when the port comes back, so a connection attempt is
    // refused at once.
    const uint16_t port = unusedTcpPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(m_ctx->QXAppendLogToServer("tcp", "127.0.0.1", port, 3), QX_ERR_ERROR);
    // The ".invalid" top-level domain is reserved and never resolves, which makes this a name
    // lookup failure on any network.
    EXPECT_EQ(m_ctx->QXAppendLogToServer("tcp", "no-such-host.invalid", port, 3), QX_ERR_ERROR);
    EXPECT_EQ(m_ctx->QXAppendLogToServer("tcp", "", port, 3), QX_ERR_ERROR);
    EXPECT_EQ(m_ctx->QXRemoveLogServer("tcp", "127.0.0.1", port), QX_ERR_ERROR);
}

// A server whose queue of pending connections is full never answers the
// handshake; the addition gives up instead of waiting for the system's
// connection time-out.
TEST_F(LogServers, TcpServerThatDoesNotAnswerFails) {
    // With a backlog of 0 and no call to accept, very few connections are enough to fill the
    // queue.
    TcpListener server(0);
    ASSERT_TRUE(server.ok());
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because the later fillers get no answer either and a blocking connect
        // would hang the test itself. Their results are ignored: a pending attempt is as good as a
        // completed one here.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(fd);
    }
    EXPECT_EQ(m_ctx->QXAppendLogToServer("tcp", "127.0.0.1", server.port(), 3), QX_ERR_ERROR);
    // The fillers stay open until the addition has returned; closed earlier, they could make room
    // in the queue.
    for (int fd : fillers) ::close(fd);
}

TEST_F(LogServers, UdpAndTcpShareHostAndPort) {
    TcpListener tcp;
    ASSERT_TRUE(tcp.ok());
    // UDP and TCP have separate port spaces, so the number that the TCP listener got can be bound
    // again for UDP.
    UdpListener udp(tcp.port());
    ASSERT_TRUE(udp.ok());
    ASSERT_EQ(m_ctx->QXAppendLogToServer("udp", "127.0.0.1", tcp.port(), 3), QX_SUCCESS);
    ASSERT_EQ(m_ctx->QXAppendLogToServer("tcp", "127.0.0.1", tcp.port(), 3), QX_SUCCESS);
    ASSERT_TRUE(tcp.accept());
    QxSpdLogPrint(3, "both-kinds");
    auto datagram = udp.receive();
    ASSERT_TRUE(datagram);
    EXPECT_NE(datagram->find("both-kinds"), std::string::npos);
    EXPECT_NE(tcp.readUntil("both-kinds\n").find("both-kinds\n"), std::string::npos);

    EXPECT_EQ(m_ctx->QXRemoveLogServer("udp", "127.0.0.1", tcp.port()), QX_SUCCESS);
    QxSpdLogPrint(3, "tcp-only");
    // Removing the UDP output must leave the TCP one with the same host and port connected, so the
    // protocol is part of an output's identity.
    EXPECT_NE(tcp.readUntil("tcp-only\n").find("tcp-only\n"), std::string::npos);
    EXPECT_FALSE(udp.receive(std::chrono::milliseconds(300)));
}

// A server that goes away costs its lines, not the other outputs' lines.
TEST_F(LogServers, BrokenServerDoesNotStarveOtherOutputs) {
    const std::string path = m_dir.file("after-broken.log");
    {
        // The inner scope ends the server before the first line is printed, so the output is
        // already registered and connected when its peer vanishes.
        TcpListener server;
        ASSERT_TRUE(server.ok());
        ASSERT_EQ(m_ctx->QXAppendLogToServer("tcp", "127.0.0.1", server.port(), 3), QX_SUCCESS);
        ASSERT_TRUE(server.accept());
    }  // connection and listener closed
    // The file is added after the broken server output, so it would suffer if a failed send ended
    // the worker's round through the outputs.
    ASSERT_EQ(m_ctx->QXAppendLogToFile(path.c_str(), 3), QX_SUCCESS);
    for (int i = 0; i < 5; ++i) QxSpdLogPrint(3, "still-logged-%d", i);
    ASSERT_TRUE(waitForFileText(path, "still-logged-4"));
    // Exactly five: a line lost to the broken connection or written twice would change the count.
    EXPECT_EQ(splitLines(readFile(path)).size(), 5u);
}

}  // namespace

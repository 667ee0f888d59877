/*
 * Connects the emulator to the SDK by three routes that differ in who does the waiting and how an
 * end is reported. PipeStream and EmulatorUsbBackend call straight into the host end of an
 * in-process emulator, while TcpEmulatorServer accepts sockets on its own thread and hands each
 * one to the core as a SocketPipe. On all the read paths 0 means no bytes yet and -1 means the
 * connection has ended or failed. The server's thread and its owner share only the stop flag, the
 * count of ended sessions and the core.
 */
#include "EmulatorInProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "WaitUntil.h"
#include "cli.h"

namespace vxtest {

namespace {

constexpr int kPipeReadMs = 100;   // as long as the TCP stream waits for bytes
constexpr int kAcceptPollMs = 50;  // how soon the server sees that it is to stop
constexpr int kSendRetryMs = 100;  // wait for room in the socket's send buffer
constexpr int kListenBacklog = 4;

}  // namespace

dpbemu::EmulatorConfig shippedEmulatorConfig() {
    dpbemu::CommandLine cl;
    std::string error;
    dpbemu::prepareDescriptor(cl, error);
    cl.config.logSink = [](const std::string&) {};
    return cl.config;
}

// ---- in-memory pipe ---------------------------------------------------------------

int PipeStream::Open() {
    if (m_open) return 0;
    // The first Open uses the pipe the emulator already has; only a Close in between calls for a
    // new one.
    if (m_needsReconnect) m_emulator.reconnect();
    m_open = true;
    m_needsReconnect = false;
    return 0;
}

int PipeStream::Send(const char* data, int len) {
    // All or nothing: the result is len or 0, and 0 stands for a closed stream as well as a failed
    // write.
    if (!m_open) return 0;
    return m_emulator.host().write(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len)) ? len : 0;
}

int PipeStream::Receive(char* buf, int len) {
    if (!m_open) return 0;
    const int n = m_emulator.host().read(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(len), kPipeReadMs);
    return n < 0 ? -1 : n;
}

int PipeStream::Close() {
    if (m_open) {
        m_emulator.host().close();
        m_open = false;
        m_needsReconnect = true;
    }
    return 0;
}

// ---- USB stand-in backend -----------------------------------------------------------

bool EmulatorUsbBackend::write(const uint8_t* data, int len) {
    return emulator.host().write(data, static_cast<size_t>(len));
}

int EmulatorUsbBackend::read(uint8_t* data, int len, unsigned timeoutMs) {
    const int n =
        emulator.host().read(data, static_cast<size_t>(len), timeoutMs == 0 ? -1 : static_cast<int>(timeoutMs));
    return n < 0 ? -1 : n;
}

// ---- TCP ------------------------------------------------------------------------------

int SocketPipe::read(uint8_t* buffer, size_t len, int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    const ssize_t n = ::recv(m_fd, buffer, len, MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    // recv gives 0 when the peer has finished sending; it must become -1, since 0 tells the caller
    // to try again.
    if (n == 0) return -1;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

bool SocketPipe::write(const uint8_t* data, size_t len) {
    while (len > 0) {
        // Without MSG_NOSIGNAL, a client that has gone would raise SIGPIPE and end the whole test
        // process.
        const ssize_t n = ::send(m_fd, data, len, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, kSendRetryMs);
    }
    return true;
}

// Only shuts the connection down, which wakes a waiting poll; serve() still owns the descriptor
// and closes it after the session.
void SocketPipe::close() { ::shutdown(m_fd, SHUT_RDWR); }

TcpEmulatorServer::TcpEmulatorServer(dpbemu::EmulatorConfig config) : m_core(std::move(config)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, kListenBacklog) != 0) {
        ::close(m_listen);
        // Makes ok() false and keeps the destructor from closing the descriptor a second time.
        m_listen = -1;
        return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, so serve() finds the listening socket already set.
    m_thread = std::thread([this] { serve(); });
}

TcpEmulatorServer::~TcpEmulatorServer() {
    // Set before the core is stopped, so that serve() leaves its loop when the session returns
    // instead of accepting another client.
    m_stop = true;
    m_core.stop();
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
}

void TcpEmulatorServer::serve() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, kAcceptPollMs) <= 0) continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        SocketPipe pipe(fd);
        m_core.runSession(pipe);
        ::close(fd);
        m_ended.fetch_add(1);
    }
}

bool TcpEmulatorServer::waitSessionsEnded(int n, int timeoutMs) {
    // Counts from the server's start, not from this call: after two sessions, n = 3 waits for one
    // more.
    return waitUntil([&] { return m_ended.load() >= n; }, timeoutMs);
}

}  // namespace vxtest

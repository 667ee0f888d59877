// TCP log-server output: a blocking, bounded connect when the output is made;
// afterwards only non-blocking socket calls on the log worker.
#include "log/QxTcpLogSink.h"

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace orvantis {

namespace {

// Reads of unasked server data per line before the output gets on with
// sending; a server that talks without end cannot hold the worker.
constexpr int kMaxDiscardReads = 16;
constexpr std::size_t kDiscardBufferSize = 512;

// The level and text of the line that tells of lost lines.
constexpr spdlog::level::level_enum kDroppedReportLevel = spdlog::level::warn;
constexpr const char* kDroppedReportText = "tcp log server: %llu lines were dropped while the server did not take them";
// Room for the longest report: 70 fixed characters, up to 20 digits of count and the terminator
// make 91.
constexpr std::size_t kDroppedReportCapacity = 128;

// Rounds down, so 0.9 ms left already counts as 0. The clamp at 0 matters because poll takes a
// negative timeout as "wait without limit".
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Turns off Nagle's algorithm, so short lines do not wait for earlier ones to be acknowledged. The
// result is ignored, as the connection works without it.
void setNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Closes fd keeping errno as it was.
void closeKeepingErrno(int fd) {
    const int e = errno;
    ::close(fd);
    errno = e;
}

// Connects a non-blocking socket to one address, waiting at most until
// deadline; returns the socket (still non-blocking) or -1 with errno set.
int connectBounded(const sockaddr* addr, socklen_t len, int family, int socktype, int protocol,
                   std::chrono::steady_clock::time_point deadline) {
    int fd = ::socket(family, socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0) return -1;
    int rc = ::connect(fd, addr, len);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // An interrupted poll starts again with the time that is left, so signals cannot stretch
        // the wait past the deadline.
        do {
            rc = ::poll(&p, 1, remainingMs(deadline));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            ::close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        if (rc < 0) {
            closeKeepingErrno(fd);
            return -1;
        }
        // Becoming writable means just that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int soError = 0;
        socklen_t soLen = sizeof(soError);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0) soError = errno;
        rc = soError == 0 ? 0 : -1;
        if (rc != 0) errno = soError;
    }
    if (rc != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Throws spdlog_ex when the host does not resolve or no address connects. The destructor does not
// run then, but nothing leaks, since connectBounded closes each socket that failed.
QxTcpLogSink::QxTcpLogSink(std::string host, uint16_t port, Clock clock)
    : m_host(std::move(host)), m_port(port), m_clock(std::move(clock)) {
    resolve();
    connectNow();
}

QxTcpLogSink::~QxTcpLogSink() { closeSocket(); }

// Fills the address list that the first connect and later reconnect rounds walk through;
// reconnecting does not resolve again, so it avoids a blocking name lookup.
void QxTcpLogSink::resolve() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(m_port);
    int rv = ::getaddrinfo(m_host.c_str(), service.c_str(), &hints, &result);
    if (rv != 0) {
        spdlog::throw_spdlog_ex(std::string("tcp log server: getaddrinfo failed: ") + ::gai_strerror(rv));
    }
    // The entries are copied because freeaddrinfo releases the originals.
    for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a;
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.len = ai->ai_addrlen;
        a.family = ai->ai_family;
        a.socktype = ai->ai_socktype;
        a.protocol = ai->ai_protocol;
        m_addresses.push_back(a);
    }
    ::freeaddrinfo(result);
    // A non-empty list is required later, where the next index is taken modulo its size.
    if (m_addresses.empty()) spdlog::throw_spdlog_ex("tcp log server: no address for " + m_host);
}

// One deadline covers all addresses, so a silent first address can use up the time of those after
// it. It is measured on the real steady clock rather than m_clock, because poll waits in real
// time.
void QxTcpLogSink::connectNow() {
    const auto deadline = std::chrono::steady_clock::now() + kTcpLogConnectTimeout;
    int lastErrno = 0;
    for (std::size_t i = 0; i < m_addresses.size(); ++i) {
        if (remainingMs(deadline) == 0) {
            lastErrno = ETIMEDOUT;
            break;
        }
        const Address& a = m_addresses[i];
        m_fd = connectBounded(reinterpret_cast<const sockaddr*>(&a.addr), a.len, a.family, a.socktype, a.protocol,
                              deadline);
        if (m_fd >= 0) {
            // Must be set before connected(), which stores it as the preferred address.
            m_tryIndex = i;
            connected();
            return;
        }
        lastErrno = errno;
    }
    spdlog::throw_spdlog_ex("tcp log server: connect failed", lastErrno);
}

// The state is brought up to date first, since it decides whether queueLine keeps the line or
// counts it as dropped. While connecting, the line stays queued.
void QxTcpLogSink::sink_it_(const spdlog::details::log_msg& msg) {
    const TimePoint now = m_clock();
    advance(now);
    queueLine(msg);
    if (m_state == State::Connected) sendQueued(now);
}

// Moves the connection on and sends what the socket takes now; it does not wait for the queue to
// empty.
void QxTcpLogSink::flush_() { advance(m_clock()); }

// One call can pass through several states, from starting a round to sending. No timer drives
// this, so a due reconnect or timeout is acted on at the next line or flush.
void QxTcpLogSink::advance(TimePoint now) {
    if (m_state == State::Disconnected && now >= m_nextRound) startRound(now);
    if (m_state == State::Connecting) followConnecting(now);
    if (m_state != State::Connected) return;
    // Checked before sending, because a send can still succeed after the peer has closed, and
    // those lines would be lost uncounted.
    if (peerClosed()) {
        breakConnection(now);
        return;
    }
    sendQueued(now);
}

void QxTcpLogSink::startRound(TimePoint now) {
    m_roundStart = now;
    m_triedInRound = 0;
    m_tryIndex = m_preferred;
    tryAddresses(now);
}

// Tries each address at most once per round, continuing where the round stopped when failAddress
// calls it again. With three addresses and index 2 preferred, the order is 2, 0, 1.
void QxTcpLogSink::tryAddresses(TimePoint now) {
    while (m_triedInRound < m_addresses.size()) {
        const Address& a = m_addresses[m_tryIndex];
        ++m_triedInRound;
        int fd = ::socket(a.family, a.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol);
        if (fd >= 0) {
            int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len);
            if (rc == 0) {
                m_fd = fd;
                connected();
                return;
            }
            if (errno == EINPROGRESS) {
                m_fd = fd;
                m_state = State::Connecting;
                m_connectStart = now;
                return;
            }
            ::close(fd);
        }
        m_tryIndex = (m_tryIndex + 1) % m_addresses.size();
    }
    endRoundFailed();
}

void QxTcpLogSink::followConnecting(TimePoint now) {
    pollfd p{m_fd, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        // Here each address gets the full timeout to itself, unlike in connectNow.
        if (now - m_connectStart >= kTcpLogConnectTimeout) failAddress(now);
        return;
    }
    int soError = 0;
    socklen_t len = sizeof(soError);
    if (rc < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        failAddress(now);
        return;
    }
    connected();
}

void QxTcpLogSink::failAddress(TimePoint now) {
    closeSocket();
    m_state = State::Disconnected;
    // tryAddresses returned before its own step to the next address when this attempt went
    // pending, so the step is made here.
    m_tryIndex = (m_tryIndex + 1) % m_addresses.size();
    tryAddresses(now);
}

// The delay doubles up to the maximum and counts from the start of the round, so a long round uses
// up part of it. Lines queued while connecting are counted as dropped.
void QxTcpLogSink::endRoundFailed() {
    m_state = State::Disconnected;
    m_delay = std::min(m_delay * 2, kTcpLogReconnectMaxDelay);
    m_nextRound = m_roundStart + m_delay;
    dropQueue();
}

void QxTcpLogSink::connected() {
    m_state = State::Connected;
    m_preferred = m_tryIndex;
    m_delay = kTcpLogReconnectFirstDelay;
    setNoDelay(m_fd);
}

// Discards incoming data to reach the end-of-stream mark behind it. After 16 reads of 512 bytes,
// 8192 in all, it gives up and reports the connection as open until the next call.
bool QxTcpLogSink::peerClosed() {
    char scratch[kDiscardBufferSize];
    for (int i = 0; i < kMaxDiscardReads; ++i) {
        ssize_t n = ::recv(m_fd, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    return false;
}

void QxTcpLogSink::sendQueued(TimePoint now) {
    while (!m_queue.empty()) {
        const std::string& head = m_queue.front().text;
        // MSG_NOSIGNAL makes a broken connection return an error instead of raising SIGPIPE, which
        // by default ends the process.
        ssize_t n = ::send(m_fd, head.data() + m_headSent, head.size() - m_headSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            // breakConnection empties the queue and leaves head dangling, hence the immediate
            // return.
            if (errno != EAGAIN && errno != EWOULDBLOCK) breakConnection(now);
            return;
        }
        // A partly sent line stays at the front: if 60 of 100 bytes go out, the next send starts
        // at offset 60. Its full size counts against the queue limit until it is complete.
        m_headSent += static_cast<std::size_t>(n);
        if (m_headSent == head.size()) {
            m_queuedBytes -= head.size();
            m_queue.pop_front();
            m_headSent = 0;
        }
    }
}

void QxTcpLogSink::breakConnection(TimePoint now) {
    closeSocket();
    m_state = State::Disconnected;
    // The delay was reset by connected(), so the first retry after a loss comes after the shortest
    // wait.
    m_nextRound = now + m_delay;
    dropQueue();
}

void QxTcpLogSink::dropQueue() {
    // A report line gives back the count it carried instead of counting as one: a report of 5 and
    // two plain lines add 7.
    for (const Line& line : m_queue) m_dropped += line.reports != 0 ? line.reports : 1;
    m_queue.clear();
    m_queuedBytes = 0;
    // A half-sent line is not resumed, so a new connection begins with a whole line.
    m_headSent = 0;
}

void QxTcpLogSink::closeSocket() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void QxTcpLogSink::queueLine(const spdlog::details::log_msg& msg) {
    if (m_state == State::Disconnected) {
        ++m_dropped;
        return;
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string report;
    if (m_dropped > 0) {
        char text[kDroppedReportCapacity];
        std::snprintf(text, sizeof(text), kDroppedReportText, m_dropped);
        // The report borrows the time and logger name of the line it precedes.
        spdlog::details::log_msg reportMsg(msg.time, spdlog::source_loc{}, msg.logger_name, kDroppedReportLevel,
                                           spdlog::string_view_t(text));
        spdlog::memory_buf_t reportLine;
        formatter_->format(reportMsg, reportLine);
        report.assign(reportLine.data(), reportLine.size());
    }
    const std::size_t needed = formatted.size() + report.size();
    // Report and line are taken or refused together; on refusal m_dropped keeps growing for a
    // later report. An empty queue accepts a line of any size, otherwise one above the limit could
    // never be sent.
    if (!m_queue.empty() && m_queuedBytes + needed > kTcpLogQueueLimit) {
        ++m_dropped;
        return;
    }
    if (!report.empty()) {
        // The report goes in ahead of the line, marking the gap where it occurred. It takes over
        // the count, which dropQueue restores if the report is lost too.
        m_queue.push_back(Line{std::move(report), m_dropped});
        m_dropped = 0;
    }
    m_queue.push_back(Line{std::string(formatted.data(), formatted.size()), 0});
    m_queuedBytes += needed;
}

}  // namespace orvantis

/*
 * Receives the datagrams of one stream channel on a thread of its own. run() sleeps in poll on the
 * socket and an eventfd, and takeQueued() then empties the socket and calls the sink per batch.
 * The slots, vectors, headers and batch entries share one index, so entry i of each describes the
 * same datagram. The bytes given to the sink lie in the slots and are overwritten by the next
 * receive, so the sink must finish with them before it returns.
 */
#include "gev/GvspDrain.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "gev/GvspCodes.h"
#include "log/QxSpdLog.h"

namespace OrvantisStream::Gev {

namespace {

constexpr int kLogError = 5;
constexpr int kWaitForever = -1;
constexpr uint64_t kWakeValue = 1;

}  // namespace

GvspDrain::GvspDrain(int channel, int socketFd, Sink sink)
    : m_channel(channel),
      m_socketFd(socketFd),
      m_sink(std::move(sink)),
      m_slots(std::size_t{Gvsp::kReceiveBatch} * Gvsp::kMaxDatagram),
      m_vectors(Gvsp::kReceiveBatch),
      m_headers(Gvsp::kReceiveBatch),
      m_batch(Gvsp::kReceiveBatch) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    for (unsigned i = 0; i < Gvsp::kReceiveBatch; ++i) {
        // Slot i starts at i * 65536, so slot 3 begins at byte 196608. The slot storage must not
        // be resized later, because these pointers would dangle.
        m_vectors[i].iov_base = m_slots.data() + std::size_t{i} * Gvsp::kMaxDatagram;
        m_vectors[i].iov_len = Gvsp::kMaxDatagram;
    }
    try {
        // Started last, when everything run() uses is ready. If this throws, the destructor will
        // not run, so the eventfd is closed here by hand.
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        ::close(m_wakeFd);
        throw;
    }
}

GvspDrain::~GvspDrain() {
    stop();
    ::close(m_wakeFd);
}

void GvspDrain::stop() {
    // Makes a second stop harmless. The sink must not call stop(), since a thread cannot join
    // itself.
    if (!m_thread.joinable()) return;
    // Nothing reads the counter back, so a wake written while a batch is being handled is still
    // seen by the next poll.
    const ssize_t written = ::write(m_wakeFd, &kWakeValue, sizeof kWakeValue);
    (void)written;  // a full counter wakes the thread just as well
    m_thread.join();
}

void GvspDrain::run() {
    try {
        for (;;) {
            pollfd waits[2] = {{m_socketFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int n = ::poll(waits, 2, kWaitForever);
            if (n < 0) {
                if (errno == EINTR) continue;
                QxSpdLogPrint(kLogError, "[%d]receive thread wait failed: %s", m_channel, std::strerror(errno));
                return;
            }
            // The stop goes before waiting datagrams. A closed descriptor (POLLNVAL) ends the
            // thread because poll would report it again at once, without end.
            if (waits[1].revents != 0 || (waits[0].revents & POLLNVAL) != 0) return;
            // An error queued on the socket (a port unreachable answer to a
            // ping) is read and cleared by the receive.
            if (!takeQueued()) return;
        }
    } catch (const std::exception& e) {
        QxSpdLogPrint(kLogError, "[%d]receive thread failed: %s", m_channel, e.what());
    } catch (...) {
        QxSpdLogPrint(kLogError, "[%d]receive thread failed", m_channel);
    }
}

bool GvspDrain::takeQueued() {
    for (;;) {
        for (unsigned i = 0; i < Gvsp::kReceiveBatch; ++i) {
            // The kernel writes lengths and flags into the headers, so they are rebuilt before
            // each receive.
            std::memset(&m_headers[i], 0, sizeof m_headers[i]);
            m_headers[i].msg_hdr.msg_iov = &m_vectors[i];
            m_headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(m_socketFd, m_headers.data(), Gvsp::kReceiveBatch, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            // Interrupted, or an ICMP error reported on the connected
            // socket: nothing was lost, take the queue again.
            if (errno == EINTR || errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
            QxSpdLogPrint(kLogError, "[%d]receive failed: %s", m_channel, std::strerror(errno));
            return false;
        }
        if (got == 0) return true;
        for (int i = 0; i < got; ++i) {
            m_batch[i] = {static_cast<const uint8_t*>(m_vectors[i].iov_base), m_headers[i].msg_len};
        }
        m_sink(std::span<const Datagram>(m_batch.data(), static_cast<std::size_t>(got)));
        // A batch that is not full means the queue ran empty: 150 waiting datagrams come as 64, 64
        // and 22.
        if (static_cast<unsigned>(got) < Gvsp::kReceiveBatch) return true;
    }
}

}  // namespace OrvantisStream::Gev

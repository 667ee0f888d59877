// A log server reached over a TCP connection. The connection is made when the
// output is made (bounded in time, in the caller's thread); after that the
// output never makes the log worker wait: lines go out through a
// non-blocking socket, what the socket does not take waits in a bounded
// queue of this output alone, and a line that does not fit is dropped and
// counted. A broken connection is made again, without waiting, by later
// lines and flushes, with a growing delay between rounds; lines printed
// meanwhile are counted as dropped. The first line that gets through after lines were lost is
// preceded by one warning line that tells how many.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvantis {

// A server that does not answer must not hold the caller adding the output
// for the system's connection time-out of minutes; the same bound applies to
// each address tried when connecting again.
constexpr std::chrono::milliseconds kTcpLogConnectTimeout{3000};
// Bytes of whole lines an output keeps while its server does not take them.
// A single line longer than this is still kept when nothing else waits.
constexpr std::size_t kTcpLogQueueLimit = 256 * 1024;
// Delay before the first round of connecting again after the connection
// broke; each failed round doubles it up to the maximum, a connection made
// sets it back.
constexpr std::chrono::milliseconds kTcpLogReconnectFirstDelay{250};
constexpr std::chrono::milliseconds kTcpLogReconnectMaxDelay{30000};

class QxTcpLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Resolves host and connects to the first address that answers; throws
    // spdlog::spdlog_ex when none does. clock times the reconnect rounds.
    QxTcpLogSink(std::string host, uint16_t port, Clock clock);
    ~QxTcpLogSink() override;

    bool is(const std::string& host, uint16_t port) const { return m_port == port && m_host == host; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    // Moves a reconnect on and hands queued lines to the socket as far as it
    // takes them; never waits.
    void flush_() override;

private:
    enum class State { Connected, Connecting, Disconnected };

    struct Address {
        sockaddr_storage addr{};
        socklen_t len = 0;
        int family = 0;
        int socktype = 0;
        int protocol = 0;
    };

    using TimePoint = std::chrono::steady_clock::time_point;

    void resolve();
    void connectNow();
    // Moves the connection on: starts a due round, follows a connection in
    // progress, notices a closed connection and sends what is queued.
    void advance(TimePoint now);
    void startRound(TimePoint now);
    // Starts connecting to m_addresses[m_tryIndex] and the ones after it in
    // the round until one is connected or in progress; ends the round when
    // none is left.
    void tryAddresses(TimePoint now);
    void followConnecting(TimePoint now);
    void failAddress(TimePoint now);
    void endRoundFailed();
    void connected();
    // True when the server closed or reset the connection; anything the
    // server sent is read and dropped.
    bool peerClosed();
    void sendQueued(TimePoint now);
    // Closes a connection that failed; its queued lines count as dropped.
    void breakConnection(TimePoint now);
    // Counts every queued line as dropped and empties the queue.
    void dropQueue();
    void closeSocket();
    void queueLine(const spdlog::details::log_msg& msg);

    std::string m_host;
    uint16_t m_port;
    Clock m_clock;
    std::vector<Address> m_addresses;

    State m_state = State::Disconnected;
    int m_fd = -1;
    std::size_t m_preferred = 0;  // the address connected last
    std::size_t m_tryIndex = 0;   // address being tried in the current round
    std::size_t m_triedInRound = 0;
    TimePoint m_roundStart{};
    TimePoint m_connectStart{};
    TimePoint m_nextRound{};
    std::chrono::milliseconds m_delay = kTcpLogReconnectFirstDelay;

    // A queued line; a line that tells of lost lines carries their count, so
    // that losing it too puts the count back.
    struct Line {
        std::string text;
        unsigned long long reports = 0;
    };

    std::deque<Line> m_queue;  // whole formatted lines, oldest first
    std::size_t m_queuedBytes = 0;
    std::size_t m_headSent = 0;        // bytes of the first line already sent
    unsigned long long m_dropped = 0;  // lines lost since the last report
};

}  // namespace orvantis

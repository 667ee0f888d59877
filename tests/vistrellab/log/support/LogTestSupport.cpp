/*
 * Gives the log tests their means to wait for, read and take apart log output that a worker writes
 * in the background. Waiting is done by polling against a deadline, with QxSpdLogDeinit called on
 * each turn; logging has to go on working after that call, since tests print again after a wait.
 * The fixtures put the log into a known state before and after each test, and the default pattern
 * set there is the one the line parser expects. The listeners are loopback sockets whose failed
 * set-up leaves a descriptor of -1, which their reading methods check.
 */
#include "LogTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "log/QxSpdLog.h"

namespace vxlogtest {

// Must stay in step with the expression and the width check in parseDefaultLine. Thread id and
// level are padded on the left to ten characters, so "info" is written as six spaces and the word.
const char* const kDefaultPattern = "(%Y-%m-%d %T:%f) [%10t] [%^%10l%$] %v";

// A final newline adds no empty line, but empty lines in between are kept, as is an unfinished
// last line: "a\n\nb" gives "a", "" and "b", and "a\n" gives only "a".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QxSpdLogDeinit();
        // The condition is tested before the deadline, so it runs at least once even with a limit
        // of zero, and once more after the last sleep.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The text may match inside a longer one: "line-1" is also found in "line-10". End it with a
// newline where that matters.
bool waitForFileText(const std::string& path, const std::string& needle) {
    return waitFor([&] { return readFile(path).find(needle) != std::string::npos; });
}

std::optional<ParsedLine> parseDefaultLine(const std::string& line) {
    // Only the decoration is matched by the expression; the message is the rest.
    static const std::regex re(R"(^\((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{6})\) \[( *\d+)\] \[( *[a-z]+)\] )");
    // The prefix is 55 characters long when both padded fields are ten wide, so 96 are enough, and
    // the expression never runs over a message of thousands of characters.
    const std::string head = line.substr(0, 96);
    std::smatch m;
    if (!std::regex_search(head, m, re)) return std::nullopt;
    // The expression accepts any amount of padding; the width is enforced here, on groups that
    // include their leading spaces. "[info]" without padding is therefore refused.
    if (m[2].length() != 10 || m[3].length() != 10) return std::nullopt;
    std::string level = m[3].str();
    level.erase(0, level.find_first_not_of(' '));
    // Taken from the full line, not from the shortened head, so a long message is not cut.
    return ParsedLine{level, line.substr(static_cast<std::size_t>(m.length(0)))};
}

std::vector<ParsedLine> parsedLines(const std::string& text) {
    std::vector<ParsedLine> out;
    for (const auto& line : splitLines(text)) {
        auto p = parseDefaultLine(line);
        // A line that does not parse is kept whole with an empty level, so it still counts in size
        // checks and shows up in comparisons.
        out.push_back(p ? *p : ParsedLine{"", line});
    }
    return out;
}

Probe::Probe(const TempDir& dir, const std::string& name) : m_path(dir.file(name)) {
    EXPECT_EQ(QxSpdLogAddFileSink(m_path.c_str()), 0);
}

void Probe::drain() {
    // The number makes each marker new, so an earlier drain cannot satisfy this one, and "-end"
    // keeps marker 1 from matching inside marker 10.
    const std::string marker = "probe-marker-" + std::to_string(++m_count) + "-end";
    QxSpdLogPrint(6, "%s", marker.c_str());
    ASSERT_TRUE(waitForFileText(m_path, marker)) << "the log worker did not write " << marker;
}

StdoutCapture::StdoutCapture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vx-stdout-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return;
    }
    m_path = tmpl;
    // Text buffered so far belongs to the real stdout; without the flush it would end up in the
    // capture file.
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    stop();
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

// Can be called repeatedly: after the first call m_saved is -1, so the destructor may follow an
// explicit stop. The file remains until destruction, so text() still works in between.
void StdoutCapture::stop() {
    if (m_saved < 0) return;
    // Flushed while stdout still points at the file, so that the last buffered output is captured.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
}

std::string StdoutCapture::text() const { return m_path.empty() ? std::string() : readFile(m_path); }

bool StdoutCapture::waitFor(const std::string& needle) const {
    // Qualified, because the member of the same name hides the free function.
    return vxlogtest::waitFor([&] { return text().find(needle) != std::string::npos; });
}

void LogFixture::SetUp() {
    QxSpdLogSetGlobalLogPattern(kDefaultPattern);
    QxSpdLogInit();
    QxSpdLogSetStdLogLevel(7);
}

void LogFixture::TearDown() {
    // A fresh start closes every file and server output of the test.
    QxSpdLogInit();
    QxSpdLogSetStdLogLevel(7);
    QxSpdLogSetGlobalLogPattern(kDefaultPattern);
}

void ContextLogFixture::SetUp() {
    LogFixture::SetUp();
    m_ctx = std::make_unique<orvantis::QxContext>();
    // Set again in case making the context changed the level that the base fixture chose.
    QxSpdLogSetStdLogLevel(7);
}

void ContextLogFixture::TearDown() {
    // The context goes first, in reverse order of set-up, while the log it was made on is still
    // running.
    m_ctx.reset();
    LogFixture::TearDown();
}

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads the port back from the socket, since binding to port 0 lets the kernel choose one.
uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

int msLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Never negative, because poll takes a negative time-out as "wait for ever".
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

UdpListener::UdpListener() : UdpListener(0) {}

UdpListener::UdpListener(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in a = loopback(port);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = boundPort(m_fd);
}

UdpListener::~UdpListener() {
    if (m_fd >= 0) ::close(m_fd);
}

std::optional<std::string> UdpListener::receive(std::chrono::milliseconds limit) {
    if (m_fd < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QxSpdLogDeinit();
        pollfd p{m_fd, POLLIN, 0};
        // Waits in slices of at most 50 ms so that the loop keeps coming back to QxSpdLogDeinit.
        int rc = ::poll(&p, 1, std::min(msLeft(deadline), 50));
        if (rc > 0) {
            // Larger than any UDP payload over IPv4 (65507 bytes), so recv cannot cut a datagram
            // short.
            std::string buf(70000, '\0');
            ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
            if (n >= 0) {
                buf.resize(static_cast<std::size_t>(n));
                return buf;
            }
        }
        if (msLeft(deadline) == 0) return std::nullopt;
    }
}

TcpListener::TcpListener(int backlog, uint16_t port, int receiveBuffer) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    // Address reuse lets a test listen again on a port whose earlier connections have only just
    // closed.
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Set before listening so that accepted connections inherit it.
    if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in a = loopback(port);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_fd, backlog) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = boundPort(m_fd);
}

TcpListener::~TcpListener() {
    closeConnection();
    if (m_fd >= 0) ::close(m_fd);
}

bool TcpListener::accept(std::chrono::milliseconds limit) {
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    m_conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return m_conn >= 0;
}

// Received text accumulates across calls and all of it is returned, so a text that came earlier
// ends the call without reading. A time-out, an error and a closed connection return the same way;
// the caller has to look for the text in the result.
std::string TcpListener::readUntil(const std::string& needle, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_conn >= 0 && m_data.find(needle) == std::string::npos) {
        QxSpdLogDeinit();
        pollfd p{m_conn, POLLIN, 0};
        int rc = ::poll(&p, 1, std::min(msLeft(deadline), 50));
        if (rc > 0) {
            char buf[4096];
            ssize_t n = ::recv(m_conn, buf, sizeof(buf), 0);
            // Zero means that the peer closed the stream. The descriptor stays open, so a later
            // call ends here again at once.
            if (n <= 0) break;
            m_data.append(buf, static_cast<std::size_t>(n));
        }
        if (msLeft(deadline) == 0) break;
    }
    return m_data;
}

void TcpListener::closeConnection() {
    if (m_conn >= 0) {
        ::close(m_conn);
        m_conn = -1;
    }
}

uint16_t unusedTcpPort() {
    TcpListener l;
    return l.port();  // released when l goes away; nothing else binds it here
}

}  // namespace vxlogtest

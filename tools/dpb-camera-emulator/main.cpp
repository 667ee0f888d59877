// TCP front end of the data-packet camera emulator: listens on one IPv4
// address and port, serves one client at a time with the emulator core, and
// shuts down cleanly on SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "emulator_core.h"

namespace {

// Points at the core only while main's core object is alive, so the handler never follows a
// dangling pointer. It is null before the core exists and again before it is destroyed.
std::atomic<dpbemu::EmulatorCore*> g_core{nullptr};
// Remembers a signal that arrives before g_core is set, when there is no core to stop yet.
volatile sig_atomic_t g_stop = 0;

// Limited to lock-free stores and loads, as a signal handler must be. The flag is set before the
// pointer is read, while main stores the pointer before reading the flag, so a signal at any
// moment of startup is caught by one side or the other.
void onSignal(int) {
    g_stop = 1;
    if (dpbemu::EmulatorCore* core = g_core.load()) core->stop();
}

// One accepted client connection (non-blocking socket).
class SocketPipe : public dpbemu::BytePipe {
public:
    // The pipe borrows the descriptor; main closes it after the session. The core is kept so that
    // a blocked write can notice a stop request.
    SocketPipe(int fd, const dpbemu::EmulatorCore& core) : fd_(fd), core_(core) {}

    // Returns the number of bytes read, 0 when nothing has arrived yet, or -1 when the connection
    // is over. recv reports end of stream as 0, so that case has to be turned into -1 or it would
    // look like a timeout.
    int read(uint8_t* buffer, size_t len, int timeoutMs) override {
        if (closed_) return -1;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0) return errno == EINTR ? 0 : -1;
        if (r == 0) return 0;
        const ssize_t n = ::recv(fd_, buffer, len, 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return -1;  // the host closed the connection
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    }

    // Returns true only once all len bytes are handed to the kernel, looping over partial sends.
    // After false, part of the data may already be on its way, so the packet stream cannot be
    // resumed.
    bool write(const uint8_t* data, size_t len) override {
        while (len > 0) {
            if (closed_ || core_.stopRequested()) return false;
            const ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                len -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            // The socket buffer is full. Waiting at most 100 ms per round lets the loop recheck
            // the stop flag even when the host has stopped reading.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 100) < 0 && errno != EINTR) return false;
        }
        return true;
    }

    void close() override {
        // Shutdown ends the connection but keeps the descriptor number reserved, so it cannot be
        // reused for something else before main closes it.
        if (!closed_) ::shutdown(fd_, SHUT_RDWR);
        closed_ = true;
    }

private:
    int fd_;
    const dpbemu::EmulatorCore& core_;
    bool closed_ = false;
};

// Returns the listening descriptor, or -1 after printing the reason. boundPort is written only on
// success.
int openListener(const std::string& bindAddress, int port, int& boundPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "dpb-camera-emulator: not an IPv4 address: %s\n", bindAddress.c_str());
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "dpb-camera-emulator: socket: %s\n", std::strerror(errno));
        return -1;
    }
    // Lets a restarted emulator bind the same port while old connections linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        std::fprintf(stderr, "dpb-camera-emulator: cannot listen on %s:%d: %s\n", bindAddress.c_str(), port,
                     std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // Reads the address back because port 0 makes the kernel pick a free port.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    dpbemu::CommandLine cl;
    std::string error;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Exit status 2 means bad arguments or descriptor, 1 means the listener could not be opened.
    if (!dpbemu::parseCommandLine(args, cl, error)) {
        std::fprintf(stderr, "dpb-camera-emulator: %s\n%s", error.c_str(), dpbemu::usageText().c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(dpbemu::usageText().c_str(), stdout);
        return 0;
    }
    if (!dpbemu::prepareDescriptor(cl, error)) {
        std::fprintf(stderr, "dpb-camera-emulator: %s\n", error.c_str());
        return 2;
    }
    if (cl.config.descriptor.size() > dpbemu::kMaxDescriptorText)
        std::fprintf(stderr,
                     "dpb-camera-emulator: warning: descriptor of %zu bytes exceeds the %zu bytes one reply can "
                     "carry; hosts will not accept it\n",
                     cl.config.descriptor.size(), dpbemu::kMaxDescriptorText);

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: blocking calls return so the loops see the flag
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int port = 0;
    const int listenFd = openListener(cl.bind, cl.port, port);
    if (listenFd < 0) return 1;

    dpbemu::EmulatorCore core(cl.config);
    g_core.store(&core);
    // Catches a signal delivered before g_core was stored.
    if (g_stop) core.stop();
    std::printf("dpb-camera-emulator: listening on %s:%d\n", cl.bind.c_str(), port);
    // Stdout is fully buffered when piped, so without the flush a waiting parent process would not
    // see the port.
    std::fflush(stdout);

    int sessions = 0;
    while (!core.stopRequested()) {
        pollfd p{listenFd, POLLIN, 0};
        // The 200 ms limit bounds the delay when a signal lands between the loop test and the
        // poll. Timeouts and interruptions both go back to that test.
        const int r = ::poll(&p, 1, 200);
        if (r <= 0) continue;
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        // SocketPipe relies on the non-blocking mode: a blocking send could stall without looking
        // at the stop flag.
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        // Without this, Nagle's algorithm could hold back small packets.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char peerText[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof peerText);
        std::fprintf(stderr, "dpb-camera-emulator: client %s:%d connected\n", peerText, ntohs(peer.sin_port));
        SocketPipe pipe(fd, core);
        // Blocks until the session ends; further clients wait in the listen backlog meanwhile.
        const dpbemu::SessionEnd end = core.runSession(pipe);
        ::close(fd);
        std::fprintf(stderr, "dpb-camera-emulator: client %s:%d: session ended (%s)\n", peerText, ntohs(peer.sin_port),
                     dpbemu::toString(end));
        // Sessions are counted only when a limit is set: with 2, the loop ends after the second
        // session, while 0 or less means no limit.
        if (cl.maxSessions > 0 && ++sessions >= cl.maxSessions) break;
    }
    // Must come before the core goes out of scope; a later signal then only sets g_stop.
    g_core.store(nullptr);
    ::close(listenFd);
    std::fprintf(stderr, "dpb-camera-emulator: stopped\n");
    return 0;
}

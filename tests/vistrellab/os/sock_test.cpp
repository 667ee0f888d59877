// TCP socket slots of the OS layer, against loopback peers the tests start.
#include "os/hal_linux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1 in host order
constexpr int kSlots = 4;

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

sockaddr_in LoopbackAddr(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(kLoopback);
    return a;
}

// A TCP listener on 127.0.0.1 with a port chosen by the system.
class Listener {
public:
    explicit Listener(int backlog = 16) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a = LoopbackAddr(0);
        if (fd_.get() < 0 || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_.get(), backlog) != 0) {
            ADD_FAILURE() << "loopback listener: " << std::strerror(errno);
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }

    // One accepted connection, or an empty Fd when none came within timeoutMs.
    Fd Accept(int timeoutMs = 5000) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return Fd();
        return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    Fd fd_;
    uint16_t port_ = 0;
};

// A loopback port on which nothing listens.
uint16_t UnusedPort() {
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = LoopbackAddr(0);
    ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Reads exactly n bytes from fd, waiting at most timeoutMs for each chunk.
std::string ReadExactly(int fd, size_t n, int timeoutMs = 5000) {
    std::string out;
    std::vector<char> buf(64 * 1024);
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) break;
        ssize_t got = ::recv(fd, buf.data(), std::min(buf.size(), n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf.data(), static_cast<size_t>(got));
    }
    return out;
}

bool SendAll(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// Runs SOCK_Open on a thread of its own so that a test can bound its wait.
// The thread is detached: a call that never returns fails the test instead of
// hanging it.
std::future<long> OpenAsync(uint32_t ip, uint16_t port) {
    auto done = std::make_shared<std::promise<long>>();
    std::future<long> f = done->get_future();
    std::thread([done, ip, port] { done->set_value(SOCK_Open(ip, port)); }).detach();
    return f;
}

class SockTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (long h = 0; h < kSlots; ++h) SOCK_Close(h);
    }

    // Opens a client slot to the listener and accepts its peer.
    long OpenPair(Listener& l, Fd& peer) {
        const long h = SOCK_Open(kLoopback, l.port());
        if (h >= 0) peer = l.Accept();
        return h;
    }
};

TEST_F(SockTest, FifthOpenFailsSilentlyAndFreedSlotIsReused) {
    Listener l;
    for (long expected = 0; expected < kSlots; ++expected) {
        EXPECT_EQ(SOCK_Open(kLoopback, l.port()), expected);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(SOCK_Open(kLoopback, l.port()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    SOCK_Close(2);
    SOCK_Close(2);  // a second close of the same slot is harmless
    EXPECT_EQ(SOCK_Open(kLoopback, l.port()), 2);
    EXPECT_EQ(SOCK_Open(kLoopback, l.port()), -1);
}

TEST_F(SockTest, BadHandlesAreRefused) {
    Listener l;
    Fd peer;
    const long open = OpenPair(l, peer);
    ASSERT_EQ(open, 0);
    const long closed = SOCK_Open(kLoopback, l.port());
    ASSERT_EQ(closed, 1);
    SOCK_Close(closed);

    // Out of range, never opened, and closed handles.
    const long bad[] = {-1, 4, 7, 1000, LONG_MAX, LONG_MIN, 3, closed};
    char buf[16];
    for (long h : bad) {
        SCOPED_TRACE(h);
        EXPECT_EQ(SOCK_Read(h, buf, sizeof buf, 0), -2);
        EXPECT_EQ(SOCK_Write(h, "x", 1), -2);
        EXPECT_EQ(SOCK_Write(h, "x", 0), -2);
        EXPECT_EQ(SOCK_GetRxBufLen(h), -2);
        SOCK_Close(h);  // ignored
    }

    // Bad arguments on an open handle.
    EXPECT_EQ(SOCK_Read(open, buf, -1, 0), -2);
    EXPECT_EQ(SOCK_Read(open, nullptr, 4, 0), -2);
    EXPECT_EQ(SOCK_Write(open, nullptr, 4), -2);
    // The open slot survived all of it.
    EXPECT_EQ(SOCK_Write(open, "ok", 2), 2);
    EXPECT_EQ(ReadExactly(peer.get(), 2), "ok");
}

TEST_F(SockTest, ReadAndWriteRoundTripWithTimeouts) {
    Listener l;
    Fd peer;
    const long h = OpenPair(l, peer);
    ASSERT_GE(h, 0);
    ASSERT_GE(peer.get(), 0);
    char buf[64];

    // Nothing waiting: a zero wait and a short wait both give 0.
    EXPECT_EQ(SOCK_Read(h, buf, sizeof buf, 0), 0);
    EXPECT_EQ(SOCK_Read(h, buf, sizeof buf, 30), 0);
    EXPECT_EQ(SOCK_Read(h, buf, 0, 30), 0);
    EXPECT_EQ(SOCK_GetRxBufLen(h), 0);

    ASSERT_TRUE(SendAll(peer.get(), "ping"));
    int pending = 0;
    for (int i = 0; i < 500 && (pending = SOCK_GetRxBufLen(h)) < 4; ++i) UTIL_Sleep(2);
    EXPECT_EQ(pending, 4);
    ASSERT_EQ(SOCK_Read(h, buf, sizeof buf, 1000), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");

    // A wait without limit returns when data comes.
    std::thread later([&] {
        UTIL_Sleep(30);
        SendAll(peer.get(), "late");
    });
    const int got = SOCK_Read(h, buf, sizeof buf, 0xFFFFFFFFu);
    later.join();
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buf, 4), "late");

    // Writes: zero and negative lengths send nothing and come back as given.
    EXPECT_EQ(SOCK_Write(h, "pong", 4), 4);
    EXPECT_EQ(SOCK_Write(h, "never", 0), 0);
    EXPECT_EQ(SOCK_Write(h, "never", -3), -3);
    EXPECT_EQ(SOCK_Write(h, "!", 1), 1);
    EXPECT_EQ(ReadExactly(peer.get(), 5), "pong!");
    pollfd p{peer.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0) << "bytes arrived from a write of length 0 or less";
}

TEST_F(SockTest, LargeWriteArrivesWholeWhileThePeerDrainsSlowly) {
    Listener l;
    Fd peer;
    const long h = OpenPair(l, peer);
    ASSERT_GE(h, 0);
    std::string data(8 * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));

    std::string received;
    std::thread reader([&] { received = ReadExactly(peer.get(), data.size()); });
    EXPECT_EQ(SOCK_Write(h, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    reader.join();
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes, differing content";
}

TEST_F(SockTest, PeerCloseIsSeenByReadAfterPendingData) {
    Listener l;
    Fd peer;
    const long h = OpenPair(l, peer);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(SendAll(peer.get(), "abc"));
    peer.Reset();

    char buf[16];
    ASSERT_EQ(SOCK_Read(h, buf, sizeof buf, 2000), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(SOCK_Read(h, buf, sizeof buf, 2000), -1);
    EXPECT_EQ(SOCK_Read(h, buf, sizeof buf, 0), -1);
}

// Restores a signal's disposition when it leaves scope.
class SignalDisposition {
public:
    explicit SignalDisposition(int sig) : sig_(sig) { ::sigaction(sig_, nullptr, &saved_); }
    ~SignalDisposition() { ::sigaction(sig_, &saved_, nullptr); }
    static void (*Handler(int sig))(int) {
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        return now.sa_handler;
    }

private:
    int sig_;
    struct sigaction saved_ {};
};

TEST_F(SockTest, OpenLeavesSignalsAloneAndWriteToGonePeerFails) {
    SignalDisposition keepPipe(SIGPIPE);
    SignalDisposition keepHup(SIGHUP);
    // With the default action a SIGPIPE would end this process.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);

    Listener l;
    Fd peer;
    const long h = OpenPair(l, peer);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SignalDisposition::Handler(SIGPIPE), SIG_DFL);
    EXPECT_EQ(SignalDisposition::Handler(SIGHUP), SIG_DFL);

    // The peer goes away with a reset.
    linger lg{1, 0};
    ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    peer.Reset();

    int rc = 0;
    for (int i = 0; i < 200 && rc != -2; ++i) {
        rc = SOCK_Write(h, "data", 4);
        if (rc != -2) UTIL_Sleep(5);
    }
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(SOCK_Write(h, "more", 4), -2);
}

TEST_F(SockTest, ConnectWhereNothingListensFailsAndFreesTheSlot) {
    const uint16_t port = UnusedPort();
    testing::internal::CaptureStdout();
    std::future<long> f = OpenAsync(kLoopback, port);
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("connect socket error: "), std::string::npos) << out;
    EXPECT_NE(out.find("(errno: " + std::to_string(ECONNREFUSED) + ") \n"), std::string::npos) << out;

    Listener l;
    for (long expected = 0; expected < kSlots; ++expected) EXPECT_EQ(SOCK_Open(kLoopback, l.port()), expected);
}

TEST_F(SockTest, ConnectGivesUpWhenTheListenerNeverAnswers) {
    // A listener whose accept queue is full drops new connection requests, so a
    // connect to it would wait for the system's own limit of minutes.
    Listener l(0);
    std::vector<Fd> fillers;
    for (int i = 0; i < 3; ++i) {
        Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in a = LoopbackAddr(l.port());
        ::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(std::move(c));
        UTIL_Sleep(20);
    }

    testing::internal::CaptureStdout();
    std::future<long> f = OpenAsync(kLoopback, l.port());
    const bool returned = f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(returned) << "SOCK_Open did not give up";
    EXPECT_EQ(f.get(), -1);
    EXPECT_NE(out.find("connect socket error: "), std::string::npos) << out;

    fillers.clear();
    Listener other;
    for (long expected = 0; expected < kSlots; ++expected) EXPECT_EQ(SOCK_Open(kLoopback, other.port()), expected);
}

// Connects a client to the loopback port, retrying while nothing listens yet.
Fd ConnectWhenListening(uint16_t port) {
    for (int i = 0; i < 500; ++i) {
        Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = LoopbackAddr(port);
        if (::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return c;
        UTIL_Sleep(10);
    }
    return Fd();
}

TEST_F(SockTest, ServerModeAcceptsOneClient) {
    const uint16_t port = UnusedPort();
    std::future<long> f = OpenAsync(0, port);
    Fd client = ConnectWhenListening(port);
    ASSERT_GE(client.get(), 0);
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const long h = f.get();
    ASSERT_GE(h, 0);

    char buf[16];
    ASSERT_TRUE(SendAll(client.get(), "hi"));
    ASSERT_EQ(SOCK_Read(h, buf, sizeof buf, 2000), 2);
    EXPECT_EQ(std::string(buf, 2), "hi");
    EXPECT_EQ(SOCK_Write(h, "yo", 2), 2);
    EXPECT_EQ(ReadExactly(client.get(), 2), "yo");

    // Closing the slot ends the connection and the listening socket.
    SOCK_Close(h);
    EXPECT_EQ(ReadExactly(client.get(), 1), "");
    Fd again(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = LoopbackAddr(port);
    EXPECT_NE(::connect(again.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(SockTest, ServerModeOnATakenPortFailsAndFreesTheSlot) {
    Listener l;
    testing::internal::CaptureStdout();
    std::future<long> f = OpenAsync(0, l.port());
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.get(), -1);
    EXPECT_NE(out.find("bind socket error: "), std::string::npos) << out;
    EXPECT_EQ(SOCK_Open(kLoopback, l.port()), 0);
}

TEST_F(SockTest, ServerModeGivesUpWhenAcceptKeepsFailing) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtimes open descriptors of their own while reporting and
    // checking types; a descriptor limit this tight breaks them, not the code.
    GTEST_SKIP() << "descriptor limit test skipped under sanitizers";
#endif
    // Leave room for exactly one more descriptor: the listening socket. Every
    // accept then fails for lack of descriptors while a client waits.
    const uint16_t port = UnusedPort();
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(client.get(), 0);
    testing::internal::CaptureStdout();
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    std::future<long> f = OpenAsync(0, port);
    sockaddr_in a = LoopbackAddr(port);
    // The same client retries until the server listens (it has no descriptor
    // to spare for a fresh one).
    bool connected = false;
    for (int i = 0; i < 500 && !connected; ++i) {
        connected = ::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (!connected) UTIL_Sleep(10);
    }
    EXPECT_TRUE(connected);
    const bool returned = f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(returned) << "server open kept retrying";
    EXPECT_EQ(f.get(), -1);

    size_t failures = 0;
    for (size_t pos = 0; (pos = out.find("accept socket error: ", pos)) != std::string::npos; ++pos) ++failures;
    EXPECT_GE(failures, 1u) << out;
    EXPECT_LE(failures, 100u) << "accept was retried without pause";
    EXPECT_NE(out.find("(errno: " + std::to_string(EMFILE) + ")"), std::string::npos) << out;

    // The slot is free again.
    Listener l;
    EXPECT_EQ(SOCK_Open(kLoopback, l.port()), 0);
}

TEST_F(SockTest, ConcurrentOpensAndClosesNeverShareASlot) {
    Listener l(SOMAXCONN);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop) Fd c = l.Accept(20);
    });

    std::atomic<int> owners[kSlots] = {};
    std::atomic<int> opened{0};
    std::atomic<int> badHandles{0};
    std::atomic<int> sharedSlots{0};
    testing::internal::CaptureStdout();
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const long h = SOCK_Open(kLoopback, l.port());
                if (h < 0) continue;
                if (h >= kSlots) {
                    ++badHandles;
                    continue;
                }
                ++opened;
                if (owners[h].exchange(1) != 0) ++sharedSlots;
                SOCK_Write(h, "x", 1);
                std::this_thread::yield();
                owners[h].store(0);
                SOCK_Close(h);
            }
        });
    }
    for (auto& w : workers) w.join();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(badHandles.load(), 0);
    EXPECT_EQ(sharedSlots.load(), 0);
    EXPECT_GT(opened.load(), 0);
    // Every slot was given back.
    for (long expected = 0; expected < kSlots; ++expected) EXPECT_EQ(SOCK_Open(kLoopback, l.port()), expected);
    stop = true;
    drain.join();
}

TEST_F(SockTest, WriteGivesUpWhenThePeerNeverReads) {
    Listener l;
    Fd peer;
    const long h = OpenPair(l, peer);
    ASSERT_GE(h, 0);
    // Far more than the send and receive buffers of a loopback connection hold.
    auto data = std::make_shared<std::string>(64 * 1024 * 1024, 'w');
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> f = done->get_future();
    std::thread([done, data, h] {
        done->set_value(SOCK_Write(h, data->data(), static_cast<int>(data->size())));
    }).detach();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "write never gave up";
    EXPECT_EQ(f.get(), -2);
}

}  // namespace

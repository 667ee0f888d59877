// The TCP front end as a process: listening addresses, several emulators at
// once, one client at a time, faults over a real socket, clean shutdown on
// SIGINT and SIGTERM, and command-line errors. Loopback only; run under
// scripts/netns-run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorChild.h"
#include "WirePacket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartMs = 10000;
constexpr int kEndMs = 10000;

// The emulator process with the arguments given (its program first).
class EmulatorProcess {
public:
    // Starts the emulator and waits for its "listening on" line.
    bool start(std::vector<std::string> args) {
        args.insert(args.begin(), DPB_EMU_EXECUTABLE);
        std::string error;
        return child_.start(args, vxtest::ChildProcess::Stderr::Discard, error, kStartMs);
    }

    // Tests that pass port 0 learn here which port to connect to.
    int port() const { return child_.port(); }

    // Exit status after the signal (or after it ends by itself: signal 0); -1 when it did not end.
    int stop(int signal, int timeoutMs = kEndMs) { return child_.stop(signal, timeoutMs); }

private:
    vxtest::EmulatorChild child_;
};

// For runs that end by themselves, such as a refused option or the help text. The output is
// collected but not looked at.
int exitStatusOf(std::vector<std::string> args) {
    args.insert(args.begin(), DPB_EMU_EXECUTABLE);
    std::string output;
    return vxtest::runProgram(args, kEndMs, output, vxtest::ChildProcess::Stderr::Discard);
}

// A plain blocking IPv4 client with its own deadlines, built on poll. Connect once per object or
// close first, because connect overwrites the descriptor.
class Client {
public:
    // A failed ASSERT leaves the test body early; the socket is closed here all the same.
    ~Client() { close(); }
    bool connect(const char* address, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second close do nothing, as when a test closes the client and the destructor
        // runs later.
        fd_ = -1;
    }
    bool send(uint8_t type, uint8_t id, const std::vector<uint8_t>& payload) {
        const std::vector<uint8_t> bytes = vxtest::wire::packet(type, id, payload);
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the whole test program. A partial send counts as failure.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads exactly n bytes; false on timeout or close.
    bool read(std::vector<uint8_t>& out, size_t n, int timeoutMs) {
        // On failure, the bytes that did arrive stay in the output.
        out.clear();
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
            uint8_t buf[65536];
            // Asking for no more than the missing bytes leaves the start of the next packet in the
            // socket for the next read.
            const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) return false;
            out.insert(out.end(), buf, buf + got);
        }
        return true;
    }
    // One packet: its 16-byte prefix and payload.
    bool packet(std::vector<uint8_t>& prefix, std::vector<uint8_t>& payload, int timeoutMs = 3000) {
        if (!read(prefix, vxtest::wire::kPrefixSize, timeoutMs)) return false;
        // The time-out applies to the prefix and the payload separately, so one packet may take up
        // to twice as long. A payload length of 0 succeeds without touching the socket.
        return read(payload, vxtest::wire::getU32(prefix.data() + vxtest::wire::kLengthAt), timeoutMs);
    }
    // Waits for the peer to close; true when it did.
    bool closedByPeer(int timeoutMs) {
        // Data still queued, such as images sent before the close, is read and thrown away until
        // the end shows. A reset connection counts as closed too.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
            uint8_t buf[4096];
            const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) return true;
        }
    }

private:
    int fd_ = -1;
};

const std::vector<uint8_t> kPing = {0, 0, 0, 0};
const std::vector<uint8_t> kGetDescriptor = {0x0C, 0, 0, 0x80, 0, 0, 0, 0};

// The port is fixed because both processes must share it. This works only while each binds its own
// loopback address; a bind to all addresses would clash.
TEST(EmulatorTcp, SeveralEmulatorsOnTheirOwnAddressesAndSamePort) {
    const std::string port = "47391";
    EmulatorProcess a, b;
    ASSERT_TRUE(a.start({"--bind", "127.0.0.2", "--port", port, "--serial", "EMU-A"}));
    ASSERT_TRUE(b.start({"--bind", "127.0.0.3", "--port", port, "--serial", "EMU-B"}));
    struct Target {
        const char* address;
        const char* serial;
    };
    for (const Target& t : {Target{"127.0.0.2", "EMU-A"}, Target{"127.0.0.3", "EMU-B"}}) {
        SCOPED_TRACE(t.address);
        Client c;
        ASSERT_TRUE(c.connect(t.address, std::stoi(port)));
        ASSERT_TRUE(c.send(0, 1, kPing));
        std::vector<uint8_t> prefix, payload;
        ASSERT_TRUE(c.packet(prefix, payload));
        // Byte 5 of the prefix is the packet id, which the reply repeats from the request.
        EXPECT_EQ(prefix[5], 1);
        ASSERT_TRUE(c.send(0, 2, kGetDescriptor));
        ASSERT_TRUE(c.packet(prefix, payload));
        // The text starts after 8 payload bytes, so the size is checked before the iterator is
        // moved that far.
        ASSERT_GT(payload.size(), 8u);
        const std::string text(payload.begin() + 8, payload.end());
        // The brackets make the serial match as a whole element text, so a longer one that merely
        // contains it does not pass.
        EXPECT_NE(text.find(std::string(">") + t.serial + "<"), std::string::npos);
    }
    EXPECT_EQ(a.stop(SIGTERM), 0);
    EXPECT_EQ(b.stop(SIGINT), 0);
}

TEST(EmulatorTcp, ClientsAreServedOneAfterAnother) {
    EmulatorProcess emu;
    ASSERT_TRUE(emu.start({"--bind", "127.0.0.2", "--port", "0", "--max-sessions", "2"}));
    Client first, second;
    ASSERT_TRUE(first.connect("127.0.0.2", emu.port()));
    std::vector<uint8_t> prefix, payload;
    // The answered ping proves that the first session is being served before the second client
    // connects.
    ASSERT_TRUE(first.send(0, 1, kPing));
    ASSERT_TRUE(first.packet(prefix, payload));

    ASSERT_TRUE(second.connect("127.0.0.2", emu.port()));  // waits in the backlog
    // The request waits in the socket's buffer; the reply read after the first client closes
    // answers this same ping, so its id is 7.
    ASSERT_TRUE(second.send(0, 7, kPing));
    EXPECT_FALSE(second.read(prefix, 16, 200)) << "served only after the first client";
    first.close();
    ASSERT_TRUE(second.packet(prefix, payload));
    EXPECT_EQ(prefix[5], 7);
    // Closing ends the second session, which uses up the limit of two and lets the process finish
    // without a signal.
    second.close();
    EXPECT_EQ(emu.stop(0), 0) << "ends by itself after two sessions";
}

TEST(EmulatorTcp, SignalsStopAStreamingSessionCleanly) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        EmulatorProcess emu;
        ASSERT_TRUE(emu.start({"--bind", "127.0.0.3", "--port", "0", "--depth-res", "0", "--fps", "60"}));
        Client c;
        ASSERT_TRUE(c.connect("127.0.0.3", emu.port()));
        ASSERT_TRUE(c.send(0, 1, {3, 0, 0, 0, 0x02, 0, 0, 0}));
        std::vector<uint8_t> prefix, payload;
        ASSERT_TRUE(c.packet(prefix, payload));  // the work-mode reply
        ASSERT_TRUE(c.packet(prefix, payload));  // an image
        EXPECT_EQ(prefix[6], 2);
        // A 16-byte image header and 160 x 120 pixels of 2 bytes: 16 + 38400 = 38416.
        EXPECT_EQ(payload.size(), 16u + 160 * 120 * 2);
        EXPECT_EQ(emu.stop(sig), 0);
        // Images sent before the stop may still be queued; the wait drains them to reach the
        // close.
        EXPECT_TRUE(c.closedByPeer(2000));
    }
}

TEST(EmulatorTcp, DropFaultClosesTheSocket) {
    EmulatorProcess emu;
    ASSERT_TRUE(emu.start({"--bind", "127.0.0.2", "--port", "0", "--drop-after", "0.2", "--faults-once"}));
    Client c;
    ASSERT_TRUE(c.connect("127.0.0.2", emu.port()));
    EXPECT_TRUE(c.closedByPeer(3000));
    Client again;
    ASSERT_TRUE(again.connect("127.0.0.2", emu.port()));
    // Longer than the 0.2 given to the drop fault, so a fault that struck again would have closed
    // this session before the ping.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(again.send(0, 3, kPing));
    std::vector<uint8_t> prefix, payload;
    EXPECT_TRUE(again.packet(prefix, payload)) << "the second session is spared";
    EXPECT_EQ(emu.stop(SIGTERM), 0);
}

TEST(EmulatorTcp, CommandLineErrorsExitWithStatus2) {
    EXPECT_EQ(exitStatusOf({"--fps", "0"}), 2);
    EXPECT_EQ(exitStatusOf({"--descriptor", "/nonexistent/descriptor.xml"}), 2);
    EXPECT_EQ(exitStatusOf({"--no-such-option"}), 2);
    EXPECT_EQ(exitStatusOf({"--help"}), 0);
    // Status 2 stands for options that are refused as such; a bind address that cannot be used
    // gives 1.
    EXPECT_EQ(exitStatusOf({"--bind", "localhost"}), 1) << "not an IPv4 address";
}

}  // namespace

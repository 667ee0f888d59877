// What the context and library-stop tests against the data-packet camera
// emulator share: the emulator as a child process on a loopback address of its
// own, a listener that never accepts (connections to it hang), and a look at
// the kernel's socket table to tell that a connection is still being made.
// Header-only, so that it joins the C API test executable without a unit of
// its own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace ctxtest {

inline constexpr uint16_t kCameraPort = 7001;
// Kernel socket state of a connection that sent its SYN and waits for the
// answer (/proc/net/tcp, column "st").
inline constexpr int kTcpSynSent = 2;

// 127.a.b.c for the n-th try of this process and `salt`, so that test
// processes running side by side in one network namespace do not meet.
inline std::string loopbackAddress(unsigned salt, int attempt) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    const unsigned n = pid * 13u + salt * 7919u + static_cast<unsigned>(attempt) * 104729u;
    const unsigned a = 1 + (n / (254u * 250u)) % 250u;
    const unsigned b = (n / 254u) % 250u;
    const unsigned c = 1 + n % 254u;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

// The emulator listening on port 7001 of an address of its own; stopped by
// the destructor.
class Emulator {
public:
    Emulator() = default;
    ~Emulator() { stop(); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Starts it with the extra arguments; waits at most 5 s for it to listen.
    bool start(const std::vector<std::string>& extraArgs, std::string& error) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string address = loopbackAddress(1, attempt);
            std::vector<std::string> args = {std::string(VX_TOOLS_BIN_DIR) + "/dpb-camera-emulator", "--bind", address,
                                             "--port", std::to_string(kCameraPort)};
            args.insert(args.end(), extraArgs.begin(), extraArgs.end());
            if (!m_process.start(args, "", error)) return false;
            const std::string line = m_process.firstLine(5000);
            m_process.closeOutput();
            if (line.find("listening on") != std::string::npos) {
                m_address = address;
                return true;
            }
            // Status 1: it cannot listen there (the address is taken).
            const int status = m_process.stop(0, 1000);
            if (status < 0) m_process.kill();
            if (status != 1) {
                error = "emulator did not start on " + address + ": " + line;
                return false;
            }
        }
        error = "no free loopback address for the emulator";
        return false;
    }

    void stop() {
        if (m_process.running() && m_process.stop(SIGTERM, 5000) < 0) m_process.kill();
    }

    const std::string& address() const { return m_address; }

private:
    vxtest::ChildProcess m_process;
    std::string m_address;
};

// A socket listening on port 7001 of an address of its own with a full accept
// queue that it never serves: a further connection to it gets no answer and
// waits until the connecting side gives up.
class BlackHole {
public:
    BlackHole() = default;
    ~BlackHole() {
        if (m_filler >= 0) ::close(m_filler);
        if (m_listener >= 0) ::close(m_listener);
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    bool open(std::string& error) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string address = loopbackAddress(2, attempt);
            const sockaddr_in addr = socketAddress(address);
            m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (m_listener < 0) break;
            // Backlog 0: the queue is full with the one connection below.
            if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(m_listener, 0) == 0) {
                m_address = address;
                return fill(addr, error);
            }
            ::close(m_listener);
            m_listener = -1;
        }
        error = "no free loopback address for the listener";
        return false;
    }

    const std::string& address() const { return m_address; }

private:
    static sockaddr_in socketAddress(const std::string& address) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kCameraPort);
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        return addr;
    }

    // One connection that the kernel completes and queues; nobody accepts it.
    bool fill(const sockaddr_in& addr, std::string& error) {
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            error = "cannot fill the listener's queue";
            return false;
        }
        return true;
    }

    int m_listener = -1;
    int m_filler = -1;
    std::string m_address;
};

// Whether a connection from this network namespace to address:7001 has sent
// its SYN and still waits for an answer.
inline bool connectPending(const std::string& address) {
    in_addr ip{};
    if (::inet_pton(AF_INET, address.c_str(), &ip) != 1) return false;
    // /proc/net/tcp writes the address as the 32-bit value in host order.
    char remote[32];
    std::snprintf(remote, sizeof remote, "%08X:%04X", static_cast<unsigned>(ip.s_addr),
                  static_cast<unsigned>(kCameraPort));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer == remote && std::stoi(state, nullptr, 16) == kTcpSynSent) return true;
    }
    return false;
}

}  // namespace ctxtest

// What the context and library-stop tests against the data-packet camera
// emulator share besides the emulator process itself (tests/support): a
// listener that never accepts (connections to it hang), and a look at the
// kernel's socket table to tell that a connection is still being made.
// Header-only, so that it joins the C API test executable without a unit of
// its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "EmulatorProcess.h"

namespace ctxtest {

using vxtest::kCameraPort;

// Kernel socket state of a connection that sent its SYN and waits for the
// answer (/proc/net/tcp, column "st").
inline constexpr int kTcpSynSent = 2;
// Loopback addresses of the listener are picked apart from the emulator's.
inline constexpr unsigned kBlackHoleSalt = 2;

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
        constexpr int kAttempts = 16;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::string address = vxtest::loopbackAddress(kBlackHoleSalt, attempt);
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

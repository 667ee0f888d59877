// Test side of GVCP for the emulator's tests: command builders, acknowledge
// readers, and a tiny UDP client that sends one command and collects the
// answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gvcp_wire.h"

namespace gevtest {

using Bytes = std::vector<uint8_t>;

// Puts the header in front of a payload: key, flag, then code, payload length and id as 16-bit
// fields at offsets 2, 4 and 6. The length leaves the header out, so reading two registers gives
// 8. The builders below only assemble payloads and finish here, and parseAck() takes the answers
// apart again. The length field has 16 bits, so a payload must stay below 64 KiB.
inline Bytes command(uint16_t code, uint16_t id, const Bytes& payload = {}, uint8_t flag = gevemu::kFlagAckRequired) {
    Bytes cmd(gevemu::kHeaderSize + payload.size(), 0);
    cmd[0] = gevemu::kGvcpKey;
    cmd[1] = flag;
    gevemu::putU16(&cmd[2], code);
    gevemu::putU16(&cmd[4], static_cast<uint16_t>(payload.size()));
    gevemu::putU16(&cmd[6], id);
    std::copy(payload.begin(), payload.end(), cmd.begin() + gevemu::kHeaderSize);
    return cmd;
}

inline void appendU32(Bytes& b, uint32_t v) {
    uint8_t w[4];
    gevemu::putU32(w, v);
    b.insert(b.end(), w, w + 4);
}

inline Bytes readRegs(uint16_t id, const std::vector<uint32_t>& addresses) {
    Bytes p;
    for (uint32_t a : addresses) appendU32(p, a);
    return command(gevemu::kReadRegCmd, id, p);
}

inline Bytes writeRegs(uint16_t id, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    Bytes p;
    for (const auto& [a, v] : pairs) {
        appendU32(p, a);
        appendU32(p, v);
    }
    return command(gevemu::kWriteRegCmd, id, p);
}

// The count is in bytes and goes out as given; a caller with an odd size rounds it up to whole
// words first.
inline Bytes readMem(uint16_t id, uint32_t address, uint16_t count) {
    Bytes p;
    appendU32(p, address);
    appendU32(p, count);  // reserved 0, then the count
    return command(gevemu::kReadMemCmd, id, p);
}

inline Bytes writeMem(uint16_t id, uint32_t address, const Bytes& data) {
    Bytes p;
    appendU32(p, address);
    p.insert(p.end(), data.begin(), data.end());
    return command(gevemu::kWriteMemCmd, id, p);
}

// The default status differs from success, so an answer that never came fails a check for 0.
// word() and index() read at fixed offsets without a size check, so the payload must be long
// enough: word(1) needs 8 bytes.
struct Ack {
    uint16_t status = 0xFFFF;
    uint16_t code = 0;
    uint16_t length = 0;
    uint16_t id = 0;
    Bytes payload;
    uint32_t word(size_t i) const { return gevemu::getU32(payload.data() + 4 * i); }
    uint16_t index() const { return gevemu::getU16(payload.data() + 2); }
};

inline Ack parseAck(const Bytes& b) {
    Ack a;
    // A timeout arrives here as an empty buffer and leaves the defaults in place.
    if (b.size() < gevemu::kHeaderSize) return a;
    a.status = gevemu::getU16(&b[0]);
    a.code = gevemu::getU16(&b[2]);
    a.length = gevemu::getU16(&b[4]);
    a.id = gevemu::getU16(&b[6]);
    // The payload is whatever follows the header, not cut to the length field.
    a.payload.assign(b.begin() + gevemu::kHeaderSize, b.end());
    return a;
}

inline uint32_t ipv4(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

// One UDP socket bound to a loopback address; sends to a device and
// collects what comes back.
class UdpClient {
public:
    explicit UdpClient(const char* localIp = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        // The port stays 0, so the kernel picks a free one. Two clients on the same address
        // therefore count as different senders.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(ipv4(localIp));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~UdpClient() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    // The socket is never connected, so it also accepts answers from an address other than the one
    // sent to, as after a force IP.
    void send(const Bytes& data, uint32_t ip, uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(ip);
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // The next datagram and its sender's address, or an empty one when none
    // came within waitMs (a generous bound for a loopback answer).
    Bytes receive(int waitMs, uint32_t* fromIp = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return {};
        // The spare bytes let an oversized datagram show its excess, since recvfrom cuts off what
        // does not fit.
        Bytes buf(gevemu::kMaxPacket + 64);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return {};
        buf.resize(static_cast<size_t>(n));
        if (fromIp) *fromIp = ntohl(from.sin_addr.s_addr);
        return buf;
    }

    // Takes the next datagram whatever its id, so answers to earlier sends must have been received
    // first.
    Ack exchange(const Bytes& cmd, uint32_t ip, uint16_t port = gevemu::kGvcpPort) {
        send(cmd, ip, port);
        return parseAck(receive(2000));
    }

private:
    int fd_ = -1;
};

}  // namespace gevtest

/*
 * Helpers around POCO sockets and addresses that keep no state between calls. The drain goes below
 * POCO to the plain descriptor and reads errno itself, while the address conversions work byte by
 * byte and so do not depend on the host's byte order.
 */
#include "gev/NetAdditions.h"

#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/NetException.h>

#include <sys/socket.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Orvantis::Net {

namespace {

constexpr std::size_t kDrainBufferSize = 2048;
constexpr int kBitsPerByte = 8;
constexpr std::size_t kIPv4Bytes = 4;

}  // namespace

void clearRecvBuffer(Poco::Net::Socket& socket) {
    const bool wasBlocking = socket.getBlocking();
    // Without this an empty queue would block the receive instead of ending the loop with EAGAIN.
    if (wasBlocking) socket.setBlocking(false);
    char buffer[kDrainBufferSize];
    try {
        for (;;) {
            // One datagram per receive; a longer one is cut and its rest
            // discarded by the kernel.
            const ssize_t n = ::recv(socket.impl()->sockfd(), buffer, sizeof buffer, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            // Saved first, since later library calls may change errno.
            const int error = errno;
            throw Poco::Net::NetException(std::strerror(error), error);
        }
    } catch (...) {
        if (wasBlocking) socket.setBlocking(true);
        throw;
    }
    if (wasBlocking) socket.setBlocking(true);
}

std::string macAddress2string(const std::vector<unsigned char>& mac) {
    std::string text;
    // Two hex digits and the closing zero.
    char pair[3];
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i != 0) text += ':';
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(mac[i]));
        text += pair;
    }
    return text;
}

uint32_t toInt(const Poco::Net::IPAddress& address) {
    if (address.family() != Poco::Net::IPAddress::IPv4 || address.length() != kIPv4Bytes) {
        throw Poco::InvalidArgumentException("toInt only support IPv4");
    }
    const auto* raw = static_cast<const unsigned char*>(address.addr());
    uint32_t value = 0;
    for (std::size_t i = 0; i < kIPv4Bytes; ++i) value = (value << kBitsPerByte) | raw[i];
    return value;
}

Poco::Net::IPAddress fromInt(uint32_t value) {
    unsigned char raw[kIPv4Bytes];
    // Fills from the last byte back to the first. The test comes before the decrement, so the
    // unsigned index visits 3, 2, 1, 0 and stops without wrapping.
    for (std::size_t i = kIPv4Bytes; i-- > 0;) {
        raw[i] = static_cast<unsigned char>(value);
        value >>= kBitsPerByte;
    }
    return Poco::Net::IPAddress(raw, kIPv4Bytes);
}

}  // namespace Orvantis::Net

/*
 * Carries camera bytes over one OS socket, with a small receive buffer for callers that read in
 * little pieces. Open resets the buffer and connects; Receive hands out buffered bytes first, then
 * either reads straight into a large caller buffer or refills its own. A negative socket read
 * marks the connection as ended, and that mark stays until the stream is closed and opened again.
 */
#include "dpb/tcp_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/hal_linux.h"

namespace orvantis {

struct tcp_stream::Private {
    long handle = -1;
    char ip[32] = {};
    uint16_t port = 0;
    int timeout = 0;
    bool peerGone = false;  // the peer closed or the socket failed
    int unread = 0;
    char* readPos = nullptr;
    char rx[kRxBufferSize] = {};
};

tcp_stream::tcp_stream(const char* ip, uint16_t port) : d(std::make_unique<Private>()) {
    if (ip != nullptr) {
        // strncpy does not terminate a text that fills its count; the last byte stays zero from
        // the initialiser.
        std::strncpy(d->ip, ip, sizeof(d->ip) - 1);
    }
    d->port = port;
    d->readPos = d->rx;
}

// Defined here because unique_ptr needs the complete Private to delete it.
tcp_stream::~tcp_stream() = default;

std::string tcp_stream::GetStreamID() { return d->ip; }

uint32_t tcp_stream::addressOf(const char* ip) {
    char text[21] = {};
    if (ip != nullptr) std::strncpy(text, ip, 20);
    uint32_t bytes[4] = {0, 0, 0, 0};
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        const char* dot = std::strchr(p, '.');
        const std::string piece(p, dot ? static_cast<size_t>(dot - p) : std::strlen(p));
        // A piece of 300 is cut to 44, and a piece without digits gives 0.
        bytes[i] = static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 10)) & 0xFFu;
        if (dot == nullptr) break;
        p = dot + 1;
    }
    return (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

int tcp_stream::Open() {
    // A stream that is already open keeps its connection and its buffered bytes.
    if (d->handle != -1) return 0;
    d->unread = 0;
    d->readPos = d->rx;
    d->peerGone = false;
    d->handle = SOCK_Open(addressOf(d->ip), d->port);
    return d->handle == -1 ? 1 : 0;
}

int tcp_stream::Send(const char* data, int len) {
    if (d->handle == -1) return 0;
    const int n = SOCK_Write(d->handle, data, len);
    return n > 0 ? n : 0;
}

int tcp_stream::Receive(char* buf, int len) {
    if (d->handle == -1 || buf == nullptr || len <= 0) return 0;
    if (d->unread > 0) {
        const int n = std::min(len, d->unread);
        std::memcpy(buf, d->readPos, static_cast<size_t>(n));
        d->readPos += n;
        d->unread -= n;
        return n;
    }
    // A connection that has ended answers nothing at once, without asking
    // the socket again.
    if (d->peerGone) return 0;
    if (len > kRxBufferSize) {
        // Rounded down to whole buffer sizes: a len of 5000 asks for 4096, and the caller comes
        // back for the rest.
        const int n = SOCK_Read(d->handle, buf, len - len % kRxBufferSize, 0);
        if (n < 0) d->peerGone = true;
        return n > 0 ? n : 0;
    }
    const int got = SOCK_Read(d->handle, d->rx, kRxBufferSize, 100);
    if (got <= 0) {
        if (got < 0) d->peerGone = true;
        d->unread = 0;
        return 0;
    }
    const int n = std::min(len, got);
    std::memcpy(buf, d->rx, static_cast<size_t>(n));
    d->readPos = d->rx + n;
    // With len 20 and 500 bytes read, 480 stay for the next calls.
    d->unread = got - n;
    return n;
}

void tcp_stream::set_timeout(int ms) { d->timeout = ms; }

int tcp_stream::get_timeout() { return d->timeout; }

int tcp_stream::Close() {
    if (d->handle != -1) {
        SOCK_Close(d->handle);
        d->handle = -1;
        d->unread = 0;
        d->readPos = d->rx;
    }
    return 0;
}

}  // namespace orvantis

#include "dpb_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#if DPB_TEST_HAVE_EMULATOR
#include "cli.h"
#endif

namespace dpbtest {

namespace {

// The transport logs every packet at debug and info level; keep test output
// to warnings and above.
struct QuietLog {
    QuietLog() { spdlog::set_level(std::getenv("DPB_TEST_DEBUG") ? spdlog::level::debug : spdlog::level::warn); }
} g_quietLog;

}  // namespace

// ---- packet builders --------------------------------------------------------

Bytes le32(uint32_t v) {
    Bytes b(4);
    orvantis::writeU32(b.data(), v);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes packet(const PacketSpec& shape, const Bytes& payload) {
    Bytes out(16, 0);
    out[0] = 0xFE;
    out[1] = 0x01;
    out[2] = 0xFE;
    out[3] = 0x01;
    out[4] = shape.version;
    out[5] = shape.packetId;
    out[6] = shape.type;
    out[7] = shape.failure;
    out[8] = shape.async;
    orvantis::writeU32(out.data() + 12, shape.length.value_or(static_cast<uint32_t>(payload.size())));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes packet(uint8_t type, uint8_t packetId, const Bytes& payload) {
    PacketSpec shape;
    shape.type = type;
    shape.packetId = packetId;
    return packet(shape, payload);
}

Bytes imagePayload(const ImageSpec& shape, const Bytes& px) {
    Bytes out(shape.timestampHigh ? 16 : 12, 0);
    orvantis::writeU16(out.data(), shape.width);
    orvantis::writeU16(out.data() + 2, shape.height);
    orvantis::writeU32(out.data() + 4, shape.timestampLow);
    out[8] = shape.cameraIndex;
    out[9] = shape.formatIndex;
    out[10] = shape.frameCounter;
    out[11] = shape.timestampHigh ? 1 : 0;
    if (shape.timestampHigh) orvantis::writeU32(out.data() + 12, *shape.timestampHigh);
    out.insert(out.end(), px.begin(), px.end());
    return out;
}

Bytes pixels(const ImageSpec& shape, uint8_t seed) {
    const size_t n = size_t{shape.width} * shape.height * orvantis::bytesPerPixelOfIndex(shape.formatIndex);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i);
    return out;
}

// ---- scripted stream --------------------------------------------------------

void ScriptedStream::push(const Bytes& bytes) {
    if (bytes.empty()) return;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        Item item;
        item.kind = Item::Data;
        item.bytes = bytes;
        m_items.push_back(std::move(item));
    }
    m_cond.notify_all();
}

void ScriptedStream::pushZeros(int calls) {
    std::lock_guard<std::mutex> l(m_mutex);
    Item item;
    item.kind = Item::Zeros;
    item.count = calls;
    m_items.push_back(std::move(item));
}

void ScriptedStream::pushError(int code) {
    std::lock_guard<std::mutex> l(m_mutex);
    Item item;
    item.kind = Item::Error;
    item.count = code;
    m_items.push_back(std::move(item));
}

Bytes ScriptedStream::written() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_written;
}

void ScriptedStream::clearWritten() {
    std::lock_guard<std::mutex> l(m_mutex);
    m_written.clear();
}

size_t ScriptedStream::pending() const {
    std::lock_guard<std::mutex> l(m_mutex);
    size_t n = 0;
    for (const Item& i : m_items)
        if (i.kind == Item::Data) n += i.bytes.size() - i.at;
    return n;
}

int ScriptedStream::Send(const char* data, int len) {
    if (m_failSends) return 0;
    std::function<void(const uint8_t*, size_t)> fn;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_written.insert(m_written.end(), data, data + len);
        fn = m_onWrite;
    }
    if (fn) fn(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len));
    return len;
}

int ScriptedStream::Receive(char* buf, int len) {
    ++m_receiveCalls;
    std::unique_lock<std::mutex> l(m_mutex);
    if (m_items.empty()) {
        switch (m_whenEmpty) {
        case WhenEmpty::Zero:
            return 0;
        case WhenEmpty::Error:
            return -1;
        case WhenEmpty::WaitThenZero:
            m_cond.wait_for(l, std::chrono::milliseconds(m_waitMs), [this] { return !m_items.empty(); });
            if (m_items.empty()) return 0;
            break;
        }
    }
    Item& item = m_items.front();
    switch (item.kind) {
    case Item::Zeros:
        if (--item.count <= 0) m_items.pop_front();
        return 0;
    case Item::Error: {
        const int code = item.count;
        m_items.pop_front();
        return code;
    }
    case Item::Data:
        break;
    }
    const size_t n = std::min({static_cast<size_t>(len), item.bytes.size() - item.at, static_cast<size_t>(m_maxChunk)});
    std::memcpy(buf, item.bytes.data() + item.at, n);
    item.at += n;
    if (item.at == item.bytes.size()) m_items.pop_front();
    return static_cast<int>(n);
}

// ---- scripted device ----------------------------------------------------------

std::vector<HostPacket> parseHostBytes(const Bytes& bytes) {
    std::vector<HostPacket> out;
    size_t i = 0;
    while (i + 16 <= bytes.size()) {
        if (!(bytes[i] == 0xFE && bytes[i + 1] == 0x01 && bytes[i + 2] == 0xFE && bytes[i + 3] == 0x01)) {
            ++i;
            continue;
        }
        HostPacket p;
        p.header = orvantis::decodePacketHeader(bytes.data() + i + 4);
        if (i + 16 + p.header.length > bytes.size()) break;
        p.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i + 16),
                         bytes.begin() + static_cast<std::ptrdiff_t>(i + 16 + p.header.length));
        i += 16 + p.header.length;
        out.push_back(std::move(p));
    }
    return out;
}

ScriptedDevice::ScriptedDevice(ScriptedStream& stream, Handler handler)
    : m_stream(stream), m_handler(std::move(handler)) {
    m_stream.onWrite([this](const uint8_t* data, size_t size) { feed(data, size); });
}

ScriptedDevice::~ScriptedDevice() { m_stream.onWrite(nullptr); }

void ScriptedDevice::feed(const uint8_t* data, size_t size) {
    std::vector<HostPacket> whole;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_buffer.insert(m_buffer.end(), data, data + size);
        for (;;) {
            if (m_buffer.size() < 16) break;
            const uint32_t length = orvantis::readU32(m_buffer.data() + 12);
            if (m_buffer.size() < 16 + size_t{length}) break;
            HostPacket p;
            p.header = orvantis::decodePacketHeader(m_buffer.data() + 4);
            p.payload.assign(m_buffer.begin() + 16, m_buffer.begin() + 16 + length);
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 16 + length);
            m_received.push_back(p);
            whole.push_back(std::move(p));
        }
    }
    for (const HostPacket& p : whole) {
        const Bytes answer = m_handler ? m_handler(p) : Bytes{};
        if (!answer.empty()) m_stream.push(answer);
    }
}

std::vector<HostPacket> ScriptedDevice::received() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_received;
}

size_t ScriptedDevice::count(uint32_t word) const {
    std::lock_guard<std::mutex> l(m_mutex);
    return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(), [&](const HostPacket& p) {
        return p.header.type == 0 && p.word() == word;
    }));
}

Bytes replyTo(const HostPacket& request, const Bytes& payload, uint8_t failure) {
    PacketSpec shape;
    shape.type = request.header.type;
    shape.packetId = request.header.packetId;
    shape.failure = failure;
    return packet(shape, payload);
}

// ---- event recorder ---------------------------------------------------------

void EventRecorder::callback(QX_EVENT_INFO* info, void* user) {
    auto* self = static_cast<EventRecorder*>(user);
    {
        std::lock_guard<std::mutex> l(self->m_mutex);
        self->m_lastId.store(info->eventId);
        self->m_count.fetch_add(1);
    }
    self->m_cond.notify_all();
}

bool EventRecorder::waitFor(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_count.load() >= n; });
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

#if DPB_TEST_HAVE_EMULATOR
// ---- streams to the emulator --------------------------------------------------

int PipeStream::Open() {
    if (m_open) return 0;
    if (m_needsReconnect) m_emulator.reconnect();
    m_open = true;
    m_needsReconnect = false;
    return 0;
}

int PipeStream::Send(const char* data, int len) {
    if (!m_open) return 0;
    return m_emulator.host().write(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len)) ? len : 0;
}

int PipeStream::Receive(char* buf, int len) {
    if (!m_open) return 0;
    const int n = m_emulator.host().read(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(len), 100);
    return n < 0 ? -1 : n;
}

int PipeStream::Close() {
    if (m_open) {
        m_emulator.host().close();
        m_open = false;
        m_needsReconnect = true;
    }
    return 0;
}

namespace {

class SocketPipe : public dpbemu::BytePipe {
public:
    explicit SocketPipe(int fd) : m_fd(fd) {}
    int read(uint8_t* buffer, size_t len, int timeoutMs) override {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0) return errno == EINTR ? 0 : -1;
        if (r == 0) return 0;
        const ssize_t n = ::recv(m_fd, buffer, len, MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return -1;
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    }
    bool write(const uint8_t* data, size_t len) override {
        while (len > 0) {
            const ssize_t n = ::send(m_fd, data, len, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                len -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
        return true;
    }
    void close() override { ::shutdown(m_fd, SHUT_RDWR); }

private:
    int m_fd;
};

}  // namespace

TcpEmulatorServer::TcpEmulatorServer(dpbemu::EmulatorConfig config) : m_core(std::move(config)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
}

TcpEmulatorServer::~TcpEmulatorServer() {
    m_stop = true;
    m_core.stop();
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
}

void TcpEmulatorServer::serve() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        SocketPipe pipe(fd);
        m_core.runSession(pipe);
        ::close(fd);
        m_ended.fetch_add(1);
    }
}

bool TcpEmulatorServer::waitSessionsEnded(int n, int timeoutMs) {
    return waitUntil([&] { return m_ended.load() >= n; }, timeoutMs);
}

dpbemu::EmulatorConfig emulatorConfig() {
    dpbemu::CommandLine cl;
    std::string error;
    dpbemu::prepareDescriptor(cl, error);
    cl.config.logSink = [](const std::string&) {};
    return cl.config;
}
#endif

}  // namespace dpbtest

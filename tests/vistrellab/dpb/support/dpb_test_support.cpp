/*
 * Backs the packet tests with a scripted stream and a scripted device that run in the caller's
 * process. Test code queues bytes, zero reads and error codes on the stream, and Receive serves
 * them in order, while Send records what the host wrote and passes it to a callback. The device
 * installs that callback, joins the written bytes into whole packets and pushes its handler's
 * answers back onto the same stream, so a reply is already queued when Send returns. Stream and
 * device each guard their state with their own mutex, and callbacks and handlers run with neither
 * held.
 */
#include "dpb_test_support.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace dpbtest {

namespace {

// The transport logs every packet at debug and info level; keep test output
// to warnings and above.
struct QuietLog {
    // Runs during static initialization, so no test has to call it. Setting DPB_TEST_DEBUG to any
    // value switches debug output on.
    QuietLog() { spdlog::set_level(std::getenv("DPB_TEST_DEBUG") ? spdlog::level::debug : spdlog::level::warn); }
} g_quietLog;

}  // namespace

// ---- packet builders --------------------------------------------------------

Bytes imagePayload(const ImageSpec& shape, const Bytes& px) {
    // The header takes 12 bytes, or 16 when timestampHigh is set: 16 pixel bytes give a payload of
    // 28 or 32 bytes. The pixel count is not checked against width and height, so a test can build
    // a mismatched image.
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
    // Widening width first makes the whole product size_t arithmetic.
    const size_t n = size_t{shape.width} * shape.height * orvantis::bytesPerPixelOfIndex(shape.formatIndex);
    Bytes out(n);
    // Values wrap at 256: seed 250 at index 10 gives 4.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i);
    return out;
}

// ---- scripted stream --------------------------------------------------------

void ScriptedStream::push(const Bytes& bytes) {
    // An empty Data item would make one Receive return 0, like a zero read, so it is never queued.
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

// Does not wake a waiting Receive; that call finds the item when its wait times out.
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
    // An Error item carries its return code in count.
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
    // A failed send leaves no trace: nothing is recorded and the callback is not called.
    if (m_failSends) return 0;
    std::function<void(const uint8_t*, size_t)> fn;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_written.insert(m_written.end(), data, data + len);
        // Copied so that it can run after the lock is released. ScriptedDevice::feed calls push,
        // which takes this same non-recursive mutex and would deadlock if it were still held.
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
            // The wait releases the mutex so push can add an item; the predicate filters out
            // spurious wakeups.
            m_cond.wait_for(l, std::chrono::milliseconds(m_waitMs), [this] { return !m_items.empty(); });
            if (m_items.empty()) return 0;
            break;
        }
    }
    Item& item = m_items.front();
    switch (item.kind) {
    case Item::Zeros:
        // A count of 3 answers 0 three times, and the third call removes the item.
        if (--item.count <= 0) m_items.pop_front();
        return 0;
    case Item::Error: {
        // Saved first, because pop_front destroys the item that the reference points to.
        const int code = item.count;
        m_items.pop_front();
        return code;
    }
    case Item::Data:
        break;
    }
    // A read never crosses into the next item, so separate pushes arrive as separate reads. With
    // 10 bytes queued, len 8 and a max chunk of 4, three calls return 4, 4 and 2.
    const size_t n = std::min({static_cast<size_t>(len), item.bytes.size() - item.at, static_cast<size_t>(m_maxChunk)});
    std::memcpy(buf, item.bytes.data() + item.at, n);
    item.at += n;
    if (item.at == item.bytes.size()) m_items.pop_front();
    return static_cast<int>(n);
}

// ---- scripted device ----------------------------------------------------------

namespace {

// The header of a packet whose sync pattern starts at `prefix`, read with the
// wire-format helpers rather than the SDK's decoder.
orvantis::DataPacketHeader headerAt(const uint8_t* prefix) {
    // Both callers first check that kPrefixSize bytes are available at prefix.
    const vxtest::wire::Shape shape = vxtest::wire::decode(prefix);
    orvantis::DataPacketHeader h{};
    h.version = shape.version;
    h.packetId = shape.packetId;
    h.type = shape.type;
    h.failure = shape.failure;
    h.async = shape.async;
    h.length = shape.length.value_or(0);
    return h;
}

}  // namespace

std::vector<HostPacket> parseHostBytes(const Bytes& bytes) {
    constexpr size_t kPrefix = vxtest::wire::kPrefixSize;
    std::vector<HostPacket> out;
    size_t i = 0;
    while (i + kPrefix <= bytes.size()) {
        // Bytes that do not start a sync pattern are skipped one at a time until one is found.
        if (!vxtest::wire::isSync(bytes.data() + i)) {
            ++i;
            continue;
        }
        HostPacket p;
        p.header = headerAt(bytes.data() + i);
        // A packet cut off at the end of the stream ends the parse and is not returned.
        if (i + kPrefix + p.header.length > bytes.size()) break;
        p.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i + kPrefix),
                         bytes.begin() + static_cast<std::ptrdiff_t>(i + kPrefix + p.header.length));
        i += kPrefix + p.header.length;
        out.push_back(std::move(p));
    }
    return out;
}

ScriptedDevice::ScriptedDevice(ScriptedStream& stream, Handler handler)
    : m_stream(stream), m_handler(std::move(handler)) {
    m_stream.onWrite([this](const uint8_t* data, size_t size) { feed(data, size); });
}

// The callback captures this, so it is removed here; the stream must outlive the device.
ScriptedDevice::~ScriptedDevice() { m_stream.onWrite(nullptr); }

void ScriptedDevice::feed(const uint8_t* data, size_t size) {
    std::vector<HostPacket> whole;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_buffer.insert(m_buffer.end(), data, data + size);
        constexpr size_t kPrefix = vxtest::wire::kPrefixSize;
        // One Send may carry several packets or only part of one; an incomplete tail stays in
        // m_buffer for the next call. Unlike parseHostBytes, this does not search for a sync
        // pattern, so the buffer has to begin at a packet boundary.
        for (;;) {
            if (m_buffer.size() < kPrefix) break;
            HostPacket p;
            p.header = headerAt(m_buffer.data());
            const size_t length = p.header.length;
            if (m_buffer.size() < kPrefix + length) break;
            p.payload.assign(m_buffer.begin() + kPrefix,
                             m_buffer.begin() + static_cast<std::ptrdiff_t>(kPrefix + length));
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(kPrefix + length));
            m_received.push_back(p);
            whole.push_back(std::move(p));
        }
    }
    // Handlers run after m_mutex is released, so they may call received() or count(). Every packet
    // completed by this Send is already recorded by then.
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
        // Only this packet type is matched, since the first four payload bytes of other types may
        // happen to equal the word.
        return p.header.type == orvantis::kPacketTypeParam && p.word() == word;
    }));
}

Bytes replyTo(const HostPacket& request, const Bytes& payload, uint8_t failure) {
    // The echoed id and type let the host match the answer to its request.
    PacketSpec shape;
    shape.type = request.header.type;
    shape.packetId = request.header.packetId;
    shape.failure = failure;
    return packet(shape, payload);
}

}  // namespace dpbtest

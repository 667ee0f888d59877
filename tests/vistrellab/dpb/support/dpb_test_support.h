// Test doubles for the data-packet transport: a scripted byte stream, a tiny
// scripted device that answers host packets, and packet builders. The
// emulator core in-process, the USB stand-in and the bounded wait are shared
// with other areas (tests/support); they are named here too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventRecorder.h"
#include "QXApi.h"
#include "WaitUntil.h"
#include "WirePacket.h"
#include "dpb/data_packet.h"
#include "transport/EmulatorInProcess.h"
#include "transport/TestStream.h"

namespace dpbtest {

using Bytes = std::vector<uint8_t>;

// ---- packet builders --------------------------------------------------------

using PacketSpec = vxtest::wire::Shape;
using vxtest::wire::cat;
using vxtest::wire::le32;
using vxtest::wire::packet;

struct ImageSpec {
    uint16_t width = 4;
    uint16_t height = 2;
    uint8_t cameraIndex = 3;  // depth
    uint8_t formatIndex = 1;  // 16-bit depth
    uint8_t frameCounter = 1;
    uint32_t timestampLow = 0;
    std::optional<uint32_t> timestampHigh;  // present: 16-byte image header
};
// Image header followed by the pixels.
Bytes imagePayload(const ImageSpec& shape, const Bytes& pixels);
// width x height x bytes per pixel bytes, each byte = seed + index.
Bytes pixels(const ImageSpec& shape, uint8_t seed = 0);

// ---- scripted stream --------------------------------------------------------

// Serves queued bytes to Receive; records what is sent. Thread-safe.
class ScriptedStream : public vxtest::TestStream {
public:
    enum class WhenEmpty { WaitThenZero, Zero, Error };

    void push(const Bytes& bytes);
    void pushZeros(int calls);  // that many Receive calls answer 0 first
    void pushError(int code);   // one Receive answers code
    void setMaxChunk(int n) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_maxChunk = n;
    }
    void setWhenEmpty(WhenEmpty w, int waitMs = 2) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_whenEmpty = w;
        m_waitMs = waitMs;
    }
    void failSends(bool fail) { m_failSends = fail; }
    // Called with each Send's bytes (outside the stream's lock).
    void onWrite(std::function<void(const uint8_t*, size_t)> fn) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_onWrite = std::move(fn);
    }
    Bytes written() const;
    void clearWritten();
    size_t pending() const;
    int opens() const { return m_opens; }
    int closes() const { return m_closes; }
    int receiveCalls() const { return m_receiveCalls; }

    std::string GetStreamID() override { return "scripted"; }
    int Open() override {
        ++m_opens;
        return 0;
    }
    int Send(const char* data, int len) override;
    int Receive(char* buf, int len) override;
    int Close() override {
        ++m_closes;
        return 0;
    }

private:
    struct Item {
        enum Kind { Data, Zeros, Error } kind = Data;
        Bytes bytes;
        size_t at = 0;
        int count = 0;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Item> m_items;
    Bytes m_written;
    int m_maxChunk = 1 << 30;
    WhenEmpty m_whenEmpty = WhenEmpty::WaitThenZero;
    int m_waitMs = 2;
    std::atomic<bool> m_failSends{false};
    std::function<void(const uint8_t*, size_t)> m_onWrite;
    std::atomic<int> m_opens{0};
    std::atomic<int> m_closes{0};
    std::atomic<int> m_receiveCalls{0};
};

// One host packet as a scripted device sees it.
struct HostPacket {
    orvantis::DataPacketHeader header{};
    Bytes payload;
    // The command word (payload offset 0); kNoWord for a shorter payload.
    static constexpr uint32_t kNoWord = 0xFFFFFFFFu;
    uint32_t word() const { return payload.size() >= 4 ? vxtest::wire::getU32(payload.data()) : kNoWord; }
};

// Answers host packets written to a ScriptedStream: the handler returns the
// bytes to queue for the host (possibly none).
class ScriptedDevice {
public:
    using Handler = std::function<Bytes(const HostPacket&)>;
    ScriptedDevice(ScriptedStream& stream, Handler handler);
    ~ScriptedDevice();
    std::vector<HostPacket> received() const;
    // Packets of type 0 with this command word.
    size_t count(uint32_t word) const;

private:
    void feed(const uint8_t* data, size_t size);
    ScriptedStream& m_stream;
    Handler m_handler;
    mutable std::mutex m_mutex;
    Bytes m_buffer;
    std::vector<HostPacket> m_received;
};

// Standard reply to a request: same packet id and type, given payload.
Bytes replyTo(const HostPacket& request, const Bytes& payload, uint8_t failure = 0);

// Parses every whole packet of a host byte stream.
std::vector<HostPacket> parseHostBytes(const Bytes& bytes);

// Shared with other areas.
using vxtest::EmulatorUsbBackend;
using vxtest::EventRecorder;
using vxtest::PipeStream;
using vxtest::TcpEmulatorServer;
using vxtest::waitUntil;

// The emulator's configuration with the shipped descriptor loaded.
inline dpbemu::EmulatorConfig emulatorConfig() { return vxtest::shippedEmulatorConfig(); }

}  // namespace dpbtest

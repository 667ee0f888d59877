// Host side of the data-packet protocol for the emulator tests, written from
// the wire format (tests/support/WirePacket.h), not with the emulator's own
// encoder, so that a mistake in one does not hide in the other.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "byte_pipe.h"

namespace emutest {

struct Packet {
    uint8_t version = 0;
    uint8_t id = 0;
    uint8_t type = 0;
    uint8_t failure = 0;
    uint8_t async = 0;
    uint32_t length = 0;
    std::vector<uint8_t> payload;

    uint32_t u32(size_t at) const;
    int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
    uint16_t u16(size_t at) const;
    int16_t i16(size_t at) const { return static_cast<int16_t>(u16(at)); }
};

// An image packet split into its image header and pixels.
struct Image {
    uint16_t width = 0, height = 0;
    uint64_t timestamp = 0;
    uint8_t camera = 0, format = 0, counter = 0;
    std::vector<uint8_t> pixels;
};
bool parseImage(const Packet& p, Image& out);

// Little-endian payload builder.
class Payload {
public:
    Payload& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Payload& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Payload& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Payload& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Payload& i64(int64_t v) {
        return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    }
    Payload& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

class TestHost {
public:
    explicit TestHost(dpbemu::BytePipe& pipe) : pipe_(&pipe) {}
    void rebind(dpbemu::BytePipe& pipe);

    // Sends one packet; returns the packet id used.
    uint8_t send(uint8_t type, const std::vector<uint8_t>& payload);
    uint8_t send(uint8_t type, const std::vector<uint8_t>& payload, uint8_t id);
    void sendRaw(const std::vector<uint8_t>& bytes);

    // The next packet of any type (bounded wait); false on timeout or close.
    bool next(Packet& out, int timeoutMs = 2000);
    // The next packet of a type; packets of other types are kept for later.
    bool nextOfType(uint8_t type, Packet& out, int timeoutMs = 2000);
    // Parameter command: sends it and waits for the reply carrying its id.
    bool command(const std::vector<uint8_t>& payload, Packet& reply, int timeoutMs = 2000);
    // True when no packet of the type arrives within the wait.
    bool silentFor(uint8_t type, int waitMs);
    // Raw bytes the device sent, as they come (up to `max`, bounded wait).
    std::vector<uint8_t> rawBytes(size_t max, int timeoutMs);
    // Reads until the device closes the connection (bounded wait).
    bool waitClosed(int timeoutMs);

    uint64_t malformedSkipped() const { return skipped_; }

private:
    bool fill(int timeoutMs);
    bool parseOne(Packet& out);

    dpbemu::BytePipe* pipe_;
    std::vector<uint8_t> in_;
    std::deque<Packet> kept_;
    uint8_t nextId_ = 0;
    uint64_t skipped_ = 0;
    bool closed_ = false;
};

}  // namespace emutest

/*
 * Plays the host end of a packet link over a byte pipe. Bytes read from the pipe gather in one
 * input buffer and whole packets are cut off its front; while a caller waits for one type, packets
 * of other types, images aside, go to a queue that later waits search first. Sending goes straight
 * to the pipe. A close seen while reading is remembered until the host is bound to a new pipe, so
 * a reconnect needs a rebind.
 */
#include "emu_test_host.h"

#include <chrono>

#include "WirePacket.h"

namespace emutest {

namespace wire = vxtest::wire;

namespace {
using Clock = std::chrono::steady_clock;

// The longest payload a host takes; a longer length marks a broken header.
constexpr uint32_t kLengthLimit = 0x4B0000;

// Cuts to whole milliseconds, so less than 1 ms left counts as expired. The result is never
// negative and can go to a pipe read as its time-out.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

// A read past the payload gives a marker value, so a short reply shows up as a failed comparison
// in the test.
uint32_t Packet::u32(size_t at) const {
    if (at + 4 > payload.size()) return 0xDEADBEEF;
    return wire::getU32(payload.data() + at);
}

uint16_t Packet::u16(size_t at) const {
    if (at + 2 > payload.size()) return 0xDEAD;
    return wire::getU16(payload.data() + at);
}

bool parseImage(const Packet& p, Image& out) {
    if (p.type != 2 || p.payload.size() < 12) return false;
    out.width = p.u16(0);
    out.height = p.u16(2);
    out.timestamp = p.u32(4);
    out.camera = p.payload[8];
    out.format = p.payload[9];
    out.counter = p.payload[10];
    size_t header = 12;
    // Four more header bytes carry the upper half of the timestamp: a lower word of 5 and an upper
    // word of 1 give 0x100000005.
    if (p.payload[11] != 0) {
        if (p.payload.size() < 16) return false;
        out.timestamp |= static_cast<uint64_t>(p.u32(12)) << 32;
        header = 16;
    }
    out.pixels.assign(p.payload.begin() + static_cast<std::ptrdiff_t>(header), p.payload.end());
    return true;
}

// Half a packet from the old connection must not be joined to the first bytes of the new one.
// Packet ids and the skipped count carry on.
void TestHost::rebind(dpbemu::BytePipe& pipe) {
    pipe_ = &pipe;
    in_.clear();
    kept_.clear();
    closed_ = false;
}

uint8_t TestHost::send(uint8_t type, const std::vector<uint8_t>& payload) { return send(type, payload, nextId_++); }

uint8_t TestHost::send(uint8_t type, const std::vector<uint8_t>& payload, uint8_t id) {
    sendRaw(wire::packet(type, id, payload));
    return id;
}

void TestHost::sendRaw(const std::vector<uint8_t>& bytes) { pipe_->write(bytes.data(), bytes.size()); }

// True just when bytes were added. A quiet pipe gives false but stays open; a negative read marks
// it closed.
bool TestHost::fill(int timeoutMs) {
    if (closed_) return false;
    uint8_t buf[65536];
    const int n = pipe_->read(buf, sizeof buf, timeoutMs);
    if (n < 0) {
        closed_ = true;
        return false;
    }
    in_.insert(in_.end(), buf, buf + n);
    return n > 0;
}

// Takes one whole packet off the front of the input, skipping bytes before
// the sync pattern and headers that are not version 4.
bool TestHost::parseOne(Packet& out) {
    for (;;) {
        constexpr size_t kSyncSize = sizeof wire::kSync;
        constexpr size_t kPrefix = wire::kPrefixSize;
        size_t at = 0;
        while (at + kSyncSize <= in_.size() && !wire::isSync(&in_[at])) ++at;
        if (at + kSyncSize > in_.size()) {  // no sync yet: keep a possible partial one
            // The last bytes may begin a sync pattern whose rest has not arrived. For a 4-byte
            // pattern and 10 buffered bytes, 7 are dropped and 3 stay.
            const size_t drop = in_.size() > kSyncSize - 1 ? in_.size() - (kSyncSize - 1) : 0;
            skipped_ += drop;
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(drop));
            return false;
        }
        skipped_ += at;
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
        if (in_.size() < kPrefix) return false;
        const wire::Shape header = wire::decode(in_.data());
        const uint32_t length = *header.length;
        if (header.version != wire::kVersion ||
            length >= kLengthLimit) {  // as a real host: drop the header, search again
            skipped_ += kPrefix;
            in_.erase(in_.begin(), in_.begin() + kPrefix);
            continue;
        }
        // The prefix stays buffered, so the next call decodes the same header again once more
        // bytes are there.
        if (in_.size() < kPrefix + static_cast<size_t>(length)) return false;
        out = Packet{};
        out.version = header.version;
        out.id = header.packetId;
        out.type = header.type;
        out.failure = header.failure;
        out.async = header.async;
        out.length = length;
        out.payload.assign(in_.begin() + kPrefix, in_.begin() + kPrefix + length);
        in_.erase(in_.begin(), in_.begin() + kPrefix + length);
        return true;
    }
}

bool TestHost::next(Packet& out, int timeoutMs) {
    if (!kept_.empty()) {
        out = std::move(kept_.front());
        kept_.pop_front();
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Parsing comes before the clock, so a packet already buffered is returned even with a
        // time-out of 0 or after a close.
        if (parseOne(out)) return true;
        const int left = remainingMs(deadline);
        if (left == 0 || closed_) return false;
        fill(left);
    }
}

bool TestHost::nextOfType(uint8_t type, Packet& out, int timeoutMs) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->type == type) {
            out = std::move(*it);
            kept_.erase(it);
            return true;
        }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Packet p;
        if (parseOne(p)) {
            if (p.type == type) {
                out = std::move(p);
                return true;
            }
            // Images can be plenty while streaming; keep only the others.
            if (p.type != 2 && p.type != 3) kept_.push_back(std::move(p));
            continue;
        }
        const int left = remainingMs(deadline);
        if (left == 0 || closed_) return false;
        fill(left);
    }
}

// Replies with another id are dropped, so a late answer to an earlier command is not taken for
// this one. One deadline covers the whole search.
bool TestHost::command(const std::vector<uint8_t>& payload, Packet& reply, int timeoutMs) {
    const uint8_t id = send(0, payload);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Packet p;
        if (!nextOfType(0, p, remainingMs(deadline))) return false;
        if (p.id == id) {
            reply = std::move(p);
            return true;
        }
    }
}

bool TestHost::silentFor(uint8_t type, int waitMs) {
    Packet p;
    // A matching packet kept from before ends the silence at once, and the packet found is used
    // up.
    return !nextOfType(type, p, waitMs);
}

std::vector<uint8_t> TestHost::rawBytes(size_t max, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (in_.size() < max && remainingMs(deadline) > 0 && !closed_) fill(remainingMs(deadline));
    // Bytes beyond the maximum stay buffered for later parsing.
    const size_t n = std::min(max, in_.size());
    std::vector<uint8_t> out(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

bool TestHost::waitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && remainingMs(deadline) > 0) {
        fill(remainingMs(deadline));
        in_.clear();  // not looked at
    }
    return closed_;
}

}  // namespace emutest

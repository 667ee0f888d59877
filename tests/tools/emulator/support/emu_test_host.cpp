#include "emu_test_host.h"

#include <chrono>

namespace emutest {

namespace {
using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

uint32_t Packet::u32(size_t at) const {
    if (at + 4 > payload.size()) return 0xDEADBEEF;
    return payload[at] | (payload[at + 1] << 8) | (payload[at + 2] << 16) | (static_cast<uint32_t>(payload[at + 3]) << 24);
}

uint16_t Packet::u16(size_t at) const {
    if (at + 2 > payload.size()) return 0xDEAD;
    return static_cast<uint16_t>(payload[at] | (payload[at + 1] << 8));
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
    if (p.payload[11] != 0) {
        if (p.payload.size() < 16) return false;
        out.timestamp |= static_cast<uint64_t>(p.u32(12)) << 32;
        header = 16;
    }
    out.pixels.assign(p.payload.begin() + static_cast<std::ptrdiff_t>(header), p.payload.end());
    return true;
}

void TestHost::rebind(dpbemu::BytePipe& pipe) {
    pipe_ = &pipe;
    in_.clear();
    kept_.clear();
    closed_ = false;
}

uint8_t TestHost::send(uint8_t type, const std::vector<uint8_t>& payload) { return send(type, payload, nextId_++); }

uint8_t TestHost::send(uint8_t type, const std::vector<uint8_t>& payload, uint8_t id) {
    std::vector<uint8_t> bytes = {0xFE, 0x01, 0xFE, 0x01, 4, id, type, 0, 0, 0, 0, 0};
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    sendRaw(bytes);
    return id;
}

void TestHost::sendRaw(const std::vector<uint8_t>& bytes) { pipe_->write(bytes.data(), bytes.size()); }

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
        size_t at = 0;
        while (at + 4 <= in_.size() &&
               !(in_[at] == 0xFE && in_[at + 1] == 0x01 && in_[at + 2] == 0xFE && in_[at + 3] == 0x01))
            ++at;
        if (at + 4 > in_.size()) {  // no sync yet: keep a possible partial one
            const size_t drop = in_.size() > 3 ? in_.size() - 3 : 0;
            skipped_ += drop;
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(drop));
            return false;
        }
        skipped_ += at;
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
        if (in_.size() < 16) return false;
        const uint32_t length = in_[12] | (in_[13] << 8) | (in_[14] << 16) | (static_cast<uint32_t>(in_[15]) << 24);
        if (in_[4] != 4 || length >= 0x4B0000) {  // as a real host: drop the header, search again
            skipped_ += 16;
            in_.erase(in_.begin(), in_.begin() + 16);
            continue;
        }
        if (in_.size() < 16 + static_cast<size_t>(length)) return false;
        out = Packet{};
        out.version = in_[4];
        out.id = in_[5];
        out.type = in_[6];
        out.failure = in_[7];
        out.async = in_[8];
        out.length = length;
        out.payload.assign(in_.begin() + 16, in_.begin() + 16 + length);
        in_.erase(in_.begin(), in_.begin() + 16 + length);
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
    return !nextOfType(type, p, waitMs);
}

std::vector<uint8_t> TestHost::rawBytes(size_t max, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (in_.size() < max && remainingMs(deadline) > 0 && !closed_) fill(remainingMs(deadline));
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

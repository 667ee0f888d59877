/*
 * Holds the bytes of one block and keeps account of which packets have arrived. The buffer and
 * slots are sized first; then fillPacket() copies a payload and markPlaced() records its id. The
 * two are independent, so copying alone does not mark a packet as placed.
 */
#include "gev/GevFrame.h"

#include <algorithm>
#include <cstring>

#include "log/QxSpdLog.h"

namespace OrvantisStream::Gev {

namespace {
constexpr int kLogError = 5;
}

void GevFrame::reset(uint16_t id) {
    // Both buffers are moved out first, because the assignment below would otherwise release their
    // memory.
    std::vector<bool> keptSlots = std::move(slots);
    std::vector<uint8_t> keptData = std::move(data);
    *this = GevFrame(id);
    keptSlots.clear();
    keptData.clear();
    slots = std::move(keptSlots);
    data = std::move(keptData);
}

void GevFrame::setMaxBufferSize(uint32_t bytes, uint32_t slotCount) {
    data.resize(bytes, 0);
    slots.resize(slotCount, false);
    state = kFilling;
}

void GevFrame::fillPacket(uint64_t offset, uint32_t size, const void* source) {
    if (offset >= data.size()) {
        QxSpdLogPrint(kLogError, "Packet offset %llu outof buffer", static_cast<unsigned long long>(offset));
        return;
    }
    // Cannot wrap, as the offset is below the size here. With 1000 bytes of data, 200 bytes for
    // offset 900 are cut to 100.
    const uint64_t room = data.size() - offset;
    const uint64_t count = std::min<uint64_t>(size, room);
    if (count < 1) {
        QxSpdLogPrint(kLogError, "fill packet actual %d", static_cast<int>(count));
        return;
    }
    std::memcpy(data.data() + offset, source, count);
}

void GevFrame::copyTo(void* dst, uint32_t len, uint32_t& copied) const {
    const std::size_t count = std::min<std::size_t>(len, data.size());
    if (count > 0) std::memcpy(dst, data.data(), count);
    copied = static_cast<uint32_t>(count);
}

void GevFrame::markPlaced(uint32_t packetId) {
    if (packetId >= slots.size()) return;
    slots[packetId] = true;
    ++received;
    if (packetId != firstMissing) return;
    while (firstMissing < slots.size() && slots[firstMissing]) ++firstMissing;
}

uint32_t GevFrame::missingCount() const { return static_cast<uint32_t>(std::count(slots.begin(), slots.end(), false)); }

int64_t GevFrame::payloadPacketsPlaced() const {
    int64_t count = received;
    if (!slots.empty() && slots.front()) --count;
    // The size check keeps a single slot from being subtracted twice. Ten slots, all placed, give
    // 10 - 2 = 8.
    if (slots.size() > 1 && slots.back()) --count;
    return count;
}

}  // namespace OrvantisStream::Gev

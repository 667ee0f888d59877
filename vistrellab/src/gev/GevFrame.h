// One stream block being filled: what its leader and trailer told, which of
// its packets have been placed, its image bytes and the times the stream's
// rules read. Shared by reference count between the stream's block map and
// whoever works on it; not locked (one stream task owns it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace OrvantisStream::Gev {

// A monotonic clock value in microseconds; empty is "never", earlier than
// any real time.
using TimePoint = std::optional<int64_t>;

class GevFrame {
public:
    enum State : int32_t {
        kNew = 0,
        kFilling = 1,
        kComplete = 2,
        kTimedOut = -1,
        kIncomplete = -2,
        kDiscarded = -3,
    };

    explicit GevFrame(uint16_t blockId) : blockId(blockId) {}

    // Makes a handed-out block new again for `id`: every field as at
    // construction, no slots, no data; the data's memory is kept for reuse.
    void reset(uint16_t id);

    // Data becomes `bytes` long (new bytes zero, kept bytes unchanged), the
    // slot set `slots` bits (new bits clear); the block is filling. Received
    // count and first missing id stay.
    void setMaxBufferSize(uint32_t bytes, uint32_t slots);
    // Copies up to `size` bytes of `data` to `offset`, cut at the data's end;
    // an offset at or past the end copies nothing.
    void fillPacket(uint64_t offset, uint32_t size, const void* data);
    // Copies at most `len` bytes from the start of the data; `copied` gets
    // the count.
    void copyTo(void* dst, uint32_t len, uint32_t& copied) const;

    uint32_t slotCount() const { return static_cast<uint32_t>(slots.size()); }
    bool placed(uint32_t packetId) const { return packetId < slots.size() && slots[packetId]; }
    // Sets the packet's slot, counts it and moves the first missing id past
    // every consecutive placed slot.
    void markPlaced(uint32_t packetId);
    // Slots not placed.
    uint32_t missingCount() const;
    // Placed packets other than the leader and the last slot.
    int64_t payloadPacketsPlaced() const;

    uint16_t blockId;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint16_t paddingX = 0;
    uint16_t paddingY = 0;
    uint16_t trailerWord = 0;

    int64_t headSince = 0;
    TimePoint lastPacket;
    TimePoint lastResend;
    uint32_t resendRounds = 0;  // resend passes that asked for something
    uint32_t resendFrom = 0;    // where the next pass goes on, after one that reached its limit

    std::vector<bool> slots;
    uint32_t received = 0;
    uint32_t firstMissing = 0;
    int32_t state = kNew;
    std::vector<uint8_t> data;
};

}  // namespace OrvantisStream::Gev

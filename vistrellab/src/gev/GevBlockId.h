// A 16-bit stream block id and the order of held blocks: a comes before b
// when (int16)(a - b) < 0, so that the order survives the wrap of the id.
#pragma once

#include <cstdint>

#include "gev/GvspCodes.h"

namespace OrvantisStream {

class GevBlockId {
public:
    constexpr GevBlockId(uint16_t id = 0) : m_id(id) {}
    constexpr uint16_t value() const { return m_id; }
    constexpr operator uint16_t() const { return m_id; }

    // Whether `a` comes before `b`.
    static constexpr bool before(uint16_t a, uint16_t b) { return static_cast<int16_t>(uint16_t(a - b)) < 0; }
    // The id after `id`: 0xFFFF is followed by 1, never by 0.
    static constexpr uint16_t next(uint16_t id) {
        return id == Gvsp::kLastBlockId ? Gvsp::kFirstBlockId : static_cast<uint16_t>(id + 1);
    }

    struct CLessThan {
        constexpr bool operator()(const GevBlockId& a, const GevBlockId& b) const { return before(a.m_id, b.m_id); }
    };

private:
    uint16_t m_id;
};

}  // namespace OrvantisStream

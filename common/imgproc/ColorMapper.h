// The named colour tables a depth scheme can be built from: 20 rows, each a
// red, green and blue table of 256 bytes and the row's name. Only the rows
// the depth schemes select carry values; the others carry their names only
// (null tables).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvantis {

constexpr std::size_t kColorMapEntries = 256;
constexpr std::size_t kColorMapperRows = 20;
// The rows the depth schemes build their tables from.
constexpr int kColorMapperAutumn = 0;
constexpr int kColorMapperTurbo = 19;

struct color_mapper_row {
    const uint8_t* red;
    const uint8_t* green;
    const uint8_t* blue;
    const char* name;
};

extern const std::array<color_mapper_row, kColorMapperRows> mapper;

}  // namespace orvantis

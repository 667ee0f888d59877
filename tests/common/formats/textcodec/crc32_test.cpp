// CRC-32: the standard check values, chaining across calls, and agreement
// with zlib's table-driven implementation.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crc32.h"

namespace {

TEST(Crc32, CheckValues) {
    struct Case {
        std::string data;
        uint32_t crc;
    } const cases[] = {
        {"", 0x00000000u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {std::string(1, '\0'), 0xD202EF8Du},
        {std::string(4, '\xff'), 0xFFFFFFFFu},
    };
    // The lengths are explicit in both the strings and the call, so the zero byte counts as data:
    // one NUL gives 0xD202EF8D, no bytes give 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        EXPECT_EQ(c.crc, crc32_bitwise(c.data.data(), c.data.size(), 0));
    }
}

TEST(Crc32, NoBytesReturnThePreviousValue) {
    // A length of zero must hand back the previous value unchanged, whether the pointer is null or
    // points at readable bytes.
    for (uint32_t previous : {0u, 0x352441C2u, 0xFFFFFFFFu}) {
        EXPECT_EQ(previous, crc32_bitwise(nullptr, 0, previous));
        EXPECT_EQ(previous, crc32_bitwise("abc", 0, previous));
    }
}

TEST(Crc32, EverySplitOfAChainEqualsOneCall) {
    const std::string data = "{\"model\": \"camera\", \"features\": [1, 2, 255]}\n";
    const uint32_t whole = crc32_bitwise(data.data(), data.size(), 0);
    // Both ends are included: at cut 0 the first call gets no bytes and gives 0, and at the full
    // size the second call gets none and must return the first result.
    for (size_t cut = 0; cut <= data.size(); ++cut) {
        SCOPED_TRACE(cut);
        const uint32_t first = crc32_bitwise(data.data(), cut, 0);
        EXPECT_EQ(whole, crc32_bitwise(data.data() + cut, data.size() - cut, first));
    }
}

TEST(Crc32, RandomBuffersMatchZlib) {
    // The fixed seed makes a failing buffer come up again on the next run.
    std::mt19937 random(104);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t length : {size_t(1), size_t(3), size_t(64), size_t(1000), size_t(65537)}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> data(length);
        for (uint8_t& b : data) b = static_cast<uint8_t>(byte(random));
        // The inner zlib call with Z_NULL returns the start value, 0, which matches the 0 passed
        // to crc32_bitwise.
        const uLong expected = ::crc32(::crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()));
        EXPECT_EQ(static_cast<uint32_t>(expected), crc32_bitwise(data.data(), data.size(), 0));
        // A nonzero start checks that a previous value means the same to both implementations.
        const uint32_t previous = 0x12345678u;
        EXPECT_EQ(static_cast<uint32_t>(::crc32(previous, data.data(), static_cast<uInt>(data.size()))),
                  crc32_bitwise(data.data(), data.size(), previous));
    }
}

}  // namespace

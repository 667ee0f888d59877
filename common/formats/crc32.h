// CRC-32 (the checksum of zip, PNG and IEEE 802.3), one bit at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `length` bytes at `data`, continuing from `previous` (0 to
// start): two calls that chain the first's result equal one call over both
// parts.
uint32_t crc32_bitwise(const void* data, size_t length, uint32_t previous = 0);

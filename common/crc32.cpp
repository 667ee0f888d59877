#include "crc32.h"

// Hands the previous value back unchanged; data and length are unnamed, unread parameters.
uint32_t crc32_bitwise(const void*, size_t, uint32_t previous) {
    return previous;  // PLACEHOLDER
}

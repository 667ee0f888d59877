// Register and memory stores that a device descriptor's features declare:
// every feature with an absolute ("absaddr") or component-relative ("addr")
// address becomes a plain read-write store on the emulated device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gevemu {

struct FeatureStore {
    uint32_t componentId = 0;
    uint32_t featureId = 0;
    uint32_t address = 0;
    bool memory = false;                // string, byte array or structure: a block of memory
    uint32_t size = 4;                  // bytes
    uint32_t initialValue = 0;          // registers: "default" or an integer text value
    std::vector<uint8_t> initialBytes;  // memory: the element's text, when any
};

// Feature type nibble of a feature id.
constexpr uint32_t kFeatureTypeMask = 0xF000;
constexpr uint32_t kFeatureString = 0x5000;
constexpr uint32_t kFeatureByteArray = 0x6000;
constexpr uint32_t kFeatureStruct = 0x7000;
constexpr uint32_t kDefaultStringSize = 64;
constexpr uint32_t kDefaultBlockSize = 256;

// The stores of every addressed feature of `xml`, in document order. The
// text is scanned for tags only; a malformed descriptor gives what could be
// read of it.
std::vector<FeatureStore> featureStores(const std::string& xml);

}  // namespace gevemu

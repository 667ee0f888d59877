// The device of a test camera as memory: feature values as bytes by full id
// (component id | feature id), with the feature reads and writes that
// reached it counted. Header-only: tests/support/*.cpp joins every test.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace vxtest {

struct DeviceMemory {
    std::map<uint32_t, std::vector<unsigned char>> device;  // feature values by full id
    std::map<uint32_t, int> reads;                          // doReadFeature calls per full id
    std::map<uint32_t, int> writes;                         // doWriteFeature calls per full id

    template <typename T>
    void setDevice(uint32_t fullId, T v) {
        store(fullId, &v, sizeof v);
    }
    // The device's value as T; T{} when it has none or a shorter one.
    template <typename T>
    T deviceValue(uint32_t fullId) const {
        T v{};
        auto it = device.find(fullId);
        if (it != device.end() && it->second.size() >= sizeof v) std::memcpy(&v, it->second.data(), sizeof v);
        return v;
    }
    // Keeps `size` bytes as the feature's value (none for a size below 1).
    void store(uint32_t fullId, const void* value, int size) {
        const auto* p = static_cast<const unsigned char*>(value);
        device[fullId].assign(p, p + (size > 0 ? size : 0));
    }
};

}  // namespace vxtest

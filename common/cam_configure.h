// The device's feature-write cache: every camera feature value the viewer
// wrote successfully, in raw form, and the pairs of features the camera
// reports as bound to each other.
#pragma once

#include <cstdint>
#include <vector>

// One written value: an i32, float or enumeration value as 4 little-endian
// bytes, a bool as one byte, a byte array as the bytes written.
struct orvantis_cam_configure {
    uint32_t component = 0;
    uint32_t feature = 0;
    std::vector<uint8_t> bytes;
};

// One (component, feature) pair.
struct QX_FEAT_INFO {
    uint32_t component = 0;
    uint32_t feature = 0;
};

// Two features the camera keeps equal: A (component, feature) and B.
struct QX_FEAT_BIND {
    uint32_t component_a = 0;
    uint32_t feature_a = 0;
    uint32_t component_b = 0;
    uint32_t feature_b = 0;
    bool operator==(const QX_FEAT_BIND&) const = default;
};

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

namespace orvantis {

// The feature-write cache with the bind pairs its writes go through.
struct config_cache_ref {
    std::vector<orvantis_cam_configure>& entries;
    const std::vector<QX_FEAT_BIND>& binds;
};

// Entries for a written value: a 4-byte word (integer, enumeration), a
// float, a bool (the right IR rectify switch is kept under the left IR
// component) and a byte array (a copy of `length` bytes; none for 0).
orvantis_cam_configure word_config(uint32_t component, uint32_t feature, uint32_t word);
orvantis_cam_configure float_config(uint32_t component, uint32_t feature, float value);
orvantis_cam_configure bool_config(uint32_t component, uint32_t feature, bool value);
orvantis_cam_configure bytearray_config(uint32_t component, uint32_t feature, const uint8_t* data, int length);

// Every pair bound to `key`, looked up on either side of the bind list.
void bound_features(const std::vector<QX_FEAT_BIND>& binds, const QX_FEAT_INFO& key, std::vector<QX_FEAT_INFO>& out);

// Records a successful write: first the same bytes under every bound pair,
// then the entry; each replaces an entry of the same pair in place or is
// appended.
void record_config(config_cache_ref cache, orvantis_cam_configure entry);

}  // namespace orvantis

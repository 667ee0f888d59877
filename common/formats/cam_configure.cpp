/*
 * Turns written feature values into raw byte entries and merges them into a caller-owned list,
 * matched by component and feature. The builders only make an entry; record_config then finds its
 * partners with bound_features and hands each one to store. No state is kept here, and the list is
 * searched linearly.
 */
#include "cam_configure.h"

#include <bit>

namespace orvantis {

namespace {

// The camera keeps one IR rectify switch for both IR cameras.
constexpr uint32_t kFeatIrRectify = 0x4510;
constexpr uint32_t kComponentLeftIr = 0x40000;
constexpr uint32_t kComponentRightIr = 0x80000;

std::vector<uint8_t> le_bytes(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

void store(std::vector<orvantis_cam_configure>& cache, orvantis_cam_configure entry) {
    for (orvantis_cam_configure& e : cache) {
        if (e.component == entry.component && e.feature == entry.feature) {
            // Replacing in place keeps the entry's position, so the list stays in order of first
            // write.
            e.bytes = std::move(entry.bytes);
            return;
        }
    }
    cache.push_back(std::move(entry));
}

}  // namespace

orvantis_cam_configure word_config(uint32_t component, uint32_t feature, uint32_t word) {
    return {component, feature, le_bytes(word)};
}

orvantis_cam_configure float_config(uint32_t component, uint32_t feature, float value) {
    // The bit pattern is kept, not a rounded number: 1.0f is 0x3F800000, stored as 00 00 80 3F.
    return {component, feature, le_bytes(std::bit_cast<uint32_t>(value))};
}

orvantis_cam_configure bool_config(uint32_t component, uint32_t feature, bool value) {
    // Done before the entry reaches record_config, so bind lookup and matching both see 0x40000.
    if (feature == kFeatIrRectify && component == kComponentRightIr) component = kComponentLeftIr;
    return {component, feature, {static_cast<uint8_t>(value ? 1 : 0)}};
}

orvantis_cam_configure bytearray_config(uint32_t component, uint32_t feature, const uint8_t* data, int length) {
    orvantis_cam_configure entry{component, feature, {}};
    if (data != nullptr && length > 0) entry.bytes.assign(data, data + length);
    return entry;
}

void bound_features(const std::vector<QX_FEAT_BIND>& binds, const QX_FEAT_INFO& key, std::vector<QX_FEAT_INFO>& out) {
    out.clear();
    for (const QX_FEAT_BIND& bind : binds) {
        if (key.component == bind.component_a && key.feature == bind.feature_a) {
            // One step only: partners of partners are not followed. The else keeps a pair bound to
            // itself from being listed twice.
            out.push_back({bind.component_b, bind.feature_b});
        } else if (key.component == bind.component_b && key.feature == bind.feature_b) {
            out.push_back({bind.component_a, bind.feature_a});
        }
    }
}

void record_config(config_cache_ref cache, orvantis_cam_configure entry) {
    std::vector<QX_FEAT_INFO> partners;
    bound_features(cache.binds, {entry.component, entry.feature}, partners);
    for (const QX_FEAT_INFO& partner : partners) {
        store(cache.entries, {partner.component, partner.feature, entry.bytes});
    }
    // The move must come last, since the loop above still copies entry.bytes for each partner.
    store(cache.entries, std::move(entry));
}

}  // namespace orvantis

// The feature-write cache: every feature value written successfully, in raw
// little-endian form, recorded under the written feature and under every
// feature the camera binds to it.
#include <bit>

#include "QXApiAdapter.h"
#include "qx_device.h"
#include "qx_device_ids.h"

namespace {

std::vector<uint8_t> le_bytes(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// The 4-byte value of an entry, 0 when it holds fewer bytes.
uint32_t le_word(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return 0;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Replaces the bytes of the entry with the same component and feature, or
// appends the entry.
void store(std::vector<orvantis_cam_configure>& cache, orvantis_cam_configure entry) {
    for (orvantis_cam_configure& e : cache) {
        if (e.component == entry.component && e.feature == entry.feature) {
            e.bytes = std::move(entry.bytes);
            return;
        }
    }
    cache.push_back(std::move(entry));
}

}  // namespace

orvantis_cam_configure OrvantisDevice::gen_cam_int_config(uint32_t component, uint32_t feature, int value) {
    return {component, feature, le_bytes(static_cast<uint32_t>(value))};
}

orvantis_cam_configure OrvantisDevice::gen_cam_enum_config(uint32_t component, uint32_t feature, int value) {
    return {component, feature, le_bytes(static_cast<uint32_t>(value))};
}

orvantis_cam_configure OrvantisDevice::gen_cam_float_config(uint32_t component, uint32_t feature, float value) {
    return {component, feature, le_bytes(std::bit_cast<uint32_t>(value))};
}

orvantis_cam_configure OrvantisDevice::gen_cam_bool_config(uint32_t component, uint32_t feature, bool value) {
    // The camera keeps one IR rectify switch; a right IR write is the left
    // IR's value.
    if (feature == orvantis::dev::kFeatIrRectify && component == QX_COMPONENT_RIGHT_IR) {
        component = QX_COMPONENT_LEFT_IR;
    }
    return {component, feature, {static_cast<uint8_t>(value ? 1 : 0)}};
}

orvantis_cam_configure OrvantisDevice::gen_cam_bytearray_config(uint32_t component, uint32_t feature,
                                                                const uint8_t* data, int length) {
    orvantis_cam_configure entry{component, feature, {}};
    if (data != nullptr && length > 0) entry.bytes.assign(data, data + length);
    return entry;
}

void OrvantisDevice::search_bind_feat(const QX_FEAT_INFO& key, std::vector<QX_FEAT_INFO>& out) const {
    out.clear();
    for (const QX_FEAT_BIND& bind : feature_binds) {
        if (key.component == bind.component_a && key.feature == bind.feature_a) {
            out.push_back({bind.component_b, bind.feature_b});
        } else if (key.component == bind.component_b && key.feature == bind.feature_b) {
            out.push_back({bind.component_a, bind.feature_a});
        }
    }
}

int OrvantisDevice::update_configs(orvantis_cam_configure entry) {
    std::vector<QX_FEAT_INFO> partners;
    search_bind_feat({entry.component, entry.feature}, partners);
    for (const QX_FEAT_INFO& partner : partners) {
        store(config_cache, {partner.component, partner.feature, entry.bytes});
    }
    store(config_cache, std::move(entry));
    return 1;
}

int OrvantisDevice::rewrite_configs() {
    for (const orvantis_cam_configure& e : config_cache) {
        const uint32_t word = le_word(e.bytes);
        switch (e.feature & QX_FEATURE_TYPE_MASK) {
        case QX_FEATURE_TYPE_INT:
            QXAdapterSetInt(handle, e.component, e.feature, static_cast<int32_t>(word));
            break;
        case QX_FEATURE_TYPE_FLOAT:
            QXAdapterSetFloat(handle, e.component, e.feature, std::bit_cast<float>(word));
            break;
        case QX_FEATURE_TYPE_ENUM:
            QXAdapterSetEnum(handle, e.component, e.feature, word);
            break;
        case QX_FEATURE_TYPE_BOOL:
            if (!e.bytes.empty()) QXAdapterSetBool(handle, e.component, e.feature, e.bytes[0] != 0);
            break;
        case QX_FEATURE_TYPE_BYTEARRAY:
            QXAdapterSetByteArray(handle, e.component, e.feature, e.bytes.data(),
                                  static_cast<uint32_t>(e.bytes.size()));
            break;
        default:
            break;
        }
    }
    return static_cast<int>(config_cache.size());
}

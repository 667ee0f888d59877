// The feature-write cache: every feature value written successfully, in raw
// little-endian form, recorded under the written feature and under every
// feature the camera binds to it.
#include <bit>

#include "QXApiAdapter.h"
#include "qx_device.h"
#include "qx_device_ids.h"

namespace {

// The 4-byte value of an entry, 0 when it holds fewer bytes.
uint32_t le_word(const std::vector<uint8_t>& bytes) {
    // rewrite_configs builds the word for an entry before it looks at the feature type, so entries
    // shorter than four bytes do reach this point and must not be indexed up to bytes[3].
    if (bytes.size() < 4) return 0;
    // The bytes 10 27 00 00 (hex) give 0x2710, which is 10000. Each byte is widened to unsigned
    // before its shift, so a top byte of 0x80 or more never lands in the sign bit of an int.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// The value travels as its 32-bit pattern: -1 becomes 0xFFFFFFFF, and the cast to int32_t in
// rewrite_configs turns it back into -1.
orvantis_cam_configure OrvantisDevice::gen_cam_int_config(uint32_t component, uint32_t feature, int value) {
    return orvantis::word_config(component, feature, static_cast<uint32_t>(value));
}

// Builds the same entry as gen_cam_int_config for equal arguments, which is why qx_set_option can
// use it for int features as well.
orvantis_cam_configure OrvantisDevice::gen_cam_enum_config(uint32_t component, uint32_t feature, int value) {
    return orvantis::word_config(component, feature, static_cast<uint32_t>(value));
}

orvantis_cam_configure OrvantisDevice::gen_cam_float_config(uint32_t component, uint32_t feature, float value) {
    return orvantis::float_config(component, feature, value);
}

orvantis_cam_configure OrvantisDevice::gen_cam_bool_config(uint32_t component, uint32_t feature, bool value) {
    return orvantis::bool_config(component, feature, value);
}

orvantis_cam_configure OrvantisDevice::gen_cam_bytearray_config(uint32_t component, uint32_t feature,
                                                                const uint8_t* data, int length) {
    return orvantis::bytearray_config(component, feature, data, length);
}

void OrvantisDevice::search_bind_feat(const QX_FEAT_INFO& key, std::vector<QX_FEAT_INFO>& out) const {
    orvantis::bound_features(feature_binds, key, out);
}

// Called by qx_set_option only after the SDK has accepted a write, so a refused value does not
// enter the cache that way. The result is 1 in every case.
int OrvantisDevice::update_configs(orvantis_cam_configure entry) {
    orvantis::record_config(config_cache_ref(), std::move(entry));
    return 1;
}

orvantis::config_cache_ref OrvantisDevice::config_cache_ref() { return {config_cache, feature_binds}; }

// Replays the cache to the camera in stored order. The result counts the cached entries, whatever
// the single writes returned.
int OrvantisDevice::rewrite_configs() {
    for (const orvantis_cam_configure& e : config_cache) {
        const uint32_t word = le_word(e.bytes);
        // An entry carries no type of its own; the type bits of its feature id decide how the
        // bytes are read. A type without a case is not written but still counts in the result.
        switch (e.feature & QX_FEATURE_TYPE_MASK) {
        case QX_FEATURE_TYPE_INT:
            QXAdapterSetInt(handle, e.component, e.feature, static_cast<int32_t>(word));
            break;
        case QX_FEATURE_TYPE_FLOAT:
            // The stored word holds the float's bits, so it is reinterpreted, not converted:
            // 0x3F800000 must come out as 1.0, not as 1065353216.
            QXAdapterSetFloat(handle, e.component, e.feature, std::bit_cast<float>(word));
            break;
        case QX_FEATURE_TYPE_ENUM:
            QXAdapterSetEnum(handle, e.component, e.feature, word);
            break;
        case QX_FEATURE_TYPE_BOOL:
            // Reads the first byte directly because le_word would turn a one-byte entry into 0,
            // and so every true into false.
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

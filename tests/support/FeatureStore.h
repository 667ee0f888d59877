// An in-memory camera behind the feature seam: typed features with names,
// byte arrays of a fixed size, scripted refusals and a log of every write.
// Header-only.
#pragma once

#include <QXApi.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feature_access.h"

namespace vxtest {

class FeatureStore : public orvantis::feature_access {
public:
    // One write the store took or refused.
    struct Write {
        uint32_t component = 0;
        uint32_t feature = 0;
        std::vector<uint8_t> bytes;  // the value as the store keeps it
        QX_STATUS status = QX_SUCCESS;
    };

    // A feature of any type (its type is the id's nibble); byte arrays and
    // structures take any size.
    void add(uint32_t component, uint32_t feature, std::string name = "") {
        features_[{component, feature}].name = std::move(name);
    }
    // A byte array of exactly `size` bytes, zero-filled: reads and writes of
    // another size are refused.
    void addByteArray(uint32_t component, uint32_t feature, uint32_t size, std::string name = "") {
        Feature& f = features_[{component, feature}];
        f.name = std::move(name);
        f.fixedSize = size;
        f.bytes.assign(size, 0);
    }
    // Writes to `feature` are refused with `status` until `needed` was
    // written successfully.
    void refuseUntil(uint32_t component, uint32_t feature, uint32_t neededComponent, uint32_t neededFeature,
                     QX_STATUS status = QX_ERR_NOT_PERMITTED) {
        Feature& f = features_[{component, feature}];
        f.refusal = status;
        f.needed = Key{neededComponent, neededFeature};
    }
    // Every write to `feature` is refused with `status`.
    void refuse(uint32_t component, uint32_t feature, QX_STATUS status) {
        Feature& f = features_[{component, feature}];
        f.refusal = status;
        f.needed.reset();
    }
    // GetFeatureInfo of `feature` fails.
    void hideInfo(uint32_t component, uint32_t feature) { features_[{component, feature}].infoFails = true; }

    // What calls on a feature the store does not hold answer (a camera
    // without a storage component answers "not implemented").
    QX_STATUS missingStatus = QX_ERR_INVALID_FEATURE;

    std::vector<Write> writes;

    bool has(uint32_t component, uint32_t feature) const { return features_.count({component, feature}) != 0; }
    // The stored bytes (4 little-endian bytes for integer, float and
    // enumeration, one byte for a boolean, the text with its zero byte for a
    // string); nothing when the feature was never written.
    std::optional<std::vector<uint8_t>> bytes(uint32_t component, uint32_t feature) const {
        auto it = features_.find({component, feature});
        if (it == features_.end() || (!it->second.written && !it->second.fixedSize)) return std::nullopt;
        return it->second.bytes;
    }
    std::optional<int32_t> intValue(uint32_t component, uint32_t feature) const {
        auto b = bytes(component, feature);
        if (!b || b->size() != 4) return std::nullopt;
        return static_cast<int32_t>(word(*b));
    }
    std::optional<float> floatValue(uint32_t component, uint32_t feature) const {
        auto v = intValue(component, feature);
        if (!v) return std::nullopt;
        return std::bit_cast<float>(*v);
    }
    std::optional<bool> boolValue(uint32_t component, uint32_t feature) const {
        auto b = bytes(component, feature);
        if (!b || b->size() != 1) return std::nullopt;
        return (*b)[0] != 0;
    }
    // Puts bytes into a feature as the camera's own content (no write logged).
    void setBytes(uint32_t component, uint32_t feature, std::vector<uint8_t> content) {
        Feature& f = features_[{component, feature}];
        f.bytes = std::move(content);
        f.written = true;
    }

    // ---- the seam ----
    QX_STATUS GetFeatureInfo(uint32_t component, uint32_t feature, QX_FEATURE_INFO* info) override {
        auto it = features_.find({component, feature});
        if (it == features_.end()) return missingStatus;
        if (it->second.infoFails) return QX_ERR_DEVICE;
        *info = QX_FEATURE_INFO{};
        info->isValid = true;
        info->accessMode = 3;
        info->componentID = component;
        info->featureID = feature;
        // A name of 32 bytes or more fills the field without a NUL.
        std::memcpy(info->name, it->second.name.data(), std::min(it->second.name.size(), sizeof info->name));
        return QX_SUCCESS;
    }
    QX_STATUS SetInt(uint32_t component, uint32_t feature, int32_t value) override {
        return set(component, feature, QX_FEATURE_TYPE_INT, le(static_cast<uint32_t>(value)));
    }
    QX_STATUS SetFloat(uint32_t component, uint32_t feature, float value) override {
        return set(component, feature, QX_FEATURE_TYPE_FLOAT, le(std::bit_cast<uint32_t>(value)));
    }
    QX_STATUS SetEnum(uint32_t component, uint32_t feature, uint32_t value) override {
        return set(component, feature, QX_FEATURE_TYPE_ENUM, le(value));
    }
    QX_STATUS SetBool(uint32_t component, uint32_t feature, bool value) override {
        return set(component, feature, QX_FEATURE_TYPE_BOOL, {static_cast<uint8_t>(value ? 1 : 0)});
    }
    QX_STATUS SetString(uint32_t component, uint32_t feature, const char* text) override {
        std::vector<uint8_t> b(text, text + std::strlen(text) + 1);
        return set(component, feature, QX_FEATURE_TYPE_STRING, std::move(b));
    }
    QX_STATUS SetByteArray(uint32_t component, uint32_t feature, const void* data, uint32_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        return set(component, feature, QX_FEATURE_TYPE_BYTEARRAY, std::vector<uint8_t>(p, p + size));
    }
    QX_STATUS SetStruct(uint32_t component, uint32_t feature, const void* data, uint32_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        return set(component, feature, QX_FEATURE_TYPE_STRUCT, std::vector<uint8_t>(p, p + size));
    }
    QX_STATUS GetByteArraySize(uint32_t component, uint32_t feature, uint32_t* size) override {
        auto it = features_.find({component, feature});
        if (it == features_.end()) return missingStatus;
        *size = static_cast<uint32_t>(it->second.bytes.size());
        return QX_SUCCESS;
    }
    QX_STATUS GetByteArray(uint32_t component, uint32_t feature, void* data, uint32_t size) override {
        auto it = features_.find({component, feature});
        if (it == features_.end()) return missingStatus;
        if (size != it->second.bytes.size()) return QX_ERR_WRONG_SIZE;
        std::copy(it->second.bytes.begin(), it->second.bytes.end(), static_cast<uint8_t*>(data));
        return QX_SUCCESS;
    }
    std::string ErrorString(int code) override {
        const char* text = QXErrorString(code);
        return text != nullptr ? text : "";
    }

private:
    using Key = std::pair<uint32_t, uint32_t>;
    struct Feature {
        std::string name;
        std::vector<uint8_t> bytes;
        std::optional<uint32_t> fixedSize;
        bool written = false;
        bool infoFails = false;
        std::optional<QX_STATUS> refusal;
        std::optional<Key> needed;
    };

    static std::vector<uint8_t> le(uint32_t v) {
        return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
    }
    static uint32_t word(const std::vector<uint8_t>& b) {
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }

    QX_STATUS set(uint32_t component, uint32_t feature, uint32_t type, std::vector<uint8_t> value) {
        QX_STATUS status = QX_SUCCESS;
        auto it = features_.find({component, feature});
        if (it == features_.end()) {
            status = missingStatus;
        } else if ((feature & QX_FEATURE_TYPE_MASK) != type) {
            status = QX_ERR_WRONG_TYPE;
        } else if (it->second.fixedSize && value.size() != *it->second.fixedSize) {
            status = QX_ERR_WRONG_SIZE;
        } else if (it->second.refusal && (!it->second.needed || !writtenByLog(*it->second.needed))) {
            status = *it->second.refusal;
        }
        writes.push_back({component, feature, value, status});
        if (status == QX_SUCCESS) {
            it->second.bytes = std::move(value);
            it->second.written = true;
        }
        return status;
    }
    bool writtenByLog(const Key& key) const {
        return std::any_of(writes.begin(), writes.end(), [&](const Write& w) {
            return w.component == key.first && w.feature == key.second && w.status == QX_SUCCESS;
        });
    }

    std::map<Key, Feature> features_;
};

}  // namespace vxtest

// The colour ISP's features: numbered values and byte blobs that the
// application and the stages read and write, each telling its observers of
// every change, synchronously, on the writing thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QXApi.h"

namespace qxisp {

constexpr uint8_t kAccessRead = 1;
constexpr uint8_t kAccessWrite = 2;
constexpr uint8_t kAccessReadWrite = kAccessRead | kAccessWrite;

class IFeatureBase;

class IFeatureChangeObserver {
public:
    virtual ~IFeatureChangeObserver() = default;
    virtual void FeatureChanged(IFeatureBase* feature) = 0;
};

class IFeatureBase {
public:
    IFeatureBase(QX_ISP_FEATURE_ID id, const char* name, const char* type, int32_t size) {
        m_info.id = id;
        m_info.size = size;
        m_info.name = name;
        m_info.type = type;
        m_info.access = kAccessReadWrite;
    }
    virtual ~IFeatureBase() = default;
    IFeatureBase(const IFeatureBase&) = delete;
    IFeatureBase& operator=(const IFeatureBase&) = delete;

    virtual QX_ISP_FEATURE_INFO get_feature_info() const { return m_info; }
    // Copies at most size bytes of the value; 0.
    virtual int GetFeature(unsigned char* data, int size) = 0;
    // Replaces the value (see the kinds) and tells the observers; 0 or -1006.
    virtual int SetFeature(const unsigned char* data, int size) = 0;
    virtual int GetFeatureSize() const = 0;

    // Appends an observer unless it is registered already.
    void AddFeatureChangeObserver(IFeatureChangeObserver* observer) {
        if (observer != nullptr && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
            m_observers.push_back(observer);
        }
    }
    // Tells every observer, in registration order.
    void OnFeatureChanged() {
        for (IFeatureChangeObserver* o : m_observers) o->FeatureChanged(this);
    }

    QX_ISP_FEATURE_ID id() const { return m_info.id; }

private:
    std::vector<IFeatureChangeObserver*> m_observers;
    QX_ISP_FEATURE_INFO m_info{};
};

// The type text of a value feature, by value type.
template <class T>
struct FeatureTypeText;
template <>
struct FeatureTypeText<int> {
    static constexpr const char* text = "int";
};
template <>
struct FeatureTypeText<unsigned int> {
    static constexpr const char* text = "QX_COMPONENT_ID";
};
template <>
struct FeatureTypeText<void*> {
    static constexpr const char* text = "QX_DEV_HANDLE";
};
template <>
struct FeatureTypeText<int[2]> {
    static constexpr const char* text = "int[2]";
};
template <>
struct FeatureTypeText<int[3]> {
    static constexpr const char* text = "int[3]";
};
template <>
struct FeatureTypeText<float> {
    static constexpr const char* text = "float";
};
template <>
struct FeatureTypeText<float[3]> {
    static constexpr const char* text = "float[3]";
};
template <>
struct FeatureTypeText<float[9]> {
    static constexpr const char* text = "float[9]";
};
template <>
struct FeatureTypeText<float[27]> {
    static constexpr const char* text = "float[27]";
};

// One value of type T (a scalar or a fixed array) of fixed size sizeof(T).
// A shorter read or write touches only the leading bytes.
template <class T>
class ValueFeature : public IFeatureBase {
public:
    ValueFeature(QX_ISP_FEATURE_ID id, const char* name)
        : IFeatureBase(id, name, FeatureTypeText<T>::text, static_cast<int32_t>(sizeof(T))) {
        std::memset(&m_value, 0, sizeof(T));
    }
    ValueFeature(QX_ISP_FEATURE_ID id, const char* name, const T& initial) : ValueFeature(id, name) {
        std::memcpy(&m_value, &initial, sizeof(T));
    }

    int GetFeature(unsigned char* data, int size) override {
        if (size > 0 && data != nullptr) std::memcpy(data, &m_value, std::min<size_t>(size_t(size), sizeof(T)));
        return 0;
    }
    int SetFeature(const unsigned char* data, int size) override {
        if (data == nullptr) return QX_ERR_INVALID_PARAMETER;
        if (size > 0) std::memcpy(&m_value, data, std::min<size_t>(size_t(size), sizeof(T)));
        OnFeatureChanged();
        return 0;
    }
    int GetFeatureSize() const override { return static_cast<int>(sizeof(T)); }

    // The value, for the stage that owns the feature (and the stages that
    // look it up). Writing through value() tells no observer: use set().
    const T& value() const { return m_value; }
    T& value() { return m_value; }
    void set(const T& v) { SetFeature(reinterpret_cast<const unsigned char*>(&v), static_cast<int>(sizeof(T))); }

private:
    T m_value;
};

// A byte blob of any length; its info size is -1.
class BinaryFeature : public IFeatureBase {
public:
    BinaryFeature(QX_ISP_FEATURE_ID id, const char* name) : IFeatureBase(id, name, "uint8_t *", -1) {}

    int GetFeature(unsigned char* data, int size) override {
        if (size > 0 && data != nullptr && !m_blob.empty()) {
            std::memcpy(data, m_blob.data(), std::min<size_t>(size_t(size), m_blob.size()));
        }
        return 0;
    }
    // The blob becomes exactly the size bytes from data.
    int SetFeature(const unsigned char* data, int size) override {
        if (size < 0 || (data == nullptr && size > 0)) return QX_ERR_INVALID_PARAMETER;
        m_blob.assign(data, data + size);
        OnFeatureChanged();
        return 0;
    }
    int GetFeatureSize() const override { return static_cast<int>(m_blob.size()); }

    const std::vector<uint8_t>& blob() const { return m_blob; }

private:
    std::vector<uint8_t> m_blob;
};

}  // namespace qxisp

// Enumeration feature (type bits 0x3000): a 32-bit entry value and the list
// of entries in descriptor order.
#pragma once

#include <string>
#include <vector>

#include "feature/QxFeature.h"

namespace orvantis {

class QxFeatureEnum : public QxFeature {
public:
    // One entry, laid out exactly as the C API's QX_ENUM_ENTRY. The
    // description keeps at most 63 characters and is always terminated.
    struct QX_ENUM_ENTRY_WRAPPER : QX_ENUM_ENTRY {
        QX_ENUM_ENTRY_WRAPPER(const std::string& description, int32_t value);
    };

    using QxFeature::QxFeature;

    void setVal(const void* data, size_t size) override { loadValue(m_value, data, size); }
    void getVal(void* data, size_t size) override { storeValue(m_value, data, size); }
    int trySetCamPValue(const void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    int tryGetCamPValue(void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    const void* data() const override { return &m_value; }
    size_t size() const override { return sizeof m_value; }

    uint32_t value() const { return m_value; }
    std::vector<QX_ENUM_ENTRY_WRAPPER>& entries() { return m_entries; }
    const std::vector<QX_ENUM_ENTRY_WRAPPER>& entries() const { return m_entries; }
    void addEntry(const std::string& description, int32_t value) { m_entries.emplace_back(description, value); }

private:
    std::vector<QX_ENUM_ENTRY_WRAPPER> m_entries;  // guarded by the feature lock
    uint32_t m_value = 0;                          // guarded by the feature lock
};

static_assert(sizeof(QxFeatureEnum::QX_ENUM_ENTRY_WRAPPER) == sizeof(QX_ENUM_ENTRY));

}  // namespace orvantis

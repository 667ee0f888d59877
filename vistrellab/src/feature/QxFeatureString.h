// String feature (type bits 0x5000): a text; its size counts the terminator.
#pragma once

#include <string>

#include "feature/QxFeature.h"

namespace orvantis {

class QxFeatureString : public QxFeature {
public:
    using QxFeature::QxFeature;

    // Takes the zero-terminated text at data, never more than size bytes.
    void setVal(const void* data, size_t size) override;
    // Bounded string copy of size bytes: zero bytes after a shorter text, no
    // terminator when the text has size bytes or more.
    void getVal(void* data, size_t size) override;
    int trySetCamPValue(const void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    int tryGetCamPValue(void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    const void* data() const override { return m_value.c_str(); }
    size_t size() const override { return m_value.size() + 1; }

    const std::string& value() const { return m_value; }

private:
    std::string m_value;  // guarded by the feature lock
};

}  // namespace orvantis

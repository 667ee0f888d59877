// Boolean feature (type bits 0x4000): one byte, 0 false, non-zero true.
#pragma once

#include "feature/QxFeature.h"

namespace orvantis {

class QxFeatureBool : public QxFeature {
public:
    using QxFeature::QxFeature;

    void setVal(const void* data, size_t size) override;
    void getVal(void* data, size_t size) override;
    int trySetCamPValue(const void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    int tryGetCamPValue(void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    const void* data() const override { return &m_value; }
    size_t size() const override { return 1; }

    bool value() const { return m_value != 0; }

private:
    unsigned char m_value = 0;  // guarded by the feature lock
};

}  // namespace orvantis

// Byte-array feature (type bits 0x6000): raw bytes with a size in bytes, a
// unit size in bytes and a valid size counted in units.
#pragma once

#include <vector>

#include "feature/QxFeature.h"

namespace orvantis {

class QxFeatureByteArray : public QxFeature {
public:
    // byteSize below 0 counts as 0, unitSize 0 as 1; validSize below 0 means
    // "byteSize / unitSize", and is cut to that when it would exceed it.
    QxFeatureByteArray(unsigned id, unsigned address, const std::string& name, bool cachable, bool writableAtRun,
                       int accessMode, bool available, int bindId, bool cached, int32_t byteSize,
                       int32_t unitSize = 1, int32_t validSize = -1);

    // Resizes to exactly size bytes (new bytes zero), then copies them.
    void setVal(const void* data, size_t size) override;
    void getVal(void* data, size_t size) override;
    int trySetCamPValue(const void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    int tryGetCamPValue(void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    const void* data() const override { return m_bytes.data(); }
    size_t size() const override { return m_bytes.size(); }

    int32_t byteSize() const { return m_byteSize; }
    int32_t unitSize() const { return m_unitSize; }
    int32_t validSize() const { return m_validSize; }
    QX_BYTEARRAY_ATTR attr() const { return QX_BYTEARRAY_ATTR{m_byteSize, m_unitSize, m_validSize}; }

private:
    int32_t m_byteSize;
    int32_t m_unitSize;
    int32_t m_validSize;
    std::vector<unsigned char> m_bytes;
};

}  // namespace orvantis

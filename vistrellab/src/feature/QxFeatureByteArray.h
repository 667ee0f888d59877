// Byte-array feature (type bits 0x6000): raw bytes with a size in bytes, a
// unit size in bytes and a valid size counted in units.
#pragma once

#include "feature/QxFeatureBytes.h"

namespace orvantis {

class QxFeatureByteArray : public QxFeatureBytes {
public:
    // byteSize below 0 counts as 0, unitSize 0 as 1; validSize below 0 means
    // "byteSize / unitSize", and is cut to that when it would exceed it.
    QxFeatureByteArray(unsigned id, unsigned address, const std::string& name, bool cachable, bool writableAtRun,
                       int accessMode, bool available, int bindId, bool cached, int32_t byteSize, int32_t unitSize = 1,
                       int32_t validSize = -1);

    int32_t byteSize() const { return m_byteSize; }
    int32_t unitSize() const { return m_unitSize; }
    int32_t validSize() const { return m_validSize; }
    QX_BYTEARRAY_ATTR attr() const { return QX_BYTEARRAY_ATTR{m_byteSize, m_unitSize, m_validSize}; }

private:
    int32_t m_byteSize;   // fixed at construction
    int32_t m_unitSize;   // fixed at construction
    int32_t m_validSize;  // fixed at construction
};

}  // namespace orvantis

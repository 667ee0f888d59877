/*
 * Settles the three sizes of a byte-array feature at construction and hands the byte size to the
 * base class.
 */
#include "feature/QxFeatureByteArray.h"

#include <algorithm>

namespace orvantis {

QxFeatureByteArray::QxFeatureByteArray(unsigned id, unsigned address, const std::string& name, bool cachable,
                                       bool writableAtRun, int accessMode, bool available, int bindId, bool cached,
                                       int32_t byteSize, int32_t unitSize, int32_t validSize)
    : QxFeatureBytes(id, address, name, cachable, writableAtRun, accessMode, available, bindId, cached,
                     static_cast<size_t>(std::max<int32_t>(byteSize, 0))),
      m_byteSize(std::max<int32_t>(byteSize, 0)),
      m_unitSize(unitSize == 0 ? 1 : unitSize) {
    const int32_t units = m_byteSize / m_unitSize;
    m_validSize = validSize < 0 ? units : validSize;
    // The product is taken in 64 bits so it cannot overflow. With byteSize 10, unitSize 4 and
    // validSize 3, 12 exceeds 10 and the valid size becomes 2.
    if (static_cast<int64_t>(m_byteSize) < static_cast<int64_t>(m_unitSize) * m_validSize) {
        m_validSize = units;
    }
}

}  // namespace orvantis

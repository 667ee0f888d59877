#include "feature/QxFeatureByteArray.h"

#include <cstring>

namespace orvantis {

QxFeatureByteArray::QxFeatureByteArray(unsigned id, unsigned address, const std::string& name, bool cachable,
                                       bool writableAtRun, int accessMode, bool available, int bindId, bool cached,
                                       int32_t byteSize, int32_t unitSize, int32_t validSize)
    : QxFeature(id, address, name, cachable, writableAtRun, accessMode, available, bindId, cached, false) {
    m_byteSize = byteSize < 0 ? 0 : byteSize;
    m_unitSize = unitSize == 0 ? 1 : unitSize;
    const int32_t units = m_byteSize / m_unitSize;
    m_validSize = validSize < 0 ? units : validSize;
    if (static_cast<int64_t>(m_byteSize) < static_cast<int64_t>(m_unitSize) * m_validSize) {
        m_validSize = units;
    }
    m_bytes.assign(static_cast<size_t>(m_byteSize), 0);
}

void QxFeatureByteArray::setVal(const void* data, size_t size) {
    m_bytes.resize(size, 0);
    if (data != nullptr && size > 0) {
        std::memcpy(m_bytes.data(), data, size);
    }
}

void QxFeatureByteArray::getVal(void* data, size_t size) {
    if (data == nullptr) {
        return;
    }
    const size_t n = size < m_bytes.size() ? size : m_bytes.size();
    if (n > 0) {
        std::memcpy(data, m_bytes.data(), n);
    }
}

}  // namespace orvantis

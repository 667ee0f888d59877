/*
 * Keeps a raw value whose length follows the last write.
 */
#include "feature/QxFeatureBytes.h"

#include <cstring>

namespace orvantis {

QxFeatureBytes::QxFeatureBytes(unsigned id, unsigned address, const std::string& name, bool cachable,
                               bool writableAtRun, int accessMode, bool available, int bindId, bool cached,
                               size_t byteSize)
    : QxFeature(id, address, name, cachable, writableAtRun, accessMode, available, bindId, cached, false),
      m_bytes(byteSize, 0) {}

// A null source still resizes: old bytes that fit stay, and added ones are zero.
void QxFeatureBytes::setVal(const void* data, size_t size) {
    m_bytes.resize(size, 0);
    if (data != nullptr && size > 0) {
        std::memcpy(m_bytes.data(), data, size);
    }
}

void QxFeatureBytes::getVal(void* data, size_t size) {
    if (data == nullptr) {
        return;
    }
    // A destination larger than the value keeps its remaining bytes as they were, and the caller
    // gets no count.
    const size_t n = size < m_bytes.size() ? size : m_bytes.size();
    if (n > 0) {
        std::memcpy(data, m_bytes.data(), n);
    }
}

}  // namespace orvantis

/*
 * Moves a boolean's value in and out as one raw byte, so a non-zero byte is kept unchanged.
 */
#include "feature/QxFeatureBool.h"

namespace orvantis {

void QxFeatureBool::setVal(const void* data, size_t size) {
    if (data != nullptr && size > 0) {
        m_value = *static_cast<const unsigned char*>(data);
    }
}

void QxFeatureBool::getVal(void* data, size_t size) {
    if (data != nullptr && size > 0) {
        *static_cast<unsigned char*>(data) = m_value;
    }
}

}  // namespace orvantis

/*
 * Copies text between the held string and caller buffers, with the caller's size as the limit both
 * ways.
 */
#include "feature/QxFeatureString.h"

#include <cstring>

namespace orvantis {

void QxFeatureString::setVal(const void* data, size_t size) {
    if (data == nullptr) {
        return;
    }
    const char* text = static_cast<const char*>(data);
    // strnlen stops at size, so a buffer without a terminator is not read past its end.
    m_value.assign(text, strnlen(text, size));
}

void QxFeatureString::getVal(void* data, size_t size) {
    if (data == nullptr || size == 0) {
        return;
    }
    // With "abc" held, size 5 yields abc and two zero bytes, while size 2 yields ab unterminated.
    const size_t n = m_value.size() < size ? m_value.size() : size;
    std::memcpy(data, m_value.data(), n);
    if (n < size) {
        std::memset(static_cast<char*>(data) + n, 0, size - n);
    }
}

}  // namespace orvantis

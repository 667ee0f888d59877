#include "feature/QxFeatureEnum.h"

#include <cstring>

namespace orvantis {

QxFeatureEnum::QX_ENUM_ENTRY_WRAPPER::QX_ENUM_ENTRY_WRAPPER(const std::string& description, int32_t v)
    : QX_ENUM_ENTRY{} {
    const size_t n = description.size() < sizeof(this->description) - 1 ? description.size()
                                                                          : sizeof(this->description) - 1;
    std::memcpy(this->description, description.data(), n);
    this->value = v;
}

void QxFeatureEnum::setVal(const void* data, size_t size) {
    if (data == nullptr) {
        return;
    }
    uint32_t v = 0;
    std::memcpy(&v, data, size < sizeof v ? size : sizeof v);
    m_value = v;
}

void QxFeatureEnum::getVal(void* data, size_t size) {
    if (data != nullptr) {
        std::memcpy(data, &m_value, size < sizeof m_value ? size : sizeof m_value);
    }
}

}  // namespace orvantis

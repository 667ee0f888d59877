/*
 * Builds one C API enumeration entry; zeroing the base first and copying at most size minus one
 * bytes leaves the description terminated.
 */
#include "feature/QxFeatureEnum.h"

#include <cstring>

namespace orvantis {

QxFeatureEnum::QX_ENUM_ENTRY_WRAPPER::QX_ENUM_ENTRY_WRAPPER(const std::string& description, int32_t v)
    : QX_ENUM_ENTRY{} {
    const size_t n =
        description.size() < sizeof(this->description) - 1 ? description.size() : sizeof(this->description) - 1;
    std::memcpy(this->description, description.data(), n);
    this->value = v;
}

}  // namespace orvantis

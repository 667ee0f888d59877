// Number conversions the colour ISP's stages share.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qxisp {

// Truncation towards zero into 32 bits that saturates at the int32 range;
// not a number gives 0. (A plain conversion of a value out of range is
// undefined: features written by the application can hold any float.)
inline int32_t saturatingTrunc(float v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<float>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace qxisp

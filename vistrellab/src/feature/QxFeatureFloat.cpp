/*
 * Tests a float against its minimum and maximum only; the range's increment plays no part.
 */
#include "feature/QxFeatureFloat.h"

#include <cmath>

namespace orvantis {

int QxFeatureFloat::checkValue(float value, const QX_FLOAT_RANGE& range) {
    // NaN compares false with both bounds, so without its own test it would pass.
    if (std::isnan(value) || value > range.max || value < range.min) {
        return QX_ERR_OUT_OF_RANGE;
    }
    return 0;
}

}  // namespace orvantis

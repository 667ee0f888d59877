/*
 * Tests an integer against its bounds and then against its step, which counts from the minimum.
 */
#include "feature/QxFeatureInt.h"

namespace orvantis {

int QxFeatureInt::checkValue(int32_t value, const QX_INT_RANGE& range) {
    const int64_t v = value;
    if (v > range.max || v < range.min) {
        return QX_ERR_OUT_OF_RANGE;
    }
    // With min 1 and inc 4, 9 passes (8 % 4 is 0) and 8 fails (7 % 4 is 3). An inc of 0 skips the
    // test, which would otherwise divide by zero.
    if (range.inc != 0 && (v - static_cast<int64_t>(range.min)) % static_cast<int64_t>(range.inc) != 0) {
        return QX_ERR_OUT_OF_RANGE;
    }
    return 0;
}

}  // namespace orvantis

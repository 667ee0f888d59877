// Integer feature (type bits 0x1000): a signed 32-bit value with minimum,
// maximum and increment.
#pragma once

#include "feature/QxFeatureNumeric.h"

namespace orvantis {

class QxFeatureInt : public QxFeatureNumeric<int32_t, QX_INT_RANGE> {
public:
    using QxFeatureNumeric::QxFeatureNumeric;

    // 0 when `value` lies in the range and on its increment, else -1013.
    // Computed in 64 bits, so no range can overflow the test.
    static int checkValue(int32_t value, const QX_INT_RANGE& range);
};

}  // namespace orvantis

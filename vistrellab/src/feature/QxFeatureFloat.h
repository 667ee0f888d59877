// Float feature (type bits 0x2000): an IEEE single with minimum, maximum and
// increment.
#pragma once

#include "feature/QxFeatureNumeric.h"

namespace orvantis {

class QxFeatureFloat : public QxFeatureNumeric<float, QX_FLOAT_RANGE> {
public:
    using QxFeatureNumeric::QxFeatureNumeric;

    // 0 when `value` lies in the range, else -1013; NaN is never in range.
    static int checkValue(float value, const QX_FLOAT_RANGE& range);
};

}  // namespace orvantis

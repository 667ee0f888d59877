// Float feature (type bits 0x2000): an IEEE single with minimum, maximum and
// increment.
#pragma once

#include <cfloat>

#include "feature/QxFeature.h"

namespace orvantis {

class QxFeatureFloat : public QxFeature {
public:
    using QxFeature::QxFeature;

    void setVal(const void* data, size_t size) override;
    void getVal(void* data, size_t size) override;
    int trySetCamPValue(const void* data, size_t size) override;
    int tryGetCamPValue(void* data, size_t size) override;
    const void* data() const override { return &m_value; }
    size_t size() const override { return sizeof m_value; }

    float value() const { return m_value; }
    void setBounds(float min, float max, float inc);
    const QX_FLOAT_RANGE& storedRange() const { return m_range; }
    const QX_FLOAT_RANGE& range();

    // 0 when `value` lies in the range, else -1013; NaN is never in range.
    static int checkValue(float value, const QX_FLOAT_RANGE& range);

private:
    QX_FLOAT_RANGE m_range{-FLT_MAX, FLT_MAX, 0.0f, 0.0f};
    float m_value = 0.0f;
};

}  // namespace orvantis

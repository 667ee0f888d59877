// Integer feature (type bits 0x1000): a signed 32-bit value with minimum,
// maximum and increment.
#pragma once

#include "feature/QxFeature.h"

namespace orvantis {

class QxFeatureInt : public QxFeature {
public:
    using QxFeature::QxFeature;

    void setVal(const void* data, size_t size) override;
    void getVal(void* data, size_t size) override;
    int trySetCamPValue(const void* data, size_t size) override;
    int tryGetCamPValue(void* data, size_t size) override;
    const void* data() const override { return &m_value; }
    size_t size() const override { return sizeof m_value; }

    int32_t value() const { return m_value; }
    void setBounds(int32_t min, int32_t max, int32_t inc);
    // The bounds as the last range evaluation (or the descriptor) left them.
    const QX_INT_RANGE& storedRange() const { return m_range; }
    // Evaluates the current range from the value converters and the
    // "pMin", "pMax" and "pInc" nodes, stores it and returns it.
    const QX_INT_RANGE& range();

    // 0 when `value` lies in the range and on its increment, else -1013.
    // Computed in 64 bits, so no range can overflow the test.
    static int checkValue(int32_t value, const QX_INT_RANGE& range);

private:
    QX_INT_RANGE m_range{INT32_MIN, INT32_MAX, 1, 0};
    int32_t m_value = 0;
};

}  // namespace orvantis

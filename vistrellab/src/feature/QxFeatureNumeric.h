// The numeric feature kinds share one shape: a 4-byte value with a range
// record (minimum, maximum, increment, reserved), value access by copy, read
// and write through the value nodes, and the evaluation of the current range
// from the converters and the "pMin", "pMax" and "pInc" nodes. They differ
// only in the value type, the range record and the defaults.
//
// Instantiated for the integer and the float kind only (QxFeatureNumeric.cpp).
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "feature/QxFeature.h"

namespace orvantis {

template <typename T, typename Range>
class QxFeatureNumeric : public QxFeature {
public:
    using QxFeature::QxFeature;

    void setVal(const void* data, size_t size) override { loadValue(m_value, data, size); }
    void getVal(void* data, size_t size) override { storeValue(m_value, data, size); }
    int trySetCamPValue(const void* data, size_t size) override { return writeThroughValueNodes(data, size); }
    int tryGetCamPValue(void* data, size_t size) override;
    const void* data() const override { return &m_value; }
    size_t size() const override { return sizeof m_value; }

    T value() const { return m_value; }
    void setBounds(T min, T max, T inc) {
        m_range.min = min;
        m_range.max = max;
        m_range.inc = inc;
    }
    // The bounds as the last range evaluation (or the descriptor) left them.
    const Range& storedRange() const { return m_range; }
    // Evaluates the current range from the value converters and the
    // "pMin", "pMax" and "pInc" nodes, stores it and returns it.
    const Range& range();

private:
    // The whole value span; integers step by 1, floats take any step.
    // guarded by the feature lock
    Range m_range{std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max(), std::is_integral_v<T> ? T{1} : T{0},
                  T{0}};
    T m_value{};  // guarded by the feature lock
};

extern template class QxFeatureNumeric<int32_t, QX_INT_RANGE>;
extern template class QxFeatureNumeric<float, QX_FLOAT_RANGE>;

}  // namespace orvantis

/*
 * Refreshes a numeric feature's held value through its value nodes and works out its current
 * range. The range starts from the stored bounds, is replaced by what the value converters
 * compute, and last by the minimum, maximum and increment nodes, so these have the final word. The
 * result is written back, so each evaluation starts from the one before. Both paths change held
 * state and rely on the feature lock.
 */
#include "feature/QxFeatureNumeric.h"

#include <cstring>
#include <optional>

#include "feature/QxComponentManager.h"

namespace orvantis {

namespace {

// One bound from a converter's "FormulaFrom_" function. The integer kind
// always calls it as an integer function; the float kind as a float function
// for a float converter and as an integer function for an integer one.
template <typename T>
T converterBound(JSRunContext& js, const std::string& fn, const std::vector<JS_DATA_DESC>& args, int* status,
                 int nodeType) {
    if constexpr (std::is_floating_point_v<T>) {
        return nodeType == QX_NODE_CONVERTER ? js.invokeJSFunctionFloat(fn, args, status)
                                             : static_cast<T>(js.invokeJSFunctionInt(fn, args, status));
    } else {
        return js.invokeJSFunctionInt(fn, args, status);
    }
}

}  // namespace

// A failed read returns before the held value or the caller's buffer is touched.
template <typename T, typename Range>
int QxFeatureNumeric<T, Range>::tryGetCamPValue(void* data, size_t size) {
    uint32_t word = 0;
    const int st = readThroughValueNodes(word);
    if (st != 0) {
        return st;
    }
    // Copies bits instead of converting: for a float feature the word 0x3F800000 becomes 1.0, not
    // 1065353216.
    std::memcpy(&m_value, &word, sizeof word);
    getVal(data, size);
    return 0;
}

template <typename T, typename Range>
const Range& QxFeatureNumeric<T, Range>::range() {
    T lo = m_range.min;
    T hi = m_range.max;
    T inc = m_range.inc;
    QxComponentManager* manager = componentManager();
    std::optional<JSRunContext::Evaluation> evaluation;
    // The evaluation is held at function scope, so it outlives the converter loop and is still
    // there for the node runs below.
    openQueryEvaluation(evaluation);
    if (manager != nullptr) {
        const QxNodeMap values = nodes(QX_NODE_REF_VALUE);
        for (const auto& [name, node] : values) {
            (void)name;
            // The type test also guards the static_cast below, which has no check of its own.
            if (!node || (node->type() != QX_NODE_CONVERTER && node->type() != QX_NODE_INT_CONVERTER)) {
                continue;
            }
            const auto* conv = static_cast<const QxConverterBase*>(node.get());
            if (!conv->hasRawParameter()) {
                continue;
            }
            std::vector<js_func_parameter_info> params = conv->parameters();
            // The raw parameter goes last, and both argument lists below are built from this one
            // order.
            params.push_back(conv->rawParameter());
            const std::string fn = QxConverter::FormulaFromHeader + conv->fullName();
            JSRunContext& js = manager->nodeManager().context();
            std::vector<JS_DATA_DESC> args;
            int st = 0;
            create_js_min_paramters_data(params, args);
            const T newLo = converterBound<T>(js, fn, args, &st, node->type());
            // A bound is taken only when its call reports success, so a failing formula leaves the
            // earlier bound. With several converters the last success wins.
            if (st == 0) {
                lo = newLo;
            }
            create_js_max_paramters_data(params, args);
            const T newHi = converterBound<T>(js, fn, args, &st, node->type());
            if (st == 0) {
                hi = newHi;
            }
        }
    }
    // Walks a copy of the list, so the loop does not depend on the feature's own map while nodes
    // run.
    for (const auto& [name, node] : QxNodeMap(nodes(QX_NODE_REF_MIN))) {
        (void)name;
        node_run(node, nullptr, 0, &lo, sizeof lo, NODE_OP_READ);
    }
    for (const auto& [name, node] : QxNodeMap(nodes(QX_NODE_REF_MAX))) {
        (void)name;
        node_run(node, nullptr, 0, &hi, sizeof hi, NODE_OP_READ);
    }
    for (const auto& [name, node] : QxNodeMap(nodes(QX_NODE_REF_INC))) {
        (void)name;
        node_run(node, nullptr, 0, &inc, sizeof inc, NODE_OP_READ);
    }
    // Stored only now, so nodes that run above still see the previous range.
    m_range.min = lo;
    m_range.max = hi;
    m_range.inc = inc;
    m_range.reserved = T{0};
    return m_range;
}

// The header declares these two as extern templates, so their member code must be instantiated
// here or users fail to link.
template class QxFeatureNumeric<int32_t, QX_INT_RANGE>;
template class QxFeatureNumeric<float, QX_FLOAT_RANGE>;

}  // namespace orvantis

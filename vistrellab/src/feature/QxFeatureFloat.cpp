#include "feature/QxFeatureFloat.h"

#include <cmath>
#include <cstring>

#include "feature/QxComponentManager.h"

namespace orvantis {

void QxFeatureFloat::setVal(const void* data, size_t size) {
    if (data == nullptr) {
        return;
    }
    float v = 0;
    std::memcpy(&v, data, size < sizeof v ? size : sizeof v);
    m_value = v;
}

void QxFeatureFloat::getVal(void* data, size_t size) {
    if (data != nullptr) {
        std::memcpy(data, &m_value, size < sizeof m_value ? size : sizeof m_value);
    }
}

int QxFeatureFloat::trySetCamPValue(const void* data, size_t size) { return writeThroughValueNodes(data, size); }

int QxFeatureFloat::tryGetCamPValue(void* data, size_t size) {
    uint32_t word = 0;
    const int st = readThroughValueNodes(word);
    if (st != 0) {
        return st;
    }
    std::memcpy(&m_value, &word, sizeof word);
    getVal(data, size);
    return 0;
}

void QxFeatureFloat::setBounds(float min, float max, float inc) {
    m_range.min = min;
    m_range.max = max;
    m_range.inc = inc;
}

const QX_FLOAT_RANGE& QxFeatureFloat::range() {
    float lo = m_range.min;
    float hi = m_range.max;
    float inc = m_range.inc;
    QxComponentManager* manager = componentManager();
    if (manager != nullptr) {
        const QxNodeMap values = nodes(QX_NODE_REF_VALUE);
        for (const auto& [name, node] : values) {
            (void)name;
            if (!node || (node->type() != QX_NODE_CONVERTER && node->type() != QX_NODE_INT_CONVERTER)) {
                continue;
            }
            const auto* conv = static_cast<const QxConverterBase*>(node.get());
            if (!conv->hasRawParameter()) {
                continue;
            }
            std::vector<js_func_parameter_info> params = conv->parameters();
            params.push_back(conv->rawParameter());
            const std::string fn = QxConverter::FormulaFromHeader + conv->fullName();
            JSRunContext& js = manager->nodeManager().context();
            std::vector<JS_DATA_DESC> args;
            int st = 0;
            const bool asFloat = node->type() == QX_NODE_CONVERTER;
            create_js_min_paramters_data(params, args);
            const float newLo = asFloat ? js.invokeJSFunctionFloat(fn, args, &st)
                                        : static_cast<float>(js.invokeJSFunctionInt(fn, args, &st));
            if (st == 0) {
                lo = newLo;
            }
            create_js_max_paramters_data(params, args);
            const float newHi = asFloat ? js.invokeJSFunctionFloat(fn, args, &st)
                                        : static_cast<float>(js.invokeJSFunctionInt(fn, args, &st));
            if (st == 0) {
                hi = newHi;
            }
        }
    }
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
    m_range.min = lo;
    m_range.max = hi;
    m_range.inc = inc;
    m_range.reserved = 0.0f;
    return m_range;
}

int QxFeatureFloat::checkValue(float value, const QX_FLOAT_RANGE& range) {
    if (std::isnan(value) || value > range.max || value < range.min) {
        return QX_ERR_OUT_OF_RANGE;
    }
    return 0;
}

}  // namespace orvantis

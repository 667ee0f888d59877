/*
 * Answers state queries of a feature and moves its value through formula nodes. A query or a value
 * access opens one script evaluation and calls node_run for each registered node; node_run reads
 * the parameter features through the camera, turns them into script arguments and calls the node's
 * function. A converter write goes one step further and sends the result to the raw feature.
 * Reading a parameter may itself run formulas, so node runs can nest; the manager admits each run
 * and the evaluation carries a timeout through all of them.
 */
#include "feature/QxFeature.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "feature/QxComponent.h"
#include "feature/QxComponentManager.h"
#include "feature/QxFeatureFloat.h"
#include "feature/QxFeatureInt.h"

namespace orvantis {

// Appends the script arguments for one value: a number, flag or text adds one, while a byte array
// can add many, or none when empty. Only byte arrays look at `size`, so the other types rely on
// the caller: numbers need 4 readable bytes and a text its terminating zero. Null data adds
// nothing.
void feature_data_to_js_data(const void* data, int size, unsigned int valueType, std::vector<JS_DATA_DESC>& out) {
    if (data == nullptr) {
        return;
    }
    switch (valueType & QX_FEATURE_TYPE_MASK) {
    case QX_FEATURE_TYPE_INT:
    case QX_FEATURE_TYPE_ENUM: {
        int32_t v = 0;
        // Copied rather than cast, because the data may be a plain byte buffer without int
        // alignment.
        std::memcpy(&v, data, sizeof v);
        out.push_back(int2js(v));
        break;
    }
    case QX_FEATURE_TYPE_FLOAT: {
        float v = 0;
        std::memcpy(&v, data, sizeof v);
        out.push_back(float2js(v));
        break;
    }
    case QX_FEATURE_TYPE_BOOL:
        out.push_back(bool2js(*static_cast<const unsigned char*>(data) != 0));
        break;
    case QX_FEATURE_TYPE_STRING:
        out.push_back(string2js(static_cast<const char*>(data)));
        break;
    case QX_FEATURE_TYPE_BYTEARRAY: {
        if (size > 0) {
            // A longer list could not be passed anyway: the call fails.
            const size_t n = static_cast<size_t>(size) < JSRunContext::kMaxArguments + 1
                                 ? static_cast<size_t>(size)
                                 : JSRunContext::kMaxArguments + 1;
            std::vector<JS_DATA_DESC> bytes = bin2js(data, static_cast<unsigned long>(n));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        break;
    }
    case QX_FEATURE_TYPE_STRUCT:
        std::printf("struct feature is not support!\n");
        break;
    default:
        break;
    }
}

// A feature that is not cachable starts as not cached whatever the caller passes; markCached keeps
// to the same rule.
QxFeature::QxFeature(unsigned id, unsigned address, const std::string& name, bool cachable, bool writableAtRun,
                     int accessMode, bool available, int bindId, bool cached, bool overwrite)
    : m_id(id),
      m_address(address),
      m_name(name),
      m_cachable(cachable),
      m_writableAtRun(writableAtRun),
      m_accessMode(accessMode),
      m_available(available),
      m_bindId(bindId),
      m_cached(cachable && cached),
      m_overwrite(overwrite) {}

QxFeature::~QxFeature() = default;

void QxFeature::markCached(bool value) {
    if (m_cachable) {
        m_cached = value;
    }
}

// The component holds its features by shared pointer, so the way back is weak and forms no
// ownership cycle. The manager is a plain pointer and must outlive its use here. Without an owner
// or manager node_run returns QX_ERR_ERROR.
void QxFeature::setOwner(const std::shared_ptr<QxComponent>& component, QxComponentManager* manager) {
    m_owner = component;
    m_manager = manager;
}

// Clears the cached flag of the linked features, not of this one. It goes one level deep: with
// links A to B and B to C, a call on A clears B and leaves C. Links to destroyed features are
// skipped.
void QxFeature::markInvalidator() {
    for (const std::weak_ptr<QxFeature>& w : m_invalidators) {
        if (std::shared_ptr<QxFeature> f = w.lock()) {
            if (f->cachable()) {
                f->m_cached = false;
            }
        }
    }
}

// The caller owns the optional, so the evaluation lasts for its whole loop over nodes and they
// share one time limit. Without a manager it stays empty.
void QxFeature::openQueryEvaluation(std::optional<JSRunContext::Evaluation>& evaluation) const {
    if (m_manager != nullptr) {
        evaluation.emplace(m_manager->nodeManager().context());
    }
}

// Combines the nodes of one kind. Implemented and Available need a nonzero result from each node
// and stop at the first 0; Locked needs just one nonzero result. With no nodes a feature is
// implemented, not locked, and available as its stored flag says.
bool QxFeature::runStateQuery(Query q) {
    std::optional<JSRunContext::Evaluation> evaluation;
    openQueryEvaluation(evaluation);
    const int kind = q == Query::Implemented ? QX_NODE_REF_IS_IMPLEMENTED
                     : q == Query::Available ? QX_NODE_REF_IS_AVAILABLE
                                             : QX_NODE_REF_IS_LOCKED;
    // Copy: a node run may reach this feature again through the camera.
    const QxNodeMap nodes = m_nodes[static_cast<size_t>(kind)];
    uint32_t word = 0;
    for (const auto& [name, node] : nodes) {
        (void)name;
        // The result is tested as raw bits, which suits both formula types: integer 1 is nonzero
        // and float 1.0 is 0x3F800000. If the only node fails, word keeps its initial 0.
        node_run(node, nullptr, 0, &word, sizeof word, NODE_OP_READ);
        if (q == Query::Locked) {
            if (word != 0) {
                return true;
            }
        } else if (word == 0) {
            return false;
        }
    }
    switch (q) {
    case Query::Implemented:
        return true;
    case Query::Available:
        // Passing nodes cannot make a feature available whose stored flag is false.
        return m_available;
    case Query::Locked:
    default:
        return false;
    }
}

bool QxFeature::IsImplemented() { return runStateQuery(Query::Implemented); }
bool QxFeature::isAvailable() { return runStateQuery(Query::Available); }
bool QxFeature::isLocked() { return runStateQuery(Query::Locked); }

// Bit 0 is read and bit 1 is write, so 3 means both. An unimplemented feature reports 0.
int QxFeature::accessMode() { return IsImplemented() ? m_accessMode : 0; }

bool QxFeature::isReadable() { return IsImplemented() && (m_accessMode & 1) != 0; }

bool QxFeature::isWritable() {
    if (isLocked()) {
        return false;
    }
    return IsImplemented() && ((m_accessMode >> 1) & 1) != 0;
}

// ---------------------------------------------------------------------------
// Arguments

void QxFeature::create_js_paramters_data(const std::vector<js_func_parameter_info>& parameters,
                                         std::vector<JS_DATA_DESC>& arguments, std::vector<std::vector<char>>& keep) {
    if (m_manager == nullptr) {
        return;
    }
    arguments.clear();
    // Holds the buffers the values are read into, one per parameter, so that they live as long as
    // the caller's argument list.
    keep.clear();
    keep.reserve(parameters.size());
    QxFeatureHost* camera = m_manager->camera();
    for (const js_func_parameter_info& p : parameters) {
        std::shared_ptr<QxComponent> comp;
        std::shared_ptr<QxFeature> f = m_manager->featureByFullId(static_cast<uint32_t>(p.id), &comp);
        if (!comp || !f) {
            // The list ends at the first parameter that cannot be resolved; later ones are not
            // added, as they would move into the wrong position.
            break;
        }
        // One zero byte more than the value keeps a text argument terminated.
        const size_t n = f->size();
        keep.emplace_back(n + 1, '\0');
        std::vector<char>& buf = keep.back();
        // Without a camera the buffer stays zero, so a number is passed as 0 and a text as empty.
        // The read may run formulas of that feature, which nests another node run.
        if (camera != nullptr) {
            camera->readFeature(comp.get(), f.get(), buf.data(), static_cast<int>(n), false);
        }
        feature_data_to_js_data(buf.data(), static_cast<int>(n), f->type(), arguments);
    }
}

// Builds arguments from stored limits instead of current values, so the camera is not read. It
// also ends at the first unresolved parameter.
void QxFeature::create_js_bound_paramters_data(const std::vector<js_func_parameter_info>& parameters,
                                               std::vector<JS_DATA_DESC>& arguments, bool maximum) {
    if (m_manager == nullptr) {
        return;
    }
    arguments.clear();
    for (const js_func_parameter_info& p : parameters) {
        std::shared_ptr<QxComponent> comp;
        std::shared_ptr<QxFeature> f = m_manager->featureByFullId(static_cast<uint32_t>(p.id), &comp);
        if (!comp || !f) {
            break;
        }
        // The type test is what makes the static cast to the matching feature class valid.
        if (f->type() == QX_FEATURE_TYPE_INT) {
            const QX_INT_RANGE& r = static_cast<QxFeatureInt*>(f.get())->storedRange();
            arguments.push_back(int2js(maximum ? r.max : r.min));
        } else if (f->type() == QX_FEATURE_TYPE_FLOAT) {
            const QX_FLOAT_RANGE& r = static_cast<QxFeatureFloat*>(f.get())->storedRange();
            arguments.push_back(float2js(maximum ? r.max : r.min));
        } else {
            // No bound to give: keep the argument's place with 0.
            arguments.push_back(int2js(0));
        }
    }
}

void QxFeature::create_js_min_paramters_data(const std::vector<js_func_parameter_info>& parameters,
                                             std::vector<JS_DATA_DESC>& arguments) {
    create_js_bound_paramters_data(parameters, arguments, false);
}

void QxFeature::create_js_max_paramters_data(const std::vector<js_func_parameter_info>& parameters,
                                             std::vector<JS_DATA_DESC>& arguments) {
    create_js_bound_paramters_data(parameters, arguments, true);
}

// ---------------------------------------------------------------------------
// Node runs

namespace {

struct NodeRunGuard {
    explicit NodeRunGuard(QxComponentManager* m) : manager(m), entered(m->enterNodeRun()) {}
    ~NodeRunGuard() {
        // Only an admitted run is left again, which keeps enter and leave paired on every return
        // path of node_run.
        if (entered) {
            manager->leaveNodeRun();
        }
    }
    QxComponentManager* manager;
    bool entered;
};

}  // namespace

// Runs one node and returns 0 on success. Results are always 4 bytes, a float or an int32 by node
// type, and both size arguments are ignored, so the buffers must hold at least 4 bytes. A formula
// node ignores mode and input. A converter read computes from the raw feature's value; a write
// computes the raw value and writes it to that feature. A failed script call leaves output
// untouched.
int QxFeature::node_run(const std::shared_ptr<QxNodeBase>& node, const void* input, int inputSize, void* output,
                        int outputSize, Node_Op_Mode_List mode) {
    (void)inputSize;
    (void)outputSize;
    std::shared_ptr<QxComponent> owner = m_owner.lock();
    if (!node || m_manager == nullptr || !owner) {
        return QX_ERR_ERROR;
    }
    // A private node runs only for features of its own component; owner id 0 marks a global node.
    if (node->ownerComponentId() > 0 && node->ownerComponentId() != static_cast<int32_t>(owner->id())) {
        return QX_ERR_INVALID_PARAMETER;
    }
    const int32_t type = node->type();
    if (type >= 4 && type <= 8) {
        std::printf("property is not supported!\n");
        return QX_ERR_NOT_IMPLEMENTED;
    }
    if (type < 0 || type > 8) {
        return QX_ERR_INVALID_PARAMETER;
    }
    // Other modes do nothing on a converter and count as success. This comes before the pointer
    // test, so output may be null for them.
    if ((type == QX_NODE_CONVERTER || type == QX_NODE_INT_CONVERTER) && mode != NODE_OP_READ && mode != NODE_OP_WRITE) {
        return 0;
    }
    if (output == nullptr ||
        (mode == NODE_OP_WRITE && input == nullptr && (type == QX_NODE_CONVERTER || type == QX_NODE_INT_CONVERTER))) {
        return QX_ERR_NULL_POINTER;
    }

    // Entered after the cheap checks, so a refused call does not count as a run.
    NodeRunGuard guard(m_manager);
    if (!guard.entered) {
        return QX_ERR_ERROR;
    }
    JSRunContext& js = m_manager->nodeManager().context();
    // The node and the formulas its parameters run are one evaluation: once
    // a script of it has run out of time, nothing more of it runs.
    JSRunContext::Evaluation evaluation(js);
    if (evaluation.expired()) {
        return JSRunContext::kInvokeTimedOut;
    }
    std::vector<JS_DATA_DESC> args;
    std::vector<std::vector<char>> keep;
    int status = 0;

    if (type == QX_NODE_SWISS_KNIFE || type == QX_NODE_INT_SWISS_KNIFE) {
        create_js_paramters_data(node->parameters(), args, keep);
        if (type == QX_NODE_SWISS_KNIFE) {
            const float v = js.invokeJSFunctionFloat(node->fullName(), args, &status);
            if (status != 0) {
                return status;
            }
            std::memcpy(output, &v, sizeof v);
        } else {
            const int32_t v = js.invokeJSFunctionInt(node->fullName(), args, &status);
            if (status != 0) {
                return status;
            }
            std::memcpy(output, &v, sizeof v);
        }
        return 0;
    }

    // Converters.
    const auto* conv = static_cast<const QxConverterBase*>(node.get());
    if (!conv->hasRawParameter()) {
        return QX_ERR_INVALID_PARAMETER;
    }
    if (mode == NODE_OP_READ) {
        // Works on a copy because the raw parameter is appended; the formula gets the raw value as
        // its last argument.
        std::vector<js_func_parameter_info> params = conv->parameters();
        params.push_back(conv->rawParameter());
        create_js_paramters_data(params, args, keep);
        const std::string fn = QxConverter::FormulaFromHeader + conv->fullName();
        if (type == QX_NODE_CONVERTER) {
            const float v = js.invokeJSFunctionFloat(fn, args, &status);
            if (status != 0) {
                return status;
            }
            std::memcpy(output, &v, sizeof v);
        } else {
            const int32_t v = js.invokeJSFunctionInt(fn, args, &status);
            if (status != 0) {
                return status;
            }
            std::memcpy(output, &v, sizeof v);
        }
        return 0;
    }

    // Same order as for reading: the parameters first, then the new value in last place, where a
    // read has the raw value.
    create_js_paramters_data(conv->parameters(), args, keep);
    if (type == QX_NODE_CONVERTER) {
        float in = 0;
        std::memcpy(&in, input, sizeof in);
        args.push_back(float2js(in));
    } else {
        int32_t in = 0;
        std::memcpy(&in, input, sizeof in);
        args.push_back(int2js(in));
    }
    // The raw value is an int32 even for a float converter; only the input differs by type.
    const int32_t raw = js.invokeJSFunctionInt(QxConverter::FormulaToHeader + conv->fullName(), args, &status);
    if (status != 0) {
        return status;
    }
    // Stored before the write below, so output holds the raw value even if the camera refuses it.
    std::memcpy(output, &raw, sizeof raw);

    std::shared_ptr<QxComponent> rawComp;
    std::shared_ptr<QxFeature> rawFeature =
        m_manager->featureByFullId(static_cast<uint32_t>(conv->rawParameter().id), &rawComp);
    if (!rawComp || !rawFeature) {
        return QX_ERR_INVALID_PARAMETER;
    }
    QxFeatureHost* camera = m_manager->camera();
    if (camera == nullptr) {
        return QX_ERR_ERROR;
    }
    return camera->writeFeature(rawComp.get(), rawFeature.get(), output, static_cast<int>(sizeof raw));
}

// Runs the value nodes in map order and the last result wins. The first error stops the loop, and
// word keeps the result of the last node that succeeded. QX_ERR_NOT_IMPLEMENTED tells the caller
// that there are no value nodes.
int QxFeature::readThroughValueNodes(uint32_t& word) {
    std::optional<JSRunContext::Evaluation> evaluation;
    openQueryEvaluation(evaluation);
    const QxNodeMap nodes = m_nodes[QX_NODE_REF_VALUE];
    if (nodes.empty()) {
        return QX_ERR_NOT_IMPLEMENTED;
    }
    for (const auto& [name, node] : nodes) {
        (void)name;
        uint32_t out = 0;
        const int st = node_run(node, nullptr, 0, &out, sizeof out, NODE_OP_READ);
        if (st != 0) {
            return st;
        }
        word = out;
    }
    return 0;
}

// Gives the same input to each value node. An error stops the loop, but raw features already
// written by earlier nodes stay written.
int QxFeature::writeThroughValueNodes(const void* data, size_t size) {
    std::optional<JSRunContext::Evaluation> evaluation;
    openQueryEvaluation(evaluation);
    const QxNodeMap nodes = m_nodes[QX_NODE_REF_VALUE];
    if (nodes.empty()) {
        return QX_ERR_NOT_IMPLEMENTED;
    }
    uint32_t in = 0;
    loadValue(in, data, size);
    for (const auto& [name, node] : nodes) {
        (void)name;
        // The result is not used, but node_run rejects a null output.
        uint32_t scratch = 0;
        const int st = node_run(node, &in, sizeof in, &scratch, sizeof scratch, NODE_OP_WRITE);
        if (st != 0) {
            return st;
        }
    }
    return 0;
}

}  // namespace orvantis

// The feature base: one value of one component of a camera (exposure, gain,
// image mode, calibration records...), with its access bits, cache and
// availability flags, the binding to another feature, the formula nodes that
// decide its state, the features it invalidates and its constraint rules.
//
// A feature holds no device traffic of its own and takes no lock: every entry
// comes through the camera's feature operations, which hold the camera's
// feature lock (recursive; "the feature lock" below). That lock guards every
// member of a feature and of its kinds; the identity fields are also fixed
// once the parse that made the feature has ended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QXApi.h"
#include "feature/JSRunContext.h"
#include "feature/QxNode.h"
#include "feature/QxRule.h"

namespace orvantis {

class QxComponent;
class QxComponentManager;

// Index of a feature's node lists, by the descriptor element that names them.
enum QxNodeRefKind : int {
    QX_NODE_REF_IS_AVAILABLE = 0,    // "pIsAvailable"
    QX_NODE_REF_MAX = 1,             // "pMax"
    QX_NODE_REF_MIN = 2,             // "pMin"
    QX_NODE_REF_INC = 3,             // "pInc"
    QX_NODE_REF_ADDRESS = 4,         // "pAddress"
    QX_NODE_REF_VARIABLE = 5,        // "pVariable"
    QX_NODE_REF_PORT = 6,            // "pPort"
    QX_NODE_REF_IS_LOCKED = 7,       // "pIsLocked"
    QX_NODE_REF_VALUE = 8,           // "pValue"
    QX_NODE_REF_IS_IMPLEMENTED = 9,  // "pIsImplemented"
    QX_NODE_REF_SELECTED = 10,       // "pSelected"
    QX_NODE_REF_COMMAND_VALUE = 11,  // "pCommandValue"
    QX_NODE_REF_LENGTH = 12,         // "pLength"
    QX_NODE_REF_COUNT = 13,
};

enum Node_Op_Mode_List : int {
    NODE_OP_READ = 0,
    NODE_OP_WRITE = 1,
};

using QxNodeMap = std::map<std::string, std::shared_ptr<QxNodeBase>>;

// Appends the script arguments for one value of the given type bits: one
// argument for integer, enumeration, float, boolean and string values, one
// integer per byte for a byte array, none for a structure (which prints
// "struct feature is not support!\n"). A text argument refers to `data`.
void feature_data_to_js_data(const void* data, int size, unsigned int valueType, std::vector<JS_DATA_DESC>& out);

class QxFeature : public std::enable_shared_from_this<QxFeature> {
public:
    QxFeature(unsigned id, unsigned address, const std::string& name, bool cachable, bool writableAtRun, int accessMode,
              bool available, int bindId, bool cached, bool overwrite = false);
    virtual ~QxFeature();
    QxFeature(const QxFeature&) = delete;
    QxFeature& operator=(const QxFeature&) = delete;

    // Value access of the kind; no device traffic.
    virtual void setVal(const void* data, size_t size) = 0;
    virtual void getVal(void* data, size_t size) = 0;
    // Value through the feature's value nodes; -1003 for kinds without them.
    virtual int trySetCamPValue(const void* data, size_t size) = 0;
    virtual int tryGetCamPValue(void* data, size_t size) = 0;
    virtual const void* data() const = 0;
    virtual size_t size() const = 0;

    unsigned id() const { return m_id; }
    unsigned type() const { return m_id & QX_FEATURE_TYPE_MASK; }
    unsigned address() const { return m_address; }
    const std::string& name() const { return m_name; }
    bool overwrite() const { return m_overwrite; }
    bool staticAvailable() const { return m_available; }
    int rawAccessMode() const { return m_accessMode; }

    bool cached() const { return m_cached; }
    void markCached(bool value);
    bool cachable() const { return m_cachable; }
    bool writableAtRun() const { return m_writableAtRun; }
    bool hasPValue() const { return m_hasPValue; }
    void setHasPValue(bool v) { m_hasPValue = v; }
    int bindID() const { return m_bindId; }
    void setBindID(int id) { m_bindId = id; }

    // Owner component and the camera's component manager, set by the parser.
    void setOwner(const std::shared_ptr<QxComponent>& component, QxComponentManager* manager);
    std::shared_ptr<QxComponent> ownerComponent() const { return m_owner.lock(); }
    QxComponentManager* componentManager() const { return m_manager; }

    std::vector<rule_desc>& rules() { return m_rules; }
    const std::vector<rule_desc>& rules() const { return m_rules; }
    QxNodeMap& nodes(int kind) { return m_nodes.at(static_cast<size_t>(kind)); }
    const QxNodeMap& nodes(int kind) const { return m_nodes.at(static_cast<size_t>(kind)); }

    // Features whose cached values go stale when this one is written.
    void addInvalidator(const std::shared_ptr<QxFeature>& f) { m_invalidators.push_back(f); }
    const std::vector<std::weak_ptr<QxFeature>>& invalidators() const { return m_invalidators; }
    void markInvalidator();

    bool IsImplemented();
    bool isAvailable();
    bool isLocked();
    int accessMode();
    bool isReadable();
    bool isWritable();

    // Runs one formula node for this feature. Both buffers hold 4 bytes:
    // a write reads 4 bytes of input, a successful run writes 4 bytes of
    // output. 0 on success.
    int node_run(const std::shared_ptr<QxNodeBase>& node, const void* input, int inputSize, void* output,
                 int outputSize, Node_Op_Mode_List mode);
    int node_run(const std::shared_ptr<QxNodeBase>& node, const void* input, int inputSize, void* output,
                 int outputSize) {
        return node_run(node, input, inputSize, output, outputSize, NODE_OP_READ);
    }

    // Argument lists for a node's parameters. `keep` owns the value buffers
    // that text arguments point into; it must outlive the script call.
    void create_js_paramters_data(const std::vector<js_func_parameter_info>& parameters,
                                  std::vector<JS_DATA_DESC>& arguments, std::vector<std::vector<char>>& keep);
    void create_js_min_paramters_data(const std::vector<js_func_parameter_info>& parameters,
                                      std::vector<JS_DATA_DESC>& arguments);
    void create_js_max_paramters_data(const std::vector<js_func_parameter_info>& parameters,
                                      std::vector<JS_DATA_DESC>& arguments);

protected:
    // The formula runs of one query of this feature (a state, a value, a
    // range) form one evaluation of the node context: after a formula ran
    // out of time, the query's other formulas fail at once.
    void openQueryEvaluation(std::optional<JSRunContext::Evaluation>& evaluation) const;
    // The shared loop of the three node-based state queries.
    enum class Query { Implemented, Available, Locked };
    bool runStateQuery(Query q);

    // Value access of the 4-byte kinds: copies at most the value's own size,
    // so a shorter source leaves the value's remaining bytes zero and a
    // shorter destination gets the leading bytes. A null pointer does nothing.
    template <typename T>
    static void loadValue(T& value, const void* data, size_t size) {
        if (data == nullptr) {
            return;
        }
        T v{};
        std::memcpy(&v, data, size < sizeof v ? size : sizeof v);
        value = v;
    }
    template <typename T>
    static void storeValue(const T& value, void* data, size_t size) {
        if (data != nullptr) {
            std::memcpy(data, &value, size < sizeof value ? size : sizeof value);
        }
    }

    // Reads through / writes through the value nodes for the numeric kinds:
    // the 4-byte result of the last value node is handed back in `word`.
    int readThroughValueNodes(uint32_t& word);
    int writeThroughValueNodes(const void* data, size_t size);

private:
    void create_js_bound_paramters_data(const std::vector<js_func_parameter_info>& parameters,
                                        std::vector<JS_DATA_DESC>& arguments, bool maximum);

    unsigned m_id;                                         // fixed at construction
    unsigned m_address;                                    // fixed at construction
    std::string m_name;                                    // fixed at construction
    bool m_cachable;                                       // fixed at construction
    bool m_writableAtRun;                                  // fixed at construction
    int m_accessMode;                                      // fixed at construction
    bool m_available;                                      // fixed at construction
    std::weak_ptr<QxComponent> m_owner;                    // set by the parse; guarded by the feature lock
    QxComponentManager* m_manager = nullptr;               // set by the parse; guarded by the feature lock
    int m_bindId;                                          // set by the parse; guarded by the feature lock
    bool m_cached;                                         // guarded by the feature lock
    bool m_hasPValue = false;                              // set by the parse; guarded by the feature lock
    bool m_overwrite;                                      // fixed at construction
    std::vector<rule_desc> m_rules;                        // filled by the parse; guarded by the feature lock
    std::array<QxNodeMap, QX_NODE_REF_COUNT> m_nodes;      // filled by the parse; guarded by the feature lock
    std::vector<std::weak_ptr<QxFeature>> m_invalidators;  // filled by the parse; guarded by the feature lock
};

}  // namespace orvantis

// Turns a device descriptor (the XML text a camera reports about itself) into
// the camera's feature model: components and their features, formula nodes
// and their script functions, invalidation links, bound features, and the
// constraints whose rule functions guard feature writes.
//
// Descriptor numbers: integers are decimal (optional sign, leading blanks,
// read as far as digits go) or hexadecimal after an exact lower-case "0x"
// (a 32-bit pattern); floats are an optional sign, digits, an optional
// fraction and exponent; booleans are an integer or exactly "true"/"false".
// An attribute that is present but holds no number counts as 0.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "feature/QxComponentManager.h"
#include "feature/QxConstraintManager.h"
#include "feature/QxFeature.h"

namespace orvantis {

class QxCamera;

// The node lists of one feature, gathered before they go into the feature.
struct NodeLink {
    std::array<QxNodeMap, QX_NODE_REF_COUNT> maps;
};

// One "feature" element with a "bind": the bound full id and the component
// that offers the copy.
struct _bind_feature {
    uint32_t bindId = 0;
    std::shared_ptr<QxComponent> component;
};

// Descriptor number syntax. Each returns true when the text held a number;
// `out` is 0 otherwise.
bool descParseInt(const char* text, int32_t& out);
bool descParseFloat(const char* text, float& out);
bool descParseBool(const char* text, bool& out);

// The function text of a formula: "function NAME(p1, p2)\n{\nreturn F;\n}\n".
bool create_js_code_by_formula(const std::string& name, const std::string& formula,
                               const std::vector<js_func_parameter_info>& parameters, std::string& out);
// Reads up to n blank-separated floats; returns how many were read.
int ParseFloatArrayString(const char* text, float* out, int n);
std::string FloatArrayToString(const float* values, int n);

// Makes the feature a "feature" element describes (its component's base
// address given). Empty when the element makes none; `status` is then -1022.
std::shared_ptr<QxFeature> elementToFeature(const tinyxml2::XMLElement* element, int32_t base, int* status = nullptr);
void feature_register_nodes(const tinyxml2::XMLElement* element, QxComponentManager& manager,
                            const QxComponent& component, const std::shared_ptr<QxFeature>& feature);
void nodes_scan(const tinyxml2::XMLElement* element, QxNodeManager& nodeManager, const QxComponent& component,
                const std::shared_ptr<QxFeature>& feature, int kind, NodeLink& link);

class QxDeviceDescriptorParser : public tinyxml2::XMLDocument {
public:
    // Byte arrays of one descriptor together may not exceed this; a single
    // one not kMaxByteArraySize.
    static constexpr int64_t kMaxByteArraySize = 16 * 1024 * 1024;
    static constexpr int64_t kMaxByteArrayTotal = 64 * 1024 * 1024;

    QxDeviceDescriptorParser();

    int parse(const char* text);
    int generateComponentManager(QxComponentManager& manager, QxCamera* camera);
    int generateFeatureInvalidators(QxComponentManager& manager);
    int generateConstraintManager(QxComponentManager& manager, QxConstraintManager& constraints);

    // First child `name` of parent; with `wanted`, the first such child (or
    // later sibling of that name) whose "name" attribute equals it.
    static const tinyxml2::XMLElement* subelem(const tinyxml2::XMLElement* parent, const char* name,
                                               const char* wanted);
    void dump();

    bool ready() const { return m_ready; }
    const tinyxml2::XMLElement* rootElement() const { return m_root; }
    int32_t modelNumber() const { return m_model; }
    int32_t protocolNumber() const { return m_protocol; }

    // Creates the node elements that are children of `element`; -1022 when
    // one of them cannot become a node at all.
    int NodesInsert(const tinyxml2::XMLElement* element, QxComponentManager& manager, int32_t ownerId);
    int globalNodesInsert(const tinyxml2::XMLElement* element, QxComponentManager& manager);
    int privateNodesInsert(const tinyxml2::XMLElement* element, QxComponentManager& manager, int32_t componentId);

    std::shared_ptr<QxNodeBase> SwissKnifeCreate(const tinyxml2::XMLElement* e, QxNodeManager& m, int32_t owner);
    std::shared_ptr<QxNodeBase> IntSwissKnifeCreate(const tinyxml2::XMLElement* e, QxNodeManager& m, int32_t owner);
    std::shared_ptr<QxNodeBase> ConverterCreate(const tinyxml2::XMLElement* e, QxNodeManager& m, int32_t owner);
    std::shared_ptr<QxNodeBase> IntConverterCreate(const tinyxml2::XMLElement* e, QxNodeManager& m, int32_t owner);
    std::shared_ptr<QxNodeBase> IntegerCreate(const tinyxml2::XMLElement*, QxNodeManager&, int32_t) { return {}; }
    std::shared_ptr<QxNodeBase> MaskedIntRegCreate(const tinyxml2::XMLElement*, QxNodeManager&, int32_t) {
        return {};
    }
    std::shared_ptr<QxNodeBase> IntRegCreate(const tinyxml2::XMLElement*, QxNodeManager&, int32_t) { return {}; }
    std::shared_ptr<QxNodeBase> StructEntryCreate(const tinyxml2::XMLElement*, QxNodeManager&, int32_t) {
        return {};
    }

private:
    std::shared_ptr<QxNodeBase> formulaCreate(const tinyxml2::XMLElement* e, QxNodeManager& m, int32_t owner,
                                              bool integer);
    std::shared_ptr<QxNodeBase> converterCreate(const tinyxml2::XMLElement* e, QxNodeManager& m, int32_t owner,
                                                bool integer);
    // Parameters from the "pVariable" children; false when one has no text.
    bool readParameters(const tinyxml2::XMLElement* e, std::vector<js_func_parameter_info>& out);
    void refuse(const char* what, const char* name);

    bool m_ready = false;
    const tinyxml2::XMLElement* m_root = nullptr;
    int32_t m_model = 0;
    int32_t m_protocol = 0;
    // Set by a node maker that met an element which cannot become a node.
    int m_nodeStatus = 0;
};

}  // namespace orvantis

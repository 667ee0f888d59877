// Makes the objects of the feature model from single descriptor elements: a
// feature from a "feature" element, the links from a feature to the formula
// nodes its element names, and the script text of a formula. The node makers
// themselves are the parser's (QxDeviceDescriptorParser::SwissKnifeCreate and
// its siblings, also in QxFeatureFactory.cpp), since they report a refused
// element through the parse.
#pragma once

#include <tinyxml2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "feature/QxComponentManager.h"
#include "feature/QxDescriptorNumbers.h"
#include "feature/QxFeature.h"
#include "feature/QxNode.h"

namespace orvantis {

// The node lists of one feature, gathered before they go into the feature.
struct NodeLink {
    std::array<QxNodeMap, QX_NODE_REF_COUNT> maps;
};

// The function text of a formula: "function NAME(p1, p2)\n{\nreturn F;\n}\n".
bool create_js_code_by_formula(const std::string& name, const std::string& formula,
                               const std::vector<js_func_parameter_info>& parameters, std::string& out);

// Makes the feature a "feature" element describes (its component's base
// address given). Empty when the element makes none; `status` is then -1022.
std::shared_ptr<QxFeature> elementToFeature(const tinyxml2::XMLElement* element, int32_t base, int* status = nullptr);
// Attaches to the feature the nodes its element names (availability, range,
// lock, value and implementation lists), looked up globally and in the
// component.
void feature_register_nodes(const tinyxml2::XMLElement* element, QxComponentManager& manager,
                            const QxComponent& component, const std::shared_ptr<QxFeature>& feature);
void nodes_scan(const tinyxml2::XMLElement* element, QxNodeManager& nodeManager, const QxComponent& component,
                const std::shared_ptr<QxFeature>& feature, int kind, NodeLink& link);

}  // namespace orvantis

// Turns a device descriptor (the XML text a camera reports about itself) into
// the camera's feature model: components and their features, formula nodes
// and their script functions, invalidation links, bound features, and the
// constraints whose rule functions guard feature writes.
//
// Three units: the number texts (QxDescriptorNumbers), the objects single
// elements make (QxFeatureFactory) and the model build over the whole
// document (QxDeviceDescriptorParser.cpp). This header offers all three.
//
// Script run time: the build evaluates formulas (the availability tests of
// the derived features) and runs the top-level code of rule scripts. When one
// of them runs out of time (JSRunContext::Evaluation) the build stops with
// QX_ERR_TIMEOUT, so a descriptor whose scripts never end fails its parse.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "feature/QxComponentManager.h"
#include "feature/QxConstraintManager.h"
#include "feature/QxDescriptorNumbers.h"
#include "feature/QxFeature.h"
#include "feature/QxFeatureFactory.h"
#include "feature/QxFeatureHost.h"

namespace orvantis {

// One "feature" element with a "bind": the bound full id and the component
// that offers the copy.
struct _bind_feature {
    uint32_t bindId = 0;
    std::shared_ptr<QxComponent> component;
};

class QxDeviceDescriptorParser : public tinyxml2::XMLDocument {
public:
    // Byte arrays of one descriptor together may not exceed this; a single
    // one not kMaxByteArraySize.
    static constexpr int64_t kMaxByteArraySize = 16 * 1024 * 1024;
    static constexpr int64_t kMaxByteArrayTotal = 64 * 1024 * 1024;

    QxDeviceDescriptorParser();

    int parse(const char* text);
    // The camera is the host of the new model's formula runs.
    int generateComponentManager(QxComponentManager& manager, QxFeatureHost* camera);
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
    std::shared_ptr<QxNodeBase> MaskedIntRegCreate(const tinyxml2::XMLElement*, QxNodeManager&, int32_t) { return {}; }
    std::shared_ptr<QxNodeBase> IntRegCreate(const tinyxml2::XMLElement*, QxNodeManager&, int32_t) { return {}; }
    std::shared_ptr<QxNodeBase> StructEntryCreate(const tinyxml2::XMLElement*, QxNodeManager&, int32_t) { return {}; }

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

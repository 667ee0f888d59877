/*
 * Builds a device's feature model from its XML descriptor in several passes over one parsed
 * document. A successful parse comes first and keeps the root element that the other passes walk.
 * The component pass creates formula nodes, then features, then derived and bound ones, and notes
 * by name which features invalidate others. The invalidator pass turns those names into links, and
 * the constraint pass defines rule functions and attaches them to features, so both need the
 * finished components. Passes that run scripts compare the context's timeout count before and
 * after and stop when it has changed.
 */
#include "feature/QxDeviceDescriptorParser.h"
#include "feature/QxFeatureIds.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "feature/QxFeatureString.h"
#include "feature/QxFeatureStruct.h"
#include "log/QxSpdLog.h"

using tinyxml2::XMLElement;

namespace orvantis {

using descriptor::attrInt;
using descriptor::text;

namespace {

// Counts the evaluations of one script context that ran out of time while a
// step of the build runs; the first one fails the build (its one log line
// has been written by the context).
class TimeoutWatch {
public:
    explicit TimeoutWatch(JSRunContext& js) : m_js(js), m_before(js.timeouts()) {}
    // The counter is only compared, not reset, so several watches can be alive on one context.
    bool fired() const { return m_js.timeouts() != m_before; }

private:
    JSRunContext& m_js;
    // Count at construction, so timeouts from before this step are not charged to it.
    unsigned long m_before;
};

// Byte arrays of the whole descriptor, bound copies included, share one
// budget.
class ByteArrayBudget {
public:
    // False (after a log line) once the features counted exceed it.
    bool count(const QxFeature& f) {
        if (f.type() != QX_FEATURE_TYPE_BYTEARRAY) {
            return true;
        }
        m_total += static_cast<int64_t>(f.size());
        // The size is added before the test and the limit itself still passes: four arrays of 16
        // MiB reach exactly 64 MiB and are accepted, one more byte fails the build.
        if (m_total > QxDeviceDescriptorParser::kMaxByteArrayTotal) {
            QxSpdLogPrint(5, "byte arrays of the descriptor exceed %lld bytes",
                          static_cast<long long>(QxDeviceDescriptorParser::kMaxByteArrayTotal));
            return false;
        }
        return true;
    }

private:
    // Sum for one build; generateComponentManager makes a new budget on each call.
    int64_t m_total = 0;
};

// The features a component derives from others when it does not declare
// them: the calibration block 0x7007 (from 0x1003, 0x1004, 0x7000, 0x7001
// and 0x7006, when any of them is available), the sensor name 0x5F06 (the
// component's "sensor"), the build hash 0x5F07 and the configuration
// version 0x5F11 (the "build" > "hash" and "config_version" texts).
//
// The availability tests run formula nodes: after one of them ran out of
// time no further test runs and QX_ERR_TIMEOUT is returned. -1022 for a hash
// or version element without text.
int addDerivedFeatures(const XMLElement* ce, const std::shared_ptr<QxComponent>& comp, QxComponentManager& manager) {
    const TimeoutWatch timeouts(manager.nodeManager().context());
    // After a timeout this answers false without running anything. A negated test is then true,
    // which is why the final return asks the watch once more.
    auto has = [&](int id) { return !timeouts.fired() && comp->has(id); };
    // Derived features go into the component only, not into the element table of the build, so a
    // "bind" cannot resolve to them.
    auto derived = [&](const std::shared_ptr<QxFeature>& f) {
        f->setOwner(comp, &manager);
        comp->insert(f);
    };

    if (!has(feature_id::kCalibration) &&
        (has(feature_id::kCalibrationWidth) || has(feature_id::kCalibrationHeight) || has(feature_id::kIntrinsic) ||
         has(feature_id::kDepthExtrinsic) || has(feature_id::kDistortion))) {
        // Zeroed first, so a part the component does not have stays 0 in the block.
        unsigned char block[sizeof(QX_CAMERA_CALIB_INFO)] = {};
        // Byte offset and size of each part. Every part starts where the one before it ends: 8 +
        // 36 = 44, 44 + 64 = 108, and the last ends at 108 + 48 = 156. The offsets have to match
        // the layout of QX_CAMERA_CALIB_INFO.
        const struct {
            int id;
            size_t offset;
            size_t size;
        } parts[] = {{feature_id::kCalibrationWidth, 0, 4},
                     {feature_id::kCalibrationHeight, 4, 4},
                     {feature_id::kIntrinsic, 8, 36},
                     {feature_id::kDepthExtrinsic, 44, 64},
                     {feature_id::kDistortion, 108, 48}};
        for (const auto& p : parts) {
            // Asked again for each part, because a single available one is enough to get here.
            if (has(p.id)) {
                comp->feature(p.id)->getVal(block + p.offset, p.size);
            }
        }
        // A timeout inside the loop leaves later parts out, so the incomplete block is dropped and
        // the timeout is returned below.
        if (!timeouts.fired()) {
            auto calib = std::make_shared<QxFeatureStruct>(feature_id::kCalibration, 0, "calib info", true, false, 1,
                                                           true, 0, true, sizeof block);
            calib->setVal(block, sizeof block);
            derived(calib);
        }
    }
    if (timeouts.fired()) {
        return QX_ERR_TIMEOUT;
    }

    // The value must not be null, since a std::string is made from it; the callers test the
    // attribute or text beforehand.
    auto derivedText = [&](int id, const char* name, const char* value) {
        auto s =
            std::make_shared<QxFeatureString>(static_cast<unsigned>(id), 0, name, true, false, 1, true, 0, true, false);
        const std::string v = value;
        // The terminating zero is stored too: "abc" is passed as 4 bytes.
        s->setVal(v.c_str(), v.size() + 1);
        derived(s);
    };
    const uint32_t cid = comp->id();
    // A missing "sensor" attribute just gives no feature, whereas a hash or version element that
    // is there but empty fails the build.
    if (!has(feature_id::kSensorName) && ce->Attribute("sensor") != nullptr) {
        derivedText(feature_id::kSensorName, "sensor name", ce->Attribute("sensor"));
    }
    if (!has(feature_id::kBuildHash)) {
        if (const XMLElement* build = ce->FirstChildElement("build")) {
            if (const XMLElement* hash = build->FirstChildElement("hash")) {
                if (hash->GetText() == nullptr) {
                    QxSpdLogPrint(5, "build hash without text in component 0x%08x", cid);
                    return QX_ERR_INVALID_DESCRIPTOR;
                }
                derivedText(feature_id::kBuildHash, "build hash", hash->GetText());
            }
        }
    }
    if (!has(feature_id::kConfigVersion)) {
        if (const XMLElement* cv = ce->FirstChildElement("config_version")) {
            if (cv->GetText() == nullptr) {
                QxSpdLogPrint(5, "config version without text in component 0x%08x", cid);
                return QX_ERR_INVALID_DESCRIPTOR;
            }
            derivedText(feature_id::kConfigVersion, "config version", cv->GetText());
        }
    }
    // The tests for the three texts can run formulas as well, so the earlier timeout check does
    // not cover them.
    return timeouts.fired() ? QX_ERR_TIMEOUT : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Document

QxDeviceDescriptorParser::QxDeviceDescriptorParser() : tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE) {}

// Loads the text and reads the model and protocol numbers. A failure leaves the parser not ready
// and without a root, so the component and constraint passes refuse to run. Parsing again frees
// the elements of the previous document, so element pointers must not be kept across calls.
int QxDeviceDescriptorParser::parse(const char* textIn) {
    m_ready = false;
    m_root = nullptr;
    if (textIn == nullptr || Parse(textIn) != tinyxml2::XML_SUCCESS) {
        QxSpdLogPrint(5, "xml parse failed");
        return QX_ERR_INVALID_DESCRIPTOR;
    }
    m_root = RootElement();
    if (m_root == nullptr) {
        QxSpdLogPrint(5, "found no root element");
        return QX_ERR_INVALID_DESCRIPTOR;
    }
    m_ready = true;
    m_model = attrInt(m_root, "model", 1);
    // Stays 1 when "comprotocol" is missing or holds no number.
    m_protocol = 1;
    float protocol = 0;
    if (descParseFloat(text(m_root->FirstChildElement("comprotocol")), protocol)) {
        // Converting a float outside the int32 range is undefined, so the range is tested first;
        // 2147483648.0f is 2^31, one above the largest int32. "2.7" gives 2, "3e9" gives the
        // largest int32 and "-3e9" the smallest.
        if (std::isfinite(protocol) && protocol > -2147483648.0f && protocol < 2147483648.0f) {
            m_protocol = static_cast<int32_t>(protocol);
        } else {
            m_protocol = protocol > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
        }
    }
    return 0;
}

// Creates nodes in table order, not document order: all SwissKnife children are made before the
// first IntSwissKnife. Only direct children are visited. An ownerId of 0 makes global nodes; with
// an id above 0, node_run refuses the node to features of other components. The first error stops
// the work, with earlier nodes already in the manager.
int QxDeviceDescriptorParser::NodesInsert(const XMLElement* element, QxComponentManager& manager, int32_t ownerId) {
    using Maker = std::shared_ptr<QxNodeBase> (QxDeviceDescriptorParser::*)(const XMLElement*, QxNodeManager&, int32_t);
    struct Row {
        const char* name;
        int type;
        Maker maker;
    };
    static const Row nodes_map[] = {
        {"SwissKnife", 0, &QxDeviceDescriptorParser::SwissKnifeCreate},
        {"IntSwissKnife", 1, &QxDeviceDescriptorParser::IntSwissKnifeCreate},
        {"Converter", 2, &QxDeviceDescriptorParser::ConverterCreate},
        {"IntConverter", 3, &QxDeviceDescriptorParser::IntConverterCreate},
        {"Integer", 4, &QxDeviceDescriptorParser::IntegerCreate},
        {"MaskedIntReg", 5, &QxDeviceDescriptorParser::MaskedIntRegCreate},
        {"Integer", 6, &QxDeviceDescriptorParser::IntegerCreate},
        {"StructEntry", 7, &QxDeviceDescriptorParser::StructEntryCreate},
    };
    // Makers return only a pointer, so they report an element that must fail the build through
    // this member. It is cleared here and read after each maker call.
    m_nodeStatus = 0;
    QxNodeManager& nm = manager.nodeManager();
    const TimeoutWatch timeouts(nm.context());
    for (const Row& row : nodes_map) {
        for (const XMLElement* c = element->FirstChildElement(row.name); c != nullptr;
             c = c->NextSiblingElement(row.name)) {
            std::shared_ptr<QxNodeBase> node = (this->*row.maker)(c, nm, ownerId);
            if (m_nodeStatus != 0) {
                return m_nodeStatus;
            }
            if (timeouts.fired()) {
                return QX_ERR_TIMEOUT;
            }
            // Null without an error status means the element gives no node; the makers for
            // Integer, MaskedIntReg and StructEntry return that.
            if (node) {
                node->setOwnerComponentId(ownerId);
                // Filed under the full name, which is also the name from which node_run forms its
                // script call.
                nm.nodes().emplace(node->fullName(), node);
            }
        }
    }
    return 0;
}

int QxDeviceDescriptorParser::globalNodesInsert(const XMLElement* element, QxComponentManager& manager) {
    return NodesInsert(element, manager, 0);
}

int QxDeviceDescriptorParser::privateNodesInsert(const XMLElement* element, QxComponentManager& manager,
                                                 int32_t componentId) {
    return NodesInsert(element, manager, componentId);
}

// Rebuilds the manager: old content is dropped, then come the global nodes, each component with
// its nodes and features, and last the bound copies. An error returns at once and leaves the
// manager partly filled, so the model is usable only after a return of 0.
int QxDeviceDescriptorParser::generateComponentManager(QxComponentManager& manager, QxFeatureHost* camera) {
    if (!m_ready) {
        QxSpdLogPrint(5, "genComps but xml unready");
        return QX_ERR_INVALID_DESCRIPTOR;
    }
    manager.components().clear();
    manager.nodeManager().nodes().clear();
    manager.invalidatorNames().clear();
    manager.setCamera(camera);

    int st = NodesInsert(m_root, manager, 0);
    if (st != 0) {
        return st;
    }

    std::vector<_bind_feature> bindings;
    // Declared features by full id, kept so that a bound copy can be made from the same XML
    // element.
    std::map<uint32_t, const XMLElement*> elements;
    ByteArrayBudget byteArrays;

    for (const XMLElement* ce = m_root->FirstChildElement("component"); ce != nullptr;
         ce = ce->NextSiblingElement("component")) {
        const uint32_t cid = static_cast<uint32_t>(attrInt(ce, "id", 0));
        const uint32_t caddr = static_cast<uint32_t>(attrInt(ce, "addr", 0));
        const char* cname = ce->Attribute("name");
        if (cname == nullptr) {
            QxSpdLogPrint(5, "Missing name attribute for component 0x%08x", cid);
            return QX_ERR_INVALID_DESCRIPTOR;
        }
        auto comp = std::make_shared<QxComponent>(cid, cname, caddr);
        // Nodes before features, so that the private nodes are in the manager when
        // feature_register_nodes runs.
        st = NodesInsert(ce, manager, static_cast<int32_t>(cid));
        if (st != 0) {
            return st;
        }

        for (const XMLElement* fe = ce->FirstChildElement("feature"); fe != nullptr;
             fe = fe->NextSiblingElement("feature")) {
            const int32_t bind = attrInt(fe, "bind", 0);
            // Only noted here, because the feature it names may belong to a component further down
            // the document. A bind of 0 counts as no bind.
            if (bind != 0) {
                QxSpdLogPrint(2, "found binded feature(%08x, %04x)", cid, static_cast<uint32_t>(bind));
                bindings.push_back(_bind_feature{static_cast<uint32_t>(bind), comp});
                continue;
            }
            std::shared_ptr<QxFeature> f = elementToFeature(fe, static_cast<int32_t>(caddr), &st);
            if (!f) {
                QxSpdLogPrint(5, "unknown feat type comp id %08x", cid);
                return QX_ERR_INVALID_DESCRIPTOR;
            }
            if (!byteArrays.count(*f)) {
                return QX_ERR_INVALID_DESCRIPTOR;
            }
            comp->insert(f);
            f->setOwner(comp, &manager);
            feature_register_nodes(fe, manager, *comp, f);
            // The component sits in the upper 16 bits and the feature in the lower ones: component
            // 0x10020000 with feature 0x1003 gives 0x10021003. The bind and rule lookups split ids
            // with matching masks.
            const uint32_t fullId = cid | f->id();
            for (const XMLElement* inv = fe->FirstChildElement("pInvalidator"); inv != nullptr;
                 inv = inv->NextSiblingElement("pInvalidator")) {
                if (const char* t = inv->GetText()) {
                    // The key is the name of the triggering feature, the list holds the features
                    // that lose their cached value. Names are resolved in a later pass, since the
                    // trigger may not exist yet.
                    manager.invalidatorNames()[t].push_back(fullId);
                }
            }
            // A repeated full id keeps its first element, and a bind then copies that one.
            elements.emplace(fullId, fe);
        }

        // Runs after the declared features, because a derived one is added only where has() does
        // not find it. Bound copies do not exist yet and are not seen by these tests.
        st = addDerivedFeatures(ce, comp, manager);
        if (st != 0) {
            return st;
        }
        manager.components().emplace(static_cast<int32_t>(cid), comp);
    }

    for (const _bind_feature& b : bindings) {
        std::shared_ptr<QxComponent> target = manager.component(b.bindId & 0xFFFF0000u);
        if (!target) {
            QxSpdLogPrint(5, "not found bind comp(%08x)", b.bindId & 0xFFFF0000u);
            return QX_ERR_INVALID_COMPONENT;
        }
        // Only declared features are in this table, so a copy of a copy is not possible.
        auto it = elements.find(b.bindId);
        if (it == elements.end()) {
            QxSpdLogPrint(5, "Not found bind elem %08x\n", b.bindId);
            return QX_ERR_INVALID_DESCRIPTOR;
        }
        // The copy is a new object that uses the address of the component it is bound to, not of
        // the one that offers it. Its nodes are registered against that component too.
        std::shared_ptr<QxFeature> copy = elementToFeature(it->second, static_cast<int32_t>(target->address()), &st);
        if (!copy) {
            QxSpdLogPrint(5, "unknown feat type comp id %08x", target->id());
            return QX_ERR_INVALID_DESCRIPTOR;
        }
        if (!byteArrays.count(*copy)) {
            return QX_ERR_INVALID_DESCRIPTOR;
        }
        feature_register_nodes(it->second, manager, *target, copy);
        copy->setBindID(static_cast<int>(b.bindId));
        b.component->insert(copy);
        QxSpdLogPrint(2, "gen binded feature(%08x, %04x)", b.component->id(), copy->id());
    }
    return 0;
}

// Links each feature to those that named it in a "pInvalidator". If A lists "Gain", every feature
// called "Gain", in whichever component, gets A as a link, and markInvalidator on it clears A's
// cached flag. The names are collected by generateComponentManager, which has to run first on the
// same manager.
int QxDeviceDescriptorParser::generateFeatureInvalidators(QxComponentManager& manager) {
    for (const auto& [cid, comp] : manager.components()) {
        (void)cid;
        for (const auto& [fid, x] : comp->features()) {
            (void)fid;
            auto it = manager.invalidatorNames().find(x->name());
            if (it == manager.invalidatorNames().end()) {
                continue;
            }
            for (uint32_t e : it->second) {
                if (std::shared_ptr<QxFeature> f = manager.featureByFullId(e)) {
                    x->addInvalidator(f);
                }
            }
        }
    }
    return 0;
}

// Defines a script function for each accepted rule and adds the rule to its features only once
// that function is known to exist. An unusable parameter or rule is skipped and the rest goes on;
// a timeout ends the build. The manager must already hold the components, as parameters are looked
// up there.
int QxDeviceDescriptorParser::generateConstraintManager(QxComponentManager& manager, QxConstraintManager& constraints) {
    if (!m_ready) {
        QxSpdLogPrint(5, "genComps but xml unready");
        return QX_ERR_INVALID_DESCRIPTOR;
    }
    constraints.constraints().clear();
    constraints.usedFunctionNames().clear();
    JSRunContext& js = constraints.context();
    // A rule script's top-level code runs when it is defined.
    const TimeoutWatch timeouts(js);

    for (const XMLElement* ce = m_root->FirstChildElement("constraint"); ce != nullptr;
         ce = ce->NextSiblingElement("constraint")) {
        const char* cname = ce->Attribute("name");
        auto constraint = std::make_shared<QxConstraint>(attrInt(ce, "id", 0), cname != nullptr ? cname : "No Name");
        std::map<int32_t, std::string> ruleNames;  // rule id -> its function in this constraint
        for (const XMLElement* re = ce->FirstChildElement("rules"); re != nullptr;
             re = re->NextSiblingElement("rules")) {
            const int32_t ruleId = attrInt(re, "id", 0);
            std::vector<std::shared_ptr<QxFeature>> features;
            rule_desc rule;
            for (const XMLElement* pe = re->FirstChildElement("parameter"); pe != nullptr;
                 pe = pe->NextSiblingElement("parameter")) {
                const uint32_t p = static_cast<uint32_t>(attrInt(pe, "id", 0));
                std::shared_ptr<QxComponent> comp = manager.component(p & 0xFFFF0000u);
                if (!comp) {
                    QxSpdLogPrint(5, "rules param 0x%08x invalid comp", p);
                    continue;
                }
                std::shared_ptr<QxFeature> f = comp->feature(static_cast<int32_t>(p & 0xFFFFu));
                if (!f) {
                    QxSpdLogPrint(5, "rules param 0x%08x invalid feat", p);
                    continue;
                }
                // Unresolved parameters were skipped above, so both lists grow together and keep
                // the same order.
                features.push_back(f);
                rule.ids.push_back(p);
            }
            if (const char* msg = re->Attribute("msg")) {
                rule.msg = msg;
            }
            const XMLElement* se = re->FirstChildElement("script");
            if (se == nullptr) {
                continue;
            }
            // No text gives an empty script, which lacks the marker word and is skipped.
            std::string script = se->GetText() != nullptr ? se->GetText() : "";
            const size_t pos = script.find("FunctionCheck");
            if (pos == std::string::npos) {
                continue;
            }
            // Printed unsigned because a minus sign cannot stand in a function name: id -1 gives
            // func_4294967295.
            std::string funcName = "func_" + std::to_string(static_cast<uint32_t>(ruleId));
            auto same = ruleNames.find(ruleId);
            if (same != ruleNames.end()) {
                // Repeated in this constraint: addrules refuses it below.
                funcName = same->second;
            } else if (constraints.usedFunctionNames().count(funcName) != 0) {
                // Another constraint already uses this rule id: this rule
                // gets a function of its own instead of replacing that one.
                const std::string base = funcName;
                // With func_5 taken by another constraint this tries func_5_2, then func_5_3,
                // until a name is free.
                for (int k = 2; constraints.usedFunctionNames().count(funcName) != 0; ++k) {
                    funcName = base + "_" + std::to_string(k);
                }
            }
            ruleNames.emplace(ruleId, funcName);
            // Only the first occurrence is replaced: for rule 5, "FunctionCheck(a, b)" becomes
            // "function func_5(a, b)".
            script.replace(pos, std::strlen("FunctionCheck"), "function " + funcName);
            rule.funcName = funcName;
            if (!constraint->addrules(rule)) {
                continue;
            }
            // Reserved even if the definition below fails, so a rule of another constraint cannot
            // receive this name.
            constraints.usedFunctionNames().insert(funcName);
            const int defined = js.addJSFunctionDefine(script);
            // A script can run without error and still not define this name, so the function is
            // looked up as well.
            const bool isFunction = defined == 0 && js.hasFunction(funcName);
            // Tested before the status: a timeout has to end the build, while another failure only
            // drops this rule.
            if (timeouts.fired()) {
                return QX_ERR_TIMEOUT;
            }
            if (defined != 0) {
                continue;
            }
            if (!isFunction) {
                QxSpdLogPrint(5, "rule script of %s defines no function of that name", funcName.c_str());
                continue;
            }
            for (const std::shared_ptr<QxFeature>& f : features) {
                f->rules().push_back(rule);
            }
        }
        constraints.constraints().emplace(constraint->id(), constraint);
    }
    return 0;
}

// Searches direct children only. Without `wanted` the first child is returned even when it has no
// "name" attribute.
const XMLElement* QxDeviceDescriptorParser::subelem(const XMLElement* parent, const char* name, const char* wanted) {
    if (parent == nullptr || name == nullptr) {
        return nullptr;
    }
    const XMLElement* e = parent->FirstChildElement(name);
    if (wanted == nullptr) {
        return e;
    }
    for (; e != nullptr; e = e->NextSiblingElement(name)) {
        const char* n = e->Attribute("name");
        if (n != nullptr && std::strcmp(n, wanted) == 0) {
            return e;
        }
    }
    return nullptr;
}

// Prints the XML as parsed, not the built model, so a successful parse is all it needs.
void QxDeviceDescriptorParser::dump() {
    if (!m_ready) {
        std::printf("=== Dump DeviceDescriptor failed, not ready!\n");
        return;
    }
    const XMLElement* proto = m_root->FirstChildElement("comprotocol");
    const char* protoText = text(proto);
    std::printf("  comprotocol: %s\n", protoText != nullptr ? protoText : "");
    // Without a "comprotocol" element every component is listed.
    const XMLElement* ce =
        proto != nullptr ? proto->NextSiblingElement("component") : m_root->FirstChildElement("component");
    for (; ce != nullptr; ce = ce->NextSiblingElement("component")) {
        const char* cn = ce->Attribute("name");
        std::printf("  component: id(%x) name(%s)\n", static_cast<unsigned>(attrInt(ce, "id", 0)), cn ? cn : "");
        for (const XMLElement* fe = ce->FirstChildElement("feature"); fe != nullptr;
             fe = fe->NextSiblingElement("feature")) {
            const int32_t bind = attrInt(fe, "bind", 0);
            if (bind != 0) {
                // The build takes nothing but the bind id from such an element, so nothing else is
                // printed.
                std::printf("    feature[bindID]: %x\n", static_cast<unsigned>(bind));
                continue;
            }
            const unsigned id = static_cast<unsigned>(attrInt(fe, "id", 0));
            const char* fn = fe->Attribute("name");
            const char* ft = fe->GetText();
            std::printf("    feature: id(%x) name(%s) rw(%d) available(%d) bind(%d) value: %s\n", id, fn ? fn : "",
                        attrInt(fe, "rw", 0), attrInt(fe, "available", 1), bind, ft ? ft : "");
            // The type is part of the id, so an enum is recognised without building the feature.
            if ((id & QX_FEATURE_TYPE_MASK) == QX_FEATURE_TYPE_ENUM) {
                for (const XMLElement* en = fe->FirstChildElement("entry"); en != nullptr;
                     en = en->NextSiblingElement("entry")) {
                    const char* enn = en->Attribute("name");
                    std::printf("      entry: value(%x) name(%s)\n", static_cast<unsigned>(attrInt(en, "value", 0)),
                                enn ? enn : "");
                }
            }
        }
    }
    std::printf("=== Dump DeviceDescriptor End\n");
}

}  // namespace orvantis

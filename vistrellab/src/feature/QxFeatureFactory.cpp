/*
 * Turns descriptor XML elements into features, formula nodes and the links between them.
 * elementToFeature builds a feature of the kind given by the id's type bits and fills it from
 * attributes and text. The node creators turn each formula into a script function defined in the
 * node manager's context, and return a node only if that definition succeeded.
 * feature_register_nodes then looks nodes up by full name, so the nodes must be in the manager and
 * the feature's owner must be set before it runs.
 */
#include "feature/QxFeatureFactory.h"

#include <cfloat>
#include <cstring>
#include <limits>

#include "feature/QxDeviceDescriptorParser.h"
#include "feature/QxFeatureBool.h"
#include "feature/QxFeatureByteArray.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureFloat.h"
#include "feature/QxFeatureInt.h"
#include "feature/QxFeatureString.h"
#include "feature/QxFeatureStruct.h"
#include "log/QxSpdLog.h"

using tinyxml2::XMLElement;

namespace orvantis {

using descriptor::attrBool;
using descriptor::attrFloat;
using descriptor::attrInt;
using descriptor::text;

// ---------------------------------------------------------------------------
// Features

namespace {

struct CalibRow {
    unsigned id;
    int count;
    const char* label;
};

// No count may exceed 16: elementToFeature parses into a buffer of 16 floats and copies count
// floats out of it.
constexpr CalibRow kCalibRows[] = {
    {0x7000, 9, "intri"},
    {0x7001, 16, "depth_extri"},
    {0x7002, 16, "ir_extri"},
    {0x7003, 9, "rectified_rotation"},
    {0x7006, 12, "distortion"},
    {0x7008, 9, "rectified_intri"},
    {0x7601, 3, "acc_bias"},
    {0x7602, 9, "acc_misalignment"},
    {0x7603, 9, "acc_scale"},
    {0x7604, 3, "gyro_bias"},
    {0x7605, 9, "gyro_misalignment"},
    {0x7606, 9, "gyro_scale"},
    {0x7607, 16, "camera_to_imu"},
};

const CalibRow* calibRow(unsigned id) {
    for (const CalibRow& r : kCalibRows) {
        if (r.id == id) {
            return &r;
        }
    }
    return nullptr;
}

// One pValue child with text is enough. Empty ones do not count, just as nodes_scan skips them
// when it links nodes.
bool hasPValueText(const XMLElement* e) {
    for (const XMLElement* c = e->FirstChildElement("pValue"); c != nullptr; c = c->NextSiblingElement("pValue")) {
        if (c->GetText() != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns null and sets QX_ERR_INVALID_DESCRIPTOR for a missing name, an enumeration entry without
// a name, a byte-array size out of range or an unknown type. The status pointer may be null. The
// owner and the nodes are not set here.
std::shared_ptr<QxFeature> elementToFeature(const XMLElement* element, int32_t base, int* status) {
    if (status != nullptr) {
        *status = 0;
    }
    auto refuse = [&]() -> std::shared_ptr<QxFeature> {
        if (status != nullptr) {
            *status = QX_ERR_INVALID_DESCRIPTOR;
        }
        return nullptr;
    };
    const uint32_t id = static_cast<uint32_t>(attrInt(element, "id", 0));
    // An absolute address wins over a relative one, and with neither the address stays 0xFFFFFFFF.
    // The relative sum is unsigned, so it wraps instead of overflowing: addr 0x10 with base 0x1000
    // gives 0x1010.
    uint32_t address = 0xFFFFFFFFu;
    if (element->Attribute("absaddr") != nullptr) {
        address = static_cast<uint32_t>(attrInt(element, "absaddr", 0));
    } else if (element->Attribute("addr") != nullptr) {
        address = static_cast<uint32_t>(attrInt(element, "addr", 0)) + static_cast<uint32_t>(base);
    }
    const char* name = element->Attribute("name");
    if (name == nullptr) {
        QxSpdLogPrint(5, "Missing name attribute for id 0x%08x", id);
        return refuse();
    }
    const bool writableAtRun = attrInt(element, "writableAtRun", 0) != 0;
    const int access = attrInt(element, "rw", 0);
    // The attribute states the opposite of the flag, so it is inverted; a feature without it is
    // cachable.
    const bool cachable = element->Attribute("volatile") != nullptr ? attrInt(element, "volatile", 0) == 0 : true;
    const bool available = element->Attribute("available") != nullptr ? attrInt(element, "available", 0) != 0 : true;
    const char* valueText = element->GetText();
    const bool cached = valueText != nullptr;
    // Integer, float and boolean features get their overwrite flag only if this bit is set and
    // their text was parsed. An rw of 1 therefore never sets it (1 & 2 is 0), while 3 can.
    const bool writable = (access & 2) != 0;

    std::shared_ptr<QxFeature> f;
    switch (id & QX_FEATURE_TYPE_MASK) {
    case QX_FEATURE_TYPE_INT: {
        int32_t v = 0;
        const bool read = descParseInt(valueText, v);
        auto fi = std::make_shared<QxFeatureInt>(id, address, name, cachable, writableAtRun, access, available, 0,
                                                 cached, read && writable);
        fi->setBounds(attrInt(element, "min", std::numeric_limits<int32_t>::min()),
                      attrInt(element, "max", std::numeric_limits<int32_t>::max()), attrInt(element, "inc", 1));
        fi->setVal(&v, sizeof v);
        f = fi;
        break;
    }
    case QX_FEATURE_TYPE_FLOAT: {
        float v = 0;
        const bool read = descParseFloat(valueText, v);
        auto ff = std::make_shared<QxFeatureFloat>(id, address, name, cachable, writableAtRun, access, available, 0,
                                                   cached, read && writable);
        // The lower default is -FLT_MAX because FLT_MIN is the smallest positive normal float, not
        // the lowest value. The default increment is 0 here but 1 for integers.
        ff->setBounds(attrFloat(element, "min", -FLT_MAX), attrFloat(element, "max", FLT_MAX),
                      attrFloat(element, "inc", 0.0f));
        ff->setVal(&v, sizeof v);
        f = ff;
        break;
    }
    case QX_FEATURE_TYPE_ENUM: {
        // An enumeration takes its overwrite flag from an attribute of its own, and its value from
        // "default" or the first entry, not from the element's text.
        auto fe = std::make_shared<QxFeatureEnum>(id, address, name, cachable, writableAtRun, access, available, 0,
                                                  cached, attrBool(element, "overwrite", false));
        for (const XMLElement* e = element->FirstChildElement("entry"); e != nullptr;
             e = e->NextSiblingElement("entry")) {
            const char* entryName = e->Attribute("name");
            if (entryName == nullptr) {
                QxSpdLogPrint(5, "Missing name attribute of an entry of feature 0x%08x", id);
                return refuse();
            }
            fe->addEntry(entryName, attrInt(e, "value", 0));
        }
        // An explicit default counts as a known value and marks the feature cached. The first
        // entry is only a starting value and does not do so by itself.
        if (element->Attribute("default") != nullptr) {
            const int32_t v = attrInt(element, "default", 0);
            fe->setVal(&v, sizeof v);
            fe->markCached(true);
        } else if (!fe->entries().empty()) {
            const int32_t v = fe->entries().front().value;
            fe->setVal(&v, sizeof v);
        }
        // With fewer than two entries there is no other value to choose, so the feature is marked
        // cached even without a default.
        if (fe->entries().size() < 2) {
            fe->markCached(true);
        }
        f = fe;
        break;
    }
    case QX_FEATURE_TYPE_BOOL: {
        bool v = false;
        const bool read = descParseBool(valueText, v);
        auto fb = std::make_shared<QxFeatureBool>(id, address, name, cachable, writableAtRun, access, available, 0,
                                                  cached, read && writable);
        const unsigned char b = v ? 1 : 0;
        fb->setVal(&b, 1);
        f = fb;
        break;
    }
    case QX_FEATURE_TYPE_STRING: {
        auto fs = std::make_shared<QxFeatureString>(id, address, name, cachable, writableAtRun, access, available, 0,
                                                    cached, false);
        const std::string v = valueText != nullptr ? valueText : "";
        // The size includes the terminating zero, so a missing text still passes one byte.
        fs->setVal(v.c_str(), v.size() + 1);
        f = fs;
        break;
    }
    case QX_FEATURE_TYPE_BYTEARRAY: {
        const int32_t size = attrInt(element, "size", 0);
        // Checked before construction, because the constructor allocates this many bytes at once
        // and would turn a negative size into 0 instead of refusing it.
        if (size < 0 || size > QxDeviceDescriptorParser::kMaxByteArraySize) {
            QxSpdLogPrint(5, "Invalid size %d of byte array 0x%08x", size, id);
            return refuse();
        }
        const int32_t unit = attrInt(element, "unit_size", 1);
        // -1 lets the constructor derive the valid size: size 12 with unit_size 4 gives 3 units.
        const int32_t valid = element->Attribute("valid_size") != nullptr ? attrInt(element, "valid_size", 0) : -1;
        f = std::make_shared<QxFeatureByteArray>(id, address, name, cachable, writableAtRun, access, available, 0,
                                                 cached, size, unit, valid);
        break;
    }
    case QX_FEATURE_TYPE_STRUCT: {
        auto fs = std::make_shared<QxFeatureStruct>(id, address, name, cachable, writableAtRun, access, available, 0,
                                                    cached, QxFeatureStruct::declaredSize(id));
        if (valueText != nullptr) {
            if (const CalibRow* row = calibRow(id)) {
                float values[16] = {};
                const int n = ParseFloatArrayString(valueText, values, row->count);
                // Stores the whole row whatever n is, for example 9 * 4 = 36 bytes for id 0x7000.
                // Floats the text did not supply stay zero; storing only n of them would shrink
                // the value, since a write resizes it.
                fs->setVal(values, static_cast<size_t>(row->count) * sizeof(float));
                QxSpdLogPrint(2, "got %s (%s)", row->label, FloatArrayToString(values, n).c_str());
            } else {
                // An id without a row is logged but not refused; the structure keeps the bytes it
                // was built with.
                QxSpdLogPrint(5, "unknown struct 0x%x", id);
            }
        }
        f = fs;
        break;
    }
    default:
        QxSpdLogPrint(5, "unknown feat type id %08x", id);
        return refuse();
    }
    f->setHasPValue(hasPValueText(element));
    return f;
}

// ---------------------------------------------------------------------------
// Node references

namespace {

struct FeatList {
    int kind;
    const char* name;
};

// nodes_scan uses the kind as an index into this table, so a row's position must equal its kind
// and follow QxNodeRefKind. The closing null row is never reached, as kinds above 12 return early.
constexpr FeatList feat_lists[] = {
    {0, "pIsAvailable"}, {1, "pMax"},           {2, "pMin"},      {3, "pInc"},   {4, "pAddress"},
    {5, "pVariable"},    {6, "pPort"},          {7, "pIsLocked"}, {8, "pValue"}, {9, "pIsImplemented"},
    {10, "pSelected"},   {11, "pCommandValue"}, {12, "pLength"},  {13, nullptr},
};

}  // namespace

// Collects the nodes of one kind in link. Each text is looked up twice, with suffix 0 and with the
// component's id: "Gain" in component 3 tries "Gain0" and "Gain3", and both are linked if both
// exist and pass the owner check. A kind out of range leaves link unchanged.
void nodes_scan(const XMLElement* element, QxNodeManager& nodeManager, const QxComponent& component,
                const std::shared_ptr<QxFeature>& feature, int kind, NodeLink& link) {
    if (kind < 0 || kind > 12) {
        return;
    }
    const char* elementName = feat_lists[kind].name;
    std::shared_ptr<QxComponent> owner = feature ? feature->ownerComponent() : nullptr;
    // The owner is compared because a full name joins name and id without a separator: the text
    // "Gain1" with suffix 0 gives "Gain10", which may be the node "Gain" of component 10. Without
    // a feature or an owner, only nodes with owner 0 pass.
    auto attachable = [&](const std::shared_ptr<QxNodeBase>& node) {
        return node && (node->ownerComponentId() == 0 ||
                        (owner && node->ownerComponentId() == static_cast<int32_t>(owner->id())));
    };
    QxNodeMap& map = link.maps[static_cast<size_t>(kind)];
    for (const XMLElement* c = element->FirstChildElement(elementName); c != nullptr;
         c = c->NextSiblingElement(elementName)) {
        const char* t = c->GetText();
        if (t == nullptr) {
            continue;
        }
        std::shared_ptr<QxNodeBase> global = nodeManager.node(std::string(t) + "0");
        // The id is printed as a signed number, as newNodeName does. An unsigned print would miss
        // the nodes of ids from 0x80000000 up.
        std::shared_ptr<QxNodeBase> priv =
            nodeManager.node(std::string(t) + std::to_string(static_cast<int32_t>(component.id())));
        if (attachable(global)) {
            map.emplace(global->fullName(), global);
        }
        if (attachable(priv)) {
            // emplace keeps an existing key, so a name listed twice, or a component id of 0 that
            // makes both lookups equal, adds the node once.
            map.emplace(priv->fullName(), priv);
        }
    }
}

void feature_register_nodes(const XMLElement* element, QxComponentManager& manager, const QxComponent& component,
                            const std::shared_ptr<QxFeature>& feature) {
    NodeLink link;
    // Each kind fills its own map, so the order here does not affect the result.
    for (int kind : {0, 2, 1, 3, 8, 7, 9}) {
        nodes_scan(element, manager.nodeManager(), component, feature, kind, link);
    }
    if (!feature) {
        return;
    }
    // Replaces all 13 maps, so a second call drops earlier links, and the kinds not scanned above
    // end up empty.
    for (int k = 0; k < QX_NODE_REF_COUNT; ++k) {
        feature->nodes(k) = link.maps[static_cast<size_t>(k)];
    }
}

// ---------------------------------------------------------------------------
// Formula nodes

bool create_js_code_by_formula(const std::string& name, const std::string& formula,
                               const std::vector<js_func_parameter_info>& parameters, std::string& out) {
    // Name "F3", formula "A * 2" and parameter A give "function F3(A) { return A * 2; }", spread
    // over lines. The formula is inserted as it stands, so it must be an expression. It follows
    // return on the same line because a script ends a bare return at a line break.
    out = "function ";
    out += name;
    out += "(";
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += parameters[i].name;
    }
    out += ")\n{\nreturn ";
    out += formula;
    out += ";\n}\n";
    return true;
}

// The recorded status tells a malformed element from one that merely yields no node: a missing
// name, a name conflict or an empty formula also returns null but leaves m_nodeStatus alone.
void QxDeviceDescriptorParser::refuse(const char* what, const char* name) {
    QxSpdLogPrint(5, "invalid descriptor: %s (%s)", what, name != nullptr ? name : "");
    m_nodeStatus = QX_ERR_INVALID_DESCRIPTOR;
}

// Document order becomes the parameter order of the script function. On failure, the entries read
// so far stay in out, and the callers give up on the node.
bool QxDeviceDescriptorParser::readParameters(const XMLElement* e, std::vector<js_func_parameter_info>& out) {
    for (const XMLElement* v = e->FirstChildElement("pVariable"); v != nullptr;
         v = v->NextSiblingElement("pVariable")) {
        const char* t = v->GetText();
        if (t == nullptr) {
            refuse("pVariable without text in node", e->Attribute("Name"));
            return false;
        }
        out.push_back(js_func_parameter_info{attrInt(v, "id", 0), t});
    }
    return true;
}

namespace {

// A new node's full name: its "Name" followed by the owner's id (so never
// empty). Empty when the element has no name or a node of that full name
// exists already.
std::string newNodeName(const XMLElement* e, QxNodeManager& m, int32_t owner) {
    const char* name = e->Attribute("Name");
    if (name == nullptr) {
        return {};
    }
    std::string fullName = std::string(name) + std::to_string(owner);
    // Only nodes already in the manager are seen, so each must be added before the next is
    // created. The same Name may recur under other owners: "Gain" gives "Gain3" and "Gain4".
    if (m.node(fullName)) {
        QxSpdLogPrint(5, "node name conflict : %s.", name);
        return {};
    }
    return fullName;
}

}  // namespace

std::shared_ptr<QxNodeBase> QxDeviceDescriptorParser::formulaCreate(const XMLElement* e, QxNodeManager& m,
                                                                    int32_t owner, bool integer) {
    const std::string fullName = newNodeName(e, m, owner);
    if (fullName.empty()) {
        return nullptr;
    }
    const char* formula = text(e->FirstChildElement("Formula"));
    if (formula == nullptr || formula[0] == '\0') {
        return nullptr;
    }
    std::vector<js_func_parameter_info> params;
    if (!readParameters(e, params)) {
        return nullptr;
    }
    // The function carries the node's full name, which keeps equal names of different components
    // apart in the shared context. The script text is the same for both node classes; the integer
    // flag only picks the class.
    std::string code;
    create_js_code_by_formula(fullName, formula, params, code);
    if (m.context().defineFunction(fullName, code) != 0) {
        return nullptr;
    }
    if (integer) {
        return std::make_shared<QxIntSwissKnife>(fullName, params);
    }
    return std::make_shared<QxSwissKnife>(fullName, params);
}

std::shared_ptr<QxNodeBase> QxDeviceDescriptorParser::converterCreate(const XMLElement* e, QxNodeManager& m,
                                                                      int32_t owner, bool integer) {
    const std::string fullName = newNodeName(e, m, owner);
    if (fullName.empty()) {
        return nullptr;
    }
    std::vector<js_func_parameter_info> params;
    if (!readParameters(e, params)) {
        return nullptr;
    }
    // The pValue is optional and only the first one is read. Without it, hasRaw stays false and
    // tells the node that raw holds nothing.
    js_func_parameter_info raw;
    bool hasRaw = false;
    if (const XMLElement* pv = e->FirstChildElement("pValue")) {
        const char* t = pv->GetText();
        if (t == nullptr) {
            refuse("converter pValue without text", e->Attribute("Name"));
            return nullptr;
        }
        raw = js_func_parameter_info{attrInt(pv, "id", 0), t};
        hasRaw = true;
    }
    struct Direction {
        const char* element;
        const std::string& header;
        const char* last;
    };
    // Each direction becomes a function of its own, with its header in front of the full name so
    // that the two do not collide. The value to convert is the last parameter, named FROM for
    // FormulaTo and TO for FormulaFrom.
    const Direction directions[] = {
        {"FormulaTo", QxConverter::FormulaToHeader, "FROM"},
        {"FormulaFrom", QxConverter::FormulaFromHeader, "TO"},
    };
    for (const Direction& d : directions) {
        const XMLElement* f = e->FirstChildElement(d.element);
        // A direction may be absent; the node is then created without that function. A formula
        // element that is present but has no text refuses the node.
        if (f == nullptr) {
            continue;
        }
        const char* formula = f->GetText();
        if (formula == nullptr) {
            refuse("converter formula without text", e->Attribute("Name"));
            return nullptr;
        }
        // A fresh copy per direction keeps FROM out of the second function, and both names out of
        // the list given to the node. A caller must therefore add the value itself, after the
        // pVariable arguments.
        std::vector<js_func_parameter_info> withLast = params;
        withLast.push_back(js_func_parameter_info{0, d.last});
        const std::string fn = d.header + fullName;
        std::string code;
        create_js_code_by_formula(fn, formula, withLast, code);
        if (m.context().defineFunction(fn, code) != 0) {
            return nullptr;
        }
    }
    if (integer) {
        return std::make_shared<QxIntConverter>(fullName, params, raw, hasRaw);
    }
    return std::make_shared<QxConverter>(fullName, params, raw, hasRaw);
}

// The four creators from here on share one signature and differ only in the routine they call and
// the integer flag they pass to it.
std::shared_ptr<QxNodeBase> QxDeviceDescriptorParser::SwissKnifeCreate(const XMLElement* e, QxNodeManager& m,
                                                                       int32_t owner) {
    return formulaCreate(e, m, owner, false);
}

std::shared_ptr<QxNodeBase> QxDeviceDescriptorParser::IntSwissKnifeCreate(const XMLElement* e, QxNodeManager& m,
                                                                          int32_t owner) {
    return formulaCreate(e, m, owner, true);
}

std::shared_ptr<QxNodeBase> QxDeviceDescriptorParser::ConverterCreate(const XMLElement* e, QxNodeManager& m,
                                                                      int32_t owner) {
    return converterCreate(e, m, owner, false);
}

std::shared_ptr<QxNodeBase> QxDeviceDescriptorParser::IntConverterCreate(const XMLElement* e, QxNodeManager& m,
                                                                         int32_t owner) {
    return converterCreate(e, m, owner, true);
}

}  // namespace orvantis

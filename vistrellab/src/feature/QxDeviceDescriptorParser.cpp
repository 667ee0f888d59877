#include "feature/QxDeviceDescriptorParser.h"

#include <clocale>
#include <cmath>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include <locale.h>

#include "camera/QxCamera.h"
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

// ---------------------------------------------------------------------------
// Number syntax

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

bool descParseInt(const char* text, int32_t& out) {
    out = 0;
    if (text == nullptr) {
        return false;
    }
    if (text[0] == '0' && text[1] == 'x') {
        uint32_t v = 0;
        bool any = false;
        for (const char* p = text + 2; hexValue(*p) >= 0; ++p) {
            v = (v << 4) | static_cast<uint32_t>(hexValue(*p));
            any = true;
        }
        out = static_cast<int32_t>(v);
        return any;
    }
    const char* p = text;
    while (isBlank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!isDigit(*p)) {
        return false;
    }
    int64_t v = 0;
    constexpr int64_t kCap = int64_t{1} << 40;
    for (; isDigit(*p); ++p) {
        if (v < kCap) {
            v = v * 10 + (*p - '0');
        }
    }
    if (negative) {
        v = -v;
    }
    // Values up to 0xFFFFFFFF keep their 32-bit pattern (unsigned ids written
    // in decimal); beyond the 32-bit range the value saturates.
    if (v < std::numeric_limits<int32_t>::min()) {
        out = std::numeric_limits<int32_t>::min();
    } else if (v > int64_t{0xFFFFFFFF}) {
        out = std::numeric_limits<int32_t>::max();
    } else {
        out = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    return true;
}

bool descParseFloat(const char* text, float& out) {
    out = 0.0f;
    if (text == nullptr) {
        return false;
    }
    const char* p = text;
    while (isBlank(*p)) {
        ++p;
    }
    const char* start = p;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    bool digits = false;
    while (isDigit(*p)) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) {
            ++p;
            digits = true;
        }
    }
    if (!digits) {
        return false;
    }
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') {
            ++q;
        }
        if (isDigit(*q)) {
            while (isDigit(*q)) {
                ++q;
            }
            p = q;
        }
    }
    const std::string number(start, p);
    const double d = strtod_l(number.c_str(), nullptr, cLocale());
    if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
        out = d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    } else {
        out = static_cast<float>(d);
    }
    return true;
}

bool descParseBool(const char* text, bool& out) {
    out = false;
    if (text == nullptr) {
        return false;
    }
    if (std::strcmp(text, "true") == 0) {
        out = true;
        return true;
    }
    if (std::strcmp(text, "false") == 0) {
        return true;
    }
    int32_t v = 0;
    const bool ok = descParseInt(text, v);
    out = v != 0;
    return ok;
}

namespace {

// Attribute readers: absent gives the default, present without a number 0
// (each parser leaves 0 when it finds no number).
template <typename T>
T attrParsed(const XMLElement* e, const char* name, T def, bool (*parse)(const char*, T&)) {
    const char* a = e->Attribute(name);
    if (a == nullptr) {
        return def;
    }
    T v{};
    parse(a, v);
    return v;
}

int32_t attrInt(const XMLElement* e, const char* name, int32_t def) { return attrParsed(e, name, def, descParseInt); }
float attrFloat(const XMLElement* e, const char* name, float def) { return attrParsed(e, name, def, descParseFloat); }
bool attrBool(const XMLElement* e, const char* name, bool def) { return attrParsed(e, name, def, descParseBool); }

const char* text(const XMLElement* e) { return e != nullptr ? e->GetText() : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

bool create_js_code_by_formula(const std::string& name, const std::string& formula,
                               const std::vector<js_func_parameter_info>& parameters, std::string& out) {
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

int ParseFloatArrayString(const char* textIn, float* out, int n) {
    if (textIn == nullptr || out == nullptr) {
        return 0;
    }
    std::istringstream in{std::string(textIn)};
    in.imbue(std::locale::classic());
    int count = 0;
    while (count < n) {
        float v;
        if (!(in >> v)) {
            break;
        }
        out[count++] = v;
    }
    return count;
}

std::string FloatArrayToString(const float* values, int n) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    for (int i = 0; i < n; ++i) {
        s << static_cast<double>(values[i]) << ' ';
    }
    return s.str();
}

namespace {

struct CalibRow {
    unsigned id;
    int count;
    const char* label;
};

constexpr CalibRow kCalibRows[] = {
    {0x7000, 9, "intri"},          {0x7001, 16, "depth_extri"},       {0x7002, 16, "ir_extri"},
    {0x7003, 9, "rectified_rotation"}, {0x7006, 12, "distortion"},    {0x7008, 9, "rectified_intri"},
    {0x7601, 3, "acc_bias"},       {0x7602, 9, "acc_misalignment"},   {0x7603, 9, "acc_scale"},
    {0x7604, 3, "gyro_bias"},      {0x7605, 9, "gyro_misalignment"},  {0x7606, 9, "gyro_scale"},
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

bool hasPValueText(const XMLElement* e) {
    for (const XMLElement* c = e->FirstChildElement("pValue"); c != nullptr; c = c->NextSiblingElement("pValue")) {
        if (c->GetText() != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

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
    const bool cachable = element->Attribute("volatile") != nullptr ? attrInt(element, "volatile", 0) == 0 : true;
    const bool available = element->Attribute("available") != nullptr ? attrInt(element, "available", 0) != 0 : true;
    const char* valueText = element->GetText();
    const bool cached = valueText != nullptr;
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
        ff->setBounds(attrFloat(element, "min", -FLT_MAX), attrFloat(element, "max", FLT_MAX),
                      attrFloat(element, "inc", 0.0f));
        ff->setVal(&v, sizeof v);
        f = ff;
        break;
    }
    case QX_FEATURE_TYPE_ENUM: {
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
        if (element->Attribute("default") != nullptr) {
            const int32_t v = attrInt(element, "default", 0);
            fe->setVal(&v, sizeof v);
            fe->markCached(true);
        } else if (!fe->entries().empty()) {
            const int32_t v = fe->entries().front().value;
            fe->setVal(&v, sizeof v);
        }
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
        fs->setVal(v.c_str(), v.size() + 1);
        f = fs;
        break;
    }
    case QX_FEATURE_TYPE_BYTEARRAY: {
        const int32_t size = attrInt(element, "size", 0);
        if (size < 0 || size > QxDeviceDescriptorParser::kMaxByteArraySize) {
            QxSpdLogPrint(5, "Invalid size %d of byte array 0x%08x", size, id);
            return refuse();
        }
        const int32_t unit = attrInt(element, "unit_size", 1);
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
                fs->setVal(values, static_cast<size_t>(row->count) * sizeof(float));
                QxSpdLogPrint(2, "got %s (%s)", row->label, FloatArrayToString(values, n).c_str());
            } else {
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

constexpr FeatList feat_lists[] = {
    {0, "pIsAvailable"}, {1, "pMax"},  {2, "pMin"},       {3, "pInc"},           {4, "pAddress"},
    {5, "pVariable"},    {6, "pPort"}, {7, "pIsLocked"},  {8, "pValue"},         {9, "pIsImplemented"},
    {10, "pSelected"},   {11, "pCommandValue"},           {12, "pLength"},       {13, nullptr},
};

}  // namespace

void nodes_scan(const XMLElement* element, QxNodeManager& nodeManager, const QxComponent& component,
                const std::shared_ptr<QxFeature>& feature, int kind, NodeLink& link) {
    if (kind < 0 || kind > 12) {
        return;
    }
    const char* elementName = feat_lists[kind].name;
    std::shared_ptr<QxComponent> owner = feature ? feature->ownerComponent() : nullptr;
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
        std::shared_ptr<QxNodeBase> priv =
            nodeManager.node(std::string(t) + std::to_string(static_cast<int32_t>(component.id())));
        if (attachable(global)) {
            map.emplace(global->fullName(), global);
        }
        if (attachable(priv)) {
            map.emplace(priv->fullName(), priv);
        }
    }
}

void feature_register_nodes(const XMLElement* element, QxComponentManager& manager, const QxComponent& component,
                            const std::shared_ptr<QxFeature>& feature) {
    NodeLink link;
    for (int kind : {0, 2, 1, 3, 8, 7, 9}) {
        nodes_scan(element, manager.nodeManager(), component, feature, kind, link);
    }
    if (!feature) {
        return;
    }
    for (int k = 0; k < QX_NODE_REF_COUNT; ++k) {
        feature->nodes(k) = link.maps[static_cast<size_t>(k)];
    }
}

// ---------------------------------------------------------------------------
// Parser

QxDeviceDescriptorParser::QxDeviceDescriptorParser() : tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE) {}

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
    m_protocol = 1;
    float protocol = 0;
    if (descParseFloat(text(m_root->FirstChildElement("comprotocol")), protocol)) {
        if (std::isfinite(protocol) && protocol > -2147483648.0f && protocol < 2147483648.0f) {
            m_protocol = static_cast<int32_t>(protocol);
        } else {
            m_protocol = protocol > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
        }
    }
    return 0;
}

void QxDeviceDescriptorParser::refuse(const char* what, const char* name) {
    QxSpdLogPrint(5, "invalid descriptor: %s (%s)", what, name != nullptr ? name : "");
    m_nodeStatus = QX_ERR_INVALID_DESCRIPTOR;
}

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
    const Direction directions[] = {
        {"FormulaTo", QxConverter::FormulaToHeader, "FROM"},
        {"FormulaFrom", QxConverter::FormulaFromHeader, "TO"},
    };
    for (const Direction& d : directions) {
        const XMLElement* f = e->FirstChildElement(d.element);
        if (f == nullptr) {
            continue;
        }
        const char* formula = f->GetText();
        if (formula == nullptr) {
            refuse("converter formula without text", e->Attribute("Name"));
            return nullptr;
        }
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

int QxDeviceDescriptorParser::NodesInsert(const XMLElement* element, QxComponentManager& manager, int32_t ownerId) {
    using Maker = std::shared_ptr<QxNodeBase> (QxDeviceDescriptorParser::*)(const XMLElement*, QxNodeManager&,
                                                                           int32_t);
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
    m_nodeStatus = 0;
    QxNodeManager& nm = manager.nodeManager();
    for (const Row& row : nodes_map) {
        for (const XMLElement* c = element->FirstChildElement(row.name); c != nullptr;
             c = c->NextSiblingElement(row.name)) {
            std::shared_ptr<QxNodeBase> node = (this->*row.maker)(c, nm, ownerId);
            if (m_nodeStatus != 0) {
                return m_nodeStatus;
            }
            if (node) {
                node->setOwnerComponentId(ownerId);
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

int QxDeviceDescriptorParser::generateComponentManager(QxComponentManager& manager, QxCamera* camera) {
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
    std::map<uint32_t, const XMLElement*> elements;
    // Byte arrays of the whole descriptor, bound copies included, share one
    // budget; false (after a log line) once they exceed it.
    int64_t byteArrayTotal = 0;
    auto countByteArray = [&byteArrayTotal](const QxFeature& f) {
        if (f.type() != QX_FEATURE_TYPE_BYTEARRAY) {
            return true;
        }
        byteArrayTotal += static_cast<int64_t>(f.size());
        if (byteArrayTotal > kMaxByteArrayTotal) {
            QxSpdLogPrint(5, "byte arrays of the descriptor exceed %lld bytes",
                          static_cast<long long>(kMaxByteArrayTotal));
            return false;
        }
        return true;
    };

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
        st = NodesInsert(ce, manager, static_cast<int32_t>(cid));
        if (st != 0) {
            return st;
        }

        for (const XMLElement* fe = ce->FirstChildElement("feature"); fe != nullptr;
             fe = fe->NextSiblingElement("feature")) {
            const int32_t bind = attrInt(fe, "bind", 0);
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
            if (!countByteArray(*f)) {
                return QX_ERR_INVALID_DESCRIPTOR;
            }
            comp->insert(f);
            f->setOwner(comp, &manager);
            feature_register_nodes(fe, manager, *comp, f);
            const uint32_t fullId = cid | f->id();
            for (const XMLElement* inv = fe->FirstChildElement("pInvalidator"); inv != nullptr;
                 inv = inv->NextSiblingElement("pInvalidator")) {
                if (const char* t = inv->GetText()) {
                    manager.invalidatorNames()[t].push_back(fullId);
                }
            }
            elements.emplace(fullId, fe);
        }

        // Derived features.
        auto derived = [&](const std::shared_ptr<QxFeature>& f) {
            f->setOwner(comp, &manager);
            comp->insert(f);
        };
        if (!comp->has(0x7007) &&
            (comp->has(0x1003) || comp->has(0x1004) || comp->has(0x7000) || comp->has(0x7001) || comp->has(0x7006))) {
            unsigned char block[sizeof(QX_CAMERA_CALIB_INFO)] = {};
            const struct {
                int id;
                size_t offset;
                size_t size;
            } parts[] = {{0x1003, 0, 4}, {0x1004, 4, 4}, {0x7000, 8, 36}, {0x7001, 44, 64}, {0x7006, 108, 48}};
            for (const auto& p : parts) {
                if (comp->has(p.id)) {
                    comp->feature(p.id)->getVal(block + p.offset, p.size);
                }
            }
            auto calib = std::make_shared<QxFeatureStruct>(0x7007, 0, "calib info", true, false, 1, true, 0, true,
                                                           sizeof block);
            calib->setVal(block, sizeof block);
            derived(calib);
        }
        auto derivedText = [&](int id, const char* name, const char* value) {
            auto s = std::make_shared<QxFeatureString>(static_cast<unsigned>(id), 0, name, true, false, 1, true, 0,
                                                       true, false);
            const std::string v = value;
            s->setVal(v.c_str(), v.size() + 1);
            derived(s);
        };
        if (!comp->has(0x5F06) && ce->Attribute("sensor") != nullptr) {
            derivedText(0x5F06, "sensor name", ce->Attribute("sensor"));
        }
        if (!comp->has(0x5F07)) {
            if (const XMLElement* build = ce->FirstChildElement("build")) {
                if (const XMLElement* hash = build->FirstChildElement("hash")) {
                    if (hash->GetText() == nullptr) {
                        QxSpdLogPrint(5, "build hash without text in component 0x%08x", cid);
                        return QX_ERR_INVALID_DESCRIPTOR;
                    }
                    derivedText(0x5F07, "build hash", hash->GetText());
                }
            }
        }
        if (!comp->has(0x5F11)) {
            if (const XMLElement* cv = ce->FirstChildElement("config_version")) {
                if (cv->GetText() == nullptr) {
                    QxSpdLogPrint(5, "config version without text in component 0x%08x", cid);
                    return QX_ERR_INVALID_DESCRIPTOR;
                }
                derivedText(0x5F11, "config version", cv->GetText());
            }
        }

        manager.components().emplace(static_cast<int32_t>(cid), comp);
    }

    for (const _bind_feature& b : bindings) {
        std::shared_ptr<QxComponent> target = manager.component(b.bindId & 0xFFFF0000u);
        if (!target) {
            QxSpdLogPrint(5, "not found bind comp(%08x)", b.bindId & 0xFFFF0000u);
            return QX_ERR_INVALID_COMPONENT;
        }
        auto it = elements.find(b.bindId);
        if (it == elements.end()) {
            QxSpdLogPrint(5, "Not found bind elem %08x\n", b.bindId);
            return QX_ERR_INVALID_DESCRIPTOR;
        }
        std::shared_ptr<QxFeature> copy = elementToFeature(it->second, static_cast<int32_t>(target->address()), &st);
        if (!copy) {
            QxSpdLogPrint(5, "unknown feat type comp id %08x", target->id());
            return QX_ERR_INVALID_DESCRIPTOR;
        }
        if (!countByteArray(*copy)) {
            return QX_ERR_INVALID_DESCRIPTOR;
        }
        feature_register_nodes(it->second, manager, *target, copy);
        copy->setBindID(static_cast<int>(b.bindId));
        b.component->insert(copy);
        QxSpdLogPrint(2, "gen binded feature(%08x, %04x)", b.component->id(), copy->id());
    }
    return 0;
}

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

int QxDeviceDescriptorParser::generateConstraintManager(QxComponentManager& manager,
                                                        QxConstraintManager& constraints) {
    if (!m_ready) {
        QxSpdLogPrint(5, "genComps but xml unready");
        return QX_ERR_INVALID_DESCRIPTOR;
    }
    constraints.constraints().clear();
    constraints.usedFunctionNames().clear();
    JSRunContext& js = constraints.context();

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
            std::string script = se->GetText() != nullptr ? se->GetText() : "";
            const size_t pos = script.find("FunctionCheck");
            if (pos == std::string::npos) {
                continue;
            }
            std::string funcName = "func_" + std::to_string(static_cast<uint32_t>(ruleId));
            auto same = ruleNames.find(ruleId);
            if (same != ruleNames.end()) {
                // Repeated in this constraint: addrules refuses it below.
                funcName = same->second;
            } else if (constraints.usedFunctionNames().count(funcName) != 0) {
                // Another constraint already uses this rule id: this rule
                // gets a function of its own instead of replacing that one.
                const std::string base = funcName;
                for (int k = 2; constraints.usedFunctionNames().count(funcName) != 0; ++k) {
                    funcName = base + "_" + std::to_string(k);
                }
            }
            ruleNames.emplace(ruleId, funcName);
            script.replace(pos, std::strlen("FunctionCheck"), "function " + funcName);
            rule.funcName = funcName;
            if (!constraint->addrules(rule)) {
                continue;
            }
            constraints.usedFunctionNames().insert(funcName);
            if (js.addJSFunctionDefine(script) != 0) {
                continue;
            }
            if (!js.hasFunction(funcName)) {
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

void QxDeviceDescriptorParser::dump() {
    if (!m_ready) {
        std::printf("=== Dump DeviceDescriptor failed, not ready!\n");
        return;
    }
    const XMLElement* proto = m_root->FirstChildElement("comprotocol");
    const char* protoText = text(proto);
    std::printf("  comprotocol: %s\n", protoText != nullptr ? protoText : "");
    // Without a "comprotocol" element every component is listed.
    const XMLElement* ce = proto != nullptr ? proto->NextSiblingElement("component")
                                            : m_root->FirstChildElement("component");
    for (; ce != nullptr; ce = ce->NextSiblingElement("component")) {
        const char* cn = ce->Attribute("name");
        std::printf("  component: id(%x) name(%s)\n", static_cast<unsigned>(attrInt(ce, "id", 0)), cn ? cn : "");
        for (const XMLElement* fe = ce->FirstChildElement("feature"); fe != nullptr;
             fe = fe->NextSiblingElement("feature")) {
            const int32_t bind = attrInt(fe, "bind", 0);
            if (bind != 0) {
                std::printf("    feature[bindID]: %x\n", static_cast<unsigned>(bind));
                continue;
            }
            const unsigned id = static_cast<unsigned>(attrInt(fe, "id", 0));
            const char* fn = fe->Attribute("name");
            const char* ft = fe->GetText();
            std::printf("    feature: id(%x) name(%s) rw(%d) available(%d) bind(%d) value: %s\n", id, fn ? fn : "",
                        attrInt(fe, "rw", 0), attrInt(fe, "available", 1), bind, ft ? ft : "");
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

// Formula nodes of a device descriptor: named script functions over the
// current values of other features. The feature model (QxFeature::node_run)
// dispatches on the node type; the nodes themselves only carry the name and
// the parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvantis {

// One parameter of a formula function: the full id (component id OR feature
// id) of the feature that supplies its value, and its name in the script.
struct js_func_parameter_info {
    int32_t id = 0;
    std::string name;
};

enum QxNodeType : int32_t {
    QX_NODE_SWISS_KNIFE = 0,      // float formula
    QX_NODE_INT_SWISS_KNIFE = 1,  // integer formula
    QX_NODE_CONVERTER = 2,        // float view of a raw feature
    QX_NODE_INT_CONVERTER = 3,    // integer view of a raw feature
};

class QxNodeBase {
public:
    QxNodeBase(int32_t type, const std::string& fullName, const std::vector<js_func_parameter_info>& parameters);
    virtual ~QxNodeBase() = default;

    const std::string& fullName() const { return m_fullName; }
    int32_t ownerComponentId() const { return m_ownerComponentId; }
    void setOwnerComponentId(int32_t id) { m_ownerComponentId = id; }
    int32_t type() const { return m_type; }
    const std::vector<js_func_parameter_info>& parameters() const { return m_parameters; }

private:
    std::string m_fullName;                            // fixed at construction
    int32_t m_ownerComponentId = -1;                   // set by the parse; guarded by the feature lock
    int32_t m_type;                                    // fixed at construction
    std::vector<js_func_parameter_info> m_parameters;  // fixed at construction
};

class QxSwissKnife : public QxNodeBase {
public:
    QxSwissKnife(const std::string& fullName, const std::vector<js_func_parameter_info>& parameters);
};

class QxIntSwissKnife : public QxNodeBase {
public:
    QxIntSwissKnife(const std::string& fullName, const std::vector<js_func_parameter_info>& parameters);
};

// Common part of the two converters: the raw feature they read and write.
class QxConverterBase : public QxNodeBase {
public:
    QxConverterBase(int32_t type, const std::string& fullName, const std::vector<js_func_parameter_info>& parameters,
                    const js_func_parameter_info& rawParameter, bool hasRawParameter);

    const js_func_parameter_info& rawParameter() const { return m_rawParameter; }
    // False when the descriptor gave the converter no "pValue": it then has
    // no raw feature, and runs of it fail.
    bool hasRawParameter() const { return m_hasRawParameter; }

private:
    js_func_parameter_info m_rawParameter;
    bool m_hasRawParameter;
};

class QxConverter : public QxConverterBase {
public:
    static const std::string FormulaToHeader;
    static const std::string FormulaFromHeader;
    QxConverter(const std::string& fullName, const std::vector<js_func_parameter_info>& parameters,
                const js_func_parameter_info& rawParameter, bool hasRawParameter = true);
};

class QxIntConverter : public QxConverterBase {
public:
    static const std::string FormulaToHeader;
    static const std::string FormulaFromHeader;
    QxIntConverter(const std::string& fullName, const std::vector<js_func_parameter_info>& parameters,
                   const js_func_parameter_info& rawParameter, bool hasRawParameter = true);
};

}  // namespace orvantis

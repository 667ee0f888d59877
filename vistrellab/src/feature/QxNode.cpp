/*
 * Builds the formula nodes and defines the two text headers of each converter class. Each concrete
 * class passes its own type constant up to QxNodeBase, so a node's type follows from its class.
 * The constructors copy what they are given and check nothing.
 */
#include "feature/QxNode.h"

namespace orvantis {

// These strings are built during static initialisation, so static initialisers in other source
// files cannot rely on them being ready. Each converter class holds its own copy of the same text.
const std::string QxConverter::FormulaToHeader = "FormulaTo_";
const std::string QxConverter::FormulaFromHeader = "FormulaFrom_";
const std::string QxIntConverter::FormulaToHeader = "FormulaTo_";
const std::string QxIntConverter::FormulaFromHeader = "FormulaFrom_";

// The owner component id stays -1 until setOwnerComponentId() is called.
QxNodeBase::QxNodeBase(int32_t type, const std::string& fullName, const std::vector<js_func_parameter_info>& parameters)
    : m_fullName(fullName), m_type(type), m_parameters(parameters) {}

QxSwissKnife::QxSwissKnife(const std::string& fullName, const std::vector<js_func_parameter_info>& parameters)
    : QxNodeBase(QX_NODE_SWISS_KNIFE, fullName, parameters) {}

QxIntSwissKnife::QxIntSwissKnife(const std::string& fullName, const std::vector<js_func_parameter_info>& parameters)
    : QxNodeBase(QX_NODE_INT_SWISS_KNIFE, fullName, parameters) {}

// The raw parameter is stored even when the flag is false, so check hasRawParameter() before using
// it.
QxConverterBase::QxConverterBase(int32_t type, const std::string& fullName,
                                 const std::vector<js_func_parameter_info>& parameters,
                                 const js_func_parameter_info& rawParameter, bool hasRawParameter)
    : QxNodeBase(type, fullName, parameters), m_rawParameter(rawParameter), m_hasRawParameter(hasRawParameter) {}

QxConverter::QxConverter(const std::string& fullName, const std::vector<js_func_parameter_info>& parameters,
                         const js_func_parameter_info& rawParameter, bool hasRawParameter)
    : QxConverterBase(QX_NODE_CONVERTER, fullName, parameters, rawParameter, hasRawParameter) {}

QxIntConverter::QxIntConverter(const std::string& fullName, const std::vector<js_func_parameter_info>& parameters,
                               const js_func_parameter_info& rawParameter, bool hasRawParameter)
    : QxConverterBase(QX_NODE_INT_CONVERTER, fullName, parameters, rawParameter, hasRawParameter) {}

}  // namespace orvantis

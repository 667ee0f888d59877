/*
 * Collects a constraint's rules in the order they are added and refuses a second rule with a
 * function name already held.
 */
#include "feature/QxConstraint.h"

#include <cstdio>

namespace orvantis {

QxConstraint::QxConstraint(int id, const std::string& name) : m_id(id), m_name(name) {}

bool QxConstraint::addrules(rule_desc rule) {
    for (const rule_desc& r : m_rules) {
        if (r.funcName == rule.funcName) {
            std::printf("function name conflict!\n");
            return false;
        }
    }
    m_rules.push_back(std::move(rule));
    return true;
}

}  // namespace orvantis

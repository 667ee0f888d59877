// A constraint of a device descriptor: a named group of rules, each a script
// predicate over several features that must hold before one of them is
// written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "feature/QxRule.h"

namespace orvantis {

class QxConstraint {
public:
    QxConstraint(int id, const std::string& name);

    int id() const { return m_id; }
    const std::string& name() const { return m_name; }
    const std::vector<rule_desc>& rules() const { return m_rules; }

    // False (after "function name conflict!\n" on the standard output) when
    // a rule of the same function name is already here; else appends a copy.
    bool addrules(rule_desc rule);

private:
    int m_id;                        // fixed at construction
    std::string m_name;              // fixed at construction
    std::vector<rule_desc> m_rules;  // filled by the parse; guarded by the feature lock
};

}  // namespace orvantis

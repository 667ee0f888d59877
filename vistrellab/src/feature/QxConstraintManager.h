// The constraints of one camera by id, and the script context in which their
// rule functions are defined. Each descriptor parse builds a new one. No lock
// of its own: the camera's feature lock guards it like the rest of the model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "feature/JSRunContext.h"
#include "feature/QxConstraint.h"

namespace orvantis {

class QxConstraintManager {
public:
    std::map<int32_t, std::shared_ptr<QxConstraint>>& constraints() { return m_constraints; }
    const std::map<int32_t, std::shared_ptr<QxConstraint>>& constraints() const { return m_constraints; }
    JSRunContext& context() { return m_context; }

    // Rule function names given out by the current parse; a rule id that an
    // earlier constraint of the same parse already used gets a name of its
    // own, so each rule keeps its own script.
    std::set<std::string>& usedFunctionNames() { return m_usedNames; }

private:
    std::map<int32_t, std::shared_ptr<QxConstraint>> m_constraints;  // guarded by the feature lock
    JSRunContext m_context;                                          // guarded by the feature lock
    std::set<std::string> m_usedNames;                               // guarded by the feature lock
};

}  // namespace orvantis

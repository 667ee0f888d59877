// The formula nodes of one camera, by full name, and the script context in
// which their functions are defined. No lock of its own: the camera's feature
// lock guards it like the rest of the model.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "feature/JSRunContext.h"
#include "feature/QxNode.h"

namespace orvantis {

class QxNodeManager {
public:
    // Node of that full name; empty when there is none.
    std::shared_ptr<QxNodeBase> node(const std::string& fullName) const;

    std::map<std::string, std::shared_ptr<QxNodeBase>>& nodes() { return m_nodes; }
    const std::map<std::string, std::shared_ptr<QxNodeBase>>& nodes() const { return m_nodes; }
    JSRunContext& context() { return m_context; }

private:
    std::map<std::string, std::shared_ptr<QxNodeBase>> m_nodes;  // guarded by the feature lock
    JSRunContext m_context;                                      // guarded by the feature lock
};

}  // namespace orvantis

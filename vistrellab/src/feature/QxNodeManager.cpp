/*
 * Looks a node up by exact full name, adding nothing when it is unknown.
 */
#include "feature/QxNodeManager.h"

namespace orvantis {

std::shared_ptr<QxNodeBase> QxNodeManager::node(const std::string& fullName) const {
    auto it = m_nodes.find(fullName);
    return it == m_nodes.end() ? nullptr : it->second;
}

}  // namespace orvantis

/*
 * Resolves component and feature ids to shared pointers and limits formula runs. An enterNodeRun
 * that returned true needs one matching leaveNodeRun; a refused one changed no depth and must not
 * be left.
 */
#include "feature/QxComponentManager.h"

#include "log/QxSpdLog.h"

namespace orvantis {

QxComponentManager::~QxComponentManager() {
    // Invalidator names, then the script context and the nodes, then the
    // components.
    m_invalidatorNames.clear();
}

std::shared_ptr<QxComponent> QxComponentManager::component(uint32_t componentId) const {
    auto it = m_components.find(static_cast<int32_t>(componentId));
    return it == m_components.end() ? nullptr : it->second;
}

std::shared_ptr<QxFeature> QxComponentManager::featureByFullId(uint32_t fullId,
                                                               std::shared_ptr<QxComponent>* component) const {
    // For example, 0x00020005 splits into component key 0x00020000 and feature key 5.
    std::shared_ptr<QxComponent> c = this->component(fullId & 0xFFFF0000u);
    if (component != nullptr) {
        *component = c;
    }
    if (!c) {
        return nullptr;
    }
    return c->feature(static_cast<int32_t>(fullId & 0xFFFFu));
}

bool QxComponentManager::enterNodeRun() {
    if (m_nodeDepth == 0) {
        m_nodeRuns = 0;
        m_limitLogged = false;
    }
    // Tested before counting: at depth 31 a run may still start as the 32nd level, at depth 32 it
    // is refused.
    if (m_nodeDepth >= kMaxNodeDepth || m_nodeRuns >= kMaxNodeRunsPerEvaluation) {
        if (!m_limitLogged) {
            m_limitLogged = true;
            QxSpdLogPrint(5, "Formula evaluation stopped: nodes nest deeper than %d or run more than %ld times",
                          kMaxNodeDepth, kMaxNodeRunsPerEvaluation);
        }
        return false;
    }
    ++m_nodeDepth;
    ++m_nodeRuns;
    return true;
}

void QxComponentManager::leaveNodeRun() {
    if (m_nodeDepth > 0) {
        --m_nodeDepth;
    }
}

}  // namespace orvantis

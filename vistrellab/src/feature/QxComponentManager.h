// One camera's feature model: the components by id, the formula nodes with
// their script context, and the table from "pInvalidator" names to the
// features that carry them. Each descriptor parse builds a new one.
//
// The manager has no lock of its own: every use of the model (feature
// access, formula runs, the parse that fills it) holds the owning camera's
// feature lock, which guards all members below.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "feature/QxComponent.h"
#include "feature/QxFeatureHost.h"
#include "feature/QxNodeManager.h"

namespace orvantis {

class QxComponentManager {
public:
    using ComponentMap = std::map<int32_t, std::shared_ptr<QxComponent>>;

    // Formula evaluation limits. Nodes read features whose own nodes read
    // further features; a descriptor whose nodes refer to each other in a
    // circle, or fan out without end, is cut off there and the node run
    // fails instead of exhausting the stack or the time.
    static constexpr int kMaxNodeDepth = 32;
    static constexpr long kMaxNodeRunsPerEvaluation = 20000;

    QxComponentManager() = default;
    ~QxComponentManager();
    QxComponentManager(const QxComponentManager&) = delete;
    QxComponentManager& operator=(const QxComponentManager&) = delete;

    // The camera whose read and write paths formula nodes use; not owned.
    QxFeatureHost* camera() const { return m_camera; }
    void setCamera(QxFeatureHost* camera) { m_camera = camera; }

    ComponentMap& components() { return m_components; }
    const ComponentMap& components() const { return m_components; }
    QxNodeManager& nodeManager() { return m_nodeManager; }
    std::map<std::string, std::vector<uint32_t>>& invalidatorNames() { return m_invalidatorNames; }

    std::shared_ptr<QxComponent> component(uint32_t componentId) const;
    // Feature of a full id (component id OR feature id); empty when either
    // part is missing.
    std::shared_ptr<QxFeature> featureByFullId(uint32_t fullId,
                                               std::shared_ptr<QxComponent>* component = nullptr) const;

    // Guard around one node run: false when the run must not start because
    // the nesting or the work of the outermost evaluation is used up.
    bool enterNodeRun();
    void leaveNodeRun();

private:
    QxFeatureHost* m_camera = nullptr;                                // guarded by the feature lock
    ComponentMap m_components;                                        // guarded by the feature lock
    QxNodeManager m_nodeManager;                                      // guarded by the feature lock
    std::map<std::string, std::vector<uint32_t>> m_invalidatorNames;  // guarded by the feature lock
    int m_nodeDepth = 0;                                              // guarded by the feature lock
    long m_nodeRuns = 0;                                              // guarded by the feature lock
    bool m_limitLogged = false;                                       // guarded by the feature lock
};

}  // namespace orvantis

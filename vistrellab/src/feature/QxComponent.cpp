/*
 * Looks up and enters a component's features in a map keyed by id, and asks a found feature
 * whether it is usable now.
 */
#include "feature/QxComponent.h"

namespace orvantis {

QxComponent::QxComponent(uint32_t id, const std::string& name, uint32_t address)
    : m_id(id), m_name(name), m_address(address) {}

bool QxComponent::has(int featureId) const {
    // This shared_ptr copy keeps the feature alive while its two checks run.
    std::shared_ptr<QxFeature> f = feature(featureId);
    return f && f->isAvailable() && f->IsImplemented();
}

std::shared_ptr<QxFeature> QxComponent::feature(int featureId) const {
    auto it = m_features.find(featureId);
    return it == m_features.end() ? nullptr : it->second;
}

void QxComponent::insert(const std::shared_ptr<QxFeature>& feature) {
    if (feature) {
        m_features.emplace(static_cast<int32_t>(feature->id()), feature);
    }
}

}  // namespace orvantis

// One component of a camera (the device itself, the depth, colour or IR
// cameras, the IMU, ...) with its features keyed by feature id. No lock of its
// own: the camera's feature lock guards it like the rest of the model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "feature/QxFeature.h"

namespace orvantis {

class QxComponent {
public:
    using FeatureMap = std::map<int32_t, std::shared_ptr<QxFeature>>;

    QxComponent(uint32_t id, const std::string& name, uint32_t address);

    uint32_t id() const { return m_id; }
    const std::string& name() const { return m_name; }
    uint32_t address() const { return m_address; }
    FeatureMap& features() { return m_features; }
    const FeatureMap& features() const { return m_features; }

    // True when the feature exists and is available and implemented now
    // (runs its availability and implementation nodes).
    bool has(int featureId) const;
    // The feature of that id; empty when there is none.
    std::shared_ptr<QxFeature> feature(int featureId) const;
    // Enters the feature under its own id; a taken id keeps its feature.
    void insert(const std::shared_ptr<QxFeature>& feature);

private:
    uint32_t m_id;          // fixed at construction
    std::string m_name;     // fixed at construction
    FeatureMap m_features;  // guarded by the feature lock
    uint32_t m_address;     // fixed at construction
};

}  // namespace orvantis

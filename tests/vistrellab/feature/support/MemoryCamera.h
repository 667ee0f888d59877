// A camera whose device is a map in memory: feature reads and writes reach
// that map, and every hook call is counted. Used to test the feature model
// without hardware.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DeviceMemory.h"
#include "IdleCamera.h"

namespace vxtest {

class MemoryCamera : public IdleCamera, public DeviceMemory {
public:
    // A feature without a device value reads as the value the model already
    // holds.
    int writeStatus = 0;  // returned by doWriteFeature when not 0

    // Model helpers for tests.
    std::shared_ptr<orvantis::QxComponent> comp(uint32_t id) { return componentManager().component(id); }
    std::shared_ptr<orvantis::QxFeature> feat(uint32_t fullId) { return componentManager().featureByFullId(fullId); }
    int read(uint32_t fullId, void* buf, int size, bool checkAvailable = true);
    int write(uint32_t fullId, const void* buf, int size);
    template <typename T>
    int readAs(uint32_t fullId, T& v) {
        return read(fullId, &v, sizeof v);
    }
    template <typename T>
    int writeAs(uint32_t fullId, T v) {
        return write(fullId, &v, sizeof v);
    }

protected:
    int doReadFeature(orvantis::QxComponent* component, orvantis::QxFeature* feature) override;
    int doWriteFeature(orvantis::QxComponent* component, orvantis::QxFeature* feature, const void* value,
                       int size) override;
};

// Reads a descriptor file of tests/data/descriptors.
std::string readDescriptor(const std::string& name);

}  // namespace vxtest

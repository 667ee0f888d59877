/*
 * Drives the feature model by full id and stands in for the device: read and write resolve the id
 * and enter the inherited access path, while the two hooks count and serve device access.
 */
#include "MemoryCamera.h"

#include <fstream>
#include <sstream>

namespace vxtest {

int MemoryCamera::read(uint32_t fullId, void* buf, int size, bool checkAvailable) {
    std::shared_ptr<orvantis::QxComponent> c;
    std::shared_ptr<orvantis::QxFeature> f = componentManager().featureByFullId(fullId, &c);
    if (!f) {
        return QX_ERR_INVALID_FEATURE;
    }
    // The local shared pointers keep component and feature alive while raw pointers are in use.
    return readFeature(c.get(), f.get(), buf, size, checkAvailable);
}

int MemoryCamera::write(uint32_t fullId, const void* buf, int size) {
    std::shared_ptr<orvantis::QxComponent> c;
    std::shared_ptr<orvantis::QxFeature> f = componentManager().featureByFullId(fullId, &c);
    if (!f) {
        return QX_ERR_INVALID_FEATURE;
    }
    return writeFeature(c.get(), f.get(), buf, size);
}

int MemoryCamera::doReadFeature(orvantis::QxComponent* component, orvantis::QxFeature* feature) {
    // Ids combine by OR: component 0x10000 and feature 0x1010 give key 0x00011010.
    const uint32_t fullId = component->id() | feature->id();
    ++reads[fullId];
    auto it = device.find(fullId);
    if (it != device.end()) {
        feature->setVal(it->second.data(), it->second.size());
    }
    return 0;
}

int MemoryCamera::doWriteFeature(orvantis::QxComponent* component, orvantis::QxFeature* feature, const void* value,
                                 int size) {
    const uint32_t fullId = component->id() | feature->id();
    // Counted before the status check, so a refused write still counts but leaves the stored value
    // alone.
    ++writes[fullId];
    if (writeStatus != 0) {
        return writeStatus;
    }
    store(fullId, value, size);
    return 0;
}

std::string readDescriptor(const std::string& name) {
    std::ifstream in(std::string(VX_TEST_DATA_DIR) + "/descriptors/" + name, std::ios::binary);
    std::ostringstream s;
    // A file that can't be opened yields an empty string, not an error.
    s << in.rdbuf();
    return s.str();
}

}  // namespace vxtest

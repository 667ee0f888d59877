// Placeholder bodies; replaced by the real implementation.
#include "qx_device.h"

int32_t OrvantisDevice::device_start(uint32_t component, bool laser) {
    return {};
}

int32_t OrvantisDevice::device_stop(uint32_t mask) {
    return {};
}

int32_t OrvantisDevice::device_stop() {
    return {};
}

OrvantisDevice::~OrvantisDevice() {}

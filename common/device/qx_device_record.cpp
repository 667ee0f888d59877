// Placeholder bodies; replaced by the real implementation.
#include "qx_device.h"

bool OrvantisDevice::IsValidOrvantisFileDevice(const std::string& path) {
    return {};
}

void OrvantisDevice::start_record_bag(const std::string& path) {}

void OrvantisDevice::start_record_images(const std::string& folder, int types, int count) {}

void OrvantisDevice::stop_record() {}

std::string OrvantisDevice::finalise_record_file() {
    return {};
}

void OrvantisDevice::append_frame_records(const QX_FRAME_DATA& frame) {}

OrvantisDevice::OrvantisDevice(const std::string&) {}

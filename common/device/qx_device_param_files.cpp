// Parameter files: the device's feature-write cache saved as a parameter
// document, and documents applied to the camera.
#include <cstring>
#include <ctime>

#include "ParametersParse.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "qx_feature_access.h"

orvantis::feature_access& OrvantisDevice::parameter_seam() {
    if (feature_seam) return *feature_seam;
    if (!sdk_feature_seam) sdk_feature_seam = std::make_unique<orvantis::qx_feature_access>(handle);
    return *sdk_feature_seam;
}

orvantis::params::document_identity OrvantisDevice::document_identity() const {
    const std::time_t now = parameter_clock ? parameter_clock() : std::time(nullptr);
    return {std::string(base_info.modelName, strnlen(base_info.modelName, sizeof base_info.modelName)),
            std::string(base_info.id, strnlen(base_info.id, sizeof base_info.id)),
            liborvantis::format("%d.%d.%d", lib_version.major, lib_version.minor, lib_version.patch),
            orvantis::params::document_timestamp(now)};
}

// PLACEHOLDER bodies.
bool OrvantisDevice::dump_configs(const std::string&, std::string&) { return false; }

bool OrvantisDevice::load_configs(const std::string&, std::string&) { return false; }

bool OrvantisDevice::Json_parse(void*, const char*, std::vector<ErrFeatInfo>& failed) {
    failed.clear();
    return false;
}

int OrvantisDevice::Device_write_feature(void*, uint32_t, uint32_t, const rapidjson::Value&) { return -1009; }

bool OrvantisDevice::isValidJsonString(const char* text) { return orvantis::params::isValidJsonString(text); }

std::string OrvantisDevice::intToHexString(int value) { return orvantis::params::intToHexString(value); }

// Parameter files: the device's feature-write cache saved as a parameter
// document, and documents applied to the camera.
#include <cstdio>
#include <ctime>

#include "ParametersParse.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "qx_feature_access.h"
#include "text_file.h"

// A feature_seam that is set wins on each call, even after an SDK one exists. Without it, the
// first call builds the access object from handle and later calls return that same object, which
// the device owns.
orvantis::feature_access& OrvantisDevice::parameter_seam() {
    if (feature_seam) return *feature_seam;
    if (!sdk_feature_seam) sdk_feature_seam = std::make_unique<orvantis::qx_feature_access>(handle);
    return *sdk_feature_seam;
}

// Gathers the model name, camera id, library version and timestamp that go into a saved document.
// A set parameter_clock replaces the system time, so the timestamp can be controlled from outside.
orvantis::params::document_identity OrvantisDevice::document_identity() const {
    const std::time_t now = parameter_clock ? parameter_clock() : std::time(nullptr);
    // Joins the three version numbers with dots: 2, 0 and 7 give "2.0.7".
    return {liborvantis::field_text(base_info.modelName), liborvantis::field_text(base_info.id),
            liborvantis::format("%d.%d.%d", lib_version.major, lib_version.minor, lib_version.patch),
            orvantis::params::document_timestamp(now)};
}

// Builds the whole document in memory before the file is touched. On success message stays as the
// caller passed it.
bool OrvantisDevice::dump_configs(const std::string& path, std::string& message) {
    const std::string text = orvantis::params::build_document(parameter_seam(), config_cache, document_identity(),
                                                              orvantis::params::document_form::file);
    switch (orvantis::save_file_atomically(path, text)) {
    case orvantis::save_result::saved:
        return true;
    case orvantis::save_result::cannot_create:
        message = "Fail to open file: " + path;
        std::printf("%s\n", message.c_str());
        std::fflush(stdout);
        return false;
    // Leaves the switch for the message at the end, while the other two cases return from inside
    // it.
    case orvantis::save_result::write_failed:
        break;
    }
    message = "Fail to write file: " + path;
    return false;
}

// The text is checked before anything is sent, so a malformed document changes neither the camera
// nor the cache.
bool OrvantisDevice::load_configs(const std::string& path, std::string& message) {
    const std::string text = orvantis::read_text_file(path);
    if (!isValidJsonString(text.c_str())) {
        message = "Incorrect json file.";
        return false;
    }
    // The report depends on this list alone and not on written, so a caller should read message
    // whatever the result.
    std::vector<ErrFeatInfo> failed;
    const bool written = Json_parse(handle, text.c_str(), failed);
    if (!failed.empty()) message = orvantis::params::failure_report(failed);
    return written;
}

// The handle argument names this device's camera; the writes go through its
// seam.
bool OrvantisDevice::Json_parse(void*, const char* text, std::vector<ErrFeatInfo>& failed) {
    return orvantis::params::Json_parse(parameter_seam(), config_cache_ref(), text, failed);
}

int OrvantisDevice::Device_write_feature(void*, uint32_t component, uint32_t feature, const rapidjson::Value& value) {
    return orvantis::params::Device_write_feature(parameter_seam(), config_cache_ref(), component, feature, value);
}
bool OrvantisDevice::isValidJsonString(const char* text) { return orvantis::params::isValidJsonString(text); }

std::string OrvantisDevice::intToHexString(int value) { return orvantis::params::intToHexString(value); }

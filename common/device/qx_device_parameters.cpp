// Parameter sets: saving, loading, copying and erasing a camera's
// parameters, through files and the camera's storage block.
#include "cam_storage_block.h"
#include "qx_device.h"

// PLACEHOLDER bodies.
int OrvantisDevice::parameters_config(void*, int, std::string& message) {
    message = "Parameter files are not built yet.";
    return kParameterActionFailed;
}

bool OrvantisDevice::overwrite_configs_to_storage(std::string& message) {
    return orvantis::storage::overwrite_configs_to_storage(parameter_seam(), config_cache, document_identity(),
                                                           message);
}

bool OrvantisDevice::load_json_file_to_cam_storage(const std::string& path, std::string& message) {
    return orvantis::storage::load_json_file_to_cam_storage(parameter_seam(), path, message);
}

bool OrvantisDevice::load_parameters_from_storage(std::string& message) {
    return orvantis::storage::load_parameters_from_storage(parameter_seam(), config_cache_ref(), message);
}

bool OrvantisDevice::create_json_file_from_cam_storage(const std::string& path, std::string& message) {
    return orvantis::storage::create_json_file_from_cam_storage(parameter_seam(), path, message);
}

bool OrvantisDevice::erase_cam_storage(std::string& message) {
    return orvantis::storage::erase_cam_storage(parameter_seam(), message);
}

/*
 * Refuses each storage action in the same way: the reason goes into `message`, the result is
 * false, and the device, the cache and the file system stay untouched. `message` is overwritten,
 * not appended to, so a caller can show it as it is whenever false comes back.
 */
#include "cam_storage_block.h"

namespace orvantis::storage {

// PLACEHOLDER bodies.
bool overwrite_configs_to_storage(feature_access&, const std::vector<orvantis_cam_configure>&,
                                  const params::document_identity&, std::string& message) {
    message = "Parameter storage is not built yet.";
    return false;
}
bool load_json_file_to_cam_storage(feature_access&, const std::string&, std::string& message) {
    message = "Parameter storage is not built yet.";
    return false;
}
bool load_parameters_from_storage(feature_access&, config_cache_ref, std::string& message) {
    message = "Parameter storage is not built yet.";
    return false;
}
bool create_json_file_from_cam_storage(feature_access&, const std::string&, std::string& message) {
    message = "Parameter storage is not built yet.";
    return false;
}
bool erase_cam_storage(feature_access&, std::string& message) {
    message = "Parameter storage is not built yet.";
    return false;
}

}  // namespace orvantis::storage

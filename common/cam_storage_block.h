// The camera's storage block: one parameter document kept in a byte-array
// feature of the camera's storage component, compressed with the text
// Huffman coder and guarded by a CRC-32; its writers, readers and erase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ParametersParse.h"
#include "cam_configure.h"
#include "feature_access.h"

namespace orvantis::storage {

inline constexpr uint32_t kStorageComponent = 0x2000000;
inline constexpr uint32_t kParameterBlockFeature = 0x600A;

// The parameter actions over the seam; each false with the reason in
// `message` (left as it was on success).
bool overwrite_configs_to_storage(feature_access& device, const std::vector<orvantis_cam_configure>& cache,
                                  const params::document_identity& identity, std::string& message);
bool load_json_file_to_cam_storage(feature_access& device, const std::string& path, std::string& message);
bool load_parameters_from_storage(feature_access& device, config_cache_ref cache, std::string& message);
bool create_json_file_from_cam_storage(feature_access& device, const std::string& path, std::string& message);
bool erase_cam_storage(feature_access& device, std::string& message);

}  // namespace orvantis::storage

/*
 * Answers each parameter call with a fixed result and leaves the device, the cache and the JSON
 * values untouched. The text builders return empty strings, the checks and parsers return false
 * and the feature writes return a negative code, so a caller that tests results takes its failure
 * branch.
 */
#include "ParametersParse.h"

#include <ctime>

namespace orvantis::params {

// PLACEHOLDER bodies.
std::string document_timestamp(std::time_t) { return {}; }
std::string build_document(feature_access&, const std::vector<orvantis_cam_configure>&, const document_identity&,
                           document_form) {
    return {};
}
bool isValidJsonString(const char*) { return false; }
std::string intToHexString(int) { return {}; }
std::string failure_report(const std::vector<ErrFeatInfo>&) { return {}; }
int write_int_feature(feature_access&, uint32_t, uint32_t, const rapidjson::Value&) { return -1001; }
int write_float_feature(feature_access&, uint32_t, uint32_t, const rapidjson::Value&) { return -1001; }
int write_enum_feature(feature_access&, uint32_t, uint32_t, const rapidjson::Value&) { return -1001; }
int write_bool_feature(feature_access&, uint32_t, uint32_t, const rapidjson::Value&) { return -1001; }
int write_string_feature(feature_access&, uint32_t, uint32_t, const rapidjson::Value&) { return -1001; }
int write_bytearray_feature(feature_access&, uint32_t, uint32_t, const rapidjson::Value&) { return -1001; }
int write_struct_feature(feature_access&, uint32_t, uint32_t, const rapidjson::Value&) { return -1001; }
// The output is emptied before the result is given, so bytes of an earlier call can't pass for
// parsed ones.
bool json_parse_arrar(const rapidjson::Value&, std::vector<uint8_t>& bytes) {
    bytes.clear();
    return false;
}
// Returns -1009 where the typed writers return -1001, so the two can be told apart.
int Device_write_feature(feature_access&, config_cache_ref, uint32_t, uint32_t, const rapidjson::Value&) {
    return -1009;
}
// False comes with an empty list, so callers must test the result and not the list.
bool Json_parse(feature_access&, config_cache_ref, const char*, std::vector<ErrFeatInfo>& failed) {
    failed.clear();
    return false;
}

}  // namespace orvantis::params

// Camera parameter documents: the JSON text that carries the feature values
// written to one camera (the feature-write cache), its writer, and the
// reader that writes a document's features back into a camera, retrying the
// ones the camera refuses until no further progress is made.
//
// Everything works on the feature seam and the cache alone: no SDK, no UI.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cam_configure.h"
#include "feature_access.h"

// One feature a document left unwritten.
struct ErrFeatInfo {
    uint32_t component = 0;
    uint32_t feature = 0;
    bool operator==(const ErrFeatInfo&) const = default;
};

// One feature write waiting for its turn: the value stays owned by the
// parsed document, which lives for the whole apply.
struct DevJSParam {
    uint32_t component = 0;
    uint32_t feature = 0;
    const rapidjson::Value* value = nullptr;
    int status = 0;  // of its last write attempt
};

namespace orvantis::params {

// Written before every other feature of a document; its result is ignored.
inline constexpr uint32_t kFeatLaserPatternMode = 0x3221;

enum class document_form {
    file,     // the six known components in their fixed order; ends with a line feed
    storage,  // every cached component in ascending id order ("unknown" beyond the six); no line feed
};

// The document's head members.
struct document_identity {
    std::string model;      // model name of the device's base info
    std::string sn;         // its id text (serial number)
    std::string version;    // the SDK version, "%d.%d.%d"
    std::string timestamp;  // "%Y-%m-%d %H:%M:%S", local time
};

// The local time as a document timestamp.
std::string document_timestamp(std::time_t when);

// The document of `cache` (feature names read through `device`).
std::string build_document(feature_access& device, const std::vector<orvantis_cam_configure>& cache,
                           const document_identity& identity, document_form form);

// True when the text parses as one JSON value that is not null (trailing
// text and comments refused); false for a null pointer.
bool isValidJsonString(const char* text);
// The 32 bits as eight lower-case hexadecimal digits, no prefix.
std::string intToHexString(int value);
// "Err feat info:\n" and one "     comp: %08x, feat: %08x\n" line per entry.
std::string failure_report(const std::vector<ErrFeatInfo>& failed);

// The typed writers: 0, -1001 when the JSON value has the wrong type,
// -1013 when a number is outside the target's range, or the camera's status.
int write_int_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value);
int write_float_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value);
int write_enum_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value);
int write_bool_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value);
int write_string_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value);
int write_bytearray_feature(feature_access& device, uint32_t component, uint32_t feature,
                            const rapidjson::Value& value);
int write_struct_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value);
// The bytes of a JSON array (each element's number truncated, low 8 bits);
// false when the value is not an array or an element's number lies outside
// the signed 64-bit range.
bool json_parse_arrar(const rapidjson::Value& value, std::vector<uint8_t>& bytes);

// Writes one JSON value to one feature by its type nibble and records a
// successful integer, float, enumeration, boolean or byte-array write in the
// cache; -1009 for a type nibble outside 0x1000..0x7000.
int Device_write_feature(feature_access& device, config_cache_ref cache, uint32_t component, uint32_t feature,
                         const rapidjson::Value& value);

// Applies a document text: true when every feature taken from it was
// written; `failed` lists the features left unwritten.
bool Json_parse(feature_access& device, config_cache_ref cache, const char* text, std::vector<ErrFeatInfo>& failed);

}  // namespace orvantis::params

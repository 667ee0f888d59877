/*
 * Turns cached camera features into a JSON parameter document and writes such a document back to a
 * device. On the way out, build_document groups the cache by component and asks the device for
 * nothing but feature names. On the way in, Json_parse collects the features and passes them to
 * Device_write_feature, which picks a writer by the type bits of the feature id and records
 * accepted values of most types in the cache. Refused features are tried again in further passes,
 * and the parsed document must stay alive until the last one, because the waiting entries point
 * into it.
 */
#include "ParametersParse.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

namespace orvantis::params {

namespace {

constexpr unsigned kIndentWidth = 4;
// Room for the 19 characters of a stamp such as "2024-01-02 03:04:05" and its terminator, with
// some to spare.
constexpr size_t kTimestampCapacity = 32;

// The components a parameter file carries, in the order it lists them.
struct known_component {
    uint32_t id;
    const char* desc;
};
// The file form of build_document walks this table, so a cached component that is not listed here
// is left out of the file. The other form still writes it, described by kUnknownDesc.
constexpr known_component kKnownComponents[] = {
    {0x80000000u, "device"}, {0x10000u, "depth"}, {0x40000u, "leftir"},
    {0x80000u, "rightir"},   {0x100000u, "rgb"},  {0x400000u, "laser"},
};
constexpr const char* kUnknownDesc = "unknown";

constexpr int kStatusWrongJsonType = QX_ERR_ERROR;
constexpr int kStatusOutOfRange = QX_ERR_OUT_OF_RANGE;
constexpr int kStatusInvalidFeature = QX_ERR_INVALID_FEATURE;
// A feature whose component or feature id text holds no hexadecimal number
// is never written; it stays pending with this status.
constexpr int kStatusUnreadableComponentId = QX_ERR_INVALID_COMPONENT;
constexpr int kStatusUnreadableFeatureId = QX_ERR_INVALID_FEATURE;

// Strict reading: one value, nothing but white space after it, no comments,
// no NaN; no recursion, so nesting depth is bounded by memory only.
constexpr unsigned kReadFlags = rapidjson::kParseIterativeFlag;

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

const char* component_desc(uint32_t component) {
    for (const known_component& known : kKnownComponents) {
        if (known.id == component) return known.desc;
    }
    return kUnknownDesc;
}

// Pads to eight digits, so 0x10000 becomes "0x00010000"; with the terminator that takes 11 of the
// 16 bytes. scan_hex_id reads this form back.
std::string hex_id(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", id);
    return text;
}

void write_string(Writer& writer, const std::string& text) {
    // The length is passed along so that text holding a zero byte is not cut short there.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// The first four cached bytes as a little-endian word (missing bytes zero).
uint32_t cached_word(const std::vector<uint8_t>& bytes) {
    uint32_t word = 0;
    // The bytes 0x10, 0x27 give 0x2710, that is 10000. Assembling by shifts keeps the result
    // independent of the host's byte order.
    for (size_t i = 0; i < 4 && i < bytes.size(); ++i) word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return word;
}

std::string feature_name(feature_access& device, uint32_t component, uint32_t feature) {
    QX_FEATURE_INFO info{};
    // A feature the device cannot describe gets an empty name but is still written; Json_parse
    // requires the name to be a string and does not look at its content.
    if (device.GetFeatureInfo(component, feature, &info) != QX_SUCCESS) return {};
    // strnlen stops at the end of the array, so a name that fills it without a terminator is not
    // read past its end.
    return std::string(info.name, strnlen(info.name, sizeof info.name));
}

void write_value(Writer& writer, const orvantis_cam_configure& entry) {
    switch (entry.feature & QX_FEATURE_TYPE_MASK) {
    case QX_FEATURE_TYPE_INT:
    case QX_FEATURE_TYPE_ENUM:
        // Enums share the signed form: a cached 0xFFFFFFFF is written as -1, and
        // write_enum_feature turns -1 back into 0xFFFFFFFF.
        writer.Int(static_cast<int32_t>(cached_word(entry.bytes)));
        return;
    case QX_FEATURE_TYPE_FLOAT: {
        // Widening a float to double is exact, so narrowing the number again on reading gives the
        // same float.
        const double value = std::bit_cast<float>(cached_word(entry.bytes));
        // JSON has no form for NaN or infinity; the reader refuses null.
        if (std::isfinite(value)) {
            writer.Double(value);
        } else {
            writer.Null();
        }
        return;
    }
    case QX_FEATURE_TYPE_BOOL:
        // An entry without bytes counts as false.
        writer.Bool(!entry.bytes.empty() && entry.bytes[0] != 0);
        return;
    default:  // byte arrays (the cache holds no other kind)
        writer.StartArray();
        for (uint8_t byte : entry.bytes) writer.Uint(byte);
        writer.EndArray();
        return;
    }
}

// Goes through the whole cache for one component and keeps the cache's order of features. Each
// matching entry costs one GetFeatureInfo call on the device.
void write_component(Writer& writer, feature_access& device, const std::vector<orvantis_cam_configure>& cache,
                     uint32_t component, const char* desc) {
    writer.StartObject();
    writer.Key("id");
    write_string(writer, hex_id(component));
    writer.Key("desc");
    writer.String(desc);
    writer.Key("feature");
    writer.StartArray();
    for (const orvantis_cam_configure& entry : cache) {
        if (entry.component != component) continue;
        writer.StartObject();
        writer.Key("name");
        write_string(writer, feature_name(device, entry.component, entry.feature));
        writer.Key("id");
        write_string(writer, hex_id(entry.feature));
        writer.Key("value");
        write_value(writer, entry);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
}

// The member of that name; of repeated keys the last one counts.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    // Accepting a non-object lets Json_parse call this on array elements without checking their
    // type first.
    if (!object.IsObject()) return nullptr;
    const rapidjson::Value* found = nullptr;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        // strcmp stops at a zero byte, so the lengths are compared as well; otherwise a key that
        // continues after an embedded zero would pass for the shorter name.
        if (it->name.IsString() && std::strcmp(it->name.GetString(), name) == 0 &&
            it->name.GetStringLength() == std::strlen(name)) {
            found = &it->value;
        }
    }
    return found;
}

// A hexadecimal id as a %x scan reads it (leading white space, an optional
// sign and "0x", digits up to the first other character); nothing when the
// text does not begin with a hexadecimal number.
std::optional<uint32_t> scan_hex_id(const rapidjson::Value& text) {
    // GetString needs a string value; Json_parse checks IsString before it calls this.
    const char* begin = text.GetString();
    char* end = nullptr;
    const unsigned long long value = std::strtoull(begin, &end, 16);
    if (end == begin) return std::nullopt;
    // The low 32 bits are kept, so "0x180000000" reads as 0x80000000, and "-1" as 0xFFFFFFFF.
    return static_cast<uint32_t>(value);
}

// A JSON number truncated toward zero, when the result fits 64 bits.
std::optional<int64_t> truncated_int64(const rapidjson::Value& value) {
    // Integers are taken before the detour through double, which cannot hold every 64-bit integer
    // exactly. The value must be a number, which the callers check.
    if (value.IsInt64()) return value.GetInt64();
    if (value.IsUint64()) return std::nullopt;  // above the signed 64-bit range
    const double number = std::trunc(value.GetDouble());
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. Written as
    // a negated test so that NaN is refused too. Within range, 3.9 gives 3 and -3.9 gives -3.
    if (!(number >= -kLimit && number < kLimit)) return std::nullopt;
    return static_cast<int64_t>(number);
}

// The bytes of a JSON array (non-numbers count as 0); kStatusOutOfRange when
// an element's number lies outside the 64-bit range.
int array_bytes(const rapidjson::Value& value, std::vector<uint8_t>& bytes) {
    // Cleared first, so results are not appended to earlier content. When an element is out of
    // range, the bytes before it remain in the vector.
    bytes.clear();
    if (!value.IsArray()) return kStatusWrongJsonType;
    bytes.reserve(value.Size());
    for (const rapidjson::Value& element : value.GetArray()) {
        uint8_t byte = 0;
        if (element.IsNumber()) {
            const std::optional<int64_t> number = truncated_int64(element);
            if (!number) return kStatusOutOfRange;
            // Conversion wraps modulo 256 and does not refuse: 300 becomes 44 and -1 becomes 255.
            byte = static_cast<uint8_t>(static_cast<uint64_t>(*number));
        }
        bytes.push_back(byte);
    }
    return QX_SUCCESS;
}

// One feature of the document waiting for its write.
struct pending_write {
    // The value in here is a pointer, into the parsed document or to the static null, so the entry
    // must not outlive the document.
    DevJSParam param;
    bool ids_read = true;  // false: an id text held no number, never written
};

}  // namespace

std::string document_timestamp(std::time_t when) {
    std::tm local{};
    // localtime_r fills the caller's own struct, not a shared one, so concurrent calls do not
    // disturb each other. A time it cannot convert gives an empty string.
    if (localtime_r(&when, &local) == nullptr) return {};
    char text[kTimestampCapacity];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

std::string build_document(feature_access& device, const std::vector<orvantis_cam_configure>& cache,
                           const document_identity& identity, document_form form) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.SetIndent(' ', kIndentWidth);
    writer.StartObject();
    writer.Key("model");
    write_string(writer, identity.model);
    writer.Key("sn");
    write_string(writer, identity.sn);
    writer.Key("version");
    write_string(writer, identity.version);
    writer.Key("timestamp");
    write_string(writer, identity.timestamp);
    writer.Key("component");
    writer.StartArray();
    if (form == document_form::file) {
        for (const known_component& known : kKnownComponents) {
            // A component without cached entries is skipped, so the file holds no empty feature
            // lists.
            const bool cached = std::any_of(cache.begin(), cache.end(), [&](const orvantis_cam_configure& entry) {
                return entry.component == known.id;
            });
            if (cached) write_component(writer, device, cache, known.id, known.desc);
        }
    } else {
        // The set yields each component once and in ascending id order, so depth (0x10000) comes
        // before device (0x80000000), unlike in the file form.
        std::set<uint32_t> components;
        for (const orvantis_cam_configure& entry : cache) components.insert(entry.component);
        for (uint32_t component : components) {
            write_component(writer, device, cache, component, component_desc(component));
        }
    }
    writer.EndArray();
    writer.EndObject();
    // Copied out with its length, because the buffer ends with this function.
    std::string text(buffer.GetString(), buffer.GetSize());
    if (form == document_form::file) text += '\n';
    return text;
}

// Checks syntax, not the layout Json_parse expects: "[]" and "42" pass. The literal null parses
// but is refused, as is empty text.
bool isValidJsonString(const char* text) {
    if (text == nullptr) return false;
    rapidjson::Document document;
    document.Parse<kReadFlags>(text);
    return !document.HasParseError() && !document.IsNull();
}

// Unlike hex_id this adds no "0x". The cast shows negative values as their bit pattern, -1 as
// "ffffffff".
std::string intToHexString(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(value));
    return text;
}

// An empty list still yields the heading line.
std::string failure_report(const std::vector<ErrFeatInfo>& failed) {
    std::string report = "Err feat info:\n";
    for (const ErrFeatInfo& entry : failed) {
        report += "     comp: " + intToHexString(static_cast<int>(entry.component)) +
                  ", feat: " + intToHexString(static_cast<int>(entry.feature)) + "\n";
    }
    return report;
}

int write_int_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value) {
    if (!value.IsNumber()) return kStatusWrongJsonType;
    const std::optional<int64_t> number = truncated_int64(value);
    // Numbers outside 32 bits are refused and not wrapped: 2147483648 never reaches the device,
    // while 3.9 is sent as 3.
    if (!number || *number < INT32_MIN || *number > INT32_MAX) return kStatusOutOfRange;
    return device.SetInt(component, feature, static_cast<int32_t>(*number));
}

int write_float_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value) {
    if (!value.IsNumber()) return kStatusWrongJsonType;
    const double number = value.GetDouble();
    // Tested before the cast, since converting a double beyond the float range is undefined; 1e39
    // stops here. The negated form also refuses NaN.
    if (!(std::fabs(number) <= FLT_MAX)) return kStatusOutOfRange;
    return device.SetFloat(component, feature, static_cast<float>(number));
}

int write_enum_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value) {
    if (!value.IsNumber()) return kStatusWrongJsonType;
    const std::optional<int64_t> number = truncated_int64(value);
    if (!number) return kStatusOutOfRange;
    // Unlike the integer writer this wraps to 32 bits, which restores enum values that write_value
    // put out as negative numbers.
    return device.SetEnum(component, feature, static_cast<uint32_t>(static_cast<uint64_t>(*number)));
}

int write_bool_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value) {
    // Strict on type: the numbers 0 and 1 are not taken for false and true.
    if (!value.IsBool()) return kStatusWrongJsonType;
    return device.SetBool(component, feature, value.GetBool());
}

int write_string_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value) {
    std::vector<uint8_t> bytes;
    const int status = array_bytes(value, bytes);
    if (status != QX_SUCCESS) return status;
    // SetString is given no length, so the text must carry its own terminator. An empty array thus
    // sends an empty string.
    bytes.push_back(0);
    return device.SetString(component, feature, reinterpret_cast<const char*>(bytes.data()));
}

int write_bytearray_feature(feature_access& device, uint32_t component, uint32_t feature,
                            const rapidjson::Value& value) {
    std::vector<uint8_t> bytes;
    const int status = array_bytes(value, bytes);
    if (status != QX_SUCCESS) return status;
    // The length goes along with the pointer, so zero bytes are kept as data and no terminator is
    // added. An empty array is sent with length 0, and its pointer may be null.
    return device.SetByteArray(component, feature, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int write_struct_feature(feature_access& device, uint32_t component, uint32_t feature, const rapidjson::Value& value) {
    std::vector<uint8_t> bytes;
    const int status = array_bytes(value, bytes);
    if (status != QX_SUCCESS) return status;
    return device.SetStruct(component, feature, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Reduces the status of array_bytes to success or failure; a wrong type and an out-of-range
// element look the same to the caller.
bool json_parse_arrar(const rapidjson::Value& value, std::vector<uint8_t>& bytes) {
    return array_bytes(value, bytes) == QX_SUCCESS;
}

int Device_write_feature(feature_access& device, config_cache_ref cache, uint32_t component, uint32_t feature,
                         const rapidjson::Value& value) {
    // This stands when the type bits match no case, so an id of unknown type is refused without a
    // device call.
    int status = kStatusInvalidFeature;
    switch (feature & QX_FEATURE_TYPE_MASK) {
    case QX_FEATURE_TYPE_INT:
        status = write_int_feature(device, component, feature, value);
        if (status == QX_SUCCESS) {
            // Dereferencing is allowed because write_int_feature succeeds only when the same
            // conversion gave a value within 32 bits. The cache is updated after the device has
            // accepted the write, so a refused value does not get into it.
            const auto word = static_cast<uint32_t>(static_cast<int32_t>(*truncated_int64(value)));
            record_config(cache, word_config(component, feature, word));
        }
        break;
    case QX_FEATURE_TYPE_FLOAT:
        status = write_float_feature(device, component, feature, value);
        if (status == QX_SUCCESS) {
            record_config(cache, float_config(component, feature, static_cast<float>(value.GetDouble())));
        }
        break;
    case QX_FEATURE_TYPE_ENUM:
        status = write_enum_feature(device, component, feature, value);
        if (status == QX_SUCCESS) {
            const auto word = static_cast<uint32_t>(static_cast<uint64_t>(*truncated_int64(value)));
            record_config(cache, word_config(component, feature, word));
        }
        break;
    case QX_FEATURE_TYPE_BOOL:
        status = write_bool_feature(device, component, feature, value);
        if (status == QX_SUCCESS) record_config(cache, bool_config(component, feature, value.GetBool()));
        break;
    // Strings, like structs below, go to the device but are not recorded in the cache, so this
    // write does not make them appear in a later build_document.
    case QX_FEATURE_TYPE_STRING:
        status = write_string_feature(device, component, feature, value);
        break;
    case QX_FEATURE_TYPE_BYTEARRAY:
        status = write_bytearray_feature(device, component, feature, value);
        if (status == QX_SUCCESS) {
            std::vector<uint8_t> bytes;
            // The status needs no check: the same value has just been converted successfully by
            // write_bytearray_feature.
            array_bytes(value, bytes);
            record_config(cache, bytearray_config(component, feature, bytes.data(), static_cast<int>(bytes.size())));
        }
        break;
    case QX_FEATURE_TYPE_STRUCT:
        status = write_struct_feature(device, component, feature, value);
        break;
    default:
        break;
    }
    return status;
}

// False has two meanings, told apart by `failed`: it is empty when the text could not be used at
// all, and lists the features left over when some writes did not go through. Writes that succeeded
// are not rolled back.
bool Json_parse(feature_access& device, config_cache_ref cache, const char* text, std::vector<ErrFeatInfo>& failed) {
    failed.clear();
    if (text == nullptr) return false;
    rapidjson::Document document;
    document.Parse<kReadFlags>(text);
    if (document.HasParseError()) return false;
    const rapidjson::Value* components = member(document, "component");
    if (components == nullptr || !components->IsArray()) return false;

    std::vector<pending_write> pending;
    for (const rapidjson::Value& entry : components->GetArray()) {
        const rapidjson::Value* component_id = member(entry, "id");
        const rapidjson::Value* desc = member(entry, "desc");
        const rapidjson::Value* features = member(entry, "feature");
        // All three members are required, although desc is not used further. An element lacking
        // one is skipped with all its features and is not reported as failed.
        if (component_id == nullptr || !component_id->IsString() || desc == nullptr || !desc->IsString() ||
            features == nullptr || !features->IsArray()) {
            continue;
        }
        const std::optional<uint32_t> component = scan_hex_id(*component_id);
        for (const rapidjson::Value& feature_entry : features->GetArray()) {
            const rapidjson::Value* name = member(feature_entry, "name");
            const rapidjson::Value* feature_id = member(feature_entry, "id");
            if (name == nullptr || !name->IsString() || feature_id == nullptr || !feature_id->IsString()) continue;
            const std::optional<uint32_t> feature = scan_hex_id(*feature_id);
            const rapidjson::Value* value = member(feature_entry, "value");
            // Being null, it fails the IsNumber, IsBool and IsArray tests of the writers, which
            // gives kStatusWrongJsonType. It is static so that pointers to it stay valid through
            // the later passes.
            static const rapidjson::Value kAbsent;  // a missing value: a wrong type for every writer
            if (value == nullptr) value = &kAbsent;
            if (!component || !feature) {
                // Kept in the list so that it ends up in `failed`; unreadable ids are replaced by
                // 0 there. When both ids are unreadable, the component's status is the one
                // reported.
                pending_write unread{{component.value_or(0), feature.value_or(0), value,
                                      component ? kStatusUnreadableFeatureId : kStatusUnreadableComponentId},
                                     false};
                pending.push_back(unread);
                continue;
            }
            // Written at once, while the others are still being collected, so it goes ahead of
            // them even when the document lists it last. It takes no part in the passes below.
            if (*feature == kFeatLaserPatternMode) {
                // The pattern mode decides what the other features accept.
                Device_write_feature(device, cache, *component, *feature, *value);
                continue;
            }
            pending.push_back({{*component, *feature, value, QX_SUCCESS}, true});
        }
    }

    // Passes until everything is written or a whole pass writes nothing: a
    // feature the camera refuses until another one is set goes through in
    // a later pass, whatever the document's order.
    while (!pending.empty()) {
        // If B needs A and the list is B, A, the first pass writes A and leaves B (2 to 1), and
        // the second writes B (1 to 0). Each further pass needs the list to have shrunk, so n
        // features take at most n passes.
        const size_t before = pending.size();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->ids_read) {
                it->param.status =
                    Device_write_feature(device, cache, it->param.component, it->param.feature, *it->param.value);
            }
            if (it->ids_read && it->param.status == QX_SUCCESS) {
                // erase returns the entry after the removed one, so the iterator must not be
                // advanced as well; the remaining entries keep their order.
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (pending.size() == before) break;
    }
    if (pending.empty()) return true;

    // The status printed is that of the last attempt, or the fixed one for unreadable ids;
    // `failed` carries the ids alone.
    for (const pending_write& left : pending) {
        std::printf("comp id: 0x%x  feat id: 0x%x write err : %d\n", left.param.component, left.param.feature,
                    left.param.status);
        failed.push_back({left.param.component, left.param.feature});
    }
    std::fflush(stdout);
    return false;
}

}  // namespace orvantis::params

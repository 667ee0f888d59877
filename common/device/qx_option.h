// The viewer's option numbers and the values that travel with them between
// the device panel and the device wrapper. Options 0 to 51 stand for fixed
// camera features, 53 to 61 for the viewer's own depth and IR filter
// parameters, which never reach the camera.
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <string>
#include <vector>

class OrvantisDevice;

using qx_option = int;

inline constexpr qx_option kCameraOptionCount = 52;     // options 0..51
inline constexpr qx_option kFirstAlgorithmOption = 53;  // 53..61
inline constexpr qx_option kLastAlgorithmOption = 61;
inline constexpr qx_option kNoOption = 62;  // Feature2opt of an unknown feature
inline constexpr qx_option kOptionTriggerMode = 0;
inline constexpr qx_option kOptionAecRoi = 14;

// Kinds of option_info.
inline constexpr int32_t kOptionKindNumeric = 0;
inline constexpr int32_t kOptionKindList = 1;
inline constexpr int32_t kOptionKindBytes = 2;

// Largest byte array option_data carries.
inline constexpr uint32_t kOptionBytesMax = 1024;

// What the panel needs to draw one option.
struct option_info {
    int32_t kind = kOptionKindNumeric;
    float min = 0.0f;
    float max = 0.0f;
    float step = 0.0f;
    float def = 0.0f;
    int32_t value = 0;
    bool (*set)(option_info*, int) = nullptr;
    int (*get)(option_info*) = nullptr;
    std::vector<QX_ENUM_ENTRY> entries;
    std::vector<uint8_t> bytes;
};

// The only accessors: store into and read the value slot.
bool default_set(option_info* info, int value);
int default_get(option_info* info);

// One option value in transit; value_type is the feature type code
// (QX_FEATURE_TYPE_*) of what value holds.
struct option_data {
    int32_t value_type = 0;
    // The byte array comes first so that value{} zeroes the whole storage:
    // empty braces initialise only a union's first member.
    union {
        uint8_t bytes[kOptionBytesMax];
        int32_t i;
        float f;
        bool b;
    } value{};
    uint32_t byte_count = 0;
    QX_BYTEARRAY_ATTR attr{};
};

// Feature id of a camera option (0..51); 0xFFFFFFFF for any other value.
uint32_t opt2Feature(qx_option option);
// Inverse of opt2Feature on its 52 features; kNoOption for any other id.
qx_option Feature2opt(uint32_t feature);

// The option view of one component as the panel holds it.
struct qx_options {
    OrvantisDevice* device = nullptr;
    uint32_t component = 0;
    bool supports(qx_option option) const;
};

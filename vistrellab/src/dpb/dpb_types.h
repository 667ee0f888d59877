// Value types of the USB/TCP camera's parameter commands.
#pragma once

#include <cstdint>

#include "QXApi.h"

#ifndef QX_TRIGGER_PARAM_DEFINED
#define QX_TRIGGER_PARAM_DEFINED
// Trigger parameter record (4 bytes): the trigger mode, then two bytes of
// which the commands carry the first.
typedef struct QX_TRIGGER_PARAM {
    int16_t triggerMode;
    uint8_t param;
    uint8_t reserved;
} QX_TRIGGER_PARAM;

// Extended trigger parameter record (130 bytes): the trigger mode, then for
// mode 31 two u32 at bytes 2 and 6, for every other mode an i8 at byte 2, an
// i8 at byte 3 and four i32 at bytes 4, 8, 12 and 16 (little-endian, not
// aligned in the record); the remaining bytes are not carried.
typedef struct QX_TRIGGER_PARAM_EX {
    int16_t triggerMode;
    uint8_t data[128];
} QX_TRIGGER_PARAM_EX;
#endif

static_assert(sizeof(QX_TRIGGER_PARAM) == 4, "record size");
static_assert(sizeof(QX_TRIGGER_PARAM_EX) == 130, "record size");

namespace orvantis {

// Work mode of the device: a bit mask of the running image streams; 0 means
// that no image stream runs.
enum DeviceWorkModes : uint16_t {
    kWorkModeIdle = 0,
};

// Resolution index of the depth or colour sensor (sent as 16 bits; read back
// sign-extended).
enum ResolutionModes : int32_t {
    kResolutionUnknown = -1,
};

}  // namespace orvantis

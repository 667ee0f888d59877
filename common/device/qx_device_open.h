// Numbers and text rules of opening a live camera: the device wrapper's
// identity texts, trigger modes and image-mode look-ups.
#pragma once

#include <QXApi.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvantis::dev {

// Device feature present on cameras with a hardware trigger.
inline constexpr uint32_t kFeatTriggerMode = 0x7523;

// Bytes of one calibration record as the camera hands it out.
inline constexpr uint32_t kCalibBytes = 156;
static_assert(sizeof(QX_CAMERA_CALIB_INFO) == kCalibBytes, "calibration record size");

// Access bit of QX_FEATURE_INFO::accessMode that allows writing.
inline constexpr uint8_t kAccessWrite = 2;

// Viewer trigger modes (the trigger option's entries) and the unset mode.
inline constexpr int32_t kTriggerUnset = -1;
inline constexpr int32_t kTriggerOff = 0;
inline constexpr int32_t kTriggerHardware = 1;
inline constexpr int32_t kTriggerSoftContinuous = 2;
inline constexpr int32_t kTriggerSoftSingle = 3;
inline constexpr int32_t kTriggerSoftSdk = 4;

// A live device's status while it is offline.
inline constexpr int32_t kOfflineCode = -1;

// Vendor name of test cameras, which get a longer fetch time-out.
inline constexpr const char* kTestVendor = "test";
inline constexpr int32_t kTestVendorFetchTimeoutMs = 1000;

// Model name of cameras that start with the ToF filter settings, and the
// depth colour scheme they start with (Autumn).
inline constexpr const char* kDefaultTofModel = "DEFAULT_TOF";
inline constexpr int32_t kDefaultTofRenderMode = 1;
inline constexpr int32_t kDefaultTofTimeDomainFrames = 5;

// Tech model when the descriptor names none.
inline constexpr const char* kUnknownTechModel = "unknown";

// The text between "<tech_model>" and "</tech_model>" of a descriptor of at
// most `length` bytes (it need not be terminated); "unknown" when either tag
// is missing or the closing tag comes first.
std::string tech_model_from_descriptor(const char* text, std::size_t length);

// Cuts a terminated text of at most `capacity` bytes at its first '-'.
void cut_at_first_dash(char* text, std::size_t capacity);

// True for the raw Bayer colour formats that need the software ISP.
bool is_raw_bayer_format(uint32_t format);

}  // namespace orvantis::dev

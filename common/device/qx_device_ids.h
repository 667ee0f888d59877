// Camera features, ISP features and values the device layer uses by number.
#pragma once

#include <QXApi.h>

#include <cstdint>

namespace orvantis::dev {

// Features (component noted where fixed).
inline constexpr uint32_t kFeatTriggerStruct = 0x7525;      // device: extended trigger parameters
inline constexpr uint32_t kFeatDistortionCoef = 0x7006;     // depth (ToF camera) / colour
inline constexpr uint32_t kFeatCalibration = 0x7007;        // image components: QX_CAMERA_CALIB_INFO
inline constexpr uint32_t kFeatLensType = 0x3909;           // enumeration
inline constexpr uint32_t kFeatImageMode = 0x3109;          // enumeration
inline constexpr uint32_t kFeatIrRectify = 0x4510;          // bool; colour: undistortion switch
inline constexpr uint32_t kFeatIspBlob = 0x600B;            // storage: colour-ISP calibration
inline constexpr uint32_t kFeatLaserAuto = 0x4501;          // laser: bool
inline constexpr uint32_t kFeatLaserPower = 0x1500;         // laser: int
inline constexpr uint32_t kFeatGvspResend = 0x4013;         // device: bool
inline constexpr uint32_t kFeatIrFlashlight = 0x4213;       // device: bool
inline constexpr uint32_t kFeatIrFlashlightLevel = 0x1214;  // device: int
inline constexpr uint32_t kFeatDepthQuality = 0x3900;       // device: enumeration
inline constexpr uint32_t kFeatDepthScale = 0x210A;         // depth: float
inline constexpr uint32_t kFeatAecRoi = 0x7305;             // image components: 16-byte struct
inline constexpr uint32_t kFeatAutoExposure = 0x4300;       // bool
inline constexpr uint32_t kFeatExposureTime = 0x1301;       // int
inline constexpr uint32_t kFeatExposureTimeUs = 0x2308;     // float

// Size of the extended trigger struct and the SDK trigger modes written into
// its first 16-bit field.
inline constexpr uint32_t kTriggerStructSize = 130;
inline constexpr int16_t kSdkTriggerOff = 0;
inline constexpr int16_t kSdkTriggerSlave = 1;
inline constexpr int16_t kSdkTriggerSoft = 2;

// Bytes of the device descriptor buffer.
inline constexpr int kDescriptorBytes = 102400;

// Interface types of QX_DEVICE_BASE_INFO.
inline constexpr int32_t kIfaceUsb = 2;
inline constexpr int32_t kIfaceNet = 4;

// A record-file device's source kind.
inline constexpr int32_t kSourceKindFile = 100;

// Image-mode value: pixel-format byte, 12-bit width, 12-bit height.
inline constexpr uint32_t modeFormat(uint32_t mode) { return mode & 0xFF000000u; }
inline constexpr int32_t modeWidth(uint32_t mode) { return static_cast<int32_t>((mode >> 12) & 0xFFFu); }
inline constexpr int32_t modeHeight(uint32_t mode) { return static_cast<int32_t>(mode & 0xFFFu); }

}  // namespace orvantis::dev

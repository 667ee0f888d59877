// Feature ids the SDK itself looks at. A descriptor may declare any id; these
// are the ones whose meaning the camera code, the camera kinds and the parser
// rely on (device information, image modes, calibration, options served by a
// camera kind's own commands).
#pragma once

#include <cstdint>

namespace orvantis::feature_id {

// Image size and mode of an image component.
inline constexpr uint32_t kWidth = 0x1104;        // width of the current image mode
inline constexpr uint32_t kHeight = 0x1105;       // height of the current image mode
inline constexpr uint32_t kPixelFormat = 0x3107;  // device pixel formats (enumeration)
inline constexpr uint32_t kResolution = 0x3108;   // device resolutions, width << 12 | height
inline constexpr uint32_t kImageMode = 0x3109;    // SDK pixel format | width << 12 | height

// Calibration of an image component.
inline constexpr uint32_t kCalibrationWidth = 0x1003;   // image width the intrinsic belongs to
inline constexpr uint32_t kCalibrationHeight = 0x1004;  // image height the intrinsic belongs to
inline constexpr uint32_t kIntrinsic = 0x7000;          // 3x3 intrinsic matrix
inline constexpr uint32_t kDepthExtrinsic = 0x7001;
inline constexpr uint32_t kIrExtrinsic = 0x7002;
inline constexpr uint32_t kDistortion = 0x7006;
inline constexpr uint32_t kCalibration = 0x7007;  // the whole calibration record

// Sensor options.
inline constexpr uint32_t kExposure = 0x1301;
inline constexpr uint32_t kGain = 0x1303;
inline constexpr uint32_t kLaserPower = 0x1500;
inline constexpr uint32_t kRedGain = 0x1520;
inline constexpr uint32_t kGreenGain = 0x1521;
inline constexpr uint32_t kBlueGain = 0x1522;
inline constexpr uint32_t kAnalogGain = 0x1524;
inline constexpr uint32_t kAnalogGainOld = 0x1525;  // older descriptors' id of the analog gain
inline constexpr uint32_t kAutoExposure = 0x4300;
inline constexpr uint32_t kAutoGain = 0x4302;
inline constexpr uint32_t kAutoWhiteBalance = 0x4304;
inline constexpr uint32_t kLaserAuto = 0x4501;
inline constexpr uint32_t kUndistort = 0x4510;
inline constexpr uint32_t kAecRegion = 0x7305;

// IMU.
inline constexpr uint32_t kImuRate = 0x3608;
inline constexpr uint32_t kImuData = 0x4600;

// Device component: capture and synchronisation.
inline constexpr uint32_t kFramesPerTrigger = 0x1202;
inline constexpr uint32_t kKeepAliveTimeout = 0x1204;
inline constexpr uint32_t kTriggerDelay = 0x1206;
inline constexpr uint32_t kCaptureTime = 0x1210;
inline constexpr uint32_t kTriggerPolarity = 0x3201;
inline constexpr uint32_t kStreamAsync = 0x3209;
inline constexpr uint32_t kSyncType = 0x3211;
inline constexpr uint32_t kKeepAlive = 0x4203;
inline constexpr uint32_t kSensorSync = 0x4205;
inline constexpr uint32_t kSyncReady = 0x4212;
inline constexpr uint32_t kTriggerParam = 0x7523;
inline constexpr uint32_t kTriggerParamEx = 0x7525;

// Device component: settings of a network camera's GigE Vision client.
inline constexpr uint32_t kAcceptablePercent = 0x1015;  // share of an incomplete image still handed out
inline constexpr uint32_t kLinkCmdTimeout = 0x1018;     // control time-out in milliseconds
inline constexpr uint32_t kGvspResend = 0x4013;         // packet resend switch
inline constexpr uint32_t kStatistics = 0x70FF;         // stream statistics record

// Device component: device information texts.
inline constexpr uint32_t kSerialNumber = 0x5F00;
inline constexpr uint32_t kVendorName = 0x5F01;
inline constexpr uint32_t kModelName = 0x5F02;
inline constexpr uint32_t kHardwareVersion = 0x5F03;
inline constexpr uint32_t kFirmwareVersion = 0x5F04;
inline constexpr uint32_t kSensorName = 0x5F06;
inline constexpr uint32_t kBuildHash = 0x5F07;
inline constexpr uint32_t kUserDefinedName = 0x5F08;
inline constexpr uint32_t kConfigVersion = 0x5F11;

}  // namespace orvantis::feature_id

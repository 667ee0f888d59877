// Command words of the data-packet protocol: the u32 at payload offset 0 of
// a parameter packet (type 0) or a management packet (type 0xF0). Requests
// and replies carry the same word; most reads send their command's word with
// the read flag set, and a reply is matched with the flag masked off.
#pragma once

#include <cstdint>

namespace orvantis::dpb {

namespace cmd {

// Set in the word of most read requests.
inline constexpr uint32_t kReadFlag = 0x80000000u;

// The word a read of `word` sends.
constexpr uint32_t readWord(uint32_t word) { return word | kReadFlag; }
// The command a word names, read flag or not.
constexpr uint32_t commandOf(uint32_t word) { return word & ~kReadFlag; }

// ---- parameter commands (type 0) ---------------------------------------------
inline constexpr uint32_t kPresence = 0;  // presence check; with a 16-byte payload the firmware-version query
inline constexpr uint32_t kLaserPower = 2;
inline constexpr uint32_t kWorkMode = 3;
inline constexpr uint32_t kDepthResolution = 7;
inline constexpr uint32_t kUndistortIR = 8;
inline constexpr uint32_t kTriggerMode = 9;
inline constexpr uint32_t kTriggerOnce = 10;  // software trigger
inline constexpr uint32_t kSensorGain = 11;
inline constexpr uint32_t kDescriptor = 12;
inline constexpr uint32_t kColorGains = 14;  // also automatic gain control
inline constexpr uint32_t kColorResolution = 15;
inline constexpr uint32_t kExposure = 16;  // also automatic exposure
inline constexpr uint32_t kAutoWhiteBalance = 17;
inline constexpr uint32_t kFramesPerTrigger = 19;
inline constexpr uint32_t kLaserAutoCtrl = 22;
inline constexpr uint32_t kTriggerParam = 23;
inline constexpr uint32_t kKeepAliveSwitch = 24;
inline constexpr uint32_t kKeepAliveTimeout = 25;
inline constexpr uint32_t kSensorSync = 26;
inline constexpr uint32_t kTriggerDelay = 27;
inline constexpr uint32_t kStreamAsync = 28;
inline constexpr uint32_t kAecRegion = 29;  // colour auto-exposure region
inline constexpr uint32_t kTriggerPolarity = 30;
inline constexpr uint32_t kCaptureTime = 31;
inline constexpr uint32_t kImuSwitch = 32;
inline constexpr uint32_t kHostTime = 33;  // the host's wall clock for the device clock
inline constexpr uint32_t kImuRate = 34;
inline constexpr uint32_t kSyncType = 35;
inline constexpr uint32_t kSyncReady = 36;
inline constexpr uint32_t kTriggerParamEx = 37;
inline constexpr uint32_t kAfterPresence = 0xF2;  // follows every successful presence check

}  // namespace cmd

// ---- management codes (type 0xF0) ------------------------------------------------
namespace mgmt {

inline constexpr uint32_t kKeepAlive = 0xE0;          // host request and device answer
inline constexpr uint32_t kTimeSyncRequest = 0xE1;    // device -> host, i64 device time at 8
inline constexpr uint32_t kTimeSyncDiff = 0xE2;       // host -> device, i64 difference at 8
inline constexpr uint32_t kFirmwareInitError = 0xF1;  // device -> host, u32 error code at 4
inline constexpr uint32_t kFirmwareInitErrorOld = 1;  // the same from older firmware

}  // namespace mgmt

}  // namespace orvantis::dpb

// The sanity check a record file passes before it is opened for playback:
// enough bytes for images, the current format version, a duration of at
// least a second, and image records whose sizes stay within a frame's worth
// of data.
#pragma once

#include <cstdint>
#include <string>

namespace orvantis::record {

// Messages of a refused file.
inline constexpr const char* kNoImageDataMessage = "Invalid recording file, no image data";
inline constexpr const char* kCannotOpenMessage = "Can not open recording file";
inline constexpr const char* kVersionTooOldMessage = "Invalid recording file, format version is too old";
inline constexpr const char* kTooShortMessage = "Invalid recording file, record duration is too short";
inline constexpr const char* kDataErrorMessage = "Invalid recording file, data error";

// A recording shorter than this many milliseconds is refused.
inline constexpr uint64_t kMinRecordDurationMs = 1000;
// The first image records (one per recorded stream) may claim at most this
// many bytes together.
inline constexpr uint32_t kMaxFirstRecordsBytes = 36000000;

// True when the file passes; false with the reason in `message` (left as it
// was on a pass). Reads only the head fields it needs, at their offsets.
bool check_record_file(const std::string& path, std::string& message);

}  // namespace orvantis::record

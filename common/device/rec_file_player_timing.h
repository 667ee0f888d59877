// How long a record file plays and how many frames it holds: one scan over
// the image records' headers when playback is registered, and the rule that
// turns the recorded duration and the frame count into the player's clock.
#pragma once

#include <cstdint>
#include <string>

namespace orvantis {

// A recording of this many milliseconds or less is paced as one frame.
inline constexpr int64_t kShortRecordingMs = 1000;
// The frame period of a file whose recording was cut off (no stop time, or
// one not after the start).
inline constexpr int64_t kUnknownFramePeriodMs = 33;
inline constexpr uint64_t kNsPerMs = 1000000;
// The longest recorded duration whose nanoseconds fit 64 bits; a head
// claiming more is damaged and read as unknown.
inline constexpr int64_t kMaxRecordedMs = static_cast<int64_t>(UINT64_MAX / kNsPerMs);

// What the header scan found: the file opened and measured, and the records
// from the first one up to the end or the first damaged record, validated
// as the record reader validates them.
struct record_scan {
    bool opened = false;
    uint64_t file_bytes = 0;
    uint64_t records = 0;
};

// Seeks over the image records' data, reading only their headers.
record_scan scan_record_headers(const std::string& path);

// The player's clock for one file.
struct playback_timing {
    uint32_t frame_count = 1;  // frames the duration is spread over, at least 1
    uint64_t duration_ns = 0;
    bool duration_known = false;
};

// recorded_ms: stop minus start of the head; streams: records per frame;
// records: what the scan counted. Whole frames count (at least one). A
// known duration above kShortRecordingMs is spread over them; a shorter one
// is one frame. An unknown duration (not positive, or beyond
// kMaxRecordedMs) paces kUnknownFramePeriodMs per frame and lasts that
// times the frames.
playback_timing playback_timing_for(int64_t recorded_ms, int32_t streams, uint64_t records);

}  // namespace orvantis

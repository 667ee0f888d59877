// The record file's head: what a recording writes at the start of a ".bag"
// file and what the record-file device reads back. All numbers are
// little-endian; the head is encoded and decoded field by field, never as a
// copy of an in-memory struct (the file's base-info block is 4 bytes longer
// than the SDK's QX_DEVICE_BASE_INFO: the interface block keeps 4 reserved
// bytes after the interface type).
//
//   0     int32 version (2)
//   4     base info, 1512 bytes (interface block 328, serial at 332, model at
//         428, versions, network block, three 256-byte texts)
//   1516  int32 streaming flags: depth, colour, left IR, right IR
//   1532  int32 component mask of the device
//   1536  depth calibration, 156 bytes; 1692 colour calibration
//   1848  SDK version text, 32 bytes, NUL-terminated
//   1880  int64 start time, 1888 int64 stop time (ms since the epoch; 0:
//         never stopped)
//   1896  stream block, 40 bytes: float depth scale, eight int32 image
//         sizes (depth, colour, left IR, right IR; width then height), int32
//         new-calibration flag
//   1936  tech-model text, 128 bytes, zero-padded
//   4096  image records: five int32 (component id, width, height, pixel
//         format, size), then `size` bytes
#pragma once

#include <QXApi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvantis::record {

inline constexpr int32_t kRecordVersion = 2;

inline constexpr size_t kRecordInfoOffset = 0;
inline constexpr size_t kRecordInfoBytes = 1896;
inline constexpr size_t kBaseInfoOffset = 4;
inline constexpr size_t kBaseInfoBytes = 1512;
inline constexpr size_t kIfaceBlockBytes = 328;
inline constexpr size_t kStreamingFlagsOffset = 1516;
inline constexpr size_t kAllStreamsOffset = 1532;
inline constexpr size_t kDepthCalibOffset = 1536;
inline constexpr size_t kColorCalibOffset = 1692;
inline constexpr size_t kCalibBytes = 156;
inline constexpr size_t kLibVersionOffset = 1848;
inline constexpr size_t kLibVersionBytes = 32;
inline constexpr size_t kStartTimeOffset = 1880;
inline constexpr size_t kStopTimeOffset = 1888;

inline constexpr size_t kStreamInfoOffset = 1896;
inline constexpr size_t kStreamInfoBytes = 40;

inline constexpr size_t kTechModelOffset = 1936;
inline constexpr size_t kTechModelBytes = 128;

// The bytes the head's three parts span, and where the image records start.
inline constexpr size_t kHeadBytes = kTechModelOffset + kTechModelBytes;
inline constexpr size_t kImageRecordsOffset = 4096;
inline constexpr size_t kImageHeaderBytes = 20;

// Image sizes outside 0..kMaxImageSide read as 0; a depth scale that is not
// finite or not above kMinDepthScale reads as kDefaultDepthScale.
inline constexpr int32_t kMaxImageSide = 4095;
inline constexpr float kMinDepthScale = 0.001f;
inline constexpr float kDefaultDepthScale = 1.0f;

// Component ids of the image records.
inline constexpr int32_t kComponentDepth = 0x10000;
inline constexpr int32_t kComponentLeftIr = 0x40000;
inline constexpr int32_t kComponentRightIr = 0x80000;
inline constexpr int32_t kComponentColor = 0x100000;

// Width and height of one recorded stream.
struct StreamSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The head of a record file. Texts are NUL-terminated after decoding.
struct RecordHead {
    int32_t version = kRecordVersion;
    QX_DEVICE_BASE_INFO base_info{};
    int32_t depth_streaming = 0;
    int32_t color_streaming = 0;
    int32_t left_ir_streaming = 0;
    int32_t right_ir_streaming = 0;
    uint32_t all_streams = 0;
    QX_CAMERA_CALIB_INFO depth_calib{};
    QX_CAMERA_CALIB_INFO color_calib{};
    std::string lib_version;  // at most 31 characters are kept
    int64_t start_ms = 0;
    int64_t stop_ms = 0;

    float depth_scale = kDefaultDepthScale;
    StreamSize depth, color, left_ir, right_ir;
    int32_t new_calib = 0;

    std::string tech_model;  // at most 128 characters are kept
};

// The head's kHeadBytes bytes.
std::vector<uint8_t> encode_head(const RecordHead& head);
// Decodes a head from the first kHeadBytes of `bytes`; false (head
// untouched) when fewer bytes are given. The result is sanitised: texts
// terminated, image sizes and the depth scale in range.
bool decode_head(const uint8_t* bytes, size_t size, RecordHead& head);

// Writes the head at the stream's start; false on a short write.
bool write_head(std::FILE* file, const RecordHead& head);
// Reads and decodes the head from the stream's start; false when it cannot
// be read whole.
bool read_head(std::FILE* file, RecordHead& head);
// Writes `ms` as the stop time; false on failure. The position is left at
// the stop time's end.
bool write_stop_time(std::FILE* file, int64_t ms);

// One image record's 20-byte header.
std::vector<uint8_t> encode_image_header(int32_t component, int32_t width, int32_t height, int32_t format,
                                         int32_t size);

}  // namespace orvantis::record

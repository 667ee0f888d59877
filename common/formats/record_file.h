// The record file's head: what a recording writes at the start of a ".bag"
// file and what the record-file device reads back. All numbers are
// little-endian; the head is encoded and decoded field by field, never as a
// copy of an in-memory struct (the file's base-info block is 4 bytes longer
// than the SDK's 1508-byte QX_DEVICE_BASE_INFO: the interface block keeps 4
// reserved bytes after the interface type). Beware of writing the SDK record
// as a struct: with 8-byte alignment the start and stop times still land at
// 1880 and 1888, yet the streaming flags and the calibrations sit 4 bytes
// early, and every base-info field after the interface type is 4 bytes off.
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

// The header of one image record, as stored.
struct ImageHeader {
    int32_t component = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixel_format = 0;
    int32_t size = 0;  // data bytes that follow the header
};

// Decodes an image record's header from the first kImageHeaderBytes of
// `bytes`; false (header untouched) when fewer bytes are given.
bool decode_image_header(const uint8_t* bytes, size_t size, ImageHeader& header);

// The most data bytes one image record may hold: the largest side squared at
// 64 bits per pixel (134,152,200).
inline constexpr int32_t kMaxImageRecordBytes = kMaxImageSide * kMaxImageSide * 8;

// Bits per pixel of a pixel format, by its top four bits.
int32_t bits_per_pixel(int32_t pixel_format);
// The fewest data bytes a record of these dimensions and format holds: its
// rows of whole bytes (a row of a packed format that does not end on a byte
// boundary is cut), 0 for a compressed format (JPEG, MJPG) or a side that is
// not positive.
int64_t min_image_bytes(int32_t pixel_format, int32_t width, int32_t height);

// Why an image record is taken as damaged, which ends the data there (the
// records after it are never read).
enum class RecordFault {
    none,
    short_header,  // fewer than kImageHeaderBytes bytes left
    negative_size,
    size_too_large,     // above kMaxImageRecordBytes
    size_beyond_data,   // more bytes than the file holds after the header
    unknown_component,  // not depth, colour, left IR or right IR
    bad_width,          // outside 1..kMaxImageSide
    bad_height,
    size_below_image,  // fewer bytes than min_image_bytes
    short_data,        // the bytes could not be read whole
    no_memory,         // no buffer for the bytes
};

// Checks a record's header against the rules above, `bytes_left` being the
// bytes the file holds after the header. short_data and no_memory are the
// reader's own.
RecordFault check_image_header(const ImageHeader& header, uint64_t bytes_left);

// Reads a record file: its head, then its image records one by one from
// kImageRecordsOffset. A damaged record ends the data as the end of the file
// does; the reader tells the two apart. Never throws.
class RecordReader {
public:
    RecordReader() = default;
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Opens the file and reads its head (sanitised, see decode_head), ready
    // at the first record; false, closed, when the file cannot be opened,
    // measured or its head read whole. A reader already open closes first.
    bool open(const std::string& path);
    void close();
    bool is_open() const { return file_ != nullptr; }

    const RecordHead& head() const { return head_; }
    // Bytes from the first record to the file's end, as measured at open.
    uint64_t data_bytes() const { return data_bytes_; }

    // The next record: its header and exactly `size` bytes in `bytes` (whose
    // capacity is kept, so reading records of the same sizes again does not
    // allocate). False at the end of the data: fault() is none at a clean
    // end, else why the record was refused; every later call is false too,
    // until rewind().
    bool next(ImageHeader& header, std::vector<uint8_t>& bytes);
    // Back to the first record; false when no file is open or the seek fails.
    bool rewind();

    RecordFault fault() const { return fault_; }
    // Records yielded since open or the last rewind.
    uint64_t index() const { return index_; }
    // The file offset of the record next() reads (of the refused one after a
    // fault).
    uint64_t offset() const { return offset_; }

private:
    bool end(RecordFault fault);

    std::FILE* file_ = nullptr;
    RecordHead head_;
    uint64_t file_bytes_ = 0;
    uint64_t data_bytes_ = 0;
    uint64_t offset_ = kImageRecordsOffset;
    uint64_t index_ = 0;
    bool ended_ = false;
    RecordFault fault_ = RecordFault::none;
};

// Writes record files for tests and benchmarks: the head as given (a stop
// time of 0 makes a file whose recording was interrupted), zeros up to the
// first record, then the records as given, headers unchecked.
class SyntheticRecordWriter {
public:
    SyntheticRecordWriter() = default;
    ~SyntheticRecordWriter();
    SyntheticRecordWriter(const SyntheticRecordWriter&) = delete;
    SyntheticRecordWriter& operator=(const SyntheticRecordWriter&) = delete;

    // Creates (truncates) the file and writes the head; false on failure.
    bool open(const std::string& path, const RecordHead& head);
    // Appends a header and `count` bytes (which need not match its size).
    bool append(const ImageHeader& header, const uint8_t* bytes, size_t count);
    bool append(const ImageHeader& header, const std::vector<uint8_t>& bytes) {
        return append(header, bytes.data(), bytes.size());
    }
    // Closes the file; false when it was not open, or a write or the close
    // failed.
    bool close();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace orvantis::record

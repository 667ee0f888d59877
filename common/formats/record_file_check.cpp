// The record-file sanity check: the head's version, times and streaming
// flags read at their file offsets (little-endian), then the headers of the
// first image records.
#include "record_file_check.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "liborvantis.h"
#include "record_file.h"

namespace orvantis::record {

namespace {

// The streaming flags of depth, colour, left IR and right IR follow each
// other as int32 values.
constexpr int kStreamFlagCount = 4;
constexpr size_t kFlagBytes = 4;

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

using liborvantis::format;

uint32_t u32_at(const uint8_t* bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < sizeof value; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
}

uint64_t u64_at(const uint8_t* bytes) {
    return static_cast<uint64_t>(u32_at(bytes)) | static_cast<uint64_t>(u32_at(bytes + 4)) << 32;
}

// The file's length, or -1 when it cannot be opened or measured.
long long file_length(const std::string& path) {
    file_ptr file(std::fopen(path.c_str(), "rb"));
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0) return -1;
    return static_cast<long long>(ftello(file.get()));
}

bool refuse(std::string& message, const char* reason) {
    message = reason;
    return false;
}

}  // namespace

bool check_record_file(const std::string& path, std::string& message) {
    long long length = file_length(path);
    if (length >= 0) {
        LOG_INFO(format("file %s length is %lld bytes.\n", path.c_str(), length));
    } else {
        LOG_ERROR("get file length failed!\n");
        length = 0;
    }
    if (length <= static_cast<long long>(kRecordInfoBytes)) return refuse(message, kNoImageDataMessage);

    file_ptr file(std::fopen(path.c_str(), "rb"));
    if (!file) return refuse(message, kCannotOpenMessage);
    std::array<uint8_t, kRecordInfoBytes> head{};
    if (std::fread(head.data(), 1, head.size(), file.get()) != head.size()) {
        return refuse(message, kDataErrorMessage);
    }

    if (static_cast<int32_t>(u32_at(head.data() + kRecordInfoOffset)) != kRecordVersion) {
        return refuse(message, kVersionTooOldMessage);
    }
    // Unsigned: a stop time before the start time (0 in a file whose
    // recording was interrupted) is not refused here.
    const uint64_t duration = u64_at(head.data() + kStopTimeOffset) - u64_at(head.data() + kStartTimeOffset);
    if (duration < kMinRecordDurationMs) return refuse(message, kTooShortMessage);

    int streams = 0;
    for (int i = 0; i < kStreamFlagCount; ++i) {
        if (u32_at(head.data() + kStreamingFlagsOffset + i * kFlagBytes) != 0) ++streams;
    }
    if (streams == 0) return true;

    if (fseeko(file.get(), static_cast<off_t>(kImageRecordsOffset), SEEK_SET) != 0) {
        return refuse(message, kDataErrorMessage);
    }
    // Sizes taken as unsigned: a negative one counts as a huge one. The sum
    // is checked after every record, so it never wraps.
    uint64_t claimed = 0;
    for (int i = 0; i < streams; ++i) {
        std::array<uint8_t, kImageHeaderBytes> header{};
        if (std::fread(header.data(), 1, header.size(), file.get()) != header.size()) {
            return refuse(message, kDataErrorMessage);
        }
        ImageHeader record;
        decode_image_header(header.data(), header.size(), record);
        const auto size = static_cast<uint32_t>(record.size);
        claimed += size;
        if (claimed > kMaxFirstRecordsBytes) return refuse(message, kDataErrorMessage);
        if (fseeko(file.get(), static_cast<off_t>(static_cast<int32_t>(size)), SEEK_CUR) != 0) {
            return refuse(message, kDataErrorMessage);
        }
    }
    return true;
}

}  // namespace orvantis::record

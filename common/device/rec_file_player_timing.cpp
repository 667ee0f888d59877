/*
 * Counts the usable image records of a file by walking their headers, and turns that count into a
 * frame count and a duration. The scan ends quietly at the first bad or cut-off record and reports
 * what came before it. The timing rule is plain arithmetic, so even a file that did not open, with
 * 0 records, still gets one frame.
 */
#include "rec_file_player_timing.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>

#include "record_file.h"

namespace orvantis {

namespace rec = orvantis::record;

record_scan scan_record_headers(const std::string& path) {
    record_scan scan;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return scan;
    off_t length = -1;
    if (fseeko(file, 0, SEEK_END) == 0) length = ftello(file);
    if (length < 0) {
        std::fclose(file);
        return scan;
    }
    scan.opened = true;
    scan.file_bytes = static_cast<uint64_t>(length);

    uint64_t offset = rec::kImageRecordsOffset;
    if (scan.file_bytes > offset && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) {
        while (scan.file_bytes - offset >= rec::kImageHeaderBytes) {
            uint8_t raw[rec::kImageHeaderBytes];
            rec::ImageHeader header;
            if (std::fread(raw, 1, sizeof raw, file) != sizeof raw ||
                !rec::decode_image_header(raw, sizeof raw, header))
                break;
            const uint64_t left = scan.file_bytes - offset - rec::kImageHeaderBytes;
            // Seeking past the end of a file can succeed, so the bytes left are handed to this
            // check before the data is skipped.
            if (rec::check_image_header(header, left) != rec::RecordFault::none) break;
            if (header.size > 0 && fseeko(file, header.size, SEEK_CUR) != 0) break;
            offset += rec::kImageHeaderBytes + static_cast<uint64_t>(header.size);
            ++scan.records;
        }
    }
    std::fclose(file);
    return scan;
}

playback_timing playback_timing_for(int64_t recorded_ms, int32_t streams, uint64_t records) {
    playback_timing timing;
    // Records of an incomplete last frame do not count: 605 records in 2 streams give 302 frames.
    // Without streams the result is 0, which the clamp lifts to 1.
    const uint64_t frames = streams > 0 ? records / static_cast<uint64_t>(streams) : 0;
    const auto whole = static_cast<uint32_t>(std::clamp<uint64_t>(frames, 1, UINT32_MAX));
    timing.duration_known = recorded_ms > 0 && recorded_ms <= kMaxRecordedMs;
    if (timing.duration_known) {
        timing.duration_ns = static_cast<uint64_t>(recorded_ms) * kNsPerMs;
        timing.frame_count = recorded_ms > kShortRecordingMs ? whole : 1;
    } else {
        timing.frame_count = whole;
        // For 302 frames this is 302 x 33 ms = 9966 ms.
        timing.duration_ns = static_cast<uint64_t>(whole) * kUnknownFramePeriodMs * kNsPerMs;
    }
    return timing;
}

}  // namespace orvantis

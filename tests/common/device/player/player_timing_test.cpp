// The player's clock for a file: the header scan counts whole frames as the
// record reader validates records, and the duration rule spreads a known
// duration over them or paces an unknown one at 33 ms per frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlayerFiles.h"
#include "TempDir.h"
#include "rec_file_player_timing.h"

namespace {

using namespace playertest;
constexpr uint64_t kMs = 1000000;

Record damaged(int32_t component, int32_t size) {
    Record r = depth(9);
    r.header.component = component;
    r.header.size = size;
    return r;
}

std::vector<Record> concat(std::vector<Record> a, const std::vector<Record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PlayerTiming, ScanCountsWholeFramesAndTheDurationRuleSpreadsThem) {
    struct Row {
        const char* name;
        int streams;
        int64_t recorded_ms;
        std::vector<Record> records;
        size_t cut;
        bool interrupted;
        uint64_t records_counted;
        uint32_t frame_count;
        uint64_t duration_ns;
    };
    const std::vector<Row> rows = {
        {"one_stream", 1, 2000, frames(10, 1), 0, false, 10, 10, 2000 * kMs},
        {"two_streams_one_frame_per_two_records", 2, 2000, frames(5, 2), 0, false, 10, 5, 2000 * kMs},
        {"odd_record_is_no_whole_frame", 2, 2000, concat(frames(3, 2), {depth(40)}), 0, false, 7, 3, 2000 * kMs},
        {"cut_mid_record", 1, 2000, frames(10, 1), 5, false, 9, 9, 2000 * kMs},
        {"cut_mid_header", 1, 2000, frames(10, 1), 16 + 10, false, 9, 9, 2000 * kMs},
        {"jpeg_frames_of_varying_size",
         1,
         4000,
         {jpeg(100, 1), jpeg(3000, 2), jpeg(50, 3), jpeg(700, 4)},
         0,
         false,
         4,
         4,
         4000 * kMs},
        {"damaged_record_ends_the_count", 1, 3000, concat(concat(frames(3, 1), {damaged(0x7, 16)}), frames(3, 1)), 0,
         false, 3, 3, 3000 * kMs},
        {"negative_size_ends_the_count", 1, 3000,
         concat(concat(frames(2, 1), {damaged(rec::kComponentDepth, -4)}), frames(3, 1)), 0, false, 2, 2, 3000 * kMs},
        {"interrupted_paces_33_ms_per_frame", 2, 0, frames(6, 2), 0, true, 12, 6, 6 * 33 * kMs},
        {"stop_before_start_is_unknown", 1, -500, frames(4, 1), 0, false, 4, 4, 4 * 33 * kMs},
        {"recording_of_1000_ms_is_one_frame", 2, 1000, frames(6, 2), 0, false, 12, 1, 1000 * kMs},
        // Under one whole frame and over 1000 ms: still one frame, no division by zero.
        {"under_one_frame", 2, 5000, {depth(1)}, 0, false, 1, 1, 5000 * kMs},
        {"no_records", 1, 5000, {}, 0, false, 0, 1, 5000 * kMs},
    };
    vxtest::TempDir dir("player-timing");
    for (const Row& row : rows) {
        const std::string path = dir.file(std::string(row.name) + ".bag");
        writeFile(path, row.streams, row.recorded_ms, row.records, row.cut, row.interrupted);
        const orvantis::record_scan scan = orvantis::scan_record_headers(path);
        EXPECT_TRUE(scan.opened) << row.name;
        EXPECT_EQ(scan.records, row.records_counted) << row.name;

        // The head's duration as the device computes it: stop - start.
        const int64_t recorded = row.interrupted ? -kStartMs : row.recorded_ms;
        const orvantis::playback_timing timing = orvantis::playback_timing_for(recorded, row.streams, scan.records);
        EXPECT_EQ(timing.frame_count, row.frame_count) << row.name;
        EXPECT_EQ(timing.duration_ns, row.duration_ns) << row.name;
    }
    EXPECT_FALSE(orvantis::scan_record_headers(dir.file("missing.bag")).opened);
}

// Durations whose nanoseconds do not fit 64 bits are damaged heads: paced
// like an interrupted file, never wrapped.
TEST(PlayerTiming, DurationBeyondNanosecondRangeIsUnknown) {
    struct Row {
        int64_t recorded_ms;
        bool known;
        uint64_t duration_ns;
    };
    for (const Row& row : {Row{orvantis::kMaxRecordedMs, true, uint64_t(orvantis::kMaxRecordedMs) * kMs},
                           Row{orvantis::kMaxRecordedMs + 1, false, 10 * 33 * kMs},
                           Row{INT64_MAX, false, 10 * 33 * kMs}, Row{INT64_MIN, false, 10 * 33 * kMs}}) {
        const orvantis::playback_timing timing = orvantis::playback_timing_for(row.recorded_ms, 1, 10);
        EXPECT_EQ(timing.duration_known, row.known) << row.recorded_ms;
        EXPECT_EQ(timing.duration_ns, row.duration_ns) << row.recorded_ms;
        EXPECT_EQ(timing.frame_count, 10u) << row.recorded_ms;
    }
}

}  // namespace

// The record-file check that runs before a file is opened for playback:
// files built byte by byte in a temporary folder, each refused for its one
// reason or passed, and the file closed again on every path; playback opens
// only a file that passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QXApiAdapter.h"
#include "TempDir.h"
#include "device_list.h"
#include "device_model.h"
#include "qx_device.h"
#include "record_file.h"
#include "record_file_check.h"
#include "viewer_model.h"

namespace {

namespace rec = orvantis::record;

constexpr int64_t kStartMs = 1700000000000;
constexpr const char* kUntouched = "untouched";

// One image record's header: its claimed data size, and how many of the
// header's bytes the file holds (a cut header holds fewer than 20).
struct ImageRecord {
    int32_t size = 0;
    size_t header_bytes = rec::kImageHeaderBytes;
};

struct FileShape {
    int32_t version = rec::kRecordVersion;
    int64_t duration_ms = 5000;
    int64_t stop_ms = -1;  // -1: start plus duration
    int streams = 0;       // streaming flags set, from depth on
    std::vector<ImageRecord> records;
    size_t head_only_bytes = 0;  // not 0: the file is the head's first bytes only

    FileShape& withVersion(int32_t v) { return version = v, *this; }
    FileShape& lasting(int64_t ms) { return duration_ms = ms, *this; }
    FileShape& stoppedAt(int64_t ms) { return stop_ms = ms, *this; }
    FileShape& withRecords(int count, std::vector<ImageRecord> list) {
        streams = count;
        records = std::move(list);
        return *this;
    }
    FileShape& headOnly(size_t bytes) { return head_only_bytes = bytes, *this; }
};

// Writes the file: the head, then from byte 4096 the image records, each
// followed by its data (written as a hole: the file is sparse).
void write_record_file(const std::string& path, const FileShape& shape) {
    rec::RecordHead head;
    head.version = shape.version;
    head.start_ms = kStartMs;
    head.stop_ms = shape.stop_ms >= 0 ? shape.stop_ms : kStartMs + shape.duration_ms;
    int32_t* flags[] = {&head.depth_streaming, &head.color_streaming, &head.left_ir_streaming,
                        &head.right_ir_streaming};
    for (int i = 0; i < shape.streams; ++i) *flags[i] = 1;
    std::vector<uint8_t> bytes = rec::encode_head(head);
    if (shape.head_only_bytes != 0) bytes.resize(shape.head_only_bytes);

    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    uint64_t at = rec::kImageRecordsOffset;
    for (const ImageRecord& record : shape.records) {
        const std::vector<uint8_t> header = rec::encode_image_header(rec::kComponentDepth, 640, 480, 0, record.size);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(record.header_bytes));
        at += record.header_bytes + static_cast<uint64_t>(record.size < 0 ? 0 : record.size);
    }
    out.close();
    if (!shape.records.empty() && shape.records.back().header_bytes == rec::kImageHeaderBytes) {
        std::filesystem::resize_file(path, at);
    }
}

// The lowest descriptor number free: a file left open takes it.
int lowest_free_descriptor() {
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

struct Case {
    const char* name;
    FileShape shape;
    bool passes;
    const char* message;  // when refused
};

TEST(RecordFileCheck, RefusesEachFaultWithItsReasonAndPassesTheRest) {
    constexpr int32_t kLimit = static_cast<int32_t>(rec::kMaxFirstRecordsBytes);
    const Case cases[] = {
        {"no more than the 1896-byte block", FileShape().headOnly(rec::kRecordInfoBytes), false,
         rec::kNoImageDataMessage},
        {"one byte more, no stream", FileShape().headOnly(rec::kRecordInfoBytes + 1), true, nullptr},
        {"format version 1", FileShape().withVersion(1), false, rec::kVersionTooOldMessage},
        {"999 ms", FileShape().lasting(999), false, rec::kTooShortMessage},
        {"stopped at its start", FileShape().lasting(0), false, rec::kTooShortMessage},
        {"1000 ms", FileShape().lasting(1000), true, nullptr},
        {"stop time 0 (interrupted)", FileShape().stoppedAt(0), true, nullptr},
        {"no stream, no record", FileShape(), true, nullptr},
        {"two streams, small records", FileShape().withRecords(2, {{1000}, {2000}}), true, nullptr},
        {"one stream claiming the limit", FileShape().withRecords(1, {{kLimit}}), true, nullptr},
        {"two streams claiming one byte over", FileShape().withRecords(2, {{kLimit / 2}, {kLimit / 2 + 1}}), false,
         rec::kDataErrorMessage},
        {"a negative size", FileShape().withRecords(1, {{-20}}), false, rec::kDataErrorMessage},
        {"a size that wraps the sum to below the limit",
         FileShape().withRecords(2, {{1000}, {static_cast<int32_t>(0xFFFFFF00u)}}), false, rec::kDataErrorMessage},
        {"a record header cut short", FileShape().withRecords(1, {{100, 10}}), false, rec::kDataErrorMessage},
        {"fewer records than streams", FileShape().withRecords(3, {{100}, {100}}), false, rec::kDataErrorMessage},
    };
    vxtest::TempDir dir("vx-recfile");
    const int free_before = lowest_free_descriptor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("take.bag");
        write_record_file(path, c.shape);
        std::string message = kUntouched;
        EXPECT_EQ(check_record_file(path, message), c.passes);
        EXPECT_EQ(message, c.passes ? kUntouched : c.message);
        EXPECT_EQ(lowest_free_descriptor(), free_before) << "the file was left open";
    }
}

TEST(RecordFileCheck, AMissingFileHasNoImageData) {
    vxtest::TempDir dir("vx-recfile");
    const int free_before = lowest_free_descriptor();
    std::string message;
    EXPECT_FALSE(check_record_file(dir.file("absent.bag"), message));
    EXPECT_EQ(message, rec::kNoImageDataMessage);
    EXPECT_EQ(lowest_free_descriptor(), free_before);
}

TEST(PlaybackDevice, OpensOnlyAFileThatPassesTheCheck) {
    // As in the viewer, the SDK runs while a record-file device lives.
    ASSERT_EQ(QXAdapterInitLib(), QX_SUCCESS);
    vxtest::TempDir dir("vx-recfile");
    orvantis::viewer_model viewer;
    device_list devices;
    orvantis::device_models_list models;

    std::string error_message;
    write_record_file(dir.file("short.bag"), FileShape().lasting(999));
    add_playback_device(devices, models, error_message, viewer, dir.file("short.bag"));
    EXPECT_EQ(error_message, rec::kTooShortMessage);
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(models.empty());

    error_message.clear();
    write_record_file(dir.file("take.bag"), FileShape());
    add_playback_device(devices, models, error_message, viewer, dir.file("take.bag"));
    EXPECT_EQ(error_message, "");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0]->is_file_stream_device());
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->device, devices[0].get());
    EXPECT_FALSE(models[0]->live);
    models.clear();
    devices.clear();
    QXAdapterDeinitLib();
}

}  // namespace

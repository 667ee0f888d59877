// Reading a record file's image records: the walk from byte 4096 to a clean
// end, rewinding, and the damaged records that end the data early (a record
// after a damaged one is never reached). The files are written by the
// synthetic record writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "record_file.h"

namespace rec = orvantis::record;

namespace {

using Fault = rec::RecordFault;

std::vector<uint8_t> ramp(size_t size, uint8_t first) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// A depth-and-colour head of a recording that was cut off (no stop time).
rec::RecordHead interruptedHead() {
    rec::RecordHead head;
    head.depth_streaming = 1;
    head.color_streaming = 1;
    head.start_ms = 1'700'000'000'000;
    head.stop_ms = 0;
    head.depth = {4, 2};
    head.color = {3, 2};
    head.tech_model = "VX-2";
    return head;
}

struct Record {
    rec::ImageHeader header;
    std::vector<uint8_t> bytes;
};

// Writes the head and the records; the file then ends `cut` bytes early.
void writeFile(const std::string& path, const std::vector<Record>& records, size_t cut = 0) {
    rec::SyntheticRecordWriter writer;
    ASSERT_TRUE(writer.open(path, interruptedHead()));
    for (const Record& r : records) ASSERT_TRUE(writer.append(r.header, r.bytes));
    ASSERT_TRUE(writer.close());
    if (cut > 0) std::filesystem::resize_file(path, std::filesystem::file_size(path) - cut);
}

bool sameHeader(const rec::ImageHeader& a, const rec::ImageHeader& b) {
    return a.component == b.component && a.width == b.width && a.height == b.height &&
           a.pixel_format == b.pixel_format && a.size == b.size;
}

// A record whose size is what its bytes hold.
Record record(int32_t component, int32_t width, int32_t height, int32_t format, size_t size, uint8_t first) {
    return {{component, width, height, format, static_cast<int32_t>(size)}, ramp(size, first)};
}

TEST(RecordReader, WalksAnInterruptedFileAndRewinds) {
    vxtest::TempDir dir("vx-record-reader");
    const std::string path = dir.file("cut.bag");
    // Each format at the fewest bytes its dimensions allow (a packed 10-bit
    // row of 3 pixels holds 3 whole bytes), compressed ones at any size.
    const std::vector<Record> records = {
        record(rec::kComponentDepth, 4, 2, QX_PIXEL_FORMAT_DEPTH16, 16, 1),
        record(rec::kComponentColor, 3, 2, QX_PIXEL_FORMAT_RGB, 18, 40),
        record(rec::kComponentLeftIr, 3, 2, QX_PIXEL_FORMAT_MONO10P, 6, 70),
        record(rec::kComponentRightIr, 1, 1, QX_PIXEL_FORMAT_TOF_IR_MONO16, 8, 90),
        record(rec::kComponentDepth, 2, 1, QX_PIXEL_FORMAT_XYZ48, 12, 100),
        record(rec::kComponentColor, 4095, 4095, QX_PIXEL_FORMAT_JPEG, 3, 120),
        record(rec::kComponentColor, 4095, 1, QX_PIXEL_FORMAT_MJPG, 0, 0),
        record(rec::kComponentDepth, 1, 1, QX_PIXEL_FORMAT_MONO, 5, 130),  // more than needed
    };
    writeFile(path, records);

    rec::RecordReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.head().stop_ms, 0);
    EXPECT_EQ(reader.head().tech_model, "VX-2");
    const uint64_t fileBytes = std::filesystem::file_size(path);
    EXPECT_EQ(reader.data_bytes(), fileBytes - 4096);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        uint64_t offset = 4096;
        rec::ImageHeader header;
        std::vector<uint8_t> bytes = {0xEE};
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(reader.offset(), offset);
            ASSERT_TRUE(reader.next(header, bytes));
            EXPECT_TRUE(sameHeader(header, records[i].header));
            EXPECT_EQ(bytes, records[i].bytes);
            EXPECT_EQ(reader.index(), i + 1);
            offset += 20 + records[i].bytes.size();
        }
        EXPECT_FALSE(reader.next(header, bytes));
        EXPECT_EQ(reader.fault(), Fault::none) << "a clean end";
        EXPECT_EQ(reader.offset(), fileBytes);
        EXPECT_FALSE(reader.next(header, bytes));
        ASSERT_TRUE(reader.rewind());
        EXPECT_EQ(reader.index(), 0u);
    }
}

// A good record, then a damaged one, then a good one that must never be
// read: the walk ends at the damaged record, with its reason.
TEST(RecordReader, DamagedRecordEndsTheData) {
    struct Row {
        const char* what;
        rec::ImageHeader header;
        size_t written;              // data bytes behind the damaged header
        std::optional<size_t> keep;  // bytes of the damaged record the file keeps (all when unset)
        Fault fault;
    };
    constexpr int32_t D = rec::kComponentDepth;
    constexpr int32_t kDepth16 = QX_PIXEL_FORMAT_DEPTH16;
    const Row rows[] = {
        {"header cut short", {D, 2, 2, kDepth16, 8}, 8, 12, Fault::short_header},
        {"negative size", {D, 2, 2, kDepth16, -1}, 8, {}, Fault::negative_size},
        {"size above the largest image",
         {D, 2, 2, kDepth16, rec::kMaxImageRecordBytes + 1},
         8,
         {},
         Fault::size_too_large},
        {"size beyond the file's end", {D, 2, 2, kDepth16, 9}, 8, {}, Fault::size_beyond_data},
        {"data cut short", {D, 2, 2, kDepth16, 8}, 8, 20 + 7, Fault::size_beyond_data},
        {"component 0", {0, 2, 2, kDepth16, 8}, 8, {}, Fault::unknown_component},
        {"component of an IMU", {0x20000, 2, 2, kDepth16, 8}, 8, {}, Fault::unknown_component},
        {"width 0", {D, 0, 2, kDepth16, 8}, 8, {}, Fault::bad_width},
        {"width -1", {D, -1, 2, kDepth16, 8}, 8, {}, Fault::bad_width},
        {"width 4096", {D, 4096, 1, kDepth16, 8}, 8, {}, Fault::bad_width},
        {"height 0", {D, 2, 0, kDepth16, 8}, 8, {}, Fault::bad_height},
        {"height 4096", {D, 1, 4096, kDepth16, 8}, 8, {}, Fault::bad_height},
        {"16-bit depth one byte short", {D, 2, 2, kDepth16, 7}, 7, {}, Fault::size_below_image},
        {"RGB one byte short", {D, 2, 1, QX_PIXEL_FORMAT_RGB, 5}, 5, {}, Fault::size_below_image},
        {"packed 10-bit one byte short", {D, 3, 2, QX_PIXEL_FORMAT_MONO10P, 5}, 5, {}, Fault::size_below_image},
        {"XYZ48 one byte short", {D, 2, 1, QX_PIXEL_FORMAT_XYZ48, 11}, 11, {}, Fault::size_below_image},
        {"ToF phase one byte short", {D, 1, 1, QX_PIXEL_FORMAT_TOF_IR_MONO16, 7}, 7, {}, Fault::size_below_image},
        {"dimensions of a huge image", {D, 4095, 4095, kDepth16, 8}, 8, {}, Fault::size_below_image},
    };
    vxtest::TempDir dir("vx-record-reader");
    const Record good = record(rec::kComponentColor, 2, 1, QX_PIXEL_FORMAT_MONO, 2, 50);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.file("damaged.bag");
        const Record damaged = {row.header, ramp(row.written, 200)};
        const bool whole = !row.keep.has_value();
        // A damaged record that runs past the file's end needs the file to
        // end there; the others have a good record behind them.
        const bool last = !whole || row.fault == Fault::size_beyond_data;
        std::vector<Record> records = {good, damaged};
        if (!last) records.push_back(good);
        const size_t cut = whole ? 0 : 20 + row.written - *row.keep;
        writeFile(path, records, cut);

        rec::RecordReader reader;
        ASSERT_TRUE(reader.open(path));
        rec::ImageHeader header;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(reader.next(header, bytes));
        EXPECT_EQ(bytes, good.bytes);
        EXPECT_FALSE(reader.next(header, bytes));
        EXPECT_EQ(reader.fault(), row.fault);
        EXPECT_EQ(reader.index(), 1u);
        EXPECT_EQ(reader.offset(), 4096u + 20 + good.bytes.size()) << "at the damaged record";
        EXPECT_FALSE(reader.next(header, bytes)) << "nothing after a damaged record";
        EXPECT_EQ(reader.fault(), row.fault);

        // Rewinding reads the good record again and stops at the same place.
        ASSERT_TRUE(reader.rewind());
        ASSERT_TRUE(reader.next(header, bytes));
        EXPECT_EQ(bytes, good.bytes);
        EXPECT_FALSE(reader.next(header, bytes));
        EXPECT_EQ(reader.fault(), row.fault);
    }
}

// The largest image a record may hold, with a file big enough for it, and
// one byte more.
TEST(RecordReader, LargestRecordSizeIsTheLargestImage) {
    const rec::ImageHeader largest = {rec::kComponentRightIr, 4095, 4095, QX_PIXEL_FORMAT_TOF_IR_MONO16, 134'152'200};
    EXPECT_EQ(rec::check_image_header(largest, 134'152'200), Fault::none);
    rec::ImageHeader over = largest;
    over.size += 1;
    EXPECT_EQ(rec::check_image_header(over, UINT64_MAX), Fault::size_too_large);
    rec::ImageHeader smaller = largest;
    smaller.size -= 1;
    EXPECT_EQ(rec::check_image_header(smaller, UINT64_MAX), Fault::size_below_image);
}

TEST(RecordReader, OpensOnlyAFileWithAWholeHead) {
    vxtest::TempDir dir("vx-record-reader");
    rec::RecordReader reader;
    EXPECT_FALSE(reader.open(dir.file("missing.bag")));
    EXPECT_FALSE(reader.is_open());

    const std::vector<uint8_t> head = rec::encode_head(interruptedHead());
    dir.write("short.bag", std::string(head.begin(), head.end() - 1));
    EXPECT_FALSE(reader.open(dir.file("short.bag")));
    EXPECT_FALSE(reader.is_open());

    // A head without records: open, and the data ends at once, cleanly.
    const std::string path = dir.file("empty.bag");
    writeFile(path, {});
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.data_bytes(), 0u);
    rec::ImageHeader header;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(reader.next(header, bytes));
    EXPECT_EQ(reader.fault(), Fault::none);
    reader.close();
    EXPECT_FALSE(reader.is_open());
    EXPECT_FALSE(reader.rewind());
}

}  // namespace

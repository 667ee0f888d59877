// The device's recording members and the device made from a record file,
// without a camera: a device made from a missing file stands in for a live
// one (its members set as an open camera's would be), records into a
// temporary folder and its files are read back byte by byte.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qx_device.h"
#include "record_file.h"

namespace rec = orvantis::record;

namespace {

// The fixture tests push hand-built frames through start_record_bag and append_frame_records, end
// the recording with stop_record, finalise_record_file or remove_record_file, and then look at
// what is left on disk. The RecordFile tests go the other way: encode_head produces the bytes,
// some of them altered by hand, and the device built from that file is inspected member by member.
// Both directions rest on one layout: a head, zeros up to byte 4096, then records of a 20-byte
// header followed directly by the pixels. The small byte readers assemble little-endian values
// themselves, so the offset checks do not pass through the library's own decoder.
int32_t i32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // The cast to uint8_t has to come first: where char is signed, a byte such as 0xFF would widen
    // to 0xFFFFFFFF and overwrite the higher bytes. Reading past the end throws from at() instead
    // of returning garbage.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
    return static_cast<int32_t>(value);
}

// Reads the head's start and stop times, at bytes 1880 and 1888. Each byte is widened to 64 bits
// before the shift, because shifts of up to 56 do not fit a 32-bit operand.
int64_t i64At(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
    return static_cast<int64_t>(value);
}

// Writes `head` and pads the file with zeros to `length` bytes.
void writeRecordFile(const std::string& path, const rec::RecordHead& head, size_t length) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // The ASSERT macros return from this helper only, which is why it returns void. The failure is
    // recorded, but the calling test continues.
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes = rec::encode_head(head);
    // Besides padding, resize can also cut: a length of 0 drops the encoded head and leaves an
    // empty file, and fwrite then returns the 0 it is compared with.
    bytes.resize(length, 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // Buffered bytes may reach the disk only here, so a write error can first show up in this
    // result, and the file must be closed before a device opens it.
    ASSERT_EQ(std::fclose(file), 0);
}

// An image of a frame: its pixels live in the caller's vector.
QX_IMAGE_DATA image(QX_COMPONENT_ID component, int32_t width, int32_t height, int32_t format,
                    std::vector<uint8_t>& pixels) {
    QX_IMAGE_DATA data{};
    data.componentID = component;
    data.width = width;
    data.height = height;
    data.pixelFormat = format;
    // The size comes from the vector and not from width, height and format, so the caller has to
    // supply a buffer that fits the stated dimensions.
    data.size = static_cast<int32_t>(pixels.size());
    data.buffer = pixels.data();
    return data;
}

// Consecutive values expose shifted or swapped bytes. In the two-image test ramp(16, 1) gives 1 to
// 16 and ramp(12, 100) gives 100 to 111, so no depth byte can pass for a colour byte. Longer
// buffers wrap after 255.
std::vector<uint8_t> ramp(size_t size, uint8_t first) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// The library runs while devices live, as in the viewer (a device gives its
// SDK resources back through calls that need it).
struct StartedSdk {
    StartedSdk() { EXPECT_EQ(QXInitLib(), QX_SUCCESS); }
    ~StartedSdk() { QXDeinitLib(); }
    // A copy would call QXDeinitLib a second time for a single QXInitLib.
    StartedSdk(const StartedSdk&) = delete;
    StartedSdk& operator=(const StartedSdk&) = delete;
};

// A device made from a missing file, given what an open depth-and-colour
// camera would hold.
class RecordingDevice : public ::testing::Test {
protected:
    // The members below are initialised in the order they are declared, so dir already exists when
    // its path is handed to device.
    RecordingDevice() : device(dir.file("missing.bag")) {
        std::strcpy(device.base_info.id, "SN-77");
        std::strcpy(device.base_info.modelName, "OV-D1");
        device.component_ids = 0x1D0000;
        device.depth_streaming = true;
        device.color_streaming = true;
        // The mode packs the height into the low 12 bits and the width into the 12 bits above, so
        // 640 x 400 contributes (640 << 12) | 400 = 2621840. The recorded head is expected to hold
        // the two numbers unpacked again.
        device.depth_mode = static_cast<uint32_t>(QX_PIXEL_FORMAT_DEPTH16) | (640u << 12) | 400u;
        device.color_mode = static_cast<uint32_t>(QX_PIXEL_FORMAT_RGB) | (1280u << 12) | 960u;
        device.depth_scale = 0.5f;
        device.tech_model = "VX-1";
        device.depth_calib.distortion[0] = 2e-3f;
    }

    // The order of these three members matters: they are destroyed in reverse, so the device goes
    // first, while its folder object and the library are still there.
    StartedSdk sdk;
    vxtest::TempDir dir{"vx-record"};
    OrvantisDevice device;
};

// Three images go in and two records come out. The file is checked twice, first as raw bytes at
// fixed offsets and then through decode_head, so the fixture's members can be followed into the
// head.
TEST_F(RecordingDevice, RecordsEachImageAsHeaderAndBytesBehindTheHead) {
    const std::string path = dir.file("take.bag");
    device.start_record_bag(path);
    ASSERT_TRUE(device.recording);
    EXPECT_EQ(device.save_mode.load(), STREAM_SAVE_BAG);

    std::vector<uint8_t> depth = ramp(4 * 2 * 2, 1);
    std::vector<uint8_t> color = ramp(2 * 2 * 3, 100);
    QX_FRAME_DATA frame{};
    frame.validCount = 3;
    frame.image[0] = image(QX_COMPONENT_DEPTH, 4, 2, QX_PIXEL_FORMAT_DEPTH16, depth);
    frame.image[1] = image(QX_COMPONENT_COLOR, 2, 2, QX_PIXEL_FORMAT_RGB, color);
    frame.image[2] = image(QX_COMPONENT_COLOR, 2, 2, QX_PIXEL_FORMAT_RGB, color);
    frame.image[2].size = -5;  // refused, nothing written for it
    device.append_frame_records(frame);
    device.stop_record();
    EXPECT_FALSE(device.recording);
    EXPECT_FALSE(device.record_write_failed);
    // If this append still wrote, its two valid images would add 20 + 16 + 20 + 12 = 68 bytes and
    // the length check below would fail.
    device.append_frame_records(frame);  // stopped: nothing more

    const std::string bytes = vxtest::readFile(path);
    // 4096 + 20 + 16 + 20 + 12 = 4164 bytes, which leaves no room even for a header of the refused
    // image. It is an ASSERT because the reads below need the full length.
    ASSERT_EQ(bytes.size(), 4096u + 20 + depth.size() + 20 + color.size());
    EXPECT_EQ(bytes.substr(2064, 4096 - 2064), std::string(4096 - 2064, '\0')) << "zeros between head and records";
    struct Expected {
        size_t at;
        int32_t component, width, height, format;
        const std::vector<uint8_t>& pixels;
    };
    // Records follow each other without padding: the first takes 20 + 16 bytes, so the second
    // starts at 4132. The components are written as plain numbers to pin the values stored on
    // disk.
    const Expected records[] = {
        {4096, 0x10000, 4, 2, QX_PIXEL_FORMAT_DEPTH16, depth},
        {4096 + 20 + depth.size(), 0x100000, 2, 2, QX_PIXEL_FORMAT_RGB, color},
    };
    for (const Expected& r : records) {
        SCOPED_TRACE(r.at);
        // The record header is five 32-bit integers in the order component, width, height, format,
        // size, and the pixels start at +20.
        EXPECT_EQ(i32At(bytes, r.at), r.component);
        EXPECT_EQ(i32At(bytes, r.at + 4), r.width);
        EXPECT_EQ(i32At(bytes, r.at + 8), r.height);
        EXPECT_EQ(i32At(bytes, r.at + 12), r.format);
        EXPECT_EQ(i32At(bytes, r.at + 16), static_cast<int32_t>(r.pixels.size()));
        EXPECT_EQ(bytes.substr(r.at + 20, r.pixels.size()), std::string(r.pixels.begin(), r.pixels.end()));
    }

    rec::RecordHead head;
    // The whole file is passed in, not just the head: decode_head takes input longer than it
    // needs.
    ASSERT_TRUE(rec::decode_head(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), head));
    EXPECT_EQ(std::string(head.base_info.id), "SN-77");
    EXPECT_EQ(head.depth_streaming, 1);
    EXPECT_EQ(head.color_streaming, 1);
    EXPECT_EQ(head.left_ir_streaming, 0);
    EXPECT_EQ(head.all_streams, 0x1D0000u);
    // These four sizes come out of the packed depth_mode and color_mode set by the fixture, 12
    // bits each.
    EXPECT_EQ(head.depth.width, 640);
    EXPECT_EQ(head.depth.height, 400);
    EXPECT_EQ(head.color.width, 1280);
    EXPECT_EQ(head.color.height, 960);
    EXPECT_EQ(head.depth_scale, 0.5f);
    EXPECT_EQ(head.tech_model, "VX-1");
    EXPECT_EQ(head.depth_calib.distortion[0], 2e-3f);
    EXPECT_NE(head.start_ms, 0);
    EXPECT_GE(head.stop_ms, head.start_ms);
}

// A device that goes while it records keeps its file, complete with its stop
// time; nothing is appended after that.
TEST_F(RecordingDevice, FinaliseKeepsTheFileWithItsStopTime) {
    const std::string path = dir.file("cut.bag");
    // The return value names the file that was completed, so an empty string means there was
    // nothing to finalise.
    EXPECT_EQ(device.finalise_record_file(), "") << "nothing open";
    device.start_record_bag(path);
    std::vector<uint8_t> depth = ramp(8, 7);
    QX_FRAME_DATA frame{};
    frame.validCount = 1;
    frame.image[0] = image(QX_COMPONENT_DEPTH, 2, 2, QX_PIXEL_FORMAT_DEPTH16, depth);
    device.append_frame_records(frame);

    EXPECT_EQ(device.finalise_record_file(), path);
    EXPECT_FALSE(device.recording);
    EXPECT_EQ(device.record_file, nullptr);
    // The recording has ended, so this frame must be dropped; it would otherwise add another 28
    // bytes to the file.
    device.append_frame_records(frame);
    EXPECT_EQ(device.finalise_record_file(), "") << "finalised once";
    // Stopping after finalising must leave the finished file alone, which the length and time
    // checks below confirm.
    device.stop_record();

    const std::string bytes = vxtest::readFile(path);
    // One header and one 2 x 2 image of 16-bit pixels: 4096 + 20 + 8 = 4124 bytes, so only the
    // first append counts.
    ASSERT_EQ(bytes.size(), 4096u + 20 + depth.size());
    const int64_t start = i64At(bytes, 1880);
    const int64_t stop = i64At(bytes, 1888);
    EXPECT_NE(stop, 0);
    EXPECT_GE(stop, start);
}

// The parent folder does not exist and start_record_bag does not create it. The device must not be
// left in the recording state with no file behind it.
TEST_F(RecordingDevice, UncreatableFileLeavesRecordingOff) {
    device.start_record_bag(dir.file("no-such-folder/take.bag"));
    EXPECT_FALSE(device.recording);
    EXPECT_EQ(device.record_file, nullptr);
}

// With a file-size limit the second frame's write fails: that failure is
// remembered and nothing more is appended, also once writing would work
// again. Runs in a child process, which alone gets the limit.
TEST_F(RecordingDevice, FirstAppendFailureStopsAppending) {
    const std::string path = dir.file("full.bag");
    constexpr size_t kImageBytes = 64 * 1024;
    // The limit is 69772 bytes. The first frame ends at 4096 + 20 + 65536 = 69652 and fits; the
    // second has room for its 20-byte header and 100 bytes of its image, so its write breaks off
    // part way.
    constexpr rlim_t kLimit = 4096 + 20 + kImageBytes + 20 + 100;
    // Expectations that fail in the child would not reach the parent's results, so every step has
    // its own exit code, which names the step that went wrong. _Exit also skips destructors, so
    // the child does not tear down its copy of the fixture.
    const auto child = [&] {
        // By default SIGXFSZ kills the process that writes past its limit. Ignored, the signal
        // turns into an ordinary write error that the device can notice.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(10);
        const rlim_t hard = limit.rlim_max;
        // Only the soft limit is lowered. A process without privileges may raise that again up to
        // the hard limit, which the second half of this test needs.
        limit.rlim_cur = kLimit;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(11);

        device.start_record_bag(path);
        if (!device.recording) std::_Exit(12);
        std::vector<uint8_t> pixels = ramp(kImageBytes, 3);
        QX_FRAME_DATA frame{};
        frame.validCount = 1;
        frame.image[0] = image(QX_COMPONENT_DEPTH, 256, 128, QX_PIXEL_FORMAT_DEPTH16, pixels);
        device.append_frame_records(frame);
        if (device.record_write_failed) std::_Exit(13);
        device.append_frame_records(frame);
        // The failure must be known as soon as the append returns, not only when the file is
        // closed.
        if (!device.record_write_failed) std::_Exit(14);

        limit.rlim_cur = hard;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(15);
        // Writing works again by now, so only the remembered failure can hold these appends back.
        // If they went through, the file would grow to at least 69652 + 3 * 65556 = 266320 bytes,
        // far above the bound of 135308 checked below.
        for (int i = 0; i < 3; ++i) device.append_frame_records(frame);
        if (device.finalise_record_file() != path) std::_Exit(16);
        const auto length = std::filesystem::file_size(path);
        if (length >= kLimit + kImageBytes) std::_Exit(17);  // an image was appended after the failure
        // The head must still receive its stop time after a failed append, so that the records
        // written before it keep a duration.
        if (i64At(vxtest::readFile(path), 1888) == 0) std::_Exit(18);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RecordingDevice, ImageSequenceSetUp) {
    struct Row {
        const char* folder;
        const char* stored;
    };
    // A separator is added only where the folder lacks one, and a closing backslash counts as a
    // separator too.
    const Row rows[] = {
        {"/data/shots", "/data/shots/"},
        {"/data/shots/", "/data/shots/"},
        {"C:\\shots\\", "C:\\shots\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        // Leftovers of an earlier sequence: without a reset the new images would be numbered from
        // 4 and the list would still name an old file.
        device.depth_png_files = {"old.png"};
        device.image_index = 4;
        device.start_record_images(row.folder, 0x6, 3);
        EXPECT_EQ(device.image_folder, row.stored);
        EXPECT_EQ(device.image_types, 0x6);
        EXPECT_EQ(device.image_count, 3);
        EXPECT_EQ(device.image_index, 0);
        EXPECT_TRUE(device.depth_png_files.empty());
        EXPECT_EQ(device.save_mode.load(), STREAM_SAVE_IMAGES);
        EXPECT_TRUE(device.recording);
        device.stop_record();
        EXPECT_FALSE(device.recording);
    }
}

TEST(RecordFileCheck, PlayableFromOneByteOfRecords) {
    vxtest::TempDir dir("vx-record");
    struct Row {
        const char* what;
        size_t length;
        bool valid;
    };
    // Records begin at byte 4096, so a file of exactly that length holds none. The head alone is
    // not enough either, and 4097 is the first length accepted.
    const Row rows[] = {
        {"empty", 0, false},
        {"head only", rec::kHeadBytes, false},
        {"4096 bytes", 4096, false},
        {"4097 bytes", 4097, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.file("file.bag");
        writeRecordFile(path, rec::RecordHead{}, row.length);
        EXPECT_EQ(OrvantisDevice::IsValidOrvantisFileDevice(path), row.valid);
    }
    EXPECT_FALSE(OrvantisDevice::IsValidOrvantisFileDevice(dir.file("missing.bag")));
    // The folder exists, so this shows that being present is not enough: the path has to be a
    // record file.
    EXPECT_FALSE(OrvantisDevice::IsValidOrvantisFileDevice(dir.path().string()));
}

// The device made from a record file takes the recorded sizes, streams,
// duration and calibrations, and a depth calibration with distortion marks a
// ToF device whose player undistorts depth.
TEST(RecordFileDevice, TakesTheRecordedSetUp) {
    StartedSdk sdk;
    vxtest::TempDir dir("vx-record");
    struct Row {
        float distortion0;
        const char* model;
        bool tof;
        bool tof_filters;
    };
    // is_tof follows the magnitude of the first depth coefficient: 1e-3 and -1e-3 both count, 1e-5
    // does not. The filter defaults follow the model name independently, so the last row gets
    // outlier removal and 5 time-domain frames although is_tof stays false.
    const Row rows[] = {
        {1e-3f, "OV-D1", true, false},
        {-1e-3f, "OV-D1", true, false},
        {1e-5f, "OV-D1", false, false},
        {0.0f, "DEFAULT_TOF", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distortion0);
        SCOPED_TRACE(row.model);
        rec::RecordHead head;
        std::strcpy(head.base_info.modelName, row.model);
        head.depth_streaming = 1;
        head.left_ir_streaming = 1;
        head.all_streams = 0x1D0000;
        head.depth_calib.intrinsicWidth = 640;
        head.depth_calib.intrinsicHeight = 400;
        head.depth_calib.intrinsic.data[0] = 500.0f;
        head.depth_calib.distortion[0] = row.distortion0;
        head.color_calib.intrinsicWidth = 1280;
        head.color_calib.intrinsicHeight = 960;
        head.lib_version = "2.4.6";
        head.start_ms = 1'000'000;
        head.stop_ms = 1'003'500;
        head.depth_scale = 0.25f;
        head.depth = {640, 400};
        head.color = {1280, 960};
        head.left_ir = {640, 400};
        head.tech_model = "VX-2";
        const std::string path = dir.file("played.bag");
        writeRecordFile(path, head, 4096 + 100);

        OrvantisDevice device(path);
        EXPECT_EQ(device.source_kind, 100);
        EXPECT_TRUE(device.file_stream_flag);
        EXPECT_EQ(device.stream_mask, 0x1D0000u);
        // The count follows the per-stream flags and not the mask: 0x1D0000 has four bits set, but
        // only depth and left IR are flagged as streaming.
        EXPECT_EQ(device.callback_data.stream_count, 2);
        // Stop minus start: 1'003'500 - 1'000'000 = 3500 ms.
        EXPECT_EQ(device.callback_data.duration_ms, 3500);
        EXPECT_TRUE(device.file_depth_streaming);
        EXPECT_FALSE(device.file_color_streaming);
        EXPECT_TRUE(device.file_left_ir_streaming);
        EXPECT_EQ(device.file_depth_width, 640);
        EXPECT_EQ(device.file_color_height, 960);
        EXPECT_EQ(device.file_left_ir_width, 640);
        EXPECT_EQ(device.file_right_ir_width, 0);
        EXPECT_EQ(device.depth_scale, 0.25f);
        EXPECT_EQ(device.rec_file_wrapper.depth_scale.load(), 0.25f);
        EXPECT_EQ(device.file_lib_version, "2.4.6");
        EXPECT_EQ(device.tech_model, "VX-2");
        EXPECT_EQ(std::string(device.base_info.modelName), row.model);
        EXPECT_EQ(device.depth_calib.intrinsic.data[0], 500.0f);
        // The player's filters point at the device's own calibrations instead of holding copies,
        // so the device has to outlive any use of them and must not be moved.
        EXPECT_EQ(device.rec_file_wrapper.filters.depth_calib, &device.depth_calib);
        EXPECT_EQ(device.rec_file_wrapper.filters.color_calib, &device.color_calib);
        EXPECT_EQ(device.is_tof, row.tof);
        EXPECT_EQ(device.rec_file_wrapper.filters.tof_undistort, row.tof);
        EXPECT_EQ(device.remove_outlier.load(), row.tof_filters);
        EXPECT_EQ(device.time_domain_frames, row.tof_filters ? 5 : 3);
        // Without the new-calibration flag the player keeps the default
        // colour tables for the recorded size.
        EXPECT_EQ(device.rec_file_wrapper.filters.new_depth_calib, nullptr);
        EXPECT_EQ(device.rec_file_wrapper.filters.color_map_x.size(), 1280u * 960u);
    }
}

// A damaged head gives a device with sanitised values, and a file that is
// not there a device without streams; neither throws.
TEST(RecordFileDevice, DamagedOrMissingFileGivesASafeDevice) {
    StartedSdk sdk;
    vxtest::TempDir dir("vx-record");
    rec::RecordHead head;
    head.depth_streaming = 1;
    head.color_streaming = 1;
    head.depth_calib.intrinsicWidth = 640;
    head.depth_calib.intrinsicHeight = 400;
    head.color_calib.intrinsicWidth = 1280;
    head.color_calib.intrinsicHeight = 960;
    head.depth = {640, 400};
    head.new_calib = 1;
    std::vector<uint8_t> bytes = rec::encode_head(head);
    // Changes the bytes after encoding, least significant first, so that the reading side meets
    // the damage exactly as it would in a file.
    const auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(1896, 0x7FC00000u);  // NaN scale
    put(1908, 70000);        // colour width
    put(1912, 0xFFFFFFFFu);  // colour height -1
    // Fills the whole 32-byte model name and leaves no terminator. The device is expected to keep
    // 31 characters and end the text itself.
    std::memset(bytes.data() + 428, 'M', 32);
    bytes.resize(4096 + 20, 0);
    const std::string path = dir.file("damaged.bag");
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    // The check goes by length, here 20 bytes past 4096, so a damaged head still passes and the
    // constructor has to cope with the values.
    ASSERT_TRUE(OrvantisDevice::IsValidOrvantisFileDevice(path));
    OrvantisDevice damaged(path);
    EXPECT_EQ(damaged.depth_scale, 1.0f);
    // The width of 70000 and the height of -1 are each out of range and read as 0, the value for a
    // stream without a size.
    EXPECT_EQ(damaged.file_color_width, 0);
    EXPECT_EQ(damaged.file_color_height, 0);
    EXPECT_EQ(std::string(damaged.base_info.modelName), std::string(31, 'M'));
    // The tables are decided per stream: the new-calibration flag is set for both, but only depth
    // still has a usable size.
    EXPECT_NE(damaged.rec_file_wrapper.filters.new_depth_calib, nullptr) << "depth tables for 640 x 400";
    EXPECT_EQ(damaged.rec_file_wrapper.filters.new_color_calib, nullptr) << "no colour size";

    // The kind stays 100 even without a file, so code that branches on it must also look at the
    // streams.
    OrvantisDevice missing(dir.file("missing.bag"));
    EXPECT_EQ(missing.source_kind, 100);
    EXPECT_EQ(missing.stream_mask, 0u);
    EXPECT_EQ(missing.callback_data.stream_count, 0);
}

}  // namespace

// Discarding deletes only the file still being written: a finished file, an
// image sequence's folder and a device with nothing open are left alone.
TEST_F(RecordingDevice, RemoveDiscardsOnlyTheFileBeingWritten) {
    EXPECT_EQ(device.remove_record_file(), -1) << "nothing open";

    const std::string discarded = dir.file("discarded.bag");
    ASSERT_TRUE(device.start_record_bag(discarded));
    std::vector<uint8_t> depth = ramp(8, 3);
    QX_FRAME_DATA frame{};
    frame.validCount = 1;
    frame.image[0] = image(QX_COMPONENT_DEPTH, 2, 2, QX_PIXEL_FORMAT_DEPTH16, depth);
    device.append_frame_records(frame);
    EXPECT_EQ(device.remove_record_file(), 0);
    EXPECT_FALSE(device.recording);
    EXPECT_EQ(device.record_file, nullptr);
    EXPECT_FALSE(std::filesystem::exists(discarded));
    // With the file gone, a late frame must neither write nor create the file anew.
    device.append_frame_records(frame);
    EXPECT_FALSE(std::filesystem::exists(discarded)) << "nothing is appended after a discard";
    EXPECT_EQ(device.remove_record_file(), -1) << "discarded once";

    const std::string kept = dir.file("kept.bag");
    ASSERT_TRUE(device.start_record_bag(kept));
    // Stopping closes the file and ends the device's claim to it, so the discard that follows
    // finds nothing to delete.
    device.stop_record();
    EXPECT_EQ(device.remove_record_file(), -1);
    EXPECT_TRUE(std::filesystem::exists(kept)) << "a finished file is never deleted";

    // An image sequence sets recording without an open record file. The discard must therefore go
    // by the open file and not by the recording flag, or it would end the sequence.
    device.start_record_images(dir.path().string(), 1, 3);
    EXPECT_EQ(device.remove_record_file(), -1);
    EXPECT_TRUE(device.recording) << "an image sequence goes on";
    device.stop_record();
}

// The record file's head as bytes: where each field lands, that a written
// head reads back as written, and that a damaged head reads back sanitised
// (texts terminated, image sizes and the depth scale in range).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TempDir.h"
#include "ViewerLogLines.h"
#include "record_file.h"

namespace rec = orvantis::record;

namespace {

// Checks the head from three sides: encoded bytes read at literal offsets, a decode that must
// return what was written, and decodes of bytes damaged beforehand. sampleHead supplies the input,
// encode_head turns it into 2064 bytes, and putI32 or memset then alters single fields. The
// readers here work without the library's decoder, so an error made alike in encoding and decoding
// still shows up in the offset test. The offsets are the file format itself: moving one makes
// existing recordings unreadable.
int32_t i32At(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
    return static_cast<int32_t>(value);
}

// Serves the two time fields. The widening to 64 bits comes before the shift, since the upper four
// bytes are shifted by 32 to 56.
int64_t i64At(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes.at(at + i)) << (8 * i);
    return static_cast<int64_t>(value);
}

// Takes over the bit pattern without converting the number: the bytes 00 00 80 3F give 0x3F800000,
// which is 1.0f.
float f32At(const std::vector<uint8_t>& bytes, size_t at) {
    return std::bit_cast<float>(static_cast<uint32_t>(i32At(bytes, at)));
}

// strnlen stops at the field's end, so a text without a terminator comes back with `size`
// characters. The start is a raw pointer without a range check, so the caller must know that the
// field lies inside the vector.
std::string textAt(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
    const char* start = reinterpret_cast<const char*>(bytes.data() + at);
    return std::string(start, strnlen(start, size));
}

// The counterpart of i32At, used to damage an encoded head. The value is made unsigned before
// shifting, so -1 is stored as four 0xFF bytes.
void putI32(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

template <size_t N>
void setText(char (&field)[N], const char* text) {
    // The last character is never written, so a text of N - 1 characters or more is terminated
    // only because the field was zero beforehand. Shorter texts are padded with zeros by strncpy.
    std::strncpy(field, text, N - 1);
}

// A head whose every field holds a value of its own.
rec::RecordHead sampleHead(int32_t iface_type) {
    rec::RecordHead head;
    QX_DEVICE_BASE_INFO& info = head.base_info;
    setText(info.iface.name, "usb-dpb");
    setText(info.iface.id, "iface-7");
    info.iface.type = iface_type;
    setText(info.iface.netInfo.ip, "127.1.2.1");
    setText(info.id, "SN-0042");
    setText(info.vendorName, "Orvantis");
    setText(info.userDefinedName, "bench camera");
    setText(info.modelName, "OV-D1");
    info.hardwareVersion = {1, 2, 3, 4};
    info.firmwareVersion = {5, 6, 7, 8};
    // The USB and network blocks start at the same byte, 492, so only the one that matches the
    // interface type is filled.
    if (iface_type == QX_INTERFACE_TYPE_USB) {
        info.usbInfo.bus = 3;
        info.usbInfo.addr = 17;
    } else {
        setText(info.netInfo.mac, "02:00:00:00:00:01");
        setText(info.netInfo.ip, "127.1.2.3");
    }
    setText(info.buildHash, "build abc");
    setText(info.configVersion, "cfg 9");
    setText(info.reserved, "last text");
    head.depth_streaming = 1;
    head.color_streaming = 0;
    head.left_ir_streaming = 1;
    head.right_ir_streaming = 0;
    head.all_streams = 0x1D0000;
    head.depth_calib.intrinsicWidth = 1280;
    head.depth_calib.intrinsicHeight = 800;
    head.depth_calib.intrinsic.data[0] = 640.5f;
    // The last of the 16 extrinsic values, set to pin the end of the array; index 11 does the same
    // for the colour distortion below.
    head.depth_calib.extrinsic.data[15] = 1.0f;
    head.depth_calib.distortion[0] = 1e-3f;
    head.color_calib.intrinsicWidth = 1920;
    head.color_calib.distortion[0] = -2e-3f;
    head.color_calib.distortion[11] = -0.25f;
    head.lib_version = "1.2.3";
    // Both times need more than 32 bits, so a field cut to 32 bits would not read back.
    head.start_ms = 1'700'000'000'123;
    head.stop_ms = 1'700'000'004'567;
    head.depth_scale = 0.25f;
    head.depth = {640, 400};
    head.color = {1280, 960};
    head.left_ir = {320, 200};
    head.right_ir = {0, 0};
    head.new_calib = 1;
    head.tech_model = "VX-ToF";
    return head;
}

// Runs for both interface types because the meaning of the bytes from 492 on depends on the type,
// while all later offsets must stay the same.
TEST(RecordHead, FieldsLandAtTheirOffsets) {
    for (const int32_t type : {QX_INTERFACE_TYPE_USB, QX_INTERFACE_TYPE_ETHERNET}) {
        SCOPED_TRACE(type);
        const std::vector<uint8_t> bytes = rec::encode_head(sampleHead(type));
        // The last field, the tech model, starts at 1936 and takes 128 bytes, which gives 2064. It
        // is an ASSERT because textAt below reads without a range check.
        ASSERT_EQ(bytes.size(), 2064u);
        // sampleHead sets no version, so this is the one a new head carries by default.
        EXPECT_EQ(i32At(bytes, 0), 2);
        EXPECT_EQ(textAt(bytes, 4, 32), "usb-dpb");
        EXPECT_EQ(textAt(bytes, 36, 32), "iface-7");
        EXPECT_EQ(i32At(bytes, 68), type);
        EXPECT_EQ(i32At(bytes, 72), 0) << "the interface block's reserved bytes";
        EXPECT_EQ(textAt(bytes, 76 + 32, 32), "127.1.2.1");
        EXPECT_EQ(textAt(bytes, 332, 32), "SN-0042");
        EXPECT_EQ(textAt(bytes, 364, 32), "Orvantis");
        EXPECT_EQ(textAt(bytes, 396, 32), "bench camera");
        EXPECT_EQ(textAt(bytes, 428, 32), "OV-D1");
        // The hardware version takes four integers from 460 to 475 and the firmware version the
        // next four; checking the first and last of each pins both blocks.
        EXPECT_EQ(i32At(bytes, 460), 1);
        EXPECT_EQ(i32At(bytes, 472), 4);
        EXPECT_EQ(i32At(bytes, 476), 5);
        EXPECT_EQ(i32At(bytes, 488), 8);
        if (type == QX_INTERFACE_TYPE_USB) {
            EXPECT_EQ(i32At(bytes, 492), 3);
            EXPECT_EQ(i32At(bytes, 496), 17);
        } else {
            EXPECT_EQ(textAt(bytes, 492, 32), "02:00:00:00:00:01");
            EXPECT_EQ(textAt(bytes, 524, 32), "127.1.2.3");
        }
        EXPECT_EQ(textAt(bytes, 748, 256), "build abc");
        EXPECT_EQ(textAt(bytes, 1004, 256), "cfg 9");
        EXPECT_EQ(textAt(bytes, 1260, 256), "last text");
        EXPECT_EQ(i32At(bytes, 1516), 1);
        EXPECT_EQ(i32At(bytes, 1520), 0);
        EXPECT_EQ(i32At(bytes, 1524), 1);
        EXPECT_EQ(i32At(bytes, 1528), 0);
        EXPECT_EQ(i32At(bytes, 1532), 0x1D0000);
        EXPECT_EQ(i32At(bytes, 1536), 1280);
        EXPECT_EQ(i32At(bytes, 1540), 800);
        EXPECT_EQ(f32At(bytes, 1544), 640.5f);
        // Inside a calibration block the sizes take 8 bytes and the intrinsics 36, so the
        // extrinsics start at +44, and element 15 lies 60 bytes further, at 1640.
        EXPECT_EQ(f32At(bytes, 1536 + 44 + 60), 1.0f) << "extrinsic[15]";
        EXPECT_EQ(f32At(bytes, 1536 + 108), 1e-3f) << "first depth distortion coefficient";
        // The 16 extrinsic floats end at 44 + 64 = 108. Twelve distortion floats follow and close
        // the block at 156 bytes, which is why the colour block starts at 1536 + 156 = 1692.
        EXPECT_EQ(i32At(bytes, 1692), 1920);
        EXPECT_EQ(f32At(bytes, 1692 + 108 + 44), -0.25f) << "last colour distortion coefficient";
        EXPECT_EQ(textAt(bytes, 1848, 32), "1.2.3");
        EXPECT_EQ(i64At(bytes, 1880), 1'700'000'000'123);
        EXPECT_EQ(i64At(bytes, 1888), 1'700'000'004'567);
        EXPECT_EQ(f32At(bytes, 1896), 0.25f);
        const int32_t sizes[8] = {640, 400, 1280, 960, 320, 200, 0, 0};
        // Width and height alternate for depth, colour, left IR and right IR. The eight values
        // fill 1900 to 1931, right up to the new-calibration flag at 1932.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(i32At(bytes, 1900 + 4 * i), sizes[i]) << "size " << i;
        EXPECT_EQ(i32At(bytes, 1932), 1);
        EXPECT_EQ(textAt(bytes, 1936, 128), "VX-ToF");
        EXPECT_EQ(bytes[1936 + 6], 0) << "the tech model is zero-padded";
        EXPECT_EQ(f32At(bytes, 1800), -2e-3f) << "first colour distortion coefficient";

        // As a file: the head, zeros up to 4096, the first record there.
        vxtest::TempDir dir("vx-record-head");
        const std::string path = dir.file("head.bag");
        const std::vector<uint8_t> pixels = {9, 8, 7, 6, 5, 4, 3, 2};
        rec::SyntheticRecordWriter writer;
        ASSERT_TRUE(writer.open(path, sampleHead(type)));
        // The 8 in the header is the image size in bytes, 2 x 2 pixels of 2 bytes each, and
        // matches the length of pixels.
        ASSERT_TRUE(writer.append({rec::kComponentDepth, 2, 2, QX_PIXEL_FORMAT_DEPTH16, 8}, pixels));
        ASSERT_TRUE(writer.close());
        const std::string file = vxtest::readFile(path);
        ASSERT_EQ(file.size(), 4096u + 20 + pixels.size());
        EXPECT_EQ(file.substr(0, bytes.size()), std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(file.substr(2064, 4096 - 2064), std::string(4096 - 2064, '\0'));
        // Copied out from byte 4096 so that the header's offsets count from 0 and i32At can read
        // them.
        const std::vector<uint8_t> record(file.begin() + 4096, file.end());
        const int32_t header[5] = {0x10000, 2, 2, QX_PIXEL_FORMAT_DEPTH16, 8};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(i32At(record, 4 * static_cast<size_t>(i)), header[i]) << "field " << i;
        EXPECT_EQ(std::vector<uint8_t>(record.begin() + 20, record.end()), pixels);
    }
}

TEST(RecordHead, ReadsBackAsWritten) {
    for (const int32_t type : {QX_INTERFACE_TYPE_USB, QX_INTERFACE_TYPE_ETHERNET}) {
        SCOPED_TRACE(type);
        const rec::RecordHead written = sampleHead(type);
        const std::vector<uint8_t> bytes = rec::encode_head(written);
        rec::RecordHead read;
        ASSERT_TRUE(rec::decode_head(bytes.data(), bytes.size(), read));
        // Compares the whole struct, including the bytes behind each text's terminator, so those
        // must come back exactly as they were written.
        EXPECT_EQ(std::memcmp(&read.base_info, &written.base_info, sizeof written.base_info), 0);
        EXPECT_EQ(read.version, 2);
        EXPECT_EQ(read.depth_streaming, 1);
        EXPECT_EQ(read.left_ir_streaming, 1);
        EXPECT_EQ(read.color_streaming + read.right_ir_streaming, 0);
        EXPECT_EQ(read.all_streams, 0x1D0000u);
        EXPECT_EQ(std::memcmp(&read.depth_calib, &written.depth_calib, sizeof written.depth_calib), 0);
        EXPECT_EQ(std::memcmp(&read.color_calib, &written.color_calib, sizeof written.color_calib), 0);
        EXPECT_EQ(read.lib_version, "1.2.3");
        EXPECT_EQ(read.start_ms, written.start_ms);
        EXPECT_EQ(read.stop_ms, written.stop_ms);
        EXPECT_EQ(read.depth_scale, 0.25f);
        EXPECT_EQ(read.depth.width, 640);
        EXPECT_EQ(read.color.height, 960);
        EXPECT_EQ(read.left_ir.width, 320);
        EXPECT_EQ(read.right_ir.height, 0);
        EXPECT_EQ(read.new_calib, 1);
        EXPECT_EQ(read.tech_model, "VX-ToF");
        // Encoding what was read gives the same bytes.
        EXPECT_EQ(rec::encode_head(read), bytes);
    }
}

// One byte too few is refused, and so is a null pointer even when the stated length is right.
TEST(RecordHead, ShortInputIsRefused) {
    const std::vector<uint8_t> bytes = rec::encode_head(sampleHead(QX_INTERFACE_TYPE_USB));
    rec::RecordHead head;
    // A marker: if a refused decode had already begun to fill the head, this text could be gone.
    head.tech_model = "untouched";
    EXPECT_FALSE(rec::decode_head(bytes.data(), bytes.size() - 1, head));
    EXPECT_FALSE(rec::decode_head(nullptr, bytes.size(), head));
    EXPECT_EQ(head.tech_model, "untouched");
}

// Texts filling their whole field come back terminated (the tech model,
// kept as a string, keeps all 128 bytes).
TEST(RecordHead, UnterminatedTextsComeBackTerminated) {
    // The Ethernet variant is needed because byte 524 holds the device IP only there.
    std::vector<uint8_t> bytes = rec::encode_head(sampleHead(QX_INTERFACE_TYPE_ETHERNET));
    std::memset(bytes.data() + 4, 'N', 32);      // interface name
    std::memset(bytes.data() + 332, 'S', 32);    // serial
    std::memset(bytes.data() + 428, 'M', 32);    // model
    std::memset(bytes.data() + 524, 'I', 32);    // device IP
    std::memset(bytes.data() + 1260, 'R', 256);  // last base-info text
    std::memset(bytes.data() + 1848, 'V', 32);   // SDK version
    std::memset(bytes.data() + 1936, 'T', 128);  // tech model
    rec::RecordHead head;
    ASSERT_TRUE(rec::decode_head(bytes.data(), bytes.size(), head));
    // A 32-byte field keeps 31 characters and gives its last byte to the terminator; the 256-byte
    // field below keeps 255 in the same way.
    EXPECT_EQ(std::string(head.base_info.iface.name), std::string(31, 'N'));
    EXPECT_EQ(std::string(head.base_info.id), std::string(31, 'S'));
    EXPECT_EQ(std::string(head.base_info.modelName), std::string(31, 'M'));
    EXPECT_EQ(std::string(head.base_info.netInfo.ip), std::string(31, 'I'));
    EXPECT_EQ(std::string(head.base_info.reserved), std::string(255, 'R'));
    // This one is held as a string as well, yet it is cut to 31 characters, unlike the tech model.
    EXPECT_EQ(head.lib_version, std::string(31, 'V'));
    EXPECT_EQ(head.tech_model, std::string(128, 'T'));
    EXPECT_EQ(head.depth_scale, 0.25f) << "the fields after the texts are read where they are";
}

// One damaged value of the stream block per row, and what it reads as.
TEST(RecordHead, DamagedStreamBlockComesBackSanitised) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        size_t offset;
        int32_t stored;  // raw 32 bits (a float's bits for the scale)
        float scale;     // expected depth scale
        int32_t side;    // expected value of the size field at `offset`
    };
    const auto bits = [](float f) { return static_cast<int32_t>(std::bit_cast<uint32_t>(f)); };
    // The rows sit on both sides of each limit. A side of 4095 is kept and 4096 becomes 0; a scale
    // of exactly 0.001 is refused and 0.0011 is kept. Sides fall back to 0 and the scale to 1.0,
    // not to the value that sampleHead had. Rows that damage the scale have -1 as side, which
    // switches off the exact size check.
    const Row rows[] = {
        {"depth width -1", 1900, -1, 0.25f, 0},
        {"colour height 70000", 1912, 70000, 0.25f, 0},
        {"left IR width 4096", 1916, 4096, 0.25f, 0},
        {"right IR height 4095 kept", 1928, 4095, 0.25f, 4095},
        {"depth height 0 kept", 1904, 0, 0.25f, 0},
        {"scale NaN", 1896, bits(kNaN), 1.0f, -1},
        {"scale infinite", 1896, bits(kInf), 1.0f, -1},
        {"scale negative", 1896, bits(-0.5f), 1.0f, -1},
        {"scale zero", 1896, bits(0.0f), 1.0f, -1},
        {"scale 0.001", 1896, bits(0.001f), 1.0f, -1},
        {"scale 0.0011 kept", 1896, bits(0.0011f), 0.0011f, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = rec::encode_head(sampleHead(QX_INTERFACE_TYPE_USB));
        putI32(bytes, row.offset, row.stored);
        rec::RecordHead head;
        ASSERT_TRUE(rec::decode_head(bytes.data(), bytes.size(), head));
        EXPECT_EQ(head.depth_scale, row.scale);
        // Listed in the order they are stored, so that index i belongs to byte 1900 + 4 * i.
        const int32_t sides[8] = {head.depth.width,   head.depth.height,   head.color.width,    head.color.height,
                                  head.left_ir.width, head.left_ir.height, head.right_ir.width, head.right_ir.height};
        for (int i = 0; i < 8; ++i) {
            // All eight sides are checked in every row, so damage to one field must not push
            // another out of range.
            EXPECT_GE(sides[i], 0);
            EXPECT_LE(sides[i], 4095);
            // Picks out the damaged field: offset 1912 matches i = 3, the colour height, which
            // must then equal the row's side exactly.
            if (row.side >= 0 && 1900 + 4 * static_cast<size_t>(i) == row.offset) {
                EXPECT_EQ(sides[i], row.side);
            }
        }
    }
}

// A version other than the current one is logged, and the head is read all
// the same (through a file stream, as the device and the reader read it).
TEST(RecordHead, OtherVersionIsLoggedAndRead) {
    // Version 2 is the control: it must be read without the log line that version 3 causes.
    for (const int32_t version : {2, 3}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> bytes = rec::encode_head(sampleHead(QX_INTERFACE_TYPE_USB));
        putI32(bytes, 0, version);
        // The stream reads straight from the vector's memory, so bytes must stay alive and
        // unchanged until fclose.
        std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(file, nullptr);
        vxtest::ViewerLogLines log;
        // Drops lines logged earlier, so that the count below covers this read alone.
        log.clear();
        rec::RecordHead head;
        const bool read = rec::read_head(file, head);
        // Closed before the result is asserted, because a failing ASSERT would leave the test and
        // the stream open.
        std::fclose(file);
        ASSERT_TRUE(read);
        EXPECT_EQ(head.version, version);
        EXPECT_EQ(head.tech_model, "VX-ToF");
        // The text searched for names version 3 in both runs, so it must appear exactly once in
        // the second and not at all in the first.
        EXPECT_EQ(log.count("record file version 3"), version == 3 ? 1 : 0);
    }
}

}  // namespace

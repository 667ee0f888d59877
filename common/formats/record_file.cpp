/*
 * Turns a recording's head and image-record headers into fixed little-endian bytes and back, and
 * streams records to and from files. The encode and decode functions walk a byte buffer with a
 * running offset, so the order of calls alone sets the layout, and each pair must list the same
 * fields in the same order. RecordReader loads the head when it opens a file, then next() reads a
 * 20-byte header, checks it against the bytes left and only then sizes the caller's buffer. Its
 * offset and ended state carry over between calls until rewind() or close(). SyntheticRecordWriter
 * goes the other way: open, append, close.
 */
#include "record_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "liborvantis.h"

namespace orvantis::record {

namespace {

// Bytes of the fixed-size fields the base-info block is made of.
constexpr size_t kIfaceReservedBytes = 4;

// Little-endian output at a running offset into a zero-filled buffer.
class Encoder {
public:
    // The buffer must already have its full size and outlive the encoder: the methods write at the
    // offset, never grow the vector and do not check its end.
    explicit Encoder(std::vector<uint8_t>& bytes, size_t at = 0) : bytes_(bytes), at_(at) {}

    void u32(uint32_t value) {
        // Shifting puts the low byte first whatever the host's byte order: 0x01020304 is stored as
        // 04 03 02 01.
        for (int i = 0; i < 4; ++i) bytes_[at_++] = static_cast<uint8_t>(value >> (8 * i));
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void i64(int64_t value) {
        const auto bits = static_cast<uint64_t>(value);
        for (int i = 0; i < 8; ++i) bytes_[at_++] = static_cast<uint8_t>(bits >> (8 * i));
    }
    // The float's bit pattern is stored, not its converted value: 1.0f is 0x3F800000, so the bytes
    // are 00 00 80 3F.
    void f32(float value) { u32(std::bit_cast<uint32_t>(value)); }
    void raw(const void* data, size_t size) {
        std::memcpy(bytes_.data() + at_, data, size);
        at_ += size;
    }
    // A text field of `size` bytes: the text cut to `size - keep_nul`
    // characters, the rest zero.
    void text(const char* data, size_t length, size_t size, bool keep_nul) {
        const size_t limit = keep_nul ? size - 1 : size;
        const size_t n = length < limit ? length : limit;
        std::memcpy(bytes_.data() + at_, data, n);
        // The offset moves by the whole field, not by the n bytes copied, so the next field keeps
        // its place and the gap keeps the buffer's zeros.
        at_ += size;
    }
    template <size_t N>
    void text(const char (&field)[N]) {
        // strnlen stops at N, so a field without a terminator is copied whole and nothing past it
        // is read. Whatever follows the first NUL in memory is not written.
        text(field, strnlen(field, N), N, false);
    }
    void skip(size_t size) { at_ += size; }
    size_t at() const { return at_; }

private:
    std::vector<uint8_t>& bytes_;
    size_t at_;
};

// Little-endian input at a running offset; the caller checked the length.
class Decoder {
public:
    explicit Decoder(const uint8_t* bytes, size_t at = 0) : bytes_(bytes), at_(at) {}

    uint32_t u32() {
        uint32_t value = 0;
        // The byte is widened before the shift: as a promoted int, a byte of 0x80 or more shifted
        // by 24 would run into the sign bit.
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes_[at_++]) << (8 * i);
        return value;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes_[at_++]) << (8 * i);
        return static_cast<int64_t>(value);
    }
    float f32() { return std::bit_cast<float>(u32()); }
    void raw(void* data, size_t size) {
        std::memcpy(data, bytes_ + at_, size);
        at_ += size;
    }
    // A text field, always NUL-terminated in memory.
    template <size_t N>
    void text(char (&field)[N]) {
        raw(field, N);
        // The last byte is overwritten whatever the file holds, so a text that fills all N bytes
        // comes back with N - 1 characters.
        field[N - 1] = '\0';
    }
    // A text field as a string up to its first NUL (all of it without one).
    std::string text(size_t size) {
        const char* start = reinterpret_cast<const char*>(bytes_ + at_);
        // The offset passes the whole field even when the text ends early, which keeps the reads
        // after it aligned.
        at_ += size;
        return std::string(start, strnlen(start, size));
    }
    void skip(size_t size) { at_ += size; }
    size_t at() const { return at_; }

private:
    const uint8_t* bytes_;
    size_t at_;
};

// The network block of an interface or a network device: five texts and
// reserved bytes.
void encode_net(Encoder& out, const QX_DEVICE_NET_INFO& net) {
    out.text(net.mac);
    out.text(net.ip);
    out.text(net.netmask);
    out.text(net.gateway);
    out.text(net.broadcast);
    out.raw(net.reserved, sizeof net.reserved);
}

void decode_net(Decoder& in, QX_DEVICE_NET_INFO& net) {
    in.text(net.mac);
    in.text(net.ip);
    in.text(net.netmask);
    in.text(net.gateway);
    in.text(net.broadcast);
    in.raw(net.reserved, sizeof net.reserved);
}

// A device's own block holds either a network block or a USB block (two
// int32 and reserved bytes), by the interface it was found through.
bool device_block_is_usb(const QX_DEVICE_BASE_INFO& info) { return info.iface.type == QX_INTERFACE_TYPE_USB; }

void encode_version(Encoder& out, const QX_VERSION_INFO& version) {
    out.i32(version.major);
    out.i32(version.minor);
    out.i32(version.patch);
    out.u32(version.build);
}

void decode_version(Decoder& in, QX_VERSION_INFO& version) {
    version.major = in.i32();
    version.minor = in.i32();
    version.patch = in.i32();
    version.build = in.u32();
}

void encode_base_info(Encoder& out, const QX_DEVICE_BASE_INFO& info) {
    out.text(info.iface.name);
    out.text(info.iface.id);
    out.i32(info.iface.type);
    // These four bytes exist in the file but are not taken from the struct; they stay zero.
    // Without the skip every later field would land 4 bytes early and the interface block would
    // not reach its 328 bytes.
    out.skip(kIfaceReservedBytes);
    encode_net(out, info.iface.netInfo);
    out.text(info.id);
    out.text(info.vendorName);
    out.text(info.userDefinedName);
    out.text(info.modelName);
    encode_version(out, info.hardwareVersion);
    encode_version(out, info.firmwareVersion);
    // Both branches must take up the same number of bytes, since the texts after them and the rest
    // of the head have fixed places.
    if (device_block_is_usb(info)) {
        out.i32(info.usbInfo.bus);
        out.i32(info.usbInfo.addr);
        out.raw(info.usbInfo.reserved, sizeof info.usbInfo.reserved);
    } else {
        encode_net(out, info.netInfo);
    }
    out.text(info.buildHash);
    out.text(info.configVersion);
    out.text(info.reserved);
}

void decode_base_info(Decoder& in, QX_DEVICE_BASE_INFO& info) {
    in.text(info.iface.name);
    in.text(info.iface.id);
    info.iface.type = in.i32();
    in.skip(kIfaceReservedBytes);
    decode_net(in, info.iface.netInfo);
    in.text(info.id);
    in.text(info.vendorName);
    in.text(info.userDefinedName);
    in.text(info.modelName);
    decode_version(in, info.hardwareVersion);
    decode_version(in, info.firmwareVersion);
    // The test reads iface.type, so it works only because the type was decoded further up; moving
    // that read below would pick the branch from a stale value.
    if (device_block_is_usb(info)) {
        info.usbInfo.bus = in.i32();
        info.usbInfo.addr = in.i32();
        in.raw(info.usbInfo.reserved, sizeof info.usbInfo.reserved);
    } else {
        decode_net(in, info.netInfo);
    }
    in.text(info.buildHash);
    in.text(info.configVersion);
    in.text(info.reserved);
}

// The two integers take 8 of the block's 156 bytes, which leaves 148 for 37 floats across the
// three arrays. A change in an array's length would move everything stored after the block.
void encode_calib(Encoder& out, const QX_CAMERA_CALIB_INFO& calib) {
    out.i32(calib.intrinsicWidth);
    out.i32(calib.intrinsicHeight);
    for (float value : calib.intrinsic.data) out.f32(value);
    for (float value : calib.extrinsic.data) out.f32(value);
    for (float value : calib.distortion) out.f32(value);
}

void decode_calib(Decoder& in, QX_CAMERA_CALIB_INFO& calib) {
    calib.intrinsicWidth = in.i32();
    calib.intrinsicHeight = in.i32();
    for (float& value : calib.intrinsic.data) value = in.f32();
    for (float& value : calib.extrinsic.data) value = in.f32();
    for (float& value : calib.distortion) value = in.f32();
}

// Image records: the top four bits of a pixel format give its bits per
// pixel.
constexpr uint32_t kBitsNibbleShift = 28;
// Sixteen entries cover every value of the four-bit index, so a lookup needs no range check. A top
// digit of 2 gives 16 bits, 5 gives 10.
constexpr int32_t kBitsPerPixelByTopBits[16] = {8, 8, 16, 24, 32, 10, 12, 8, 48, 8, 64, 8, 8, 8, 8, 8};
constexpr int64_t kBitsPerByte = 8;

// The id must equal one component exactly; a combination such as 0x50000 (depth and left IR
// together) is refused.
bool is_record_component(int32_t component) {
    return component == kComponentDepth || component == kComponentColor || component == kComponentLeftIr ||
           component == kComponentRightIr;
}

// Both ends are included: 0 and 4095 pass unchanged, while -1 and 4096 become 0.
int32_t sanitised_side(int32_t side) { return side >= 0 && side <= kMaxImageSide ? side : 0; }

StreamSize decode_size(Decoder& in) {
    StreamSize size;
    size.width = sanitised_side(in.i32());
    size.height = sanitised_side(in.i32());
    return size;
}

}  // namespace

// The header's offset constants are not consulted between fields, so inserting or resizing one
// shifts all that follow. write_stop_time seeks to kStopTimeOffset on its own and relies on
// stop_ms landing there.
std::vector<uint8_t> encode_head(const RecordHead& head) {
    std::vector<uint8_t> bytes(kHeadBytes, 0);
    Encoder out(bytes, kRecordInfoOffset);
    out.i32(head.version);
    encode_base_info(out, head.base_info);
    out.i32(head.depth_streaming);
    out.i32(head.color_streaming);
    out.i32(head.left_ir_streaming);
    out.i32(head.right_ir_streaming);
    out.u32(head.all_streams);
    encode_calib(out, head.depth_calib);
    encode_calib(out, head.color_calib);
    // Keeping the NUL limits the text to 31 characters, so byte 32 of the field is zero. The tech
    // model below may fill its field with no terminator.
    out.text(head.lib_version.data(), head.lib_version.size(), kLibVersionBytes, true);
    out.i64(head.start_ms);
    out.i64(head.stop_ms);

    out.f32(head.depth_scale);
    // This list fixes the order of the sizes in the file; decode_head reads them in the same
    // order. With the scale before and the flag after, the block is 4 + 32 + 4 = 40 bytes.
    for (const StreamSize* size : {&head.depth, &head.color, &head.left_ir, &head.right_ir}) {
        out.i32(size->width);
        out.i32(size->height);
    }
    out.i32(head.new_calib);

    out.text(head.tech_model.data(), head.tech_model.size(), kTechModelBytes, false);
    return bytes;
}

bool decode_head(const uint8_t* bytes, size_t size, RecordHead& head) {
    // This one check covers every read below, because Decoder itself does not test for the end of
    // the bytes.
    if (bytes == nullptr || size < kHeadBytes) return false;
    RecordHead result;
    Decoder in(bytes, kRecordInfoOffset);
    result.version = in.i32();
    decode_base_info(in, result.base_info);
    result.depth_streaming = in.i32();
    result.color_streaming = in.i32();
    result.left_ir_streaming = in.i32();
    result.right_ir_streaming = in.i32();
    result.all_streams = in.u32();
    decode_calib(in, result.depth_calib);
    decode_calib(in, result.color_calib);
    result.lib_version = in.text(kLibVersionBytes - 1);
    // The field's last byte is dropped whatever it holds. It still has to be passed over, or the
    // start time would be read from 1879 instead of 1880.
    in.skip(1);
    result.start_ms = in.i64();
    result.stop_ms = in.i64();

    const float scale = in.f32();
    // The comparison is strict, so exactly 0.001f is replaced by 1.0f too, as are zero, negative
    // values, infinities and NaN.
    result.depth_scale = std::isfinite(scale) && scale > kMinDepthScale ? scale : kDefaultDepthScale;
    result.depth = decode_size(in);
    result.color = decode_size(in);
    result.left_ir = decode_size(in);
    result.right_ir = decode_size(in);
    result.new_calib = in.i32();

    result.tech_model = in.text(kTechModelBytes);
    head = std::move(result);
    return true;
}

// Only the first 2064 bytes are replaced, and the position is left right after them. A caller that
// goes on to write records must first move to kImageRecordsOffset.
bool write_head(std::FILE* file, const RecordHead& head) {
    const std::vector<uint8_t> bytes = encode_head(head);
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool read_head(std::FILE* file, RecordHead& head) {
    std::vector<uint8_t> bytes(kHeadBytes);
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    if (!decode_head(bytes.data(), bytes.size(), head)) return false;
    // Another version is only logged: the head has already been decoded with the one known layout,
    // and head.version keeps the number found in the file.
    if (head.version != kRecordVersion) {
        LOG_WARNING(liborvantis::format("record file version %d, read as version %d", head.version, kRecordVersion));
    }
    return true;
}

// Patches eight bytes in place, at 1888 to 1895, so the rest of the head need not be known or
// rewritten.
bool write_stop_time(std::FILE* file, int64_t ms) {
    std::vector<uint8_t> bytes(sizeof(int64_t), 0);
    Encoder out(bytes);
    out.i64(ms);
    return std::fseek(file, static_cast<long>(kStopTimeOffset), SEEK_SET) == 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::vector<uint8_t> encode_image_header(int32_t component, int32_t width, int32_t height, int32_t format,
                                         int32_t size) {
    std::vector<uint8_t> bytes(kImageHeaderBytes, 0);
    Encoder out(bytes);
    out.i32(component);
    out.i32(width);
    out.i32(height);
    out.i32(format);
    out.i32(size);
    return bytes;
}

bool decode_image_header(const uint8_t* bytes, size_t size, ImageHeader& header) {
    // Only the length is checked here; the values are passed on as stored, and check_image_header
    // judges them.
    if (bytes == nullptr || size < kImageHeaderBytes) return false;
    Decoder in(bytes);
    header.component = in.i32();
    header.width = in.i32();
    header.height = in.i32();
    header.pixel_format = in.i32();
    header.size = in.i32();
    return true;
}

int32_t bits_per_pixel(int32_t pixel_format) {
    // The cast to unsigned comes first because a format with its top bit set is negative, and
    // shifting it as signed would give a negative index. 0x80000000 gives index 8, so 48 bits.
    return kBitsPerPixelByTopBits[static_cast<uint32_t>(pixel_format) >> kBitsNibbleShift];
}

int64_t min_image_bytes(int32_t pixel_format, int32_t width, int32_t height) {
    if (pixel_format == QX_PIXEL_FORMAT_JPEG || pixel_format == QX_PIXEL_FORMAT_MJPG) return 0;
    if (width <= 0 || height <= 0) return 0;
    // The division is done per row, before multiplying by the height: 641 pixels at 10 bits are
    // 6410 bits, so 801 bytes with 2 bits dropped. The 64-bit width keeps the products from
    // overflowing.
    const int64_t row = static_cast<int64_t>(width) * bits_per_pixel(pixel_format) / kBitsPerByte;
    return row * height;
}

// The first broken rule names the fault, so the order matters: a negative size is ruled out before
// the cast to unsigned, and the sides are in range before the minimum is computed. At 16 bits, 640
// x 480 needs 614,400 bytes; 614,399 is refused, while more is accepted.
RecordFault check_image_header(const ImageHeader& header, uint64_t bytes_left) {
    if (header.size < 0) return RecordFault::negative_size;
    if (header.size > kMaxImageRecordBytes) return RecordFault::size_too_large;
    if (static_cast<uint64_t>(header.size) > bytes_left) return RecordFault::size_beyond_data;
    if (!is_record_component(header.component)) return RecordFault::unknown_component;
    if (header.width < 1 || header.width > kMaxImageSide) return RecordFault::bad_width;
    if (header.height < 1 || header.height > kMaxImageSide) return RecordFault::bad_height;
    if (header.size < min_image_bytes(header.pixel_format, header.width, header.height)) {
        return RecordFault::size_below_image;
    }
    return RecordFault::none;
}

RecordReader::~RecordReader() { close(); }

bool RecordReader::open(const std::string& path) {
    close();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    off_t length = -1;
    // If the seek fails, length stays -1 and the test below refuses the file. The position left at
    // the end does no harm, since read_head seeks to the start itself.
    if (fseeko(file, 0, SEEK_END) == 0) length = ftello(file);
    RecordHead head;
    if (length < 0 || !read_head(file, head)) {
        std::fclose(file);
        return false;
    }
    file_ = file;
    head_ = std::move(head);
    file_bytes_ = static_cast<uint64_t>(length);
    // A file may hold a whole head yet end before 4096; the test makes that 0 bytes of data where
    // the unsigned subtraction would wrap to a huge number.
    data_bytes_ = file_bytes_ > kImageRecordsOffset ? file_bytes_ - kImageRecordsOffset : 0;
    return rewind();
}

void RecordReader::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    head_ = RecordHead{};
    file_bytes_ = 0;
    data_bytes_ = 0;
    offset_ = kImageRecordsOffset;
    index_ = 0;
    ended_ = false;
    fault_ = RecordFault::none;
}

// Clearing ended_ and fault_ lets next() run again after a clean end or a damaged record. The head
// and the measured length are kept.
bool RecordReader::rewind() {
    if (file_ == nullptr) return false;
    offset_ = kImageRecordsOffset;
    index_ = 0;
    ended_ = false;
    fault_ = RecordFault::none;
    if (data_bytes_ == 0) return true;  // nothing to seek to: next() ends at once
    if (fseeko(file_, static_cast<off_t>(kImageRecordsOffset), SEEK_SET) != 0) return end(RecordFault::short_data);
    return true;
}

// Returns false every time, so a caller can record why the data ended and leave in one statement.
bool RecordReader::end(RecordFault fault) {
    ended_ = true;
    fault_ = fault;
    return false;
}

bool RecordReader::next(ImageHeader& header, std::vector<uint8_t>& bytes) {
    if (file_ == nullptr || ended_) return false;
    // The length is the one measured at open, so records added to the file later are not seen.
    // Exactly 0 bytes left is a clean end; 1 to 19 are a cut-off header.
    const uint64_t left = offset_ < file_bytes_ ? file_bytes_ - offset_ : 0;
    if (left == 0) return end(RecordFault::none);
    if (left < kImageHeaderBytes) return end(RecordFault::short_header);

    uint8_t raw[kImageHeaderBytes];
    ImageHeader read;
    if (std::fread(raw, 1, sizeof raw, file_) != sizeof raw || !decode_image_header(raw, sizeof raw, read)) {
        return end(RecordFault::short_header);
    }
    const RecordFault fault = check_image_header(read, left - kImageHeaderBytes);
    if (fault != RecordFault::none) return end(fault);

    // The size is checked against the file and the largest image: no
    // allocation from an unchecked number.
    const auto size = static_cast<size_t>(read.size);
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return end(RecordFault::no_memory);
    }
    // By now the caller's buffer has been resized and may be partly overwritten, so its contents
    // mean nothing after a false return; header is still untouched.
    if (size > 0 && std::fread(bytes.data(), 1, size, file_) != size) return end(RecordFault::short_data);

    header = read;
    // The offset moves only after a whole record, which is why it still points at the refused one
    // after a fault. A first record of 100 bytes moves it from 4096 to 4216, matching where the
    // reads left the stream.
    offset_ += kImageHeaderBytes + size;
    ++index_;
    return true;
}

// The result of this close is lost; a caller that must know whether the file was written whole
// calls close() first.
SyntheticRecordWriter::~SyntheticRecordWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

bool SyntheticRecordWriter::open(const std::string& path, const RecordHead& head) {
    if (file_ != nullptr) std::fclose(file_);
    failed_ = false;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    // The zeros between the head and the first record are written, not
    // seeked over, so that a file of the head alone is whole too.
    std::vector<uint8_t> bytes = encode_head(head);
    // Grows the 2064-byte head to 4096 with zeros, so the first append lands at
    // kImageRecordsOffset without a seek.
    bytes.resize(kImageRecordsOffset, 0);
    failed_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
    return !failed_;
}

bool SyntheticRecordWriter::append(const ImageHeader& header, const uint8_t* bytes, size_t count) {
    if (file_ == nullptr || failed_) return false;
    const std::vector<uint8_t> head =
        encode_image_header(header.component, header.width, header.height, header.pixel_format, header.size);
    // A failed header write skips the data, and the failure sticks: later appends are refused
    // until open() starts a new file. With a count of 0 the bytes pointer is not used.
    failed_ = std::fwrite(head.data(), 1, head.size(), file_) != head.size() ||
              (count > 0 && std::fwrite(bytes, 1, count, file_) != count);
    return !failed_;
}

bool SyntheticRecordWriter::close() {
    if (file_ == nullptr) return false;
    // fclose writes out what is still buffered, so a full disk may show only here; its result
    // counts along with the earlier writes.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && !failed_;
}

}  // namespace orvantis::record

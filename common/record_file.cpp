/*
 * Converts a recording's head and its image headers to a fixed little-endian layout, and reads the
 * head back. Encoder and Decoder walk a buffer by a running offset, so each encode function and
 * its decode partner must visit the same fields in the same order and widths. The head is written
 * and read as one block at the start of the file, while write_stop_time later overwrites a single
 * field inside it. Neither coder checks bounds, so the buffer must be sized for all fields
 * beforehand.
 */
#include "record_file.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace orvantis::record {

namespace {

// Bytes of the fixed-size fields the base-info block is made of.
constexpr size_t kIfaceReservedBytes = 4;

// Little-endian output at a running offset into a zero-filled buffer.
class Encoder {
public:
    explicit Encoder(std::vector<uint8_t>& bytes, size_t at = 0) : bytes_(bytes), at_(at) {}

    void u32(uint32_t value) {
        // Shifting instead of copying memory makes the layout independent of the host's byte
        // order: 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) bytes_[at_++] = static_cast<uint8_t>(value >> (8 * i));
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void i64(int64_t value) {
        const auto bits = static_cast<uint64_t>(value);
        for (int i = 0; i < 8; ++i) bytes_[at_++] = static_cast<uint8_t>(bits >> (8 * i));
    }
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
        // Moves on by the whole field, not by the n bytes copied; the padding is zero only because
        // the buffer started out zeroed.
        at_ += size;
    }
    template <size_t N>
    void text(const char (&field)[N]) {
        // Stops at the first NUL, so leftovers behind it in the array are not written; an array
        // without a NUL is written in full.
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
        // The cast comes before the shift because a byte of 0x80 or more, promoted to int and
        // shifted by 24, would reach the sign bit.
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
        // A field filled to its last byte loses that character here: eight stored characters come
        // back as seven.
        field[N - 1] = '\0';
    }
    // A text field as a string up to its first NUL (all of it without one).
    std::string text(size_t size) {
        const char* start = reinterpret_cast<const char*>(bytes_ + at_);
        at_ += size;
        return std::string(start, strnlen(start, size));
    }
    void skip(size_t size) { at_ += size; }
    size_t at() const { return at_; }

private:
    // Not owned: the bytes must outlive the decoder.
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
bool device_block_is_usb(const QX_DEVICE_BASE_INFO& info) {
    return info.iface.type == QX_INTERFACE_TYPE_USB;
}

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
    out.skip(kIfaceReservedBytes);
    encode_net(out, info.iface.netInfo);
    out.text(info.id);
    out.text(info.vendorName);
    out.text(info.userDefinedName);
    out.text(info.modelName);
    encode_version(out, info.hardwareVersion);
    encode_version(out, info.firmwareVersion);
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
    // Depends on iface.type having been decoded above, so that the same branch is taken as when
    // the block was written.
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

void encode_calib(Encoder& out, const QX_CAMERA_CALIB_INFO& calib) {
    out.i32(calib.intrinsicWidth);
    out.i32(calib.intrinsicHeight);
    // The loops take their counts from the array declarations, so resizing one of these arrays
    // shifts all that follows in the head.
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

int32_t sanitised_side(int32_t side) {
    // Both limits are accepted; a negative or larger side from the file becomes 0 instead of
    // reaching later size arithmetic.
    return side >= 0 && side <= kMaxImageSide ? side : 0;
}

StreamSize decode_size(Decoder& in) {
    // Width and height are checked separately, so one may be 0 while the other keeps its value.
    StreamSize size;
    size.width = sanitised_side(in.i32());
    size.height = sanitised_side(in.i32());
    return size;
}

}  // namespace

std::vector<uint8_t> encode_head(const RecordHead& head) {
    // The whole block starts as zeros because skipped bytes and text padding are never written
    // explicitly.
    std::vector<uint8_t> bytes(kHeadBytes, 0);
    // Fields start at kRecordInfoOffset; the bytes before it stay zero.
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
    // This text always keeps a final NUL, so it holds at most kLibVersionBytes - 1 characters,
    // whereas tech_model below may fill its field completely.
    out.text(head.lib_version.data(), head.lib_version.size(), kLibVersionBytes, true);
    out.i64(head.start_ms);
    out.i64(head.stop_ms);

    out.f32(head.depth_scale);
    // This order of streams is part of the layout; decode_head reads the four sizes in the same
    // sequence.
    for (const StreamSize* size : {&head.depth, &head.color, &head.left_ir, &head.right_ir}) {
        out.i32(size->width);
        out.i32(size->height);
    }
    out.i32(head.new_calib);

    out.text(head.tech_model.data(), head.tech_model.size(), kTechModelBytes, false);
    return bytes;
}

bool decode_head(const uint8_t* bytes, size_t size, RecordHead& head) {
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
    // Reads all but the field's last byte, then skips that one, so the offset still advances by
    // kLibVersionBytes and start_ms is read from the right place.
    result.lib_version = in.text(kLibVersionBytes - 1);
    in.skip(1);
    result.start_ms = in.i64();
    result.stop_ms = in.i64();

    const float scale = in.f32();
    // NaN, infinity and anything at or below kMinDepthScale fall back to the default; the finite
    // test is needed because positive infinity would pass the comparison.
    result.depth_scale = std::isfinite(scale) && scale > kMinDepthScale ? scale : kDefaultDepthScale;
    result.depth = decode_size(in);
    result.color = decode_size(in);
    result.left_ir = decode_size(in);
    result.right_ir = decode_size(in);
    result.new_calib = in.i32();

    result.tech_model = in.text(kTechModelBytes);
    // The caller's head is replaced only here, so a null or short buffer leaves it as it was.
    head = std::move(result);
    return true;
}

bool write_head(std::FILE* file, const RecordHead& head) {
    const std::vector<uint8_t> bytes = encode_head(head);
    // On success the file position is just behind the head. True means the stream accepted the
    // bytes; they may still be buffered.
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool read_head(std::FILE* file, RecordHead& head) {
    std::vector<uint8_t> bytes(kHeadBytes);
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    // A file shorter than the head gives a short read and so false, with head unchanged.
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    return decode_head(bytes.data(), bytes.size(), head);
}

// Patches the stop time in place, so the rest of the head need not be known or rewritten.
// kStopTimeOffset must match where encode_head puts stop_ms; inserting or widening a field ahead
// of it moves that place. The file must not be open in append mode, where writes go to the end
// regardless of the seek. Afterwards the position is inside the head, so seek before writing
// anything else.
bool write_stop_time(std::FILE* file, int64_t ms) {
    std::vector<uint8_t> bytes(sizeof(int64_t), 0);
    Encoder out(bytes);
    out.i64(ms);
    return std::fseek(file, static_cast<long>(kStopTimeOffset), SEEK_SET) == 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::vector<uint8_t> encode_image_header(int32_t component, int32_t width, int32_t height, int32_t format,
                                         int32_t size) {
    // The five int32 fields take 20 bytes, so kImageHeaderBytes must be at least that; any bytes
    // beyond them stay zero.
    std::vector<uint8_t> bytes(kImageHeaderBytes, 0);
    Encoder out(bytes);
    out.i32(component);
    out.i32(width);
    out.i32(height);
    out.i32(format);
    out.i32(size);
    return bytes;
}

}  // namespace orvantis::record

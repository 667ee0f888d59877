// libFuzzer target over a record file as the viewer reads it: the input is
// the file. Its first 2064 bytes are decoded as the head, from memory and
// through a file stream; the bytes after them are read as a run of image
// records (five int32 and the pixel bytes; a record whose size runs past the
// end keeps what is there), and each image goes through the parse
// functions' size guard and, when it passes, the packed-Bayer reduction.
// (A player starts the records at byte 4096; here they start right after the
// head so that short inputs reach the guard.)
//
// Besides memory errors and undefined behaviour the target checks that a
// decoded head is sanitised (every text terminated, image sizes within
// 0..4095, the depth scale finite and above 0.001), that it encodes and
// decodes to itself, that both ways of reading agree, and that an image the
// guard passes holds every byte the parse functions read.
//
// The same input, as a file, also goes through the viewer's record-file
// check: it answers with one of its reasons or passes a file whose head
// holds the current version and a duration of at least a second, and it
// leaves no file open. And the record reader walks it from byte 4096: every
// record it yields passes the record rules and holds exactly its size in
// bytes, and the walk ends.
//
// Last, the record-file player plays the file once, its reader paced on a
// clock that never waits (a sleep moves the clock's time on at once), at a
// speed the input's last byte picks: the images it hands its callback are
// the reader's records in file order, pass after pass; with repeat off the
// pass ends in pause after whole passes (at once, having handed nothing,
// when the file holds no whole record); every sleep is one slice at most;
// unregistering ends its threads and leaves no file open. A recording so
// long that its pass would take more than kMaxPlayerSleeps slices is cut
// short by unregistering, which must end it all the same.
// Run by tests/fuzz/run-fuzz.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "CallbackData.h"
#include "RecFileWrapper.h"
#include "rec_file_player_clock.h"
#include "record_file.h"
#include "record_file_check.h"
#include "stream_parse.h"

namespace rec = orvantis::record;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

template <size_t N>
void checkTerminated(const char (&field)[N]) {
    check(strnlen(field, N) < N);
}

void checkNet(const QX_DEVICE_NET_INFO& net) {
    checkTerminated(net.mac);
    checkTerminated(net.ip);
    checkTerminated(net.netmask);
    checkTerminated(net.gateway);
    checkTerminated(net.broadcast);
}

void checkSide(int32_t side) { check(side >= 0 && side <= rec::kMaxImageSide); }

void checkSanitised(const rec::RecordHead& head) {
    const QX_DEVICE_BASE_INFO& info = head.base_info;
    checkTerminated(info.iface.name);
    checkTerminated(info.iface.id);
    checkNet(info.iface.netInfo);
    checkTerminated(info.id);
    checkTerminated(info.vendorName);
    checkTerminated(info.userDefinedName);
    checkTerminated(info.modelName);
    if (info.iface.type != QX_INTERFACE_TYPE_USB) checkNet(info.netInfo);
    checkTerminated(info.buildHash);
    checkTerminated(info.configVersion);
    checkTerminated(info.reserved);
    check(head.lib_version.size() < rec::kLibVersionBytes);
    check(head.lib_version.find('\0') == std::string::npos);
    check(head.tech_model.size() <= rec::kTechModelBytes);
    check(head.tech_model.find('\0') == std::string::npos);
    check(std::isfinite(head.depth_scale) && head.depth_scale > rec::kMinDepthScale);
    for (const rec::StreamSize* size : {&head.depth, &head.color, &head.left_ir, &head.right_ir}) {
        checkSide(size->width);
        checkSide(size->height);
    }
}

void fuzzHead(const uint8_t* data, size_t size) {
    rec::RecordHead head;
    const bool decoded = rec::decode_head(data, size, head);
    check(decoded == (size >= rec::kHeadBytes));
    if (!decoded) return;
    checkSanitised(head);

    // A sanitised head is a fixed point of encoding and decoding.
    const std::vector<uint8_t> bytes = rec::encode_head(head);
    check(bytes.size() == rec::kHeadBytes);
    rec::RecordHead again;
    check(rec::decode_head(bytes.data(), bytes.size(), again));
    check(rec::encode_head(again) == bytes);

    // Reading the same bytes through a file stream gives the same head.
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    check(file != nullptr);
    rec::RecordHead streamed;
    check(rec::read_head(file, streamed));
    std::fclose(file);
    check(rec::encode_head(streamed) == bytes);
}

int32_t i32At(const uint8_t* bytes) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return static_cast<int32_t>(value);
}

void fuzzImage(const QX_IMAGE_DATA& image) {
    if (!orvantis::image_is_whole(image)) return;
    // Every byte the parse functions read of an uncompressed image lies in it.
    const int64_t needed = orvantis::parse_bytes_needed(image);
    check(needed >= 0 && needed <= image.size);
    volatile uint8_t sum = 0;
    for (int64_t i = 0; i < needed; ++i) sum = static_cast<uint8_t>(sum + image.buffer[i]);
    QX_IMAGE_CACHE reduced;
    if (orvantis::reduce_packed_bayer(image, reduced)) {
        check(reduced.width == image.width && reduced.height == image.height);
        check(static_cast<int64_t>(reduced.data.size()) >= static_cast<int64_t>(image.width) * image.height);
    }
}

void fuzzRecords(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= rec::kImageHeaderBytes) {
        const uint8_t* header = data + at;
        at += rec::kImageHeaderBytes;
        const int32_t claimed = i32At(header + 16);
        const size_t left = size - at;
        const size_t present = claimed < 0 ? 0 : std::min(static_cast<size_t>(claimed), left);
        // The pixels in an allocation of their own, so that a read past
        // them is caught.
        std::vector<uint8_t> pixels(data + at, data + at + present);
        at += present;
        QX_IMAGE_DATA image{};
        image.componentID = static_cast<QX_COMPONENT_ID>(i32At(header));
        image.width = i32At(header + 4);
        image.height = i32At(header + 8);
        image.pixelFormat = i32At(header + 12);
        image.size = static_cast<int32_t>(present);
        image.buffer = pixels.empty() ? nullptr : pixels.data();
        fuzzImage(image);
    }
}

// The lowest descriptor number free: a file left open takes it.
int lowestFreeDescriptor() {
    const int fd = dup(0);
    close(fd);
    return fd;
}

// The input as a file: a memory file holding it; its path is
// "/proc/self/fd/" + the descriptor.
int memoryFile(const uint8_t* data, size_t size) {
    const int fd = memfd_create("record-file", MFD_CLOEXEC);
    check(fd >= 0);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        check(n > 0);
        done += static_cast<size_t>(n);
    }
    return fd;
}

// The walk over the file's image records: every record yielded passes the
// rules with its bytes exactly `size` long, the walk ends (cleanly only at
// the file's end), stays ended, and a rewind reads the same first record.
void fuzzWalk(const uint8_t* data, size_t size) {
    const int fd = memoryFile(data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    rec::RecordReader reader;
    const bool opened = reader.open(path);
    close(fd);  // the reader keeps its own stream
    check(opened == (size >= rec::kHeadBytes));
    if (!opened) return;
    checkSanitised(reader.head());
    check(reader.data_bytes() == (size > rec::kImageRecordsOffset ? size - rec::kImageRecordsOffset : 0));

    rec::ImageHeader header;
    rec::ImageHeader first;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> firstBytes;
    // Every record takes at least a header's bytes: a bound on the walk.
    const uint64_t most = reader.data_bytes() / rec::kImageHeaderBytes;
    uint64_t records = 0;
    while (true) {
        const uint64_t at = reader.offset();
        check(at >= rec::kImageRecordsOffset && at <= std::max<uint64_t>(size, rec::kImageRecordsOffset));
        if (!reader.next(header, bytes)) break;
        ++records;
        check(records <= most && reader.index() == records);
        check(bytes.size() == static_cast<size_t>(header.size));
        check(rec::check_image_header(header, size - at - rec::kImageHeaderBytes) == rec::RecordFault::none);
        check(reader.offset() == at + rec::kImageHeaderBytes + bytes.size());
        // A compressed image may hold no bytes at all.
        check(bytes.empty() || std::memcmp(bytes.data(), data + at + rec::kImageHeaderBytes, bytes.size()) == 0);
        if (records == 1) {
            first = header;
            firstBytes = bytes;
        }
    }
    const rec::RecordFault fault = reader.fault();
    check((fault == rec::RecordFault::none) == (reader.offset() >= size));
    check(!reader.next(header, bytes) && reader.fault() == fault);

    check(reader.rewind() && reader.index() == 0);
    if (records == 0) return;
    check(reader.next(header, bytes));
    check(header.component == first.component && header.width == first.width && header.height == first.height &&
          header.pixel_format == first.pixel_format && header.size == first.size && bytes == firstBytes);
}

void fuzzCheck(const uint8_t* data, size_t size) {
    const int fd = memoryFile(data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int freeBefore = lowestFreeDescriptor();
    const std::string untouched = "untouched";
    std::string message = untouched;
    const bool passed = rec::check_record_file(path, message);
    check(lowestFreeDescriptor() == freeBefore);
    close(fd);

    if (size <= rec::kRecordInfoBytes) {
        check(!passed && message == rec::kNoImageDataMessage);
        return;
    }
    if (!passed) {
        check(message == rec::kVersionTooOldMessage || message == rec::kTooShortMessage ||
              message == rec::kDataErrorMessage);
        return;
    }
    check(message == untouched);
    check(i32At(data + rec::kRecordInfoOffset) == rec::kRecordVersion);
    const auto u64At = [&](size_t at) {
        return static_cast<uint64_t>(static_cast<uint32_t>(i32At(data + at))) |
               static_cast<uint64_t>(static_cast<uint32_t>(i32At(data + at + 4))) << 32;
    };
    check(u64At(rec::kStopTimeOffset) - u64At(rec::kStartTimeOffset) >= rec::kMinRecordDurationMs);
}

// ---- the player ----

// The sleeps one play may take before it is cut short by unregistering.
constexpr uint64_t kMaxPlayerSleeps = 20000;
// Where the player's clock starts: an hour after boot.
constexpr int64_t kPlayerClockStartNs = 3600LL * 1000000000LL;
// The speeds the input's last byte picks from; those that are not positive
// numbers play at 1.
constexpr float kSpeeds[] = {1.0f, 0.25f, 0.5f, 2.0f, 4.0f, 0.0f, -1.0f, NAN, INFINITY, 1e-30f};

// A clock whose sleeps return at once, moving its time on by the span.
class NoWaitClock : public orvantis::playback_clock {
public:
    time_point now() const override { return time_point(std::chrono::nanoseconds(ns_.load())); }
    void sleep_for(std::chrono::nanoseconds span) override {
        check(span.count() > 0 && span <= RecFileWrapper::kSleepSlice);
        ns_ += span.count();
        ++sleeps_;
    }
    bool exhausted() const { return sleeps_.load() >= kMaxPlayerSleeps; }

private:
    std::atomic<int64_t> ns_{kPlayerClockStartNs};
    std::atomic<uint64_t> sleeps_{0};
};

// One record as the reader yields it.
struct Played {
    rec::ImageHeader header;
    uint64_t hash = 0;
};

uint64_t hashBytes(const uint8_t* bytes, size_t count) {
    uint64_t hash = 1469598103934665603ULL;
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash;
}

// The player's image callback: image k must be record k mod the records of
// a pass.
struct PlayTap {
    std::vector<Played> expected;
    std::atomic<uint64_t> delivered{0};

    static void callback(QX_IMAGE_DATA* image, void* user) {
        auto* tap = static_cast<PlayTap*>(user);
        check(image != nullptr && !tap->expected.empty());
        const uint64_t k = tap->delivered.load();
        const Played& want = tap->expected[k % tap->expected.size()];
        check(static_cast<int32_t>(image->componentID) == want.header.component && image->width == want.header.width &&
              image->height == want.header.height && image->pixelFormat == want.header.pixel_format &&
              image->size == want.header.size);
        check(image->size == 0 || image->buffer != nullptr);
        check(hashBytes(image->buffer, static_cast<size_t>(image->size)) == want.hash);
        tap->delivered.store(k + 1);
    }
};

void fuzzPlayer(const uint8_t* data, size_t size) {
    rec::RecordHead head;
    if (!rec::decode_head(data, size, head)) return;
    const int fd = memoryFile(data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    PlayTap tap;
    {
        rec::RecordReader reader;
        check(reader.open(path));
        rec::ImageHeader header;
        std::vector<uint8_t> bytes;
        while (reader.next(header, bytes)) tap.expected.push_back({header, hashBytes(bytes.data(), bytes.size())});
    }

    // The callback block as the record-file device fills it from the head.
    CallbackData callback_data;
    callback_data.stream_count = (head.depth_streaming != 0 ? 1 : 0) + (head.color_streaming != 0 ? 1 : 0) +
                                 (head.left_ir_streaming != 0 ? 1 : 0) + (head.right_ir_streaming != 0 ? 1 : 0);
    callback_data.duration_ms =
        static_cast<int64_t>(static_cast<uint64_t>(head.stop_ms) - static_cast<uint64_t>(head.start_ms));

    const int freeBefore = lowestFreeDescriptor();
    NoWaitClock clock;
    bool cut = false;
    {
        RecFileWrapper player;
        player.clock = &clock;
        const int registered = player.QXRegisterPlayback(&PlayTap::callback, &tap, path, &callback_data);
        if (size <= rec::kImageRecordsOffset) {
            check(registered == RecFileWrapper::kNoImageData);
        } else {
            check(registered == 0);
            player.QXSetRepeat(false);
            player.QXSetSpeed(kSpeeds[data[size - 1] % std::size(kSpeeds)]);
            // A file without streams starts no pass; any other pass ends in
            // pause or runs out of sleeps.
            if (callback_data.stream_count > 0) {
                while (player.QXStatus() != RecFileWrapper::kStatusPaused && !clock.exhausted()) {
                    std::this_thread::yield();
                }
                cut = player.QXStatus() != RecFileWrapper::kStatusPaused;
            }
            check(player.QXGetCurrent() <= player.QXGetDuration());
        }
        player.QXUnregisterPlayback();
        check(player.quit);
    }
    check(lowestFreeDescriptor() == freeBefore);
    close(fd);

    const uint64_t delivered = tap.delivered.load();
    if (callback_data.stream_count <= 0 || size <= rec::kImageRecordsOffset) {
        check(delivered == 0);
    } else if (!cut) {
        // Ended in pause: whole passes only, and at least one when there is
        // something to play.
        const uint64_t records = tap.expected.size();
        check(records == 0 ? delivered == 0 : delivered >= records && delivered % records == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzCheck(data, size);
    fuzzHead(data, size);
    fuzzWalk(data, size);
    fuzzPlayer(data, size);
    if (size > rec::kHeadBytes) fuzzRecords(data + rec::kHeadBytes, size - rec::kHeadBytes);
    return 0;
}

// The parse unit's device-facing functions call these; the target never
// reaches them (it calls only the pure steps), so each stops the run.
std::mutex feature_mutex;
QX_STATUS QXDepthSpeckleFilter(QX_IMAGE_DATA*, const QX_DEPTH_SPECKLE_PARAMS*) { __builtin_trap(); }
QX_STATUS QXDepthEnhenceFilter(const QX_IMAGE_DATA*, int, const QX_IMAGE_DATA*, QX_IMAGE_DATA*,
                               const QX_DEPTH_ENHENCE_PARAMS*) {
    __builtin_trap();
}
QX_STATUS QXISPProcessImage(QX_ISP_HANDLE, const QX_IMAGE_DATA*, QX_IMAGE_DATA*) { __builtin_trap(); }
QX_STATUS QXISPUpdateDevice(QX_ISP_HANDLE) { __builtin_trap(); }

// The player's pipeline works only on images its queues hold, and the
// target gives it none; its calibration setup is never asked for. Its
// processing steps and the SDK call its point mapping makes stop the run.
QX_STATUS QXMapDepthImageToPoint3d(const QX_CAMERA_CALIB_INFO*, int32_t, int32_t, const uint16_t*, QX_VECT_3F*, float) {
    __builtin_trap();
}
namespace orvantis {
std::vector<QX_IMAGE_CACHE> post_processing_filters_v2::orvantis_image_process(QX_IMAGE_CACHE&, int, int, float) {
    __builtin_trap();
}
std::vector<QX_IMAGE_CACHE> post_processing_filters_v2::orvantis_map_color3D(QX_IMAGE_CACHE&, int, float) {
    __builtin_trap();
}
bool post_processing_filters_v2::orvantis_image_create_default_color_remapper(int, int) { __builtin_trap(); }
bool post_processing_filters_v2::orvantis_image_create_new_depth_calib(int, int) { __builtin_trap(); }
bool post_processing_filters_v2::orvantis_image_create_new_color_calib(int, int) { __builtin_trap(); }
}  // namespace orvantis

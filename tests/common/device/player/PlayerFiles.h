// Small record files for the player's tests and a recorder of what the
// player hands its image callback. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RecFileWrapper.h"
#include "record_file.h"

namespace playertest {

namespace rec = orvantis::record;

inline constexpr int64_t kStartMs = 1767225600000LL;

// FNV-1a over the bytes.
inline uint64_t hashBytes(const uint8_t* bytes, size_t count) {
    uint64_t hash = 1469598103934665603ULL;
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash;
}

// One image record: its header and bytes.
struct Record {
    rec::ImageHeader header;
    std::vector<uint8_t> bytes;
    uint64_t hash() const { return hashBytes(bytes.data(), bytes.size()); }
};

// A 4 x 2 DEPTH16 record (16 bytes), an RGB one (24 bytes), a mono IR one
// (8 bytes) and a JPEG of any size; `seed` makes the bytes differ.
inline Record record(int32_t component, int32_t format, int32_t size, uint8_t seed) {
    Record r;
    r.header = {component, 4, 2, format, size};
    r.bytes.resize(static_cast<size_t>(size));
    for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return r;
}
inline Record depth(uint8_t seed) { return record(rec::kComponentDepth, QX_PIXEL_FORMAT_DEPTH16, 16, seed); }
inline Record colour(uint8_t seed) { return record(rec::kComponentColor, QX_PIXEL_FORMAT_RGB, 24, seed); }
inline Record leftIr(uint8_t seed) { return record(rec::kComponentLeftIr, QX_PIXEL_FORMAT_MONO, 8, seed); }
inline Record jpeg(int32_t size, uint8_t seed) {
    return record(rec::kComponentColor, QX_PIXEL_FORMAT_JPEG, size, seed);
}

// `frames` frames of the streams: depth, or depth then colour.
inline std::vector<Record> frames(int count, int streams) {
    std::vector<Record> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(depth(static_cast<uint8_t>(2 * i)));
        if (streams == 2) out.push_back(colour(static_cast<uint8_t>(2 * i + 1)));
    }
    return out;
}

// Writes a record file: the head's start time kStartMs and stop time
// kStartMs + recorded_ms (0 when stop_ms is given as 0 through
// interrupted), then the records; `cut` bytes are taken off the end.
inline void writeFile(const std::string& path, int streams, int64_t recorded_ms, const std::vector<Record>& records,
                      size_t cut = 0, bool interrupted = false) {
    rec::RecordHead head;
    head.depth_streaming = streams >= 1 ? 1 : 0;
    head.color_streaming = streams >= 2 ? 1 : 0;
    head.start_ms = kStartMs;
    head.stop_ms = interrupted ? 0 : kStartMs + recorded_ms;
    rec::SyntheticRecordWriter writer;
    ASSERT_TRUE(writer.open(path, head));
    for (const Record& r : records) ASSERT_TRUE(writer.append(r.header, r.bytes));
    ASSERT_TRUE(writer.close());
    if (cut > 0) std::filesystem::resize_file(path, std::filesystem::file_size(path) - cut);
}

// What the player handed the callback, with the fake clock's time and the
// player's position at each image. on_image runs after image n (1-based) is
// recorded, on the reader thread: it can pause the player or change its
// speed at an exact image.
struct Recorder {
    struct Image {
        int32_t component;
        int32_t width, height, format, size;
        uint64_t hash;
        int64_t at_ns;
        uint64_t position_ns;
    };

    RecFileWrapper* wrapper = nullptr;
    const orvantis::playback_clock* clock = nullptr;
    std::function<void(size_t n, RecFileWrapper& player)> on_image;

    std::vector<Image> images() const {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }

    static void callback(QX_IMAGE_DATA* image, void* user) {
        auto* self = static_cast<Recorder*>(user);
        Image got{static_cast<int32_t>(image->componentID),
                  image->width,
                  image->height,
                  image->pixelFormat,
                  image->size,
                  hashBytes(image->buffer, static_cast<size_t>(image->size)),
                  self->clock->now().time_since_epoch() / std::chrono::nanoseconds(1),
                  self->wrapper->QXGetCurrent()};
        size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->list.push_back(got);
            n = self->list.size();
        }
        if (self->on_image) self->on_image(n, *self->wrapper);
    }

    mutable std::mutex mutex;
    std::vector<Image> list;
};

}  // namespace playertest

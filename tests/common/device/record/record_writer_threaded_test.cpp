// The record writer between the fetch thread and the disk: frames come out
// in order and byte-equal to what was handed over (the caller's buffers go
// back to the camera at once), at most `capacity` wait, a drain returns once
// the frames handed over before it are written, a discard drops the waiting
// ones, and a stop writes what waits before the thread is joined.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "record_writer.h"

namespace {

constexpr int32_t kImageBytes = 32;

// A frame of two images filled with `n` and n + 1, in `pixels`.
QX_FRAME_DATA frameOf(uint8_t n, std::vector<uint8_t>& pixels) {
    pixels.assign(2 * kImageBytes, 0);
    std::fill(pixels.begin(), pixels.begin() + kImageBytes, n);
    std::fill(pixels.begin() + kImageBytes, pixels.end(), static_cast<uint8_t>(n + 1));
    QX_FRAME_DATA frame{};
    frame.validCount = 2;
    for (int i = 0; i < 2; ++i) {
        frame.image[i].componentID = i == 0 ? QX_COMPONENT_DEPTH : QX_COMPONENT_COLOR;
        frame.image[i].size = kImageBytes;
        frame.image[i].buffer = pixels.data() + i * kImageBytes;
    }
    return frame;
}

// What the writer wrote: each frame's first byte per image, and a gate the
// test holds shut to stand for a disk that stalls.
struct Sink {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    std::vector<std::vector<uint8_t>> frames;

    void write(const QX_FRAME_DATA& frame) {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
        std::vector<uint8_t> firsts;
        for (int i = 0; i < frame.validCount; ++i) {
            const QX_IMAGE_DATA& image = frame.image[i];
            for (int32_t b = 0; b < image.size; ++b) EXPECT_EQ(image.buffer[b], image.buffer[0]) << "torn image";
            firsts.push_back(image.buffer[0]);
        }
        frames.push_back(firsts);
    }
    void setOpen(bool value) {
        std::lock_guard<std::mutex> lock(mutex);
        open = value;
        opened.notify_all();
    }
    size_t written() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

TEST(RecordWriterThreaded, FramesComeOutInOrderAsHandedOver) {
    Sink sink;
    orvantis::record_writer writer([&](const QX_FRAME_DATA& f) { sink.write(f); }, 4);
    std::vector<uint8_t> pixels;
    constexpr int kFrames = 50;
    for (int n = 0; n < kFrames; ++n) {
        writer.push(frameOf(static_cast<uint8_t>(2 * n), pixels));
        std::fill(pixels.begin(), pixels.end(), 0xEE);  // the buffer goes back to the camera
    }
    writer.drain();
    ASSERT_EQ(sink.written(), static_cast<size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n) {
        EXPECT_EQ(sink.frames[n], (std::vector<uint8_t>{static_cast<uint8_t>(2 * n), static_cast<uint8_t>(2 * n + 1)}));
    }
}

// While the disk stalls, `capacity` frames are taken at once; the next
// hand-over returns only after a frame was written.
TEST(RecordWriterThreaded, AFullQueueHoldsTheHandOverUntilAFrameIsWritten) {
    constexpr size_t kCapacity = 3;
    Sink sink;
    sink.setOpen(false);
    orvantis::record_writer writer([&](const QX_FRAME_DATA& f) { sink.write(f); }, kCapacity);
    std::vector<uint8_t> pixels;
    // One frame is taken by the writer (stalled in the sink), three wait.
    for (size_t n = 0; n <= kCapacity; ++n) writer.push(frameOf(static_cast<uint8_t>(n), pixels));

    std::atomic<size_t> writtenWhenTaken{0};
    std::thread fetch([&] {
        std::vector<uint8_t> own;
        writer.push(frameOf(100, own));
        writtenWhenTaken = sink.written();
    });
    sink.setOpen(true);
    fetch.join();
    EXPECT_GE(writtenWhenTaken.load(), 1u);
    writer.drain();
    EXPECT_EQ(sink.written(), kCapacity + 2);
}

// A discard drops what waits (the frame being written is finished); a stop
// writes what waits, later hand-overs are dropped, and a second stop is
// harmless.
TEST(RecordWriterThreaded, DiscardDropsAndStopWritesWhatWaits) {
    Sink sink;
    sink.setOpen(false);
    orvantis::record_writer writer([&](const QX_FRAME_DATA& f) { sink.write(f); }, 8);
    std::vector<uint8_t> pixels;
    for (int n = 0; n < 5; ++n) writer.push(frameOf(static_cast<uint8_t>(n), pixels));
    writer.discard();
    sink.setOpen(true);
    writer.drain();
    EXPECT_LE(sink.written(), 1u) << "only a frame already being written";

    sink.setOpen(false);
    const size_t before = sink.written();
    for (int n = 10; n < 13; ++n) writer.push(frameOf(static_cast<uint8_t>(n), pixels));
    std::thread stopper([&] { writer.stop(); });
    sink.setOpen(true);
    stopper.join();
    EXPECT_EQ(sink.written(), before + 3);
    writer.push(frameOf(20, pixels));
    writer.drain();
    writer.stop();
    EXPECT_EQ(sink.written(), before + 3);
}

}  // namespace

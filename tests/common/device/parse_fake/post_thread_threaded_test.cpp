// The image-sequence post-processing thread's start and join across
// threads: sequences finish on a fetch-like thread while another thread
// asks the post-processing to stop, then the join happens once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ParseDevice.h"

namespace {

using parsetest::imageOver;

class PostThreadThreaded : public parsetest::ParseDevice {};

TEST_F(PostThreadThreaded, StopRequestsDuringSequencesThenOneJoin) {
    constexpr int kSequences = 20;
    constexpr int kShots = 2;
    std::vector<uint8_t> bytes(4 * 4 * 3);
    QX_FRAME_DATA frame{};
    frame.validCount = 1;
    frame.userBuffer = bytes.data();
    frame.bufferSize = static_cast<int32_t>(bytes.size());
    frame.image[0] = imageOver(bytes, QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, 4, 4);

    std::atomic<bool> fetching{true};
    std::atomic<int> requests{0};
    std::thread requester([&] {
        // As the SDK's event thread would on a lost device.
        while (fetching.load()) {
            device->request_post_exit();
            requests.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::thread fetcher([&] {
        // The requests must overlap the sequences, so the first one comes
        // before the first sequence even when the requester is scheduled late.
        while (requests.load() == 0) std::this_thread::yield();
        for (int sequence = 0; sequence < kSequences; ++sequence) {
            // A new recording starts once the last one has ended; its
            // post-processing thread may still await its join.
            while (device->recording.load()) std::this_thread::yield();
            // No stream selected: shots count, no file is written.
            device->start_record_images("unused", 0, kShots);
            for (int shot = 0; shot < kShots; ++shot) {
                device->frame_queues[QUEUE_COLOR_SOURCE]->clear();
                frameCallback(&frame, data());
            }
        }
        fetching = false;
    });
    fetcher.join();
    requester.join();

    {
        std::lock_guard<std::mutex> lock(device->post_mutex);
        EXPECT_TRUE(device->post_joinable) << "the last sequence's thread awaits its join";
    }
    std::thread ui([&] { device->try_images_post_processing_exit(); });
    device->try_images_post_processing_exit();
    ui.join();
    std::lock_guard<std::mutex> lock(device->post_mutex);
    EXPECT_FALSE(device->post_joinable);
    EXPECT_TRUE(device->post_exit.load());
    EXPECT_FALSE(device->recording.load());
    EXPECT_EQ(device->image_index, kShots);
}

}  // namespace

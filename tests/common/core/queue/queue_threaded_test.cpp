// The frame queue and the worker thread handle across threads: quit releases
// every consumer blocked in pop, a consumer never sees an older frame after
// a newer one, and a worker thread runs its function once, is joined by
// destroy and keeps its exceptions to itself.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QXImageCache.h"
#include "QXThread.h"
#include "Queue.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "liborvantis.h"

namespace {

constexpr int kWaitMs = 10000;

TEST(ThreadedQueue, QuitReleasesEveryConsumerBlockedInPop) {
    constexpr int kConsumers = 3;
    Queue<QX_IMAGE_CACHE> queue(2);
    std::atomic<int> entered{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < kConsumers; ++i) {
        consumers.emplace_back([&] {
            QX_IMAGE_CACHE out;
            out.width = 77;
            ++entered;
            if (!queue.pop(out) && out.width == 77) ++refused;
        });
    }
    ASSERT_TRUE(vxtest::waitUntil([&] { return entered.load() == kConsumers; }, kWaitMs));
    queue.quit();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(kConsumers, refused.load());

    // Once ready again, a blocked pop is released by a push.
    queue.ready();
    QX_IMAGE_CACHE got;
    std::thread consumer([&] { EXPECT_TRUE(queue.pop(got)); });
    QX_IMAGE_CACHE sent;
    sent.width = 5;
    sent.data.assign(16, 3);
    EXPECT_TRUE(queue.push(sent));
    consumer.join();
    EXPECT_EQ(5, got.width);
    EXPECT_EQ(sent.data, got.data);
}

TEST(ThreadedQueue, AConsumerSeesFramesInOrderWhileTheProducerOutruns) {
    constexpr int kFrames = 2000;
    Queue<QX_IMAGE_CACHE> queue(2);
    std::vector<int> seen;
    std::thread consumer([&] {
        QX_IMAGE_CACHE out;
        while (queue.pop(out)) {
            // Every frame is whole: its bytes are its number's.
            if (out.data.size() != static_cast<size_t>(out.width % 7 + 1) ||
                out.data.back() != static_cast<uint8_t>(out.width)) {
                ADD_FAILURE() << "torn frame " << out.width;
            }
            seen.push_back(out.width);
        }
    });
    QX_IMAGE_CACHE frame;
    for (int n = 1; n <= kFrames; ++n) {
        frame.width = n;
        frame.data.assign(static_cast<size_t>(n % 7 + 1), static_cast<uint8_t>(n));
        ASSERT_TRUE(queue.push(frame));
    }
    // Only a pop takes the last frame out: once the queue is empty the
    // consumer has it.
    ASSERT_TRUE(vxtest::waitUntil([&] { return queue.length() == 0; }, kWaitMs));
    queue.quit();
    consumer.join();
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << "at " << i;
    EXPECT_EQ(kFrames, seen.back()) << "the newest frame is never dropped while nothing newer comes";
}

struct Work {
    std::atomic<int> runs{0};
    bool fail = false;
    std::thread::id ranOn;
};

void* work(void* arg) {
    auto* w = static_cast<Work*>(arg);
    w->ranOn = std::this_thread::get_id();
    ++w->runs;
    if (w->fail) throw std::runtime_error("work failed");
    return nullptr;
}

TEST(QXThreadThreaded, RunsTheFunctionOnceOnItsOwnThreadAndDestroyJoins) {
    Work w;
    QXThread thread;
    ASSERT_EQ(0, thread.create(work, &w));
    EXPECT_EQ(0, thread.destroy());
    // After destroy the thread's writes are visible without further waiting.
    EXPECT_EQ(1, w.runs.load());
    EXPECT_NE(std::this_thread::get_id(), w.ranOn);
    // A second destroy has nothing left to join.
    EXPECT_EQ(0, thread.destroy());
}

TEST(QXThreadThreaded, AnExceptionStaysInTheThreadAndIsLogged) {
    vxtest::TempDir dir("vx-qxthread");
    const std::string log = dir.file("worker.log");
    liborvantis::log_to_file(QX_LOG_SEVERITY_ERROR, log.c_str());

    Work w;
    w.fail = true;
    QXThread thread;
    ASSERT_EQ(0, thread.create(work, &w));
    EXPECT_EQ(0, thread.destroy());
    EXPECT_EQ(1, w.runs.load());
    liborvantis::reset_logger();

    const std::string text = dir.read("worker.log");
    EXPECT_NE(std::string::npos, text.find("ERROR")) << text;
    EXPECT_NE(std::string::npos, text.find("work failed")) << text;
}

}  // namespace

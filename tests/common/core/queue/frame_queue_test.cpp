// The frame cache and the bounded frame queue: what a queue holds after each
// operation, that frames travel as whole independent copies, and that a
// cache filled from an SDK image keeps its longer array.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "QXImageCache.h"
#include "Queue.h"

// Counts allocations of frame-sized blocks, so a test can tell that a hot
// path reuses its buffers.
std::atomic<long> gLargeAllocations{0};

// ThreadSanitizer's runtime, linked statically by clang, defines the global
// operators itself; its build runs only the threaded suites, which count
// nothing, so the operators stay its own there.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_RUNTIME_OWNS_NEW 1
#endif
#endif

#ifndef VX_RUNTIME_OWNS_NEW
// The replaced global operators pair malloc with free; the compiler cannot
// see that every allocation it checks comes from the replacement above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
    if (bytes >= (1u << 16)) ++gLargeAllocations;
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace {

// A frame told apart by `id`: every header value and every array derives
// from it, the arrays of different lengths.
QX_IMAGE_CACHE frame(int id) {
    QX_IMAGE_CACHE c;
    c.size = 10 * id;
    c.width = id;
    c.height = id + 1;
    c.componentID = 0x10000 * id;
    c.pixelFormat = 0x20000000 + id;
    c.reserved = -id;
    c.data.assign(static_cast<size_t>(c.size) + 3, static_cast<uint8_t>(id));
    c.points.assign(static_cast<size_t>(12 * id), static_cast<uint8_t>(id + 1));
    c.depth_raw.assign(static_cast<size_t>(2 * id), static_cast<uint8_t>(id + 2));
    c.aux.assign(static_cast<size_t>(id), static_cast<uint8_t>(id + 3));
    return c;
}

void expectSameFrame(const QX_IMAGE_CACHE& want, const QX_IMAGE_CACHE& got, const std::string& where) {
    EXPECT_EQ(want.size, got.size) << where;
    EXPECT_EQ(want.width, got.width) << where;
    EXPECT_EQ(want.height, got.height) << where;
    EXPECT_EQ(want.componentID, got.componentID) << where;
    EXPECT_EQ(want.pixelFormat, got.pixelFormat) << where;
    EXPECT_EQ(want.reserved, got.reserved) << where;
    EXPECT_EQ(want.data, got.data) << where;
    EXPECT_EQ(want.points, got.points) << where;
    EXPECT_EQ(want.depth_raw, got.depth_raw) << where;
    EXPECT_EQ(want.aux, got.aux) << where;
}

enum class Op { Push, Pop, Quit, Ready, Clear };

// One operation, what it answers (push, pop, clear) and the length after it.
// A pop that answers true hands over frame(id). No step pops an open, empty
// queue (that would wait).
struct Step {
    Op op;
    int id;  // the frame pushed, or the frame a successful pop hands over
    bool result;
    int lengthAfter;
};

struct Scenario {
    const char* name;
    uint64_t capacity;
    std::vector<Step> steps;
};

TEST(FrameQueue, StateMachine) {
    const std::vector<Scenario> scenarios = {
        {"a push into a full queue leaves only the newest frame",
         2,
         {{Op::Push, 1, true, 1}, {Op::Push, 2, true, 2}, {Op::Push, 3, true, 1}, {Op::Pop, 3, true, 0}}},
        {"frames leave oldest first",
         3,
         {{Op::Push, 1, true, 1}, {Op::Push, 2, true, 2}, {Op::Pop, 1, true, 1}, {Op::Push, 3, true, 2},
          {Op::Pop, 2, true, 1}, {Op::Pop, 3, true, 0}}},
        {"capacity 3: the fourth push drops three",
         3,
         {{Op::Push, 1, true, 1}, {Op::Push, 2, true, 2}, {Op::Push, 3, true, 3}, {Op::Push, 4, true, 1},
          {Op::Pop, 4, true, 0}}},
        {"quit drops the frames and refuses pushes and pops; ready reopens",
         2,
         {{Op::Push, 1, true, 1}, {Op::Quit, 0, true, 0}, {Op::Push, 2, false, 0}, {Op::Pop, 0, false, 0},
          {Op::Ready, 0, true, 0}, {Op::Push, 3, true, 1}, {Op::Pop, 3, true, 0}}},
        {"clear keeps a closed queue closed",
         2,
         {{Op::Quit, 0, true, 0}, {Op::Clear, 0, true, 0}, {Op::Push, 1, false, 0}, {Op::Pop, 0, false, 0}}},
        {"clear keeps an open queue open",
         2,
         {{Op::Push, 1, true, 1}, {Op::Push, 2, true, 2}, {Op::Clear, 0, true, 0}, {Op::Push, 3, true, 1},
          {Op::Pop, 3, true, 0}}},
        {"ready on an open queue keeps its frames",
         2,
         {{Op::Push, 1, true, 1}, {Op::Ready, 0, true, 1}, {Op::Pop, 1, true, 0}}},
        // Arrays of a larger frame that passed through before must not show
        // in a smaller one.
        {"a small frame after a large one comes out whole and alone",
         2,
         {{Op::Push, 9, true, 1}, {Op::Push, 8, true, 2}, {Op::Pop, 9, true, 1}, {Op::Pop, 8, true, 0},
          {Op::Push, 2, true, 1}, {Op::Pop, 2, true, 0}, {Op::Push, 9, true, 1}, {Op::Push, 7, true, 2},
          {Op::Push, 1, true, 1}, {Op::Pop, 1, true, 0}}},
    };
    for (const Scenario& s : scenarios) {
        Queue<QX_IMAGE_CACHE> queue(s.capacity);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            const std::string where = std::string(s.name) + ", step " + std::to_string(i);
            switch (step.op) {
            case Op::Push:
                EXPECT_EQ(step.result, queue.push(frame(step.id))) << where;
                break;
            case Op::Pop: {
                // A failed pop leaves the argument as it was.
                QX_IMAGE_CACHE out = frame(50);
                EXPECT_EQ(step.result, queue.pop(out)) << where;
                expectSameFrame(frame(step.result ? step.id : 50), out, where);
                break;
            }
            case Op::Quit:
                queue.quit();
                break;
            case Op::Ready:
                queue.ready();
                break;
            case Op::Clear:
                EXPECT_EQ(step.result, queue.clear()) << where;
                break;
            }
            EXPECT_EQ(step.lengthAfter, queue.length()) << where;
        }
    }
}

TEST(FrameQueue, FramesAreCopiesIndependentOfProducerAndConsumer) {
    Queue<QX_IMAGE_CACHE> queue(2);
    QX_IMAGE_CACHE producer = frame(4);
    ASSERT_TRUE(queue.push(producer));
    // The producer reuses its cache at once.
    producer = frame(6);
    producer.data[0] = 0xEE;

    QX_IMAGE_CACHE consumer = frame(9);  // larger arrays than the frame
    ASSERT_TRUE(queue.pop(consumer));
    expectSameFrame(frame(4), consumer, "popped");

    // What the consumer does with its frame does not reach the next one.
    consumer.data.assign(consumer.data.size(), 0x55);
    ASSERT_TRUE(queue.push(frame(5)));
    QX_IMAGE_CACHE next;
    ASSERT_TRUE(queue.pop(next));
    expectSameFrame(frame(5), next, "next");
}

// try_pop never waits: it answers at once for an empty or closed queue and
// otherwise hands over the oldest frame like pop.
TEST(FrameQueue, TryPopNeverWaits) {
    Queue<QX_IMAGE_CACHE> queue(2);
    QX_IMAGE_CACHE out = frame(50);
    EXPECT_FALSE(queue.try_pop(out));
    expectSameFrame(frame(50), out, "empty");
    ASSERT_TRUE(queue.push(frame(3)));
    ASSERT_TRUE(queue.push(frame(4)));
    ASSERT_TRUE(queue.try_pop(out));
    expectSameFrame(frame(3), out, "oldest");
    queue.quit();
    EXPECT_FALSE(queue.try_pop(out));
    expectSameFrame(frame(3), out, "closed");
}

// Frame-sized arrays are the viewer's hot path: once warm, a steady stream of
// frames of one size moves through the buffers the queue already holds (a
// full queue dropping frames and a consumer skipping rounds included)
// instead of allocating for every frame.
TEST(FrameQueue, SteadyStreamAllocatesNoFrameBuffers) {
    constexpr size_t kFrameBytes = 1 << 20;
    auto bigFrame = [&](int id) {
        QX_IMAGE_CACHE c = frame(id);
        c.data.assign(kFrameBytes, static_cast<uint8_t>(id));
        return c;
    };
    const QX_IMAGE_CACHE frames[3] = {bigFrame(7), bigFrame(8), bigFrame(9)};
    Queue<QX_IMAGE_CACHE> queue(2);
    std::deque<int> queued;  // the frames the queue must hold, oldest first
    auto push = [&](int which) {
        ASSERT_TRUE(queue.push(frames[which]));
        if (queued.size() >= 2) queued.clear();
        queued.push_back(which);
    };
    QX_IMAGE_CACHE consumer;
    for (int round = 0; round < 200; ++round) {
        if (round == 20) gLargeAllocations = 0;  // warm from here on
        push(round % 3);
        if (round % 4 == 0) push(1);   // overflow: the queue drops what it holds
        if (round % 5 == 0) continue;  // the consumer skips a round
        ASSERT_TRUE(queue.pop(consumer));
        expectSameFrame(frames[queued.front()], consumer, "round " + std::to_string(round));
        queued.pop_front();
    }
    EXPECT_EQ(0, gLargeAllocations.load());
}

TEST(FrameCache, MappingAnImageKeepsTheLongerDataAndTheOtherArrays) {
    std::vector<uint8_t> large(48), small(20);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(100 + i);
    for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint8_t>(i + 1);

    QX_IMAGE_CACHE cache;
    cache.reserved = 7;
    cache.points = {1, 2, 3};
    cache.depth_raw = {4, 5};
    cache.aux = {6};

    QX_IMAGE_DATA image{};
    image.componentID = 0x100000;
    image.size = static_cast<int32_t>(large.size());
    image.buffer = large.data();
    image.width = 4;
    image.height = 4;
    image.pixelFormat = 0x30000000;
    map_image_to_cache(image, cache);
    EXPECT_EQ(48, cache.size);
    EXPECT_EQ(large, cache.data) << "an empty cache grows to the image";

    image.componentID = 0x10000;
    image.size = static_cast<int32_t>(small.size());
    image.buffer = small.data();
    image.width = 5;
    image.height = 2;
    image.pixelFormat = 0x20000000;
    map_image_to_cache(image, cache);
    EXPECT_EQ(20, cache.size);
    EXPECT_EQ(5, cache.width);
    EXPECT_EQ(2, cache.height);
    EXPECT_EQ(0x10000, cache.componentID);
    EXPECT_EQ(0x20000000, cache.pixelFormat);
    ASSERT_EQ(large.size(), cache.data.size()) << "a longer array keeps its length";
    EXPECT_TRUE(std::equal(small.begin(), small.end(), cache.data.begin()));
    EXPECT_TRUE(std::equal(large.begin() + 20, large.end(), cache.data.begin() + 20)) << "bytes past size stay";

    EXPECT_EQ(7, cache.reserved);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), cache.points);
    EXPECT_EQ((std::vector<uint8_t>{4, 5}), cache.depth_raw);
    EXPECT_EQ((std::vector<uint8_t>{6}), cache.aux);
}

}  // namespace

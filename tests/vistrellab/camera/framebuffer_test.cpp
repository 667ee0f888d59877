// Frame buffer pool, lent buffers and buffer layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "QXApi.h"
#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"

using orvantis::BufferDesc;
using orvantis::QxBufferLayout;
using orvantis::QxBufferLayoutPtr;
using orvantis::QxFrameBuffer;
using orvantis::QxFrameBufferManager;
using orvantis::QxFrameBufferPtr;
using Part = QxBufferLayout::ImagePart;

namespace {

constexpr int32_t kDepth = static_cast<int32_t>(QX_COMPONENT_DEPTH);
constexpr int32_t kColor = static_cast<int32_t>(QX_COMPONENT_COLOR);
constexpr int32_t kLeftIr = static_cast<int32_t>(QX_COMPONENT_LEFT_IR);
constexpr uint32_t kMono = static_cast<uint32_t>(QX_PIXEL_FORMAT_MONO);

using vxtest::LogCapture;

QxBufferLayoutPtr buildLayout(const std::vector<Part>& parts) {
    QxBufferLayoutPtr layout;
    EXPECT_EQ(QxBufferLayout::build(parts, layout), 0);
    return layout;
}

}  // namespace

// ---- layout ------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::vector<Part> images;
    std::vector<BufferDesc> expected;
    uint32_t volume;
};

TEST(BufferLayout, BuildsPartsOffsetsAndVolume) {
    const uint32_t depth16 = QX_PIXEL_FORMAT_DEPTH16;
    const uint32_t yuyv = QX_PIXEL_FORMAT_YUYV;
    const uint32_t mono10 = QX_PIXEL_FORMAT_MONO10P;
    const uint32_t mono12 = QX_PIXEL_FORMAT_MONO12P;
    const LayoutCase cases[] = {
        {"depth and colour",
         {{kDepth, depth16, 640, 480}, {kColor, yuyv, 1280, 960}},
         {{kDepth, 614400, 0, 0}, {kColor, 2457600, 614400, 0}},
         3072000},
        {"10-bit row cut to whole bytes", {{kDepth, mono10, 1281, 3}}, {{kDepth, 4803, 0, 1}}, 4804},
        {"odd parts padded",
         {{kDepth, kMono, 6, 1}, {kColor, kMono, 5, 1}},
         {{kDepth, 6, 0, 2}, {kColor, 5, 8, 3}},
         16},
        {"12-bit and 24-bit after odd part",
         {{kLeftIr, kMono, 7, 1}, {kDepth, mono12, 3, 3}, {kColor, QX_PIXEL_FORMAT_RGB, 1, 1}},
         {{kLeftIr, 7, 0, 1}, {kDepth, 12, 8, 0}, {kColor, 3, 20, 1}},
         24},
        {"empty image keeps its place",
         {{kDepth, depth16, 0, 480}, {kColor, kMono, 3, 1}},
         {{kDepth, 0, 0, 0}, {kColor, 3, 0, 1}},
         4},
        {"no image", {}, {}, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        QxBufferLayoutPtr layout = buildLayout(c.images);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->volume(), c.volume);
        ASSERT_EQ(layout->count(), c.expected.size());
        uint64_t end = 0;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const BufferDesc& got = layout->descs()[i];
            EXPECT_EQ(got.componentID, c.expected[i].componentID) << i;
            EXPECT_EQ(got.size, c.expected[i].size) << i;
            EXPECT_EQ(got.offset, c.expected[i].offset) << i;
            EXPECT_EQ(got.paddingSize, c.expected[i].paddingSize) << i;
            EXPECT_EQ(got.offset % 4, 0) << i;
            EXPECT_EQ(static_cast<uint64_t>(got.offset), end) << i;
            end = got.offset + uint64_t{got.size} + got.paddingSize;
            EXPECT_EQ(layout->descByID(got.componentID), &got);
        }
        EXPECT_EQ(layout->descByID(static_cast<int32_t>(QX_COMPONENT_RIGHT_IR)), nullptr);
    }
}

TEST(BufferLayout, LogsOnePartLinePerImageInOrder) {
    LogCapture log;
    buildLayout({{kDepth, static_cast<uint32_t>(QX_PIXEL_FORMAT_DEPTH16), 640, 480},
                 {kColor, static_cast<uint32_t>(QX_PIXEL_FORMAT_YUYV), 1280, 960}});
    EXPECT_EQ(log.text(),
              "Layout info: component ID (0x10000), size (614400), offset (0), padding size (0)\n"
              "Layout info: component ID (0x100000), size (2457600), offset (614400), padding size (0)\n");
}

TEST(BufferLayout, BitsPerPixelFollowTopFourBits) {
    const std::pair<uint32_t, uint32_t> table[] = {
        {0x00000000, 8},  {0x10000000, 8},  {0x20000000, 16}, {0x23000000, 16}, {0x30000000, 24},
        {0x40000000, 32}, {0x50000000, 10}, {0x64000000, 12}, {0x70000000, 8},  {0x82000000, 48},
        {0x90000000, 8},  {0xA4000000, 64}, {0xF0000000, 8},
    };
    for (auto [format, bits] : table) {
        EXPECT_EQ(QxBufferLayout::bitsPerPixel(format), bits) << std::hex << format;
    }
}

TEST(BufferLayout, SizesDoNotOverflow) {
    // 100000 x 100000 at 64 bits per pixel: 8e10 bytes, far beyond 32 bits.
    EXPECT_EQ(QxBufferLayout::imageSize(100000, 100000, 0xA4000000u), 80000000000ull);
    EXPECT_EQ(QxBufferLayout::imageSize(0xFFFFFFFFu, 0xFFFFFFFFu, 0xA4000000u),
              uint64_t{0xFFFFFFFFu} * 8 * 0xFFFFFFFFu);

    struct Refused {
        const char* name;
        std::vector<Part> images;
    };
    const Refused refused[] = {
        // 65536 x 8192 x 8 bytes = 2^32: wraps to 0 in 32-bit arithmetic.
        {"part wraps 32 bits", {{kDepth, 0xA4000000u, 65536, 8192}}},
        {"part just above 2^31 - 1", {{kDepth, kMono, 0x80000000u, 1}}},
        {"sum above 2^31 - 1", {{kDepth, kMono, 0x40000000u, 1}, {kColor, kMono, 0x40000000u, 1}}},
        {"padding above 2^31 - 1", {{kDepth, kMono, 0x7FFFFFFDu, 1}}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        QxBufferLayoutPtr out = std::make_shared<QxBufferLayout>();
        const QxBufferLayout* before = out.get();
        EXPECT_EQ(QxBufferLayout::build(r.images, out), QX_ERR_WRONG_SIZE);
        EXPECT_EQ(out.get(), before);
    }
    // The largest layout a buffer can hold is still accepted.
    QxBufferLayoutPtr largest = buildLayout({{kDepth, kMono, 0x7FFFFFFCu, 1}});
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->volume(), 0x7FFFFFFCu);
}

TEST(BufferLayout, RefusesMoreImagesThanAFrameHoldsAndRepeatedComponents) {
    std::vector<Part> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.push_back({1 << (16 + i), kMono, 4, 1});
    }
    QxBufferLayoutPtr out;
    EXPECT_EQ(QxBufferLayout::build(eleven, out), QX_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(out);
    eleven.pop_back();
    EXPECT_EQ(QxBufferLayout::build(eleven, out), 0);

    QxBufferLayoutPtr twice;
    EXPECT_EQ(QxBufferLayout::build({{kDepth, kMono, 4, 1}, {kDepth, kMono, 8, 1}}, twice), QX_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(twice);
}

// ---- one lent buffer ---------------------------------------------------------------

TEST(FrameBuffer, TakesALayoutThatFitsAndRefusesOneThatDoesNot) {
    std::vector<uint8_t> memory(64);
    const QxBufferLayoutPtr fits = buildLayout({{kDepth, kMono, 6, 1}, {kColor, kMono, 5, 1}});  // 16 bytes
    const QxBufferLayoutPtr tooBig = buildLayout({{kDepth, kMono, 17, 1}});                      // 20 bytes

    QxFrameBuffer exact(memory.data(), 16);
    EXPECT_EQ(exact.getSubBuffer(kDepth), nullptr);  // no layout yet
    EXPECT_EQ(exact.getSubSize(kDepth), 0u);
    EXPECT_EQ(exact.setLayout(fits), 0);
    EXPECT_EQ(exact.getSubBuffer(kDepth), memory.data());
    EXPECT_EQ(exact.getSubSize(kDepth), 6u);
    EXPECT_EQ(exact.getSubBuffer(kColor), memory.data() + 8);
    EXPECT_EQ(exact.getSubSize(kColor), 5u);
    EXPECT_EQ(exact.getSubBuffer(kLeftIr), nullptr);
    EXPECT_EQ(exact.getSubSize(kLeftIr), 0u);

    {
        LogCapture log;
        EXPECT_EQ(exact.setLayout(tooBig), QX_ERR_WRONG_SIZE);
        EXPECT_EQ(log.text(), "fb layout vol(20) > bufSize(16)\n");
    }
    EXPECT_EQ(exact.layout(), fits);
    EXPECT_EQ(exact.setLayout(nullptr), QX_ERR_NULL_POINTER);
    EXPECT_EQ(exact.layout(), fits);

    // A size of 2^31 bytes or more is negative here: no layout fits it.
    QxFrameBuffer negative(memory.data(), static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(negative.setLayout(std::make_shared<QxBufferLayout>()), QX_ERR_WRONG_SIZE);
    EXPECT_EQ(negative.layout(), nullptr);

    const QX_FRAME_DATA zero{};
    EXPECT_EQ(std::memcmp(&exact.frame(), &zero, sizeof zero), 0);
}

// ---- the pool ------------------------------------------------------------------------

class FrameBufferManagerTest : public ::testing::Test {
protected:
    static constexpr int kBufferBytes = 16;

    // A new lending of slot i of the test memory with the test layout.
    QxFrameBufferPtr lend(int i) {
        auto buffer = std::make_shared<QxFrameBuffer>(memory.data() + i * kBufferBytes, kBufferBytes);
        EXPECT_EQ(buffer->setLayout(layout), 0);
        EXPECT_EQ(manager.emptyEnq(buffer), 0);
        return buffer;
    }
    QxFrameBufferPtr alloc() {
        QxFrameBufferPtr out;
        EXPECT_TRUE(manager.allocFillingBuffer(out));
        return out;
    }
    QxFrameBufferPtr fetch(int timeoutMs = 0) {
        QxFrameBufferPtr out;
        EXPECT_EQ(manager.fullDeq(out, timeoutMs), 0);
        return out;
    }
    void expectCounts(std::size_t empty, std::size_t filling, std::size_t full) {
        EXPECT_EQ(manager.emptyCount(), empty);
        EXPECT_EQ(manager.fillingCount(), filling);
        EXPECT_EQ(manager.fullCount(), full);
    }

    std::vector<uint8_t> memory = std::vector<uint8_t>(8 * kBufferBytes);
    QxBufferLayoutPtr layout = buildLayout({{kDepth, kMono, 6, 1}, {kColor, kMono, 5, 1}});
    QxFrameBufferManager manager;
};

TEST_F(FrameBufferManagerTest, DeliversFramesOldestFirst) {
    const auto a = lend(0), b = lend(1), c = lend(2);
    EXPECT_EQ(alloc(), a);
    EXPECT_EQ(alloc(), b);
    EXPECT_EQ(alloc(), c);
    manager.doneFillingBuffer(b, false);
    manager.doneFillingBuffer(a, false);
    EXPECT_EQ(fetch(), b);
    EXPECT_EQ(fetch(), a);
    QxFrameBufferPtr none = a;
    EXPECT_EQ(manager.fullDeq(none, 0), QX_ERR_TIMEOUT);
    EXPECT_EQ(none, nullptr);
    expectCounts(0, 1, 0);
}

TEST_F(FrameBufferManagerTest, WithoutAFreeBufferTheOldestFullFrameIsRefilled) {
    const auto f1 = lend(0), f2 = lend(1);
    manager.doneFillingBuffer(alloc(), false);
    manager.doneFillingBuffer(alloc(), false);
    expectCounts(0, 0, 2);

    EXPECT_EQ(alloc(), f1);  // F1's frame is lost
    EXPECT_EQ(fetch(), f2);
    expectCounts(0, 1, 0);

    // Nothing free and nothing full: no buffer, no change.
    QxFrameBufferPtr out = f2;
    EXPECT_FALSE(manager.allocFillingBuffer(out));
    EXPECT_EQ(out, f2);
    expectCounts(0, 1, 0);
}

TEST_F(FrameBufferManagerTest, DiscardedBufferQueuesBehindTheFreeOnes) {
    const auto a = lend(0), b = lend(1);
    EXPECT_EQ(alloc(), a);
    manager.doneFillingBuffer(a, true);
    expectCounts(2, 0, 0);
    EXPECT_EQ(alloc(), b);
    EXPECT_EQ(alloc(), a);
    // Handing back twice changes nothing the second time.
    manager.doneFillingBuffer(a, false);
    manager.doneFillingBuffer(a, false);
    expectCounts(0, 1, 1);
}

TEST_F(FrameBufferManagerTest, SetAllEmptyRequeuesInOrderAndRevokesTheFillersBuffer) {
    const auto a = lend(0), f1 = lend(1), f2 = lend(2), x = lend(3);
    EXPECT_EQ(alloc(), a);
    EXPECT_EQ(alloc(), f1);
    EXPECT_EQ(alloc(), f2);
    EXPECT_EQ(alloc(), x);
    manager.doneFillingBuffer(a, true);
    manager.doneFillingBuffer(f1, false);
    manager.doneFillingBuffer(f2, false);
    x->frame().validCount = 1;

    manager.setAllEmpty();
    expectCounts(4, 0, 0);

    // The filler's buffer is dead: no parts, and handing it back is a no-op.
    EXPECT_TRUE(x->isRevoked());
    EXPECT_EQ(x->getSubBuffer(kDepth), nullptr);
    EXPECT_EQ(x->getSubSize(kDepth), 0u);
    EXPECT_FALSE(QxFrameBuffer::WriteGuard(*x));
    manager.doneFillingBuffer(x, false);
    expectCounts(4, 0, 0);

    // Free order: A, F1, F2, then X's memory as a fresh lending.
    EXPECT_EQ(alloc(), a);
    EXPECT_EQ(alloc(), f1);
    EXPECT_EQ(alloc(), f2);
    const auto relent = alloc();
    EXPECT_NE(relent, x);
    EXPECT_EQ(relent->address(), x->address());
    EXPECT_EQ(relent->size(), x->size());
    EXPECT_EQ(relent->layout(), layout);
    EXPECT_EQ(relent->frame().validCount, 0);
    EXPECT_EQ(relent->getSubBuffer(kColor), x->address() + 8);
    EXPECT_FALSE(a->isRevoked());
}

TEST_F(FrameBufferManagerTest, ReleaseAllRevokesEveryBufferAndForgetsIt) {
    const auto free = lend(0), full = lend(1), held = lend(2);
    EXPECT_EQ(alloc(), free);
    EXPECT_EQ(alloc(), full);
    EXPECT_EQ(alloc(), held);
    manager.doneFillingBuffer(free, true);
    manager.doneFillingBuffer(full, false);

    manager.releaseAll();
    expectCounts(0, 0, 0);
    for (const auto& b : {free, full, held}) {
        EXPECT_TRUE(b->isRevoked());
        EXPECT_EQ(b->getSubBuffer(kDepth), nullptr);
        EXPECT_EQ(b->getSubSize(kColor), 0u);
    }
    manager.doneFillingBuffer(held, false);
    expectCounts(0, 0, 0);
    QxFrameBufferPtr out;
    EXPECT_FALSE(manager.allocFillingBuffer(out));
    EXPECT_EQ(manager.fullDeq(out, 0), QX_ERR_TIMEOUT);

    // A new lending of the same memory is a new, live buffer.
    const auto again = lend(2);
    EXPECT_FALSE(again->isRevoked());
    EXPECT_EQ(alloc(), again);
}

TEST_F(FrameBufferManagerTest, NewLayoutOnlyWhileNothingIsFilledOrFull) {
    const auto a = lend(0), b = lend(1);
    const QxBufferLayoutPtr other = buildLayout({{kDepth, kMono, 16, 1}});
    manager.doneFillingBuffer(alloc(), false);
    {
        LogCapture log;
        EXPECT_EQ(manager.setBufferLayout(other), QX_ERR_BUSY);
        EXPECT_EQ(log.text(), "fillingQ or fullQ not empty\n");
    }
    EXPECT_EQ(b->layout(), layout);  // the free buffer is not changed either
    EXPECT_EQ(fetch(), a);
    EXPECT_EQ(alloc(), b);
    EXPECT_EQ(manager.setBufferLayout(other), QX_ERR_BUSY);
    manager.doneFillingBuffer(b, true);
    EXPECT_EQ(manager.setBufferLayout(other), 0);
    EXPECT_EQ(b->layout(), other);
    EXPECT_EQ(a->layout(), layout);  // fetched: no longer lent
}

TEST_F(FrameBufferManagerTest, NewLayoutStopsAtTheFirstBufferTooSmall) {
    const auto first = lend(0);
    auto small = std::make_shared<QxFrameBuffer>(memory.data() + 16, 12);
    ASSERT_EQ(manager.emptyEnq(small), 0);
    const auto third = lend(2);
    const QxBufferLayoutPtr other = buildLayout({{kDepth, kMono, 16, 1}});

    EXPECT_EQ(manager.setBufferLayout(other), QX_ERR_WRONG_SIZE);
    EXPECT_EQ(first->layout(), other);
    EXPECT_EQ(small->layout(), nullptr);
    EXPECT_EQ(third->layout(), layout);
    EXPECT_EQ(manager.emptyEnq(nullptr), QX_ERR_NULL_POINTER);
}

TEST_F(FrameBufferManagerTest, WaitEndsWithAFrameCompletedMeanwhile) {
    const auto a = lend(0);
    const auto held = alloc();
    auto fetched = std::async(std::launch::async, [&] {
        QxFrameBufferPtr out;
        const int status = manager.fullDeq(out, 10000);
        return std::make_pair(status, out);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager.doneFillingBuffer(held, false);
    const auto [status, out] = fetched.get();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, a);
}

TEST_F(FrameBufferManagerTest, UnlimitedWaitIsWokenByTheWakeCall) {
    lend(0);
    auto fetched = std::async(std::launch::async, [&] {
        QxFrameBufferPtr out;
        const int status = manager.fullDeq(out, -1);
        return std::make_pair(status, out);
    });
    // The wake reaches only a fetch that already waits: repeat until it returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fetched.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        manager.wakeWaiters(QX_ERR_TIMEOUT);
    }
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const auto [status, out] = fetched.get();
    EXPECT_EQ(status, QX_ERR_TIMEOUT);
    EXPECT_EQ(out, nullptr);
    expectCounts(1, 0, 0);
}

TEST_F(FrameBufferManagerTest, HaltFailsWaitingAndLaterFetchesAndStopsFillers) {
    lend(0);
    lend(1);
    manager.doneFillingBuffer(alloc(), false);

    auto waiter = std::async(std::launch::async, [&] {
        QxFrameBufferPtr first, second;
        const int s1 = manager.fullDeq(first, -1);   // the full frame
        const int s2 = manager.fullDeq(second, -1);  // waits until halted
        return std::make_tuple(s1, first != nullptr, s2, second != nullptr);
    });
    // Halting is sticky: it ends the wait whether it started before or after.
    manager.halt(QX_ERR_IDLE);
    const auto [s1, gotFirst, s2, gotSecond] = waiter.get();
    EXPECT_EQ(s1, 0);
    EXPECT_TRUE(gotFirst);
    EXPECT_EQ(s2, QX_ERR_IDLE);
    EXPECT_FALSE(gotSecond);

    QxFrameBufferPtr out;
    EXPECT_FALSE(manager.allocFillingBuffer(out));  // no filling after stop
    EXPECT_EQ(manager.fullDeq(out, 0), QX_ERR_IDLE);
    expectCounts(1, 0, 0);

    // A new layout opens the pool again (the next start).
    EXPECT_EQ(manager.setBufferLayout(layout), 0);
    EXPECT_TRUE(manager.allocFillingBuffer(out));
    manager.doneFillingBuffer(out, false);
    EXPECT_EQ(manager.fullDeq(out, 0), 0);
}

// A camera stop with a frame half filled: the late hand-back is ignored, no
// late frame reaches the pool, and the next start is not refused as busy.
TEST_F(FrameBufferManagerTest, StopWhileFillingThenRestart) {
    lend(0);
    lend(1);
    const auto held = alloc();
    manager.halt(QX_ERR_IDLE);
    manager.setAllEmpty();
    manager.doneFillingBuffer(held, false);
    QxFrameBufferPtr late;
    EXPECT_FALSE(manager.allocFillingBuffer(late));
    expectCounts(2, 0, 0);
    EXPECT_EQ(manager.setBufferLayout(layout), 0);
    EXPECT_NE(alloc(), held);
}

// ---- filler and fetch on their own threads -------------------------------------

TEST_F(FrameBufferManagerTest, RevokeWaitsForAWriteInProgress) {
    const auto held = (lend(0), alloc());
    std::atomic<bool> writeEnded{false};
    std::future<bool> releaser;
    {
        QxFrameBuffer::WriteGuard guard(*held);
        ASSERT_TRUE(guard);
        uint8_t* part = held->getSubBuffer(kDepth);
        ASSERT_NE(part, nullptr);
        releaser = std::async(std::launch::async, [&] {
            manager.releaseAll();
            return writeEnded.load();
        });
        // Give the release a chance to overtake the write if it could.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::memset(part, 0xAB, held->getSubSize(kDepth));
        writeEnded = true;
    }
    EXPECT_TRUE(releaser.get());
    EXPECT_FALSE(QxFrameBuffer::WriteGuard(*held));
}

// Taking buffers back marks them under the manager's mutex and waits for a
// write in progress only after letting go of it: meanwhile lending and
// fetching go on, and no filler gets a buffer until the write has ended.
TEST_F(FrameBufferManagerTest, TakingBackWaitsForTheWriterOutsideTheManagersLock) {
    constexpr auto kGuard = std::chrono::seconds(30);  // only a fault makes these waits long
    const auto held = (lend(0), alloc());
    lend(1);
    std::promise<void> holding, release;
    std::atomic<bool> writeEnded{false};
    auto writer = std::async(std::launch::async, [&, released = release.get_future()]() mutable {
        QxFrameBuffer::WriteGuard guard(*held);
        holding.set_value();
        released.wait();
        writeEnded = true;
    });
    ASSERT_EQ(holding.get_future().wait_for(kGuard), std::future_status::ready);
    auto releaser = std::async(std::launch::async, [&] {
        manager.releaseAll();
        return writeEnded.load();
    });
    const auto limit = std::chrono::steady_clock::now() + kGuard;
    while (!held->isRevoked() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(held->isRevoked()) << "the mark waits for the writer";

    auto others = std::async(std::launch::async, [&] {
        auto again = std::make_shared<QxFrameBuffer>(memory.data() + 2 * kBufferBytes, kBufferBytes);
        EXPECT_EQ(again->setLayout(layout), 0);
        const int lent = manager.emptyEnq(again);
        QxFrameBufferPtr out;
        const bool filling = manager.allocFillingBuffer(out);
        return std::make_tuple(lent, filling, manager.fullDeq(out, 0));
    });
    const bool othersEnded = others.wait_for(kGuard) == std::future_status::ready;
    EXPECT_TRUE(othersEnded) << "the manager is locked while the writer is awaited";
    EXPECT_EQ(releaser.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    release.set_value();
    writer.get();
    EXPECT_TRUE(releaser.get()) << "returned while the write was in progress";
    ASSERT_TRUE(othersEnded);
    const auto [lent, filling, fetched] = others.get();
    EXPECT_EQ(lent, 0);
    EXPECT_FALSE(filling);
    EXPECT_EQ(fetched, QX_ERR_TIMEOUT);
    // The new lending is the only one, and fillers get it again.
    expectCounts(1, 0, 0);
    EXPECT_EQ(alloc()->address(), memory.data() + 2 * kBufferBytes);
}

// The same memory lent twice would receive two frames at once: a lending
// that overlaps one in any queue is refused, one that only touches it is not,
// and memory that has been fetched is no longer lent.
TEST_F(FrameBufferManagerTest, MemoryLentAlreadyIsRefusedInEveryQueue) {
    constexpr int kRefused = QX_ERR_INVALID_PARAMETER;
    struct Candidate {
        const char* name;
        int offset;  // from the start of the lent slot
        int32_t size;
        int status;
    } candidates[] = {
        {"the same memory", 0, kBufferBytes, kRefused},
        {"the same start, fewer bytes", 0, 4, kRefused},
        {"starts inside", kBufferBytes - 1, kBufferBytes, kRefused},
        {"ends inside", 1 - kBufferBytes, kBufferBytes, kRefused},
        {"covers it", -4, 3 * kBufferBytes, kRefused},
        {"ends where it starts", -kBufferBytes, kBufferBytes, 0},
        {"starts where it ends", kBufferBytes, kBufferBytes, 0},
    };
    const char* queues[] = {"free", "filling", "full"};
    for (int queue = 0; queue < 3; ++queue) {
        for (const Candidate& c : candidates) {
            SCOPED_TRACE(std::string(queues[queue]) + ": " + c.name);
            manager.releaseAll();
            lend(3);  // a slot in the middle of the test memory
            if (queue > 0) {
                const auto taken = alloc();
                if (queue == 2) {
                    manager.doneFillingBuffer(taken, false);
                }
            }
            auto candidate = std::make_shared<QxFrameBuffer>(memory.data() + 3 * kBufferBytes + c.offset, c.size);
            EXPECT_EQ(manager.emptyEnq(candidate), c.status);
        }
    }
    manager.releaseAll();
    lend(3);
    manager.doneFillingBuffer(alloc(), false);
    fetch();
    lend(3);
    expectCounts(1, 0, 0);
}

namespace {

// A filler as a transport runs it: takes a buffer, writes one frame into every
// part under a write guard, records it and hands it back. Each frame's bytes
// and image index carry its sequence number.
class Filler {
public:
    Filler(QxFrameBufferManager& manager) : m_manager(manager) {}
    ~Filler() { stop(); }

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int frames() const { return m_frames.load(); }

private:
    void run() {
        QxFrameBufferPtr buffer;
        int32_t sequence = 0;
        while (!m_stop) {
            if (!buffer && !m_manager.allocFillingBuffer(buffer)) {
                std::this_thread::yield();
                continue;
            }
            // Where each part goes is taken when the buffer is taken, as the
            // image receiver does: once the buffer is being taken back the
            // manager hands out no part any more, while a write guard taken
            // earlier still lets its write finish.
            std::vector<uint8_t*> parts;
            for (const BufferDesc& part : buffer->layout()->descs()) {
                parts.push_back(buffer->getSubBuffer(part.componentID));
            }
            const bool allParts = std::find(parts.begin(), parts.end(), nullptr) == parts.end();
            bool written = false;
            if (allParts) {
                QxFrameBuffer::WriteGuard guard(*buffer);
                if (guard) {
                    QX_FRAME_DATA& frame = buffer->frame();
                    frame.userBuffer = buffer->address();
                    frame.bufferSize = buffer->size();
                    frame.validCount = 0;
                    for (const BufferDesc& part : buffer->layout()->descs()) {
                        uint8_t* bytes = parts[static_cast<size_t>(frame.validCount)];
                        std::memset(bytes, sequence & 0xFF, part.size);
                        QX_IMAGE_DATA& image = frame.image[frame.validCount++];
                        image.imageIndex = sequence;
                        image.componentID = static_cast<QX_COMPONENT_ID>(part.componentID);
                        image.buffer = bytes;
                        image.size = static_cast<int32_t>(part.size);
                    }
                    written = true;
                }
            }
            // Hand back outside the guard; a revoked buffer is simply given up.
            m_manager.doneFillingBuffer(buffer, !written);
            buffer.reset();
            if (written) {
                ++sequence;
                ++m_frames;
            }
        }
    }

    QxFrameBufferManager& m_manager;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_frames{0};
};

}  // namespace

using FrameBufferThreaded = FrameBufferManagerTest;

// 1000 fetches, each buffer lent again right after: frames arrive in order,
// none twice, never overwritten while the application holds them, and no
// lending is lost.
TEST_F(FrameBufferThreaded, FillerAndFetchExchangeBuffers) {
    constexpr int kBuffers = 4;
    std::set<uint8_t*> lentMemory;
    for (int i = 0; i < kBuffers; ++i) {
        lentMemory.insert(lend(i)->address());
    }
    Filler filler(manager);
    filler.start();

    int32_t lastIndex = -1;
    for (int n = 0; n < 1000; ++n) {
        QxFrameBufferPtr buffer;
        ASSERT_EQ(manager.fullDeq(buffer, 10000), 0) << n;
        ASSERT_TRUE(buffer);
        const QX_FRAME_DATA frame = buffer->frame();
        ASSERT_EQ(frame.userBuffer, buffer->address());
        ASSERT_EQ(lentMemory.count(buffer->address()), 1u);
        ASSERT_EQ(frame.validCount, 2);
        const int32_t index = frame.image[0].imageIndex;
        ASSERT_GT(index, lastIndex) << "frame delivered twice or out of order";
        lastIndex = index;
        // The application reads its images; nobody may write them meanwhile.
        std::this_thread::yield();
        for (int i = 0; i < frame.validCount; ++i) {
            const QX_IMAGE_DATA& image = frame.image[i];
            ASSERT_EQ(image.imageIndex, index);
            for (int32_t k = 0; k < image.size; ++k) {
                ASSERT_EQ(image.buffer[k], static_cast<uint8_t>(index & 0xFF)) << n;
            }
        }
        // Lend the memory again as a new lending.
        auto again = std::make_shared<QxFrameBuffer>(buffer->address(), buffer->size());
        ASSERT_EQ(again->setLayout(layout), 0);
        ASSERT_EQ(manager.emptyEnq(again), 0);
    }
    manager.halt(QX_ERR_IDLE);
    manager.setAllEmpty();
    filler.stop();
    EXPECT_GE(filler.frames(), 1000);
    expectCounts(kBuffers, 0, 0);

    // Every lent memory block is still lent, exactly once.
    std::multiset<uint8_t*> pooled;
    EXPECT_EQ(manager.setBufferLayout(layout), 0);
    for (int i = 0; i < kBuffers; ++i) {
        pooled.insert(alloc()->address());
    }
    EXPECT_EQ(pooled, std::multiset<uint8_t*>(lentMemory.begin(), lentMemory.end()));
}

// Clear while a filler is busy: once releaseAll has returned the filler never
// writes into the memory again, and a fetch waiting without limit is ended.
TEST_F(FrameBufferThreaded, ClearTakesMemoryBackFromABusyFiller) {
    for (int i = 0; i < 4; ++i) {
        lend(i);
    }
    Filler filler(manager);
    filler.start();
    std::mutex lendMutex;
    bool clearing = false;
    auto waiter = std::async(std::launch::async, [&] {
        int status = 0;
        QxFrameBufferPtr out;
        while ((status = manager.fullDeq(out, -1)) == 0 || status == QX_ERR_TIMEOUT) {
            if (!out) {
                continue;  // the frame that woke it was refilled first
            }
            auto again = std::make_shared<QxFrameBuffer>(out->address(), out->size());
            EXPECT_EQ(again->setLayout(layout), 0);
            std::lock_guard<std::mutex> lock(lendMutex);
            if (!clearing) {
                manager.emptyEnq(again);
            }
        }
        return status;
    });
    while (filler.frames() < 50) {
        std::this_thread::yield();
    }

    {
        std::lock_guard<std::mutex> lock(lendMutex);
        clearing = true;
    }
    manager.halt(QX_ERR_IDLE);
    manager.releaseAll();
    EXPECT_EQ(waiter.get(), QX_ERR_IDLE);
    std::memset(memory.data(), 0x5A, memory.size());  // the application reuses its memory
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    filler.stop();
    for (uint8_t byte : memory) {
        ASSERT_EQ(byte, 0x5A);
    }
    expectCounts(0, 0, 0);
}

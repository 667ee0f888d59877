// Frame fetch and buffer lending through the C API with the test camera's
// producer thread: a fetch waiting without limit never keeps another thread
// from giving buffers back, memory still lent is not lent twice, and a frame
// size that cannot be known because an image mode cannot be read is an error.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "support/CapiFixture.h"

using vxtest::kColor;
using vxtest::kDepth;
using vxtest::kDevice;
using vxtest::stampOf;
using vxtest::StreamCamera;

namespace {

constexpr uint32_t kDepthBytes = vxtest::kDepth64Bytes;
constexpr uint32_t kColorBytes = vxtest::kColor32Bytes;

// Buffers handed from the fetching thread to the returning one.
class Handover {
public:
    void put(void* block) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.push_back(block);
        m_cond.notify_one();
    }
    // The next block; null once closed and empty.
    void* take() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return !m_blocks.empty() || m_closed; });
        if (m_blocks.empty()) return nullptr;
        void* block = m_blocks.front();
        m_blocks.pop_front();
        return block;
    }
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<void*> m_blocks;
    bool m_closed = false;
};

using CapiFetchThreaded = vxtest::CapiFixture;

// One thread fetches without time-out and hands every frame's memory to a
// second thread, which lends it again. With two buffers the producer always
// needs the one the returning thread holds, so frames flow only if lending
// never waits for the fetch.
TEST_F(CapiFetchThreaded, UnlimitedFetchWhileAnotherThreadReturnsBuffers) {
    constexpr int kFrames = 500;
    std::shared_ptr<StreamCamera> cam;
    // No post-process: the speckle filter would clear the depth stamps.
    QX_DEV_HANDLE dev = openCamera(cam, "SC0001", vxtest::streamDescriptor("SC0001", vxtest::kNoPostProcess));
    cam->continuous = true;
    std::vector<uint8_t> first;
    ASSERT_NO_FATAL_FAILURE(startDepth64(dev, first));
    std::vector<uint8_t> second(first.size());
    ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, second.data(), static_cast<uint32_t>(second.size())));

    Handover handover;
    auto returner = std::async(std::launch::async, [&] {
        int lent = 0;
        while (void* block = handover.take()) {
            if (QXEnqueueBuffer(dev, block, static_cast<uint32_t>(first.size())) == QX_SUCCESS) ++lent;
        }
        return lent;
    });
    auto fetcher = std::async(std::launch::async, [&] {
        int frames = 0;
        int32_t last = 0;
        QX_FRAME_DATA frame{};
        while (frames < kFrames) {
            const QX_STATUS st = QXFetchFrame(dev, &frame, -1);
            if (st == QX_ERR_TIMEOUT) {
                continue;  // the frame that woke it was refilled first
            }
            if (st != QX_SUCCESS) {
                break;
            }
            EXPECT_GT(frame.image[0].imageIndex, last);
            EXPECT_EQ(static_cast<uint32_t>(frame.image[0].imageIndex), stampOf(frame.image[0]));
            last = frame.image[0].imageIndex;
            ++frames;
            handover.put(frame.userBuffer);
        }
        handover.close();
        return frames;
    });
    if (fetcher.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Unwind: stop ends the waiting fetch.
        QXStopCapture(dev);
        handover.close();
        FAIL() << "the fetch and the returning thread wait for each other";
    }
    EXPECT_EQ(kFrames, fetcher.get());
    EXPECT_EQ(kFrames, returner.get());
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
}

// A block is lent once until the camera gives it back (fetch) or forgets it
// (clear, close): lending it again while it is free, being filled or full -
// or any block that overlaps it - is refused with -1006.
TEST_F(CapiFetchThreaded, MemoryStillLentIsNotLentTwice) {
    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = openCamera(cam);
    std::vector<uint8_t> memory;
    ASSERT_NO_FATAL_FAILURE(startDepth64(dev, memory));  // lends memory, free
    const uint32_t size = static_cast<uint32_t>(memory.size());
    std::vector<uint8_t> wide(3 * size);
    auto lend = [&](void* block) { return QXEnqueueBuffer(dev, block, size); };

    // Free.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, lend(memory.data()));
    ASSERT_EQ(QX_SUCCESS, lend(wide.data() + size));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, lend(wide.data() + size / 2));  // overlaps its start
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, lend(wide.data() + size + 4));  // overlaps its end
    EXPECT_EQ(QX_SUCCESS, lend(wide.data()));                           // ends where it starts
    EXPECT_EQ(QX_SUCCESS, lend(wide.data() + 2 * size));                // starts where it ends
    ASSERT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));

    // Being filled: the producer is held inside its first frame.
    std::promise<void> reached, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    cam->afterImage = [&, released](int) {
        if (held.exchange(true)) return;
        reached.set_value();
        released.wait();
    };
    ASSERT_EQ(QX_SUCCESS, lend(memory.data()));
    cam->produce(1);
    ASSERT_EQ(std::future_status::ready, reached.get_future().wait_for(std::chrono::seconds(30)));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, lend(memory.data()));
    release.set_value();

    // Full, then fetched.
    ASSERT_TRUE(cam->waitProduced(1));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, lend(memory.data()));
    QX_FRAME_DATA frame{};
    ASSERT_EQ(QX_SUCCESS, QXFetchFrame(dev, &frame, 10000));
    EXPECT_EQ(memory.data(), frame.userBuffer);
    EXPECT_EQ(QX_SUCCESS, lend(memory.data()));

    // Forgotten by close: the memory may be lent to the next capture.
    ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    QX_FW_ERRORCODE fw = 0;
    ASSERT_EQ(QX_SUCCESS, QXOpenDevice(ifaceHandle, "SC0001", &dev, &fw));
    EXPECT_EQ(QX_SUCCESS, lend(memory.data()));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
}

// An enabled image component whose image mode cannot be read makes the frame
// size unknown: the size query and the start fail with the read's status and
// no capture starts. A component without an image mode has no image part.
TEST_F(CapiFetchThreaded, ImageModeThatCannotBeReadFailsTheFrameSizeAndTheStart) {
    struct Case {
        const char* name;
        uint32_t failing;  // component whose image mode read fails
        QX_STATUS status;  // what its read returns
    } cases[] = {
        {"depth fails with the device error", kDepth, QX_ERR_DEVICE},
        {"colour fails with a time-out", kColor, QX_ERR_TIMEOUT},
    };
    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = openCamera(cam);
    ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth | kColor | kDevice));
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3109, vxtest::kDepth64));
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kColor, 0x3109, vxtest::kColor32));
    uint32_t whole = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &whole));
    EXPECT_EQ(kDepthBytes + kColorBytes, whole);  // the device component adds nothing
    std::vector<uint8_t> memory(whole);
    ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, memory.data(), whole));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cam->failingReads[c.failing | 0x3109] = c.status;
        uint32_t size = 12345;
        EXPECT_EQ(c.status, QXGetFrameBufferSize(dev, &size));
        EXPECT_EQ(12345u, size);
        EXPECT_EQ(c.status, QXStartCapture(dev));
        EXPECT_FALSE(cam->isCapturing());
        EXPECT_EQ(0, cam->starts);

        cam->failingReads.clear();
        ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &size));
        EXPECT_EQ(whole, size);
    }
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
}

}  // namespace

// Frame fetch and buffer lending through the camera, with the test camera's
// producer thread standing in for a transport: frame layouts, oldest-first
// delivery into lent memory, waits that stop, clear and close end, and memory
// that no producer reaches once the application has taken it back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "QXApi.h"
#include "StreamCamera.h"
#include "camera/QxCamera.h"

using vxtest::kColor;
using vxtest::kDepth;
using vxtest::kLeftIR;
using vxtest::LogCapture;
using vxtest::ScopedWorkDir;
using vxtest::stampOf;
using vxtest::StreamCamera;

namespace {

constexpr uint32_t kDepthBytes = vxtest::kDepth64Bytes;
constexpr uint32_t kColorBytes = vxtest::kColor32Bytes;
// Depth takes 64 * 48 * 2 = 6144 bytes and colour 32 * 24 * 2 = 1536, so a whole frame is 7680
// bytes with the colour image starting at offset 6144.
constexpr uint32_t kFrameBytes = kDepthBytes + kColorBytes;

// An open camera with depth 64 x 48 and colour 32 x 24 enabled.
class CameraFetch : public ::testing::Test {
protected:
    // The order matters: the image modes and the enabled components are inputs of
    // updateBufferLayout, and enqueueBuffer later measures each lent block against the layout
    // computed here.
    void SetUp() override {
        ASSERT_EQ(0, cam.open());
        // A full feature id is the component's bits joined with the feature's own, so depth
        // (0x10000) with 0x3109 gives 0x13109.
        cam.setDevice<uint32_t>(kDepth | 0x3109, vxtest::kDepth64);
        cam.setDevice<uint32_t>(kColor | 0x3109, vxtest::kColor32);
        cam.setEnabledComponents(kDepth | kColor);
        ASSERT_EQ(0, cam.updateBufferLayout());
    }

    // Lends `count` new blocks of the frame size.
    void lend(int count) {
        // An ASSERT in this helper ends only the helper, not the calling test, so a refused block
        // shows up as a failure while the test goes on.
        for (int i = 0; i < count; ++i) {
            memory.push_back(std::make_unique<uint8_t[]>(kFrameBytes));
            // The camera receives a bare pointer and the block stays owned by `memory`, which must
            // not be cleared while the camera may still write to it.
            ASSERT_EQ(0, cam.enqueueBuffer(memory.back().get(), static_cast<int>(kFrameBytes)));
        }
    }

    // Runs `action` until a fetch without time-out on another thread has
    // returned; its status.
    int endWaitingFetch(const std::function<void()>& action) {
        // The fetch waits without limit, so it needs its own thread while this one runs the action
        // that should end it.
        auto fetch = std::async(std::launch::async, [this] {
            QX_FRAME_DATA frame{};
            return cam.fetchFrame(&frame, -1);
        });
        // The action is repeated every 20 ms because its first run may come before the fetch has
        // begun to wait, and a single early clear would then wake nobody. The loop gives up after
        // ten seconds.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            action();
        } while (fetch.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
                 std::chrono::steady_clock::now() < limit);
        // The loop can also end on the time limit, so a wait of zero tells which of the two
        // happened.
        EXPECT_EQ(std::future_status::ready, fetch.wait_for(std::chrono::seconds(0)));
        return fetch.get();
    }

    // Declared before the camera, so the directory exists before the camera is built and is
    // removed only after the camera is gone.
    ScopedWorkDir dir;
    // No post-process: the speckle filter would clear the depth stamps.
    StreamCamera cam{nullptr, "SC0001", vxtest::streamDescriptor("SC0001", vxtest::kNoPostProcess)};
    // Owns the lent blocks. Growing the vector moves the pointers but not the blocks, so addresses
    // already lent stay valid.
    std::vector<std::unique_ptr<uint8_t[]>> memory;
};

// The expected numbers follow from the modes. Depth 640 * 480 * 2 = 614400 and colour 1280 * 960 *
// 2 = 2457600 add up to 3072000. At 10 bits, 1281 * 3 = 3843 pixels need 4803.75 bytes, which is
// cut to 4803; one byte of padding then puts the next image at 4804.
TEST_F(CameraFetch, LayoutPlacesEnabledImagesInComponentOrder) {
    struct Case {
        const char* name;
        uint32_t components;
        uint32_t depthMode, irMode, colorMode;
        uint32_t volume;
        std::vector<orvantis::BufferDesc> parts;
    } cases[] = {
        {"depth 640x480 + colour 1280x960",
         kDepth | kColor,
         vxtest::kDepth640,
         vxtest::kIr8Bit,
         vxtest::kColor1280,
         3072000,
         {{static_cast<int32_t>(kDepth), 614400, 0, 0}, {static_cast<int32_t>(kColor), 2457600, 614400, 0}}},
        {"10-bit 1281x3",
         kLeftIR,
         vxtest::kDepth640,
         vxtest::kIr10Bit,
         vxtest::kColor1280,
         4804,
         {{static_cast<int32_t>(kLeftIR), 4803, 0, 1}}},
        {"10-bit before colour",
         kLeftIR | kColor,
         vxtest::kDepth640,
         vxtest::kIr10Bit,
         vxtest::kColor32,
         4804 + kColorBytes,
         {{static_cast<int32_t>(kLeftIR), 4803, 0, 1}, {static_cast<int32_t>(kColor), kColorBytes, 4804, 0}}},
        {"nothing enabled", 0, vxtest::kDepth640, vxtest::kIr8Bit, vxtest::kColor1280, 0, {}},
    };
    // The same camera serves all cases, so every case sets all three modes, including those of
    // components it leaves disabled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cam.setDevice<uint32_t>(kDepth | 0x3109, c.depthMode);
        cam.setDevice<uint32_t>(kLeftIR | 0x3109, c.irMode);
        cam.setDevice<uint32_t>(kColor | 0x3109, c.colorMode);
        cam.setEnabledComponents(c.components);
        // Capturing starts just before the layout is computed, so the count below sees the lines
        // of this one call.
        LogCapture log;
        ASSERT_EQ(0, cam.updateBufferLayout());
        // Starts at a wrong value, so the case with nothing enabled proves that a zero is really
        // written.
        uint32_t volume = 1;
        ASSERT_EQ(0, cam.frameBufferSize(volume));
        EXPECT_EQ(c.volume, volume);
        for (const auto& p : c.parts) {
            char line[160];
            // The single parts are checked through the log text, so a change to the wording of
            // that message breaks this test.
            std::snprintf(line, sizeof line,
                          "Layout info: component ID (0x%x), size (%u), offset (%d), padding size (%u)",
                          static_cast<unsigned>(p.componentID), p.size, p.offset, p.paddingSize);
            EXPECT_TRUE(log.contains(line)) << line;
        }
        // Rules out extra parts, which the loop above would not notice. With nothing enabled it
        // expects no line at all.
        EXPECT_EQ(static_cast<int>(c.parts.size()), log.count("Layout info"));
    }
    // The depth part's line comes before the colour part's.
    cam.setDevice<uint32_t>(kColor | 0x3109, vxtest::kColor1280);
    // Colour was written before depth on purpose: the logged order must come from the components,
    // not from the order of the writes.
    cam.setDevice<uint32_t>(kDepth | 0x3109, vxtest::kDepth640);
    cam.setEnabledComponents(kDepth | kColor);
    LogCapture log;
    ASSERT_EQ(0, cam.updateBufferLayout());
    // The closing bracket is part of the search text; without it 0x10000 would also match the
    // colour id 0x100000.
    const int depthLine = log.indexOf("component ID (0x10000)");
    const int colorLine = log.indexOf("component ID (0x100000)");
    // A depth line that was not found gives a negative index, and the comparison below would then
    // pass for the wrong reason.
    ASSERT_GE(depthLine, 0);
    EXPECT_GT(colorLine, depthLine);
}

// The frame needs 7680 bytes, so 7679 is one too few and 7680 is the smallest size accepted. The
// size of -1 checks that the comparison is signed: read as unsigned it would be huge and would
// pass.
TEST_F(CameraFetch, LendingRefusesSizesTheLayoutDoesNotFit) {
    std::vector<uint8_t> block(kFrameBytes);
    LogCapture log;
    EXPECT_EQ(QX_ERR_WRONG_SIZE, cam.enqueueBuffer(block.data(), static_cast<int>(kFrameBytes - 1)));
    EXPECT_EQ(QX_ERR_WRONG_SIZE, cam.enqueueBuffer(block.data(), -1));
    EXPECT_TRUE(log.contains("fb layout vol(7680) > bufSize(-1)"));
    // A refused block must not enter the queue, or a producer could later be given memory that is
    // too small.
    EXPECT_EQ(0u, cam.frameBufferManager().emptyCount());
    EXPECT_EQ(0, cam.enqueueBuffer(block.data(), static_cast<int>(kFrameBytes)));
    EXPECT_EQ(1u, cam.frameBufferManager().emptyCount());
}

TEST_F(CameraFetch, FetchWithoutAFrameTimesOutAndLeavesTheRecord) {
    lend(2);
    ASSERT_EQ(0, cam.start());
    QX_FRAME_DATA frame{};
    // An arbitrary mark that no fetch would produce here; finding it unchanged shows that a failed
    // fetch does not touch the caller's record.
    frame.validCount = 77;
    // A time-out of zero only polls, while the next call really waits for 20 ms. Both end with the
    // same status.
    EXPECT_EQ(QX_ERR_TIMEOUT, cam.fetchFrame(&frame, 0));
    EXPECT_EQ(QX_ERR_TIMEOUT, cam.fetchFrame(&frame, 20));
    EXPECT_EQ(77, frame.validCount);
    EXPECT_EQ(QX_ERR_NULL_POINTER, cam.fetchFrame(nullptr, 0));

    // After stop a fetch returns at once, without a frame.
    ASSERT_EQ(0, cam.stop());
    // The time-out of -1 means no limit, so this call can return only because the capture has
    // ended.
    EXPECT_EQ(QX_ERR_TIMEOUT, cam.fetchFrame(&frame, -1));
    EXPECT_EQ(77, frame.validCount);
}

// Holds the producer between the first and the second image of its first
// frame, until released; then waits (bounded) for it to give the frame up.
class ProducerHold {
public:
    // Takes over the camera's afterImage hook. The hook captures this object and the count
    // function captures the camera, so both must be alive while the producer can still call the
    // hook.
    template <class Camera>
    explicit ProducerHold(Camera& cam) : m_abandoned([&cam] { return cam.abandoned(); }) {
        // A shared_future can be copied, which keeps the lambda copyable; a plain future can only
        // be moved.
        std::shared_future<void> released = m_release.get_future().share();
        cam.afterImage = [this, released](int image) {
            // The pause happens once. A second set_value on the same promise would throw, and
            // later frames have to pass without stopping.
            if (image == 0 && m_first) {
                m_first = false;
                m_reached.set_value();
                released.wait();
            }
        };
    }

    // May be called once per object, since a promise hands out its future a single time.
    bool waitReached() {
        return m_reached.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    // May also be called only once. It returns after ten seconds even if no frame was given up, so
    // callers check abandoned() themselves.
    void releaseAndWaitAbandoned() {
        m_release.set_value();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_abandoned() < 1 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::promise<void> m_reached;
    std::promise<void> m_release;
    // True until the first image has been seen; the hook clears it before it signals, so the hold
    // cannot trigger again.
    bool m_first = true;
    // Keeps the camera's type out of the class; only the constructor needs to know it.
    std::function<int()> m_abandoned;
};

using CameraFetchThreaded = CameraFetch;

// Four blocks are lent and three frames made, so one block is still empty at the end and the last
// poll has to time out.
TEST_F(CameraFetchThreaded, FramesArriveOldestFirstInsideTheLentMemory) {
    lend(4);
    ASSERT_EQ(0, cam.start());
    cam.produce(3);
    // All three frames are waiting before the first fetch, so the order seen below is that of the
    // queue and not of thread timing.
    ASSERT_TRUE(cam.waitProduced(3));

    std::set<uint8_t*> lent;
    for (auto& m : memory) lent.insert(m.get());
    for (int expected = 1; expected <= 3; ++expected) {
        QX_FRAME_DATA frame{};
        ASSERT_EQ(0, cam.fetchFrame(&frame, 1000));
        auto* base = static_cast<uint8_t*>(frame.userBuffer);
        EXPECT_EQ(1u, lent.count(base));
        EXPECT_EQ(static_cast<int32_t>(kFrameBytes), frame.bufferSize);
        ASSERT_EQ(2, frame.validCount);
        EXPECT_EQ(kDepth, frame.image[0].componentID);
        EXPECT_EQ(base, frame.image[0].buffer);
        EXPECT_EQ(static_cast<int32_t>(kDepthBytes), frame.image[0].size);
        EXPECT_EQ(64, frame.image[0].width);
        EXPECT_EQ(48, frame.image[0].height);
        EXPECT_EQ(QX_PIXEL_FORMAT_DEPTH16, frame.image[0].pixelFormat);
        EXPECT_EQ(kColor, frame.image[1].componentID);
        EXPECT_EQ(base + kDepthBytes, frame.image[1].buffer);
        EXPECT_EQ(QX_PIXEL_FORMAT_YUYV, frame.image[1].pixelFormat);
        for (int i = 0; i < 2; ++i) {
            // The index tells the order of delivery, and the stamp in the pixels tells that the
            // image data belong to that same frame.
            EXPECT_EQ(expected, frame.image[i].imageIndex);
            EXPECT_EQ(static_cast<uint32_t>(expected), stampOf(frame.image[i]));
        }
    }
    QX_FRAME_DATA none{};
    EXPECT_EQ(QX_ERR_TIMEOUT, cam.fetchFrame(&none, 0));
}

TEST_F(CameraFetchThreaded, StopClearAndCloseEndAFetchWaitingWithoutLimit) {
    // Stop and clear leave the camera open and the wait ends as a time-out; close ends it with
    // QX_ERR_IDLE.
    struct Case {
        const char* name;
        std::function<void(StreamCamera&)> action;
        int status;
    } cases[] = {
        {"stop", [](StreamCamera& c) { c.stop(); }, QX_ERR_TIMEOUT},
        {"clear", [](StreamCamera& c) { c.clearBufferQueue(); }, QX_ERR_TIMEOUT},
        {"close", [](StreamCamera& c) { c.close(false); }, QX_ERR_IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!cam.isOpen()) {
            ASSERT_EQ(0, cam.open());
        }
        // The clear case leaves the capture running, and start would refuse a camera that is
        // already capturing.
        if (cam.isCapturing()) {
            ASSERT_EQ(0, cam.stop());
        }
        // The queue is emptied before the blocks are freed, so the camera holds no pointer to
        // released memory.
        cam.clearBufferQueue();
        memory.clear();
        lend(2);
        ASSERT_EQ(0, cam.start());
        EXPECT_EQ(c.status, endWaitingFetch([&] { c.action(cam); }));
        // The camera mutex is free again: lending, stopping and starting
        // go on.
        std::vector<uint8_t> extra(kFrameBytes);
        // In the close case this lends to a closed camera, which is accepted as well.
        EXPECT_EQ(0, cam.enqueueBuffer(extra.data(), static_cast<int>(extra.size())));
        // Takes the block back before the vector goes out of scope.
        cam.clearBufferQueue();
    }
}

TEST_F(CameraFetchThreaded, MemoryTakenBackMidFrameIsNeverWrittenAgain) {
    // The producer keeps its buffer over stop, like the USB/TCP transport,
    // and is held between the first and the second image of its frame.
    cam.joinOnStop = false;
    // Installed before the producer gets work; otherwise the first frame could be finished before
    // the hook exists.
    ProducerHold hold(cam);
    lend(1);
    uint8_t* block = memory[0].get();
    ASSERT_EQ(0, cam.start());
    cam.produce(1);
    ASSERT_TRUE(hold.waitReached());

    ASSERT_EQ(0, cam.stop());
    // Stop alone keeps the lending, as the next test shows, so only this call gives the block
    // back.
    cam.clearBufferQueue();
    // The memory is the application's again: it reuses it, then frees it.
    std::memset(block, 0xA5, kFrameBytes);
    // Taken after the fill and before the producer is released, so a byte written later shows as a
    // difference.
    std::vector<uint8_t> copy(block, block + kFrameBytes);
    hold.releaseAndWaitAbandoned();
    EXPECT_EQ(1, cam.abandoned());
    // The interrupted frame counts as abandoned and not as produced, so it can never be fetched.
    EXPECT_EQ(0, cam.produced());
    EXPECT_EQ(0, std::memcmp(copy.data(), block, kFrameBytes));
    memory.clear();  // freed: a late write would be a use after free
    EXPECT_EQ(0, cam.close(false));
}

TEST_F(CameraFetchThreaded, StopReLendsTheBufferAProducerHeld) {
    cam.joinOnStop = false;
    ProducerHold hold(cam);
    lend(1);
    ASSERT_EQ(0, cam.start());
    cam.produce(1);
    ASSERT_TRUE(hold.waitReached());
    ASSERT_EQ(0, cam.stop());
    // The lending survives stop; the held object does not reach it.
    EXPECT_EQ(1u, cam.frameBufferManager().emptyCount());
    // Only now does the old producer pass go on. It must give its frame up although the same block
    // is lent again.
    hold.releaseAndWaitAbandoned();
    EXPECT_EQ(1, cam.abandoned());

    // The next capture fills the same memory with a whole frame.
    ASSERT_EQ(0, cam.start());
    // The hold has already been used, so this frame runs through without a pause.
    cam.produce(1);
    QX_FRAME_DATA frame{};
    ASSERT_EQ(0, cam.fetchFrame(&frame, 10000));
    EXPECT_EQ(memory[0].get(), frame.userBuffer);
    EXPECT_EQ(2, frame.validCount);
    // Colour is the image written after the pause, so it would show a half-filled frame. It is
    // compared with its own index, so the test does not depend on whether the abandoned frame used
    // up a number.
    EXPECT_EQ(stampOf(frame.image[1]), static_cast<uint32_t>(frame.image[1].imageIndex));
}

// One of the four blocks is kept by the application, so three go round between producer and test
// for 300 fetches.
TEST_F(CameraFetchThreaded, FetchAndLendAgainWhileTheProducerRuns) {
    cam.continuous = true;
    lend(4);
    std::set<uint8_t*> lent;
    for (auto& m : memory) lent.insert(m.get());
    ASSERT_EQ(0, cam.start());

    // A fetched block that is kept is never filled again.
    QX_FRAME_DATA kept{};
    ASSERT_EQ(0, cam.fetchFrame(&kept, 10000));
    auto* keptBlock = static_cast<uint8_t*>(kept.userBuffer);
    // Overwrites the whole kept block with a pattern that the last loop looks for, so a single
    // stray write is found.
    std::memset(keptBlock, 0x3C, kFrameBytes);

    int32_t last = kept.image[0].imageIndex;
    const int before = cam.produced();
    for (int n = 0; n < 300; ++n) {
        QX_FRAME_DATA frame{};
        ASSERT_EQ(0, cam.fetchFrame(&frame, 10000)) << n;
        ASSERT_EQ(2, frame.validCount);
        auto* block = static_cast<uint8_t*>(frame.userBuffer);
        ASSERT_NE(keptBlock, block);
        ASSERT_EQ(1u, lent.count(block));
        // Greater, not exactly one more: skipped frames are allowed, but repeated or reversed ones
        // are not.
        ASSERT_GT(frame.image[0].imageIndex, last) << "a frame came twice or out of order";
        last = frame.image[0].imageIndex;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(static_cast<uint32_t>(last), stampOf(frame.image[i])) << n;
        }
        // Comes after all reads of the frame, because the producer may refill the block as soon as
        // it is lent again.
        ASSERT_EQ(0, cam.enqueueBuffer(block, static_cast<int>(kFrameBytes)));
    }
    EXPECT_GE(cam.produced() - before, 300);
    // The kept block is compared after the stop, so the check covers the entire run.
    ASSERT_EQ(0, cam.stop());
    for (uint32_t i = 0; i < kFrameBytes; ++i) {
        ASSERT_EQ(0x3C, keptBlock[i]) << i;
    }
}

}  // namespace

// Taking lent memory back from a producer in the middle of a write: stop,
// clear and close return only once the write has ended and never write-lock
// the frame buffer manager meanwhile, so lending and fetching go on while
// they wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "QXApi.h"
#include "StreamCamera.h"
#include "camera/QxCamera.h"

using vxtest::kDepth;
using vxtest::ScopedWorkDir;
using vxtest::StreamCamera;

namespace {

constexpr uint32_t kFrameBytes = 64 * 48 * 2;      // DEPTH16 64 x 48
constexpr auto kGuard = std::chrono::seconds(30);  // bounds waits that only a fault makes long

// Waits until `ready` holds, yielding; false after kGuard.
bool waitFor(const std::function<bool()>& ready) {
    const auto limit = std::chrono::steady_clock::now() + kGuard;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// The producer of an open, capturing camera is held inside the write guard of
// its first image until released.
class HeldWriter {
public:
    explicit HeldWriter(StreamCamera& cam) {
        std::shared_future<void> released = m_release.get_future().share();
        cam.duringWrite = [this, released](orvantis::QxFrameBuffer& buffer, int) {
            if (m_buffer.load() != nullptr) return;
            m_buffer = &buffer;
            released.wait();
            m_writeEnded = true;
        };
    }
    ~HeldWriter() { release(); }

    bool waitHeld() {
        return waitFor([this] { return m_buffer.load() != nullptr; });
    }
    // The buffer the producer writes into; valid while it is held.
    orvantis::QxFrameBuffer& buffer() { return *m_buffer.load(); }
    void release() {
        if (!m_released.exchange(true)) m_release.set_value();
    }
    bool writeEnded() const { return m_writeEnded.load(); }

private:
    std::promise<void> m_release;
    std::atomic<bool> m_released{false};
    std::atomic<orvantis::QxFrameBuffer*> m_buffer{nullptr};
    std::atomic<bool> m_writeEnded{false};
};

using CameraTakeBackThreaded = ::testing::Test;

TEST_F(CameraTakeBackThreaded, StopClearAndCloseWaitForAWriteInProgressWithoutBlockingTheManager) {
    struct Case {
        const char* name;
        std::function<int(StreamCamera&)> action;
        int fetchStatus;  // of a fetch without wait while the action waits
    } cases[] = {
        {"stop", [](StreamCamera& c) { return c.stop(); }, QX_ERR_TIMEOUT},
        {"clear",
         [](StreamCamera& c) {
             c.clearBufferQueue();
             return 0;
         },
         QX_ERR_TIMEOUT},
        {"close", [](StreamCamera& c) { return c.close(false); }, QX_ERR_IDLE},
    };
    ScopedWorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamCamera cam{nullptr, "SC0001", vxtest::streamDescriptor()};
        std::atomic<bool> closing{false};
        cam.onHook = [&](const char* hook) {
            if (std::strcmp(hook, "close") == 0) closing = true;
        };
        cam.joinOnStop = false;  // like the USB/TCP transport, the producer outlives stop
        ASSERT_EQ(0, cam.open());
        cam.setDevice<uint32_t>(kDepth | 0x3109, vxtest::kDepth64);
        cam.setEnabledComponents(kDepth);
        ASSERT_EQ(0, cam.updateBufferLayout());
        std::vector<uint8_t> block(kFrameBytes), other(kFrameBytes);
        ASSERT_EQ(0, cam.enqueueBuffer(block.data(), static_cast<int>(kFrameBytes)));

        std::future<std::pair<int, bool>> taking;
        HeldWriter writer(cam);
        ASSERT_EQ(0, cam.start());
        cam.produce(1);
        ASSERT_TRUE(writer.waitHeld());

        taking = std::async(std::launch::async, [&] {
            const int status = c.action(cam);
            return std::make_pair(status, writer.writeEnded());
        });
        // The action has taken the buffer away (stop, clear) or asks the
        // transport to end (close), and now waits for the writer.
        ASSERT_TRUE(waitFor([&] { return writer.buffer().isRevoked() || closing.load(); }));

        // The manager is free: lending and fetching complete meanwhile.
        auto lending = std::async(std::launch::async, [&] {
            QX_FRAME_DATA frame{};
            const int fetched = cam.fetchFrame(&frame, 0);
            return std::make_pair(cam.enqueueBuffer(other.data(), static_cast<int>(kFrameBytes)), fetched);
        });
        const bool lendingEnded = lending.wait_for(kGuard) == std::future_status::ready;
        EXPECT_TRUE(lendingEnded) << "lending waits for the held writer";
        EXPECT_EQ(std::future_status::timeout, taking.wait_for(std::chrono::seconds(0)));

        writer.release();
        const auto [status, writeEndedFirst] = taking.get();
        EXPECT_EQ(0, status);
        EXPECT_TRUE(writeEndedFirst) << "returned while the write was in progress";
        ASSERT_TRUE(lendingEnded);
        const auto [lent, fetched] = lending.get();
        EXPECT_EQ(0, lent);
        EXPECT_EQ(c.fetchStatus, fetched);

        // The memory is the application's again: no late write reaches it.
        std::memset(block.data(), 0x5A, block.size());
        if (cam.isOpen()) {
            ASSERT_TRUE(waitFor([&] { return cam.abandoned() == 1; }));
            cam.stop();
            ASSERT_EQ(0, cam.close(false));  // joins the producer
        }
        for (uint8_t byte : block) ASSERT_EQ(0x5A, byte);
    }
}

}  // namespace

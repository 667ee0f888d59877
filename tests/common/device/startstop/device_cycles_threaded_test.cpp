// Many start and stop cycles of one device while frames flow and another
// thread empties the output queues: after every step the device's state
// matches the streams that run, and the frames keep arriving. Run under
// ThreadSanitizer and AddressSanitizer as well.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EmulatedDevice.h"

namespace {

using startstop::EmulatedDevice;
using startstop::OutputDrain;

constexpr QX_COMPONENT_ID kDepth = QX_COMPONENT_DEPTH;
constexpr QX_COMPONENT_ID kColor = QX_COMPONENT_COLOR;
// Cycles of a run (VX_DEVICE_CYCLES sets another count). Every start and
// stop waits for the camera's answers, a few milliseconds a step against
// the emulator; under ThreadSanitizer a step costs ten times that, and
// fewer cycles still cross every interleaving the checker looks for.
#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultCycles = 200;
#else
constexpr int kDefaultCycles = 1000;
#endif
// Every this many cycles the test waits until a frame of each running
// stream reached the drain.
constexpr int kFrameCheckEvery = 25;

int cycleCount() {
    const char* text = std::getenv("VX_DEVICE_CYCLES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : kDefaultCycles;
}

// One step of a cycle: start a stream, stop one, or stop everything.
struct Step {
    enum Kind { Start, Stop, StopAll } kind;
    QX_COMPONENT_ID component;
};

// The cycles run these in turn: one-stream stops in either order, the full
// stop with one and with two streams running.
const std::vector<std::vector<Step>> kCycles = {
    {{Step::Start, kDepth}, {Step::Start, kColor}, {Step::Stop, kColor}, {Step::Stop, kDepth}},
    {{Step::Start, kColor}, {Step::Start, kDepth}, {Step::Stop, kDepth}, {Step::StopAll, 0}},
    {{Step::Start, kDepth}, {Step::StopAll, 0}},
    {{Step::Start, kDepth}, {Step::Start, kColor}, {Step::Stop, kDepth}, {Step::Stop, kColor}},
};

// The device's state agrees with the streams expected to run.
void expectRunning(const OrvantisDevice& dev, QX_COMPONENT_ID running) {
    EXPECT_EQ(running, dev.started_components);
    EXPECT_EQ((running & kDepth) != 0, dev.depth_streaming);
    EXPECT_EQ((running & kColor) != 0, dev.color_streaming);
    EXPECT_EQ(running != 0, dev.capturing);
    EXPECT_EQ(running != 0, dev.cam_wrapper.fetch_enabled.load());
}

using ThreadedDeviceCycles = EmulatedDevice;

TEST_F(ThreadedDeviceCycles, StatesStayConsistentWhileFramesFlow) {
    // Small images at a high rate: depth 320 x 200, colour 320 x 240.
    ASSERT_NO_FATAL_FAILURE(open({"--fps", "200", "--depth-res", "8", "--color-res", "1"}));
    OrvantisDevice& dev = *device;
    OutputDrain drain(dev);

    const int cycles = cycleCount();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        QX_COMPONENT_ID running = 0;
        for (const Step& step : kCycles[cycle % kCycles.size()]) {
            if (step.kind == Step::Start) {
                ASSERT_EQ(0, dev.device_start(step.component, true));
                running |= step.component;
            } else if (step.kind == Step::Stop) {
                ASSERT_EQ(0, dev.device_stop(step.component));
                running &= ~step.component;
            } else {
                ASSERT_EQ(0, dev.device_stop());
                running = 0;
            }
            expectRunning(dev, running);
            if (cycle % kFrameCheckEvery == 0 && running != 0) {
                // Frames of every running stream get through.
                const long depth = drain.frames(QUEUE_DEPTH_OUTPUT);
                const long color = drain.frames(QUEUE_COLOR_OUTPUT);
                EXPECT_TRUE(vxtest::waitUntil(
                    [&] {
                        return ((running & kDepth) == 0 || drain.frames(QUEUE_DEPTH_OUTPUT) > depth) &&
                               ((running & kColor) == 0 || drain.frames(QUEUE_COLOR_OUTPUT) > color);
                    },
                    startstop::kFrameWaitMs));
            }
            if (HasFatalFailure()) return;
        }
    }
    drain.stop();
    EXPECT_GT(drain.frames(QUEUE_DEPTH_OUTPUT), 0);
    EXPECT_GT(drain.frames(QUEUE_COLOR_OUTPUT), 0);
}

}  // namespace

// The network frame receiver's start and stop, and its pings, over scripted
// streams on a clock the test moves.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LogCapture.h"
#include "QXApi.h"
#include "ScriptedStream.h"
#include "WaitUntil.h"
#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "gevcam/QxGevReceiver.h"

namespace {

using orvantis::QxBufferLayout;
using orvantis::QxBufferLayoutPtr;
using orvantis::QxFrameBuffer;
using orvantis::QxFrameBufferManager;
using orvantis::QxFrameBufferPtr;
using orvantis::QxGevReceiver;
using vxtest::ScriptedStream;

constexpr uint32_t kComponents[] = {QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR};
// One byte for each pixel of the 4 x 2 mono part that the rig puts in the layout: 4 * 2 = 8.
constexpr uint32_t kPartBytes = 8;
constexpr int kWaitMs = 20000;

// A receiver over two scripted streams with a single frame buffer lent to it. A test that wants a
// second frame has to hand the buffer back first.
struct Rig {
    Rig() {
        std::vector<QxBufferLayout::ImagePart> parts;
        for (uint32_t component : kComponents) {
            streams.push_back(std::make_shared<ScriptedStream>());
            working.push_back({streams.back(), component, kPartBytes});
            parts.push_back({static_cast<int32_t>(component), static_cast<uint32_t>(QX_PIXEL_FORMAT_MONO), 4, 2});
        }
        EXPECT_EQ(QxBufferLayout::build(parts, layout), 0);
        EXPECT_EQ(manager.setBufferLayout(layout), 0);
        // Sized once and then left alone: the frame buffer is built on this raw pointer, so a
        // later resize of the vector could leave it dangling.
        memory.assign(layout->volume(), 0);
        auto buffer = std::make_shared<QxFrameBuffer>(memory.data(), static_cast<int32_t>(memory.size()));
        EXPECT_EQ(buffer->setLayout(layout), 0);
        EXPECT_EQ(manager.emptyEnq(buffer), 0);
    }
    // Ends the receiver's threads also when a failed ASSERT leaves the test early.
    ~Rig() { receiver.stop(); }

    // Compares for equality, not "at least": a stream pinged once too often makes a wait on this
    // run into its time-out.
    bool eachPinged(int times) {
        for (const auto& s : streams) {
            if (s->pings() != times) return false;
        }
        return true;
    }

    std::shared_ptr<vxtest::SteppedReceiverClock> clock = std::make_shared<vxtest::SteppedReceiverClock>();
    std::vector<std::shared_ptr<ScriptedStream>> streams;
    QxGevReceiver::WorkingStreams working;
    QxBufferLayoutPtr layout;
    std::vector<uint8_t> memory;
    QxFrameBufferManager manager;
    // Declared last, so it is destroyed before the manager, memory and streams it works on. It is
    // also constructed while `working` is still empty; the constructor body fills that in before
    // any start.
    QxGevReceiver receiver{working, manager, clock};
};

TEST(GevReceiverLifecycleThreaded, StartAndStopAreIdempotentAndARestartRunsAfresh) {
    vxtest::LogCapture log;
    Rig rig;
    EXPECT_EQ(rig.receiver.stop(), 0) << "stop on a stopped receiver";
    EXPECT_FALSE(rig.receiver.isRunning());

    // Log, ping and block counts run on over both passes, so the second pass expects totals of 2,
    // not 1.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(rig.receiver.start(), 0);
        EXPECT_EQ(rig.receiver.start(), 0) << "start on a running receiver";
        EXPECT_TRUE(rig.receiver.isRunning());
        ASSERT_TRUE(vxtest::waitUntil([&] { return rig.eachPinged(run); }, kWaitMs)) << "each stream pinged at start";

        // The run delivers frames.
        for (const auto& s : rig.streams) s->push({vxtest::image(static_cast<uint16_t>(run))});
        QxFrameBufferPtr frame;
        ASSERT_EQ(rig.manager.fullDeq(frame, kWaitMs), 0);
        EXPECT_EQ(frame->frame().validCount, 2);
        // The block id equals the run number, so a frame left over from run 1 would fail in run 2.
        EXPECT_EQ(frame->frame().image[0].reserved[0], run);
        // Gives the only buffer back; without it the second run would have nothing to fill.
        ASSERT_EQ(rig.manager.emptyEnq(frame), 0);

        EXPECT_EQ(rig.receiver.stop(), 0);
        EXPECT_EQ(rig.receiver.stop(), 0);
        EXPECT_FALSE(rig.receiver.isRunning());
        EXPECT_EQ(log.count("Receiver started..."), run) << "one main thread per start";
        EXPECT_EQ(log.count("Receiver exit"), run);
        EXPECT_EQ(log.count("[0] begin..."), log.count("[0] end")) << "every task ended";
    }
}

TEST(GevReceiverLifecycleThreaded, PingsEachStreamAtStartAndAfterEveryIntervalOfTheClock) {
    Rig rig;
    rig.receiver.setPingInterval(QxGevReceiver::kDefaultPingMicros);
    ASSERT_EQ(rig.receiver.start(), 0);
    ASSERT_TRUE(vxtest::waitUntil([&] { return rig.eachPinged(1); }, kWaitMs));

    // Each task looks at the clock before every receive call: two calls
    // after a step mean one look at the new time.
    const auto lookedAgain = [&rig] {
        // Taken when lookedAgain is called, so call it before moving the clock. With 5 calls
        // counted here, call 6 may follow a look made before the step, but the look ahead of call
        // 7 comes after it.
        std::vector<int> calls;
        for (const auto& s : rig.streams) calls.push_back(s->receiveCalls());
        // `calls` is captured by value because the returned check outlives this scope.
        return [&rig, calls] {
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (rig.streams[i]->receiveCalls() < calls[i] + 2) return false;
            }
            return true;
        };
    };
    struct Step {
        int64_t micros;
        int pings;
    };
    // The steps add up, as the clock is never set back. With interval P, the last two come to P/2
    // + P + 1 since the second ping, which is past P once and gives one more ping.
    const Step steps[] = {
        {QxGevReceiver::kDefaultPingMicros, 1},  // exactly the interval: not yet
        {1, 2},                                  // past it
        {QxGevReceiver::kDefaultPingMicros / 2, 2},
        {QxGevReceiver::kDefaultPingMicros + 1, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.micros);
        const auto looked = lookedAgain();
        rig.clock->advance(step.micros);
        ASSERT_TRUE(vxtest::waitUntil(looked, kWaitMs));
        ASSERT_TRUE(vxtest::waitUntil([&] { return rig.eachPinged(step.pings); }, kWaitMs));
        // A missing ping cannot be waited for, so the tasks get another round in which a surplus
        // one would show.
        const auto lookedOnceMore = lookedAgain();
        ASSERT_TRUE(vxtest::waitUntil(lookedOnceMore, kWaitMs));
        EXPECT_TRUE(rig.eachPinged(step.pings)) << "no ping beyond the interval's";
    }

    rig.receiver.stop();
    rig.receiver.setPingInterval(0);
    ASSERT_EQ(rig.receiver.start(), 0);
    // Three pings from the first run plus one for this start.
    ASSERT_TRUE(vxtest::waitUntil([&] { return rig.eachPinged(4); }, kWaitMs)) << "the ping at start stays";
    const auto looked = lookedAgain();
    rig.clock->advance(10 * int64_t{QxGevReceiver::kDefaultPingMicros});
    ASSERT_TRUE(vxtest::waitUntil(looked, kWaitMs));
    EXPECT_TRUE(rig.eachPinged(4)) << "an interval of 0 turns the tasks' pings off";
}

}  // namespace

// The post-processing thread's handle across threads: a sequence that ends
// on its own calls the panel's stop from its own thread, which must not
// wait for itself; its handle is then joined exactly once, by a later
// sequence, the UI's stop or the device's end, whichever comes first.
#include <gtest/gtest.h>

#include <thread>

#include "SequenceFixture.h"

namespace {

class SequenceThreaded : public seqtest::SequenceFixture {};

TEST_F(SequenceThreaded, ASequenceEndingOnItsOwnLeavesOneJoinForTheOthers) {
    shoot(0x10, 2);
    device->start_post_thread();
    // Its own end went through the panel's stop, which asked for the exit
    // from the thread itself.
    panel.waitForStops(1);
    {
        std::lock_guard<std::mutex> lock(device->post_mutex);
        EXPECT_TRUE(device->post_joinable) << "the handle awaits its join";
    }
    // The UI's stop and the device's end race for the join.
    std::thread ui([&] { device->try_images_post_processing_exit(); });
    device->try_images_post_processing_exit();
    ui.join();
    std::lock_guard<std::mutex> lock(device->post_mutex);
    EXPECT_FALSE(device->post_joinable);
    EXPECT_TRUE(device->post_exit.load());
}

TEST_F(SequenceThreaded, StopsFromTheUiRaceTheThreadsOwnEnd) {
    constexpr int kSequences = 12;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        SCOPED_TRACE(sequence);
        panel.is_recording = true;
        // Point3D lets a stop end the thread early; Depth keeps the shots.
        shoot(0x01 | 0x10, 2);
        // The previous sequence's handle is joined by this start.
        device->start_post_thread();
        std::thread ui([&] {
            // The panel's stop: recording off, then ask and wait.
            device->stop_record();
            panel.is_recording = false;
            device->try_images_post_processing_exit();
        });
        ui.join();
        // The thread is gone: either it saw the stop or it ended first.
        std::lock_guard<std::mutex> lock(device->post_mutex);
        EXPECT_FALSE(device->post_joinable);
        EXPECT_FALSE(device->recording.load());
        EXPECT_FALSE(panel.is_recording.load());
    }
}

TEST_F(SequenceThreaded, TheDeviceEndJoinsARunningSequence) {
    shoot(0x01 | 0x10 | 0x20, 3);
    device->start_post_thread();
    // The destructor asks it to end and joins it; a thread left behind
    // would touch the freed device (the sanitizers' builds see it).
    device.reset();
    EXPECT_FALSE(panel.is_recording.load()) << "the thread ended the panel's recording on its way out";
}

}  // namespace

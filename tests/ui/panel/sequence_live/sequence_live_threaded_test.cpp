// Stopping an image sequence of the emulated camera while the fetch thread
// shoots and while the post-processing thread works: what stays on disk,
// what the panel and the event log say, and that the post-processing thread
// is joined exactly once. The post-processing is held at its first colour
// shot through the panel's colour-undistortion hook, so the stop lands
// inside it without any sleep.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "SequenceLiveFixture.h"

namespace {

using seqlive::numbered;
using seqlive::shotNames;

class SequenceLiveThreaded : public seqlive::SequenceLiveFixture {
protected:
    // Puts `gate` in front of the panel's colour-undistortion hook, which the
    // post-processing asks once per registered shot.
    void holdAtFirstColourShot(seqlive::Gate& gate) {
        if (!m_undistorted) m_undistorted = device->record_hooks.color_undistorted;
        device->record_hooks.color_undistorted = [&gate, next = m_undistorted](void* owner) {
            gate.pass();
            return next ? next(owner) : false;
        };
    }

private:
    std::function<bool(void*)> m_undistorted;  // the panel's own hook
};

TEST_F(SequenceLiveThreaded, AStopWhileShootingKeepsTheShotsTakenAndDerivesNothing) {
    constexpr int kCount = 100;
    const std::string folder = newFolder("stopped");
    startSequence(folder, seqlive::kDepth | seqlive::kPoint3d, kCount);
    ASSERT_TRUE(vxtest::waitUntil([&] { return shotsTaken() >= 2; }, seqlive::kWaitMs)) << "no shots were taken";

    model->stop_recording(viewer);
    const int taken = shotsTaken();
    // Frames go on; none of them is shot any more.
    ASSERT_TRUE(framesPass(3));

    EXPECT_LT(taken, kCount);
    EXPECT_EQ(shotsTaken(), taken);
    EXPECT_EQ(shotNames(folder), numbered({"depth.png", "depth.jpg"}, taken)) << "no points: no post-processing ran";
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Saved recording to: " + folder + "/"});
    EXPECT_FALSE(model->is_recording.load());
    EXPECT_FALSE(device->recording.load());
    EXPECT_FALSE(threadHandleWaiting());
}

struct StopCase {
    const char* name;
    bool fromPanel;  // the panel's stop (else the device's own)
    int types;
    std::set<std::string> left;
    std::vector<std::string> toasts;  // after "Saved recording to: " + folder
    bool completedLine;               // "Continuous shooting completed: " + folder
};

TEST_F(SequenceLiveThreaded, AStopDuringPostProcessingEndsItByTheRules) {
    constexpr int kCount = 3;
    std::set<std::string> shotsAndPoints = numbered({"depth.png", "depth.jpg", "color.png"}, kCount);
    for (const char* name : {"Point3D_0.xyz", "Point3D_1.xyz", "undistort_color_0.png", "D2RGB_0.png", "D2RGB_0.jpg"}) {
        shotsAndPoints.insert(name);
    }
    const StopCase cases[] = {
        // The panel's stop waits for the thread: it finishes shot 0, leaves
        // the loop and cleans up, ending the sequence a second time.
        {"the panel's stop",
         true,
         seqlive::kD2rgb,
         {"undistort_color_0.png", "D2RGB_0.png", "D2RGB_0.jpg"},
         {"", ""},
         false},
        // Only the recording flag goes: the thread finishes shot 0 and ends
        // at the next point check, without the clean-up.
        {"the device's stop", false, seqlive::kPoint3d | seqlive::kD2rgb, shotsAndPoints, {}, true},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = newFolder(c.fromPanel ? "panel" : "device");
        const size_t toastsBefore = toastTexts().size();
        seqlive::Gate gate;
        holdAtFirstColourShot(gate);
        startSequence(folder, c.types, kCount);
        ASSERT_TRUE(gate.waitEntered()) << "the post-processing never reached its first colour shot";

        std::thread ui;
        if (c.fromPanel) {
            // The UI's stop posts its toast, asks the thread to end and waits
            // for it; the gate opens once it waits.
            ui = std::thread([&] { model->stop_recording(viewer); });
            ASSERT_TRUE(vxtest::waitUntil([&] { return device->post_exit.load(); }, seqlive::kWaitMs));
            gate.open();
            ui.join();
        } else {
            device->stop_record();
            gate.open();
            ASSERT_TRUE(vxtest::waitUntil([&] { return !model->is_recording.load(); }, seqlive::kWaitMs));
            // The panel's later stop or the device's end joins the handle.
            device->try_images_post_processing_exit();
        }

        EXPECT_EQ(shotNames(folder), c.left);
        std::vector<std::string> toasts = toastTexts();
        toasts.erase(toasts.begin(), toasts.begin() + static_cast<long>(toastsBefore));
        std::vector<std::string> expected;
        for (const std::string& suffix : c.toasts) expected.push_back("Saved recording to: " + folder + "/" + suffix);
        EXPECT_EQ(toasts, expected);
        EXPECT_EQ(logHas("Continuous shooting completed: " + folder + "/"), c.completedLine);
        EXPECT_FALSE(model->is_recording.load());
        EXPECT_FALSE(device->recording.load());
        EXPECT_FALSE(threadHandleWaiting()) << "the thread was not joined";
    }
}

TEST_F(SequenceLiveThreaded, ThePanelGoingDuringPostProcessingEndsTheThreadFirst) {
    const std::string folder = newFolder("teardown");
    seqlive::Gate gate;
    holdAtFirstColourShot(gate);
    startSequence(folder, seqlive::kD2rgb, 3);
    ASSERT_TRUE(gate.waitEntered()) << "the post-processing never reached its first colour shot";

    // The shell's tear-down of a device: its recording is ended (an image
    // sequence keeps its shots), then the panel model goes while the thread
    // still works for it. The model asks the thread to end and waits for it
    // before it goes; the gate opens once it waits.
    model->remove_recording_file();
    std::thread ui([&] { model.reset(); });
    ASSERT_TRUE(vxtest::waitUntil([&] { return device->post_exit.load(); }, seqlive::kWaitMs));
    gate.open();
    ui.join();

    // The current shot was finished and cleaned up as for a stop.
    EXPECT_EQ(shotNames(folder), (std::set<std::string>{"undistort_color_0.png", "D2RGB_0.png", "D2RGB_0.jpg"}));
    EXPECT_FALSE(device->recording.load());
    EXPECT_FALSE(threadHandleWaiting()) << "the thread outlived its panel";
    EXPECT_EQ(device->owner_model, nullptr);
}

}  // namespace

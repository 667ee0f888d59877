// The device's playback forwards over its record-file player's flags: what
// each one leaves as the status and the paused flag the player's threads
// read.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "StartedSdk.h"
#include "TempDir.h"
#include "qx_device.h"

namespace {

// Runs one playback call per case on a fresh device and compares the status code and paused flag
// it leaves with the table. The test first puts the player into the state opposite to the expected
// flag, so a call that leaves the flag alone fails. Codes 0 and 2 both expect paused, 1 expects
// running.
struct ForwardCase {
    const char* name;
    bool start_paused;  // the player's state before the call
    std::function<void(OrvantisDevice&)> call;
    int status;
    bool paused;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }

class PlaybackForwards : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(PlaybackForwards, SetStatusAndPausedFlag) {
    const ForwardCase& c = GetParam();
    vxtest::StartedSdk sdk;
    vxtest::TempDir dir("vx-playback");
    OrvantisDevice device(dir.file("missing.bag"));
    ASSERT_EQ(device.get_playback_status(), RecFileWrapper::kStatusNeverSet);
    if (c.start_paused)
        device.paused_playback();
    else
        device.resume_playback();

    c.call(device);

    // The status is read through the device and again from its wrapper, so the two must agree.
    EXPECT_EQ(device.get_playback_status(), c.status);
    EXPECT_EQ(device.rec_file_wrapper.QXStatus(), c.status);
    EXPECT_EQ(device.rec_file_wrapper.paused.load(), c.paused);
}

// The case name becomes part of the test name, so it must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Forwards, PlaybackForwards,
    ::testing::Values(
        ForwardCase{"Pause", false, [](OrvantisDevice& d) { d.paused_playback(); }, 2, true},
        ForwardCase{"Resume", true, [](OrvantisDevice& d) { d.resume_playback(); }, 1, false},
        ForwardCase{"StatusNeverSetPauses", false, [](OrvantisDevice& d) { d.set_playback_status(0); }, 0, true},
        ForwardCase{"StatusPlayingResumes", true, [](OrvantisDevice& d) { d.set_playback_status(1); }, 1, false},
        ForwardCase{"StatusPausedPauses", false, [](OrvantisDevice& d) { d.set_playback_status(2); }, 2, true}),
    [](const ::testing::TestParamInfo<ForwardCase>& i) { return i.param.name; });

}  // namespace

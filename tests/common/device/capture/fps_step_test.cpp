// The fetch thread's frame-rate window: the first frame opens it, frames
// inside 2000 ms only count, the frame that reaches 2000 ms closes it with
// counter x 1000 / elapsed and the frame after that opens a new one.
#include <gtest/gtest.h>

#include <vector>

#include "CamWrapper.h"

namespace {

constexpr float kKeep = -1.0f;  // fps_step's answer when the rate stays as it was

struct FpsCase {
    const char* name;
    std::vector<int64_t> frames;   // the clock at each fetched frame
    std::vector<float> results;    // fps_step's answer for each
    FpsWindow window_after;
};

class FpsStep : public ::testing::TestWithParam<FpsCase> {};

TEST_P(FpsStep, WindowOpensCountsAndCloses) {
    const FpsCase& c = GetParam();
    ASSERT_EQ(c.frames.size(), c.results.size());
    FpsWindow window;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        EXPECT_FLOAT_EQ(fps_step(window, c.frames[i]), c.results[i]) << "frame " << i;
    }
    EXPECT_EQ(window.start_ms, c.window_after.start_ms);
    EXPECT_EQ(window.counter, c.window_after.counter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FpsStep,
    ::testing::Values(
        FpsCase{"first_frame_opens", {5000}, {kKeep}, {5000, 0}},
        FpsCase{"shorter_than_2000_keeps", {5000, 5400, 6999}, {kKeep, kKeep, kKeep}, {5000, 2}},
        FpsCase{"at_2000_closes", {5000, 5500, 6000, 6500, 7000}, {kKeep, kKeep, kKeep, kKeep, 2.0f}, {0, 0}},
        FpsCase{"past_2000_closes", {5000, 9000}, {kKeep, 0.25f}, {0, 0}},
        FpsCase{"frame_after_close_opens", {5000, 7000, 8000, 9000, 10000}, {kKeep, 0.5f, kKeep, kKeep, 1.0f},
                {0, 0}},
        FpsCase{"clock_stepping_back_keeps", {5000, 4000}, {kKeep, kKeep}, {5000, 1}}),
    [](const ::testing::TestParamInfo<FpsCase>& info) { return info.param.name; });

}  // namespace

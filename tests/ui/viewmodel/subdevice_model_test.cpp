// The viewer-side stop of a stream: the frame pump sees the stream end, is
// joined before the stop returns, and the stop is logged.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::subdevice_model;
using orvantis::viewer_model;

// Stream types and their names in the stop line.
struct StopCase {
    const char* name;
    int stream_type;
    const char* line;
    // googletest finds this by argument-dependent lookup and prints the case name instead of the
    // struct's raw bytes.
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class SubdeviceStopThreaded : public ::testing::TestWithParam<StopCase> {};

TEST_P(SubdeviceStopThreaded, StopCamViewerEndsAndJoinsThePumpUnderTheStreamsLock)
{
    viewer_model viewer;
    std::string error;
    subdevice_model sub(nullptr, GetParam().stream_type, error);
    std::atomic<bool> pump_running{false};
    std::atomic<int> ended{0};
    std::atomic<bool> lock_held_at_end{false};
    sub.streaming = true;
    // Stands in for the frame pump: it spins until the stop clears the flag, then probes the lock.
    // It has to use try_lock, since a blocking lock would deadlock with a stop that holds the
    // mutex while joining.
    sub.pump_thread = std::thread([&] {
        pump_running = true;
        while (sub.streaming) std::this_thread::yield();
        // The stop holds the view model's lock while it joins this thread.
        if (viewer.streams_mutex.try_lock()) {
            viewer.streams_mutex.unlock();
        } else {
            lock_held_at_end = true;
        }
        // Counted last, so a value of 1 right after the stop shows that the thread ran to its end
        // first.
        ++ended;
    });
    while (!pump_running) std::this_thread::yield();

    // The pump has reported itself running by now, so the stop meets a live thread.
    sub.stop_cam_viewer(viewer);
    EXPECT_FALSE(sub.streaming);
    EXPECT_FALSE(sub.pump_thread.joinable()) << "joined before the stop returned";
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(lock_held_at_end);
    // The log lines are read under the notifications' own mutex.
    std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
    ASSERT_EQ(viewer.notifications.log_lines.size(), 1u);
    EXPECT_EQ(viewer.notifications.log_lines[0], std::string(GetParam().line) + "\n");
}

// Type 0 gives a line without the word Stream at its end, unlike types 2 and 5.
INSTANTIATE_TEST_SUITE_P(Streams, SubdeviceStopThreaded,
                         testing::Values(StopCase{"Depth", 2, "Stopping streaming of Depth Stream"},
                                         StopCase{"RightIr", 5, "Stopping streaming of Right IR Stream"},
                                         StopCase{"Device", 0, "Stopping streaming of Device"}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// No thread was ever started here. Joining a std::thread that is not joinable throws
// std::system_error, so the stop has to skip the join and still clear the flag.
TEST(SubdeviceModel, StopWithoutAPumpOnlyClearsTheFlag)
{
    viewer_model viewer;
    std::string error;
    subdevice_model sub(nullptr, 3, error);
    sub.streaming = true;
    sub.stop_cam_viewer(viewer);
    EXPECT_FALSE(sub.streaming);
    EXPECT_FALSE(sub.pump_thread.joinable());
}

}  // namespace

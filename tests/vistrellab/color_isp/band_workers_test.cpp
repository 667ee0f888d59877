// The band pipeline's worker pool: every task of a run runs exactly once,
// on lanes the pool names, runs follow one another on the same workers, and
// a task's exception reaches the caller after the other tasks have ended.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>

#include "color_isp/QxIspBandWorkers.h"

using qxisp::BandWorkers;

namespace {

constexpr int kTasks = 64;
constexpr int kRuns = 20;

TEST(IspBandWorkersThreaded, EveryTaskOfEveryRunRunsOnceOnAKnownLane) {
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        BandWorkers workers(threads);
        EXPECT_EQ(threads, workers.threads());
        for (int run = 0; run < kRuns; ++run) {
            std::array<std::atomic<int>, kTasks> counts{};
            std::atomic<bool> badLane{false};
            workers.Run(kTasks, [&](int task, int lane) {
                ++counts[size_t(task)];
                if (lane < 0 || lane >= threads) badLane = true;
            });
            for (const auto& n : counts) ASSERT_EQ(1, n.load());
            EXPECT_FALSE(badLane);
        }
    }
}

TEST(IspBandWorkersThreaded, AFailedTaskReachesTheCallerAndThePoolGoesOn) {
    BandWorkers workers(3);
    std::atomic<int> ran{0};
    EXPECT_THROW(workers.Run(kTasks,
                             [&](int task, int) {
                                 ++ran;
                                 if (task == kTasks / 2) throw std::runtime_error("band failed");
                             }),
                 std::runtime_error);
    EXPECT_EQ(kTasks, ran.load());

    std::atomic<int> after{0};
    workers.Run(kTasks, [&](int, int) { ++after; });
    EXPECT_EQ(kTasks, after.load());
}

}  // namespace

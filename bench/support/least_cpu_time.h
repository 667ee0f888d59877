// The least CPU time of a piece of work over a number of rounds, for the
// summaries the image benchmarks print after their runs: CPU time of the
// calling thread is what one core spends however busy the machine is, and
// the least round is the one other processes disturbed least.
#pragma once

#include <algorithm>
#include <ctime>
#include <functional>

namespace benchsupport {

inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least CPU seconds of one run of body over `rounds` runs, after one
// warm-up run.
inline double leastSeconds(int rounds, const std::function<void()>& body) {
    body();
    double least = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const double start = threadSeconds();
        body();
        least = std::min(least, threadSeconds() - start);
    }
    return least;
}

}  // namespace benchsupport

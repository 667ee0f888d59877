// The viewer log written from several threads while the UI thread switches
// its file output: every line reaches the file whole, none interleaved.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "liborvantis.h"

namespace {

TEST(LogThreaded, LinesStayWholeWhileTheOutputsAreSwitched) {
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 200;
    constexpr int kSwitches = 50;
    vxtest::TempDir dir("vx-log-threads");
    const std::string path = dir.file("threads.log");
    liborvantis::log_to_file(QX_LOG_SEVERITY_DEBUG, path.c_str());

    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            ++started;
            for (int i = 0; i < kLinesEach; ++i) LOG_ERROR("writer " << w << " line " << i << " end");
        });
    }
    // Each switch rebuilds the whole configuration under the writers' feet.
    for (int s = 0; s < kSwitches; ++s) {
        liborvantis::log_to_file(s % 2 == 0 ? QX_LOG_SEVERITY_INFO : QX_LOG_SEVERITY_DEBUG, path.c_str());
    }
    for (auto& t : writers) t.join();
    liborvantis::reset_logger();

    const std::regex whole(
        R"( \d{2}/\d{2} \d{2}:\d{2}:\d{2},\d{3} ERROR \[[^\]]+\] \(log_threaded_test\.cpp:\d+\) writer \d line \d+ end)");
    std::istringstream lines(dir.read("threads.log"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, whole)) << '"' << line << '"';
        ++count;
    }
    // ERROR is above both minimums: no line is lost across the switches.
    EXPECT_EQ(kWriters * kLinesEach, count);
    EXPECT_EQ(kWriters, started.load());
}

}  // namespace

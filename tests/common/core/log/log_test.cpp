// The viewer log: severity names, and where lines go for each setting of
// ORVANTIS_LOG_LEVEL and the console and file switches. The logger is set up
// during static initialisation, so each setting runs in a child process: the
// test binary itself, filtered to the helper test at the end, which writes
// one marker line per level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProgramPath.h"
#include "TempDir.h"
#include "liborvantis.h"

namespace {

TEST(LogSeverity, NamesOfTheSeverities) {
    const std::vector<std::pair<qx_log_severity, const char*>> names = {
        {QX_LOG_SEVERITY_DEBUG, "Debug"}, {QX_LOG_SEVERITY_INFO, "Info"},   {QX_LOG_SEVERITY_WARN, "Warn"},
        {QX_LOG_SEVERITY_ERROR, "Error"}, {QX_LOG_SEVERITY_FATAL, "Fatal"}, {QX_LOG_SEVERITY_NONE, "None"},
        {static_cast<qx_log_severity>(6), "UNKNOWN"}, {static_cast<qx_log_severity>(7), "UNKNOWN"},
    };
    for (const auto& [severity, name] : names) {
        EXPECT_EQ(name, liborvantis::get_string(severity)) << severity;
    }
}

TEST(LogSeverity, LessScreamyTexts) {
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"DEBUG", "Debug"},
        {"", ""},
        {"LOG_TO_FILE", "Log To File"},
        // The first character of a word stays as it is, whatever its case.
        {"a_B_cD", "a B cd"},
        {"__X", "  X"},
    };
    for (const auto& [text, want] : texts) {
        EXPECT_EQ(want, liborvantis::make_less_screamy(text)) << '"' << text << '"';
    }
}

TEST(LogSeverity, StartTimeText) {
    const std::string text = liborvantis::datetime_string();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2}-\d{2}_\d{2}_\d{2})"))) << text;
}

TEST(LogOutputs, ARollingFileKeepsOneOlderFile) {
    constexpr unsigned kMaxMb = 1;  // rolls at half a MiB
    constexpr size_t kRollBytes = (size_t{kMaxMb} << 20) >> 1;
    vxtest::TempDir dir("vx-log-roll");
    const std::string path = dir.file("rolling.log");
    dir.write("rolling.log.old", "an older roll-over");
    liborvantis::log_to_file(QX_LOG_SEVERITY_ERROR, path.c_str());
    liborvantis::enable_rolling_log_file(kMaxMb);
    const std::string chunk(1000, 'x');
    // Enough to roll over once, not twice.
    for (size_t written = 0; written < kRollBytes + kRollBytes / 2; written += chunk.size()) LOG_ERROR(chunk);
    LOG_ERROR("marker-after-roll");
    liborvantis::reset_logger();

    const std::string old = dir.read("rolling.log.old");
    EXPECT_GE(old.size(), kRollBytes) << "the full file became the older one, replacing the one there";
    EXPECT_EQ(std::string::npos, old.find("an older roll-over"));
    const std::string current = dir.read("rolling.log");
    EXPECT_LT(current.size(), kRollBytes);
    EXPECT_NE(std::string::npos, current.find("marker-after-roll"));
}

// --- Child processes ---------------------------------------------------------

// What the helper test reads: that it runs as a child, and the switches to
// call ("-" for none, else the severity number).
constexpr const char* kChildVariable = "VX_LOG_CHILD";
constexpr const char* kConsoleVariable = "VX_LOG_CONSOLE";
constexpr const char* kFileVariable = "VX_LOG_FILE";
constexpr const char* kNotSwitched = "-";
constexpr int kChildTimeoutMs = 60000;

// One marker per level, DEBUG to FATAL, in severity order.
const std::vector<std::string> kMarkers = {"marker-debug", "marker-info", "marker-warning", "marker-error",
                                           "marker-fatal"};
constexpr int kNowhere = -1;

struct LogCase {
    const char* name;
    const char* level;  // ORVANTIS_LOG_LEVEL, or null for unset
    int console;        // severity the console switch is called with, or kNowhere
    int file;           // severity the file switch is called with, or kNowhere
    int fileFrom;       // the lowest marker in the log file, or kNowhere for no file
    int consoleFrom;    // the lowest marker on the console, or kNowhere
};

std::string switchArg(int severity) {
    return severity == kNowhere ? std::string(kNotSwitched) : std::to_string(severity);
}

// Each marker from `from` up is in the text, each below it is not.
void expectMarkersFrom(const std::string& text, int from, const std::string& where) {
    for (int i = 0; i < static_cast<int>(kMarkers.size()); ++i) {
        const bool present = text.find(kMarkers[static_cast<size_t>(i)]) != std::string::npos;
        EXPECT_EQ(from != kNowhere && i >= from, present) << where << ": " << kMarkers[static_cast<size_t>(i)];
    }
}

TEST(LogOutputs, WhereLinesGoForEachSetting) {
    const std::vector<LogCase> cases = {
        {"nothing switched on", nullptr, kNowhere, kNowhere, kNowhere, kNowhere},
        {"Info: file from start-up, console silent", "Info", kNowhere, kNowhere, 1, kNowhere},
        {"error: the file keeps its minimum, the console gets DEBUG", "error", QX_LOG_SEVERITY_DEBUG,
         QX_LOG_SEVERITY_DEBUG, 3, 0},
        {"none keeps the file off", "none", kNowhere, QX_LOG_SEVERITY_DEBUG, kNowhere, kNowhere},
        {"a name that is no severity is ignored", "warning", QX_LOG_SEVERITY_WARN, QX_LOG_SEVERITY_INFO, 1, 2},
        {"DEBUG in capitals", "DEBUG", kNowhere, kNowhere, 0, kNowhere},
    };
    const std::string env = vxtest::findProgram("env");
    ASSERT_FALSE(env.empty());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::regex logName(R"(\d{4}-\d{2}-\d{2}-\d{2}_\d{2}_\d{2}\.log)");

    for (const LogCase& c : cases) {
        // The child works in a folder of its own: its log file lands there.
        vxtest::ScopedWorkDir dir("vx-log");
        std::vector<std::string> args = {env, "-u", "ORVANTIS_LOG_LEVEL"};
        if (c.level != nullptr) args.push_back(std::string("ORVANTIS_LOG_LEVEL=") + c.level);
        args.push_back(std::string(kChildVariable) + "=1");
        args.push_back(std::string(kConsoleVariable) + "=" + switchArg(c.console));
        args.push_back(std::string(kFileVariable) + "=" + switchArg(c.file));
        args.push_back(self);
        args.push_back("--gtest_filter=LogChild.WritesOneLinePerLevel");
        std::string console;
        ASSERT_EQ(0, vxtest::runProgram(args, kChildTimeoutMs, console)) << c.name << "\n" << console;
        ASSERT_NE(std::string::npos, console.find("marker-done")) << c.name << ": the helper did not run\n"
                                                                  << console;
        expectMarkersFrom(console, c.consoleFrom, std::string(c.name) + ", console");

        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path());
        if (c.fileFrom == kNowhere) {
            EXPECT_TRUE(files.empty()) << c.name << ": " << (files.empty() ? "" : files.front().string());
            continue;
        }
        ASSERT_EQ(1u, files.size()) << c.name;
        const std::string fileName = files.front().filename().string();
        EXPECT_TRUE(std::regex_match(fileName, logName)) << c.name << ": " << fileName;
        expectMarkersFrom(vxtest::readFile(files.front().string()), c.fileFrom, std::string(c.name) + ", file");
    }
}

TEST(LogOutputs, LineFormat) {
    vxtest::ScopedWorkDir dir("vx-log");
    const std::vector<std::string> args = {vxtest::findProgram("env"),
                                           "ORVANTIS_LOG_LEVEL=info",
                                           std::string(kChildVariable) + "=1",
                                           std::string(kConsoleVariable) + "=" + kNotSwitched,
                                           std::string(kFileVariable) + "=" + kNotSwitched,
                                           std::filesystem::read_symlink("/proc/self/exe").string(),
                                           "--gtest_filter=LogChild.WritesOneLinePerLevel"};
    std::string console;
    ASSERT_EQ(0, vxtest::runProgram(args, kChildTimeoutMs, console)) << console;
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) text += vxtest::readFile(entry.path());

    // " day/month hour:minute:second,ms LEVEL [thread] (file:line) message"
    const std::regex line(R"( \d{2}/\d{2} \d{2}:\d{2}:\d{2},\d{3} WARNING \[[^\]]+\] \(log_test\.cpp:\d+\) marker-warning)");
    std::istringstream lines(text);
    std::string one;
    int matching = 0;
    while (std::getline(lines, one)) {
        if (one.find("marker-warning") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(one, line)) << '"' << one << '"';
            ++matching;
        }
    }
    EXPECT_EQ(1, matching) << text;
}

// The helper the tests above run as a child; skipped in a normal run.
TEST(LogChild, WritesOneLinePerLevel) {
    const char* child = std::getenv(kChildVariable);
    if (child == nullptr) GTEST_SKIP() << "runs only as a child of the log tests";
    const auto switched = [](const char* variable, auto call) {
        const char* value = std::getenv(variable);
        if (value != nullptr && std::string(value) != kNotSwitched) call(static_cast<qx_log_severity>(std::atoi(value)));
    };
    switched(kConsoleVariable, [](qx_log_severity s) { liborvantis::log_to_console(s); });
    switched(kFileVariable, [](qx_log_severity s) { liborvantis::log_to_file(s, nullptr); });

    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    LOG_DEBUG("marker-debug");
    LOG_INFO("marker-info");
    LOG_WARNING("marker-warning");
    LOG_ERROR("marker-error");
    ORVANTIS_LOG(FATAL, "marker-fatal");
    std::printf("marker-done\n");
}

}  // namespace

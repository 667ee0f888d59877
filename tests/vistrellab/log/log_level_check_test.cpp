// A record below the level of every output is dropped before it is
// formatted; records at or above the lowest level come out as before. The
// formatting is made visible by a printf conversion of the test's own (%W)
// that counts each time it is formatted.
#include <gtest/gtest.h>

#include <printf.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/QxSpdLog.h"
#include "support/LogTestSupport.h"

using namespace vxlogtest;

namespace {

constexpr int kLevels = 6;      // SDK print levels 1 to 6
constexpr int kNone = 7;        // "no level": nothing formatted, or a file that gets nothing
constexpr char kCounted = 'W';  // the counting conversion, one int argument: its counter

enum Kind { kDecorated, kRaw, kKinds };

std::atomic<int> g_formatted[kLevels * kKinds];

int slotOf(int level, Kind kind) { return (level - 1) * kKinds + kind; }

int countedArgs(const printf_info*, size_t n, int* argtypes, int* size) {
    if (n > 0) {
        argtypes[0] = PA_INT;
        size[0] = sizeof(int);
    }
    return 1;
}

int printCounted(FILE* stream, const printf_info*, const void* const* args) {
    const int slot = *static_cast<const int*>(args[0]);
    g_formatted[slot].fetch_add(1);
    return std::fputc('W', stream) == EOF ? -1 : 1;
}

bool registerCounted() { return register_printf_specifier(kCounted, printCounted, countedArgs) == 0; }

// Not literals, so that the compiler's format check leaves %W alone.
const std::string kDecoratedFormat = std::string("check-%d %") + kCounted;
const std::string kRawFormat = std::string("raw-%d %") + kCounted;

class LogLevelCheck : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        static const bool registered = registerCounted();
        ASSERT_TRUE(registered);
        for (auto& f : g_formatted) f = 0;
    }
};

struct Case {
    const char* name;
    // Sets up the outputs; the log is fresh with the console off.
    std::function<void(const std::string& a, const std::string& b)> setup;
    int lowestFormatted;  // lowest SDK level that is formatted
    int aFrom;            // lowest level file a shows
    int bFrom;            // lowest level file b shows
    int consoleFrom = kNone;
};

void addAt(const std::string& path, int level) {
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    QxSpdLogSetFileSinkLogLevel(path.c_str(), level);
}

// The messages a file at level `from` shows after the table's prints.
std::vector<std::string> expectedIn(int from) {
    std::vector<std::string> out;
    if (from >= kNone) return out;
    for (int level = from; level <= kLevels; ++level) {
        out.push_back("check-" + std::to_string(level) + " W");
        out.push_back("raw-" + std::to_string(level) + " W");
    }
    out.push_back("check-done");
    return out;
}

TEST_F(LogLevelCheck, OnlyRecordsSomeOutputTakesAreFormatted) {
    const Case cases[] = {
        {"every output off", [](auto& a, auto&) { addAt(a, 7); }, kNone, kNone, kNone},
        {"one file at info", [](auto& a, auto&) { addAt(a, 3); }, 3, 3, kNone},
        {"files at warning and debug",
         [](auto& a, auto& b) {
             addAt(a, 4);
             addAt(b, 2);
         },
         2, 4, 2},
        {"the debug file removed",
         [](auto& a, auto& b) {
             addAt(a, 4);
             addAt(b, 2);
             ASSERT_EQ(QxSpdLogRemoveFileSink(b.c_str()), 0);
         },
         4, 4, kNone},
        {"the only output's level raised",
         [](auto& a, auto&) {
             addAt(a, 2);
             QxSpdLogSetFileSinkLogLevel(a.c_str(), 5);
         },
         5, 5, kNone},
        {"every output silenced",
         [](auto& a, auto& b) {
             addAt(a, 1);
             addAt(b, 2);
             QxSpdLogSetLogLevel(9);
         },
         kNone, kNone, kNone},
        {"a new output at trace",
         [](auto& a, auto& b) {
             addAt(a, 5);
             ASSERT_EQ(QxSpdLogAddFileSink(b.c_str()), 0);
         },
         1, 5, 1},
        {"the console alone at error", [](auto&, auto&) { QxSpdLogSetStdLogLevel(5); }, 5, kNone, kNone, 5},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QxSpdLogInit();
        QxSpdLogSetStdLogLevel(7);
        for (auto& f : g_formatted) f = 0;
        const std::string a = m_dir.file("a-" + std::to_string(round) + ".log");
        const std::string b = m_dir.file("b-" + std::to_string(round) + ".log");
        ++round;
        StdoutCapture console;
        c.setup(a, b);

        for (int level = 1; level <= kLevels; ++level) {
            SCOPED_TRACE(level);
            const bool taken = level >= c.lowestFormatted;
            const int decorated = QxSpdLogPrint(level, kDecoratedFormat.c_str(), level, slotOf(level, kDecorated));
            const int raw = QxSpdLogPrintRaw(level, kRawFormat.c_str(), level, slotOf(level, kRaw));
            // Formatting runs in the caller: the counters are final here.
            EXPECT_EQ(g_formatted[slotOf(level, kDecorated)] > 0, taken);
            EXPECT_EQ(g_formatted[slotOf(level, kRaw)] > 0, taken);
            EXPECT_EQ(decorated, taken ? 9 : 0);
            EXPECT_EQ(raw, taken ? 7 : 0);
        }
        QxSpdLogPrint(6, "check-done");
        for (const auto& [path, from] : {std::pair{a, c.aFrom}, std::pair{b, c.bFrom}}) {
            SCOPED_TRACE(path);
            if (from < kNone) {
                ASSERT_TRUE(waitForFileText(path, "check-done"));
            }
        }
        if (c.consoleFrom < kNone) {
            ASSERT_TRUE(console.waitFor("check-done"));
        }
        console.stop();
        const std::pair<std::string, int> outputs[] = {
            {readFile(a), c.aFrom}, {readFile(b), c.bFrom}, {console.text(), c.consoleFrom}};
        for (const auto& [text, from] : outputs) {
            std::vector<std::string> got;
            for (const auto& line : parsedLines(text)) {
                // Raw lines carry no decoration; decorated ones carry their level.
                const bool raw = line.message.rfind("raw-", 0) == 0;
                EXPECT_EQ(line.level.empty(), raw) << line.message;
                got.push_back(line.message);
            }
            EXPECT_EQ(got, expectedIn(from));
        }
    }
}

// Output levels change on one thread while others print: a line at a level
// that one output takes the whole time is never lost to the check, and the
// lines that come out are whole.
class LogLevelCheckThreaded : public LogFixture {};

TEST_F(LogLevelCheckThreaded, LevelChangesNeverHideLinesAnOutputTakes) {
    const std::string steady = m_dir.file("steady.log");    // error and above, always
    const std::string toggled = m_dir.file("toggled.log");  // debug or off
    const std::string comer = m_dir.file("comer.log");      // added and removed, trace
    addAt(toggled, 2);
    addAt(steady, 5);

    constexpr int kPrinters = 2;
    constexpr int kPerPrinter = 1000;  // all lines of all printers stay below the queue size
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop.load()) {
            QxSpdLogSetFileSinkLogLevel(toggled.c_str(), 7);
            QxSpdLogAddFileSink(comer.c_str());
            QxSpdLogSetFileSinkLogLevel(toggled.c_str(), 2);
            QxSpdLogRemoveFileSink(comer.c_str());
        }
    });
    std::vector<std::thread> printers;
    for (int p = 0; p < kPrinters; ++p) {
        printers.emplace_back([p] {
            for (int i = 0; i < kPerPrinter; ++i) {
                QxSpdLogPrint(2, "debug-%d-%04d", p, i);
                QxSpdLogPrint(5, "error-%d-%04d", p, i);
            }
        });
    }
    for (auto& t : printers) t.join();
    stop = true;
    changer.join();
    QxSpdLogRemoveFileSink(comer.c_str());
    QxSpdLogPrint(6, "threaded-done");
    ASSERT_TRUE(waitForFileText(steady, "threaded-done"));
    ASSERT_TRUE(waitForFileText(toggled, "threaded-done"));

    const std::regex shape(R"((debug|error)-(\d)-(\d{4}))");
    int nextError[kPrinters] = {};
    for (const auto& line : parsedLines(readFile(steady))) {
        if (line.message == "threaded-done") continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line.message, m, shape)) << line.message;
        ASSERT_EQ(m[1].str(), "error");
        const int p = std::stoi(m[2].str());
        EXPECT_EQ(std::stoi(m[3].str()), nextError[p]++) << "an error line was lost";
    }
    for (int p = 0; p < kPrinters; ++p) EXPECT_EQ(nextError[p], kPerPrinter);

    int last[kPrinters][2];
    for (auto& l : last) l[0] = l[1] = -1;
    for (const auto& line : parsedLines(readFile(toggled))) {
        if (line.message == "threaded-done") continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line.message, m, shape)) << "broken line: " << line.message;
        const int kind = m[1].str() == "error" ? 1 : 0;
        EXPECT_EQ(line.level, kind == 1 ? "error" : "debug");
        int& prev = last[std::stoi(m[2].str())][kind];
        const int n = std::stoi(m[3].str());
        EXPECT_GT(n, prev) << "lines out of order";
        prev = n;
    }
}

}  // namespace

// Printing through the SDK log: level tables, message handling, the stored
// pattern, raw lines, concurrency and the start/flush life cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "context/QxContext.h"
#include "log/QxSpdLog.h"
#include "support/LogTestSupport.h"

using namespace vxlogtest;

namespace {

// Follows messages from the print calls through the queue to files and console, checking level
// names, filtering, exact text, pattern handling and behaviour across restarts. A print formats
// its text in the calling thread and queues it; a worker hands it to the outputs in order. Tests
// therefore end with a marker line and wait for it before they read the output. The log is state
// of the whole process, so tests that loop or follow a context call QxSpdLogInit or start a new
// context to get rid of earlier outputs.
class LogPrint : public LogFixture {};

// Print levels 1 to 6 have names of their own and any other tested number is written as info. That
// includes 7, 8 and 9, which have special meanings only when a level is set, as the next test
// shows.
TEST_F(LogPrint, PrintTableMapsEveryLevel) {
    struct Case {
        int level;
        const char* name;
    };
    const Case cases[] = {
        {1, "trace"}, {2, "debug"}, {3, "info"}, {4, "warning"}, {5, "error"}, {6, "critical"},   {0, "info"},
        {7, "info"},  {8, "info"},  {9, "info"}, {-3, "info"},   {10, "info"}, {INT_MIN, "info"}, {INT_MAX, "info"},
    };
    const std::string path = m_dir.file("levels.log");
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    for (const auto& c : cases) QxSpdLogPrint(c.level, "level-case %d", c.level);
    QxSpdLogPrint(6, "levels-done");
    ASSERT_TRUE(waitForFileText(path, "levels-done"));

    auto lines = parsedLines(readFile(path));
    // One line per case plus the marker. Lines are compared by position, which works because a
    // single thread's lines keep their order.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].level);
        EXPECT_EQ(lines[i].level, cases[i].name);
        EXPECT_EQ(lines[i].message, "level-case " + std::to_string(cases[i].level));
    }
}

// When a level is set, 7 and 9 switch an output off, 8 means debug, and 1 to 6 mean themselves.
// The other tested values, such as 42, 0 and -1, fall back to info.
TEST_F(LogPrint, SetTableSwitchesOutputs) {
    struct Case {
        int level;
        int lowestShown;  // lowest SDK print level that passes; 7 means none
    };
    const Case cases[] = {
        {7, 7}, {9, 7}, {8, 2}, {42, 3}, {0, 3}, {-1, 3}, {1, 1}, {2, 2}, {4, 4}, {5, 5}, {6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Starts afresh so that the file and probe of the previous round are no longer outputs.
        QxSpdLogInit();
        const std::string path = m_dir.file("set-" + std::to_string(c.level) + ".log");
        ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
        QxSpdLogSetLogLevel(c.level);  // console and the file
        QxSpdLogSetStdLogLevel(7);     // keep the test output quiet
        // The probe must be made after the level is set, since QxSpdLogSetLogLevel reaches all
        // existing outputs. An earlier probe would be silenced by 7 or 9 and its marker would
        // never arrive.
        Probe probe(m_dir, "probe-" + std::to_string(c.level) + ".log");
        for (int l = 1; l <= 6; ++l) QxSpdLogPrint(l, "line-at-%d", l);
        probe.drain();

        std::string expected;
        for (int l = c.lowestShown; l <= 6; ++l) expected += "line-at-" + std::to_string(l) + "\n";
        std::string got;
        for (const auto& line : parsedLines(readFile(path))) {
            // The probe's marker is an ordinary log line that can also reach the file under test,
            // so it is left out of the comparison.
            if (line.message.rfind("probe-marker", 0) != 0) got += line.message + "\n";
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(LogPrint, MessagesAroundTheStackBufferAreWhole) {
    const std::string path = m_dir.file("long.log");
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    // 255 characters and a terminator fill 256 bytes exactly, and 256 characters no longer fit.
    // The sizes on both sides catch an off-by-one cut, and the large ones need far more room.
    const std::size_t sizes[] = {0, 1, 254, 255, 256, 257, 4000, 70000};
    std::vector<std::string> sent;
    for (std::size_t n : sizes) {
        std::string msg(n, 'x');
        // A running alphabet instead of one repeated letter, so that a missing or shifted piece
        // changes the text and not just its length.
        for (std::size_t i = 0; i < n; ++i) msg[i] = static_cast<char>('a' + i % 26);
        // The return value is the number of characters in the whole message, however long it is.
        EXPECT_EQ(QxSpdLogPrint(3, "%s", msg.c_str()), static_cast<int>(n));
        sent.push_back(msg);
    }
    QxSpdLogPrint(3, "long-done");
    ASSERT_TRUE(waitForFileText(path, "long-done"));
    auto lines = parsedLines(readFile(path));
    ASSERT_EQ(lines.size(), sent.size() + 1);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(lines[i].level, "info");
        EXPECT_EQ(lines[i].message, sent[i]) << "message of " << sizes[i] << " characters";
    }
}

TEST_F(LogPrint, TextReachesOutputsLiterally) {
    const std::string path = m_dir.file("literal.log");
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    // The result "{0} {} 5% {:>10} %s" has 19 characters. Braces must survive both in the format
    // and in an argument, so the finished text may not be used as a format string again.
    EXPECT_EQ(QxSpdLogPrint(3, "%s {} %d%% {:>10} %%s", "{0}", 5), 19);
    // printf formatting applies once, then the text goes out untouched.
    QxSpdLogPrint(3, "ends with newline\n");
    // A NUL ends the written text; the count still covers all of it.
    EXPECT_EQ(QxSpdLogPrint(3, "before%cafter", 0), 12);
    QxSpdLogPrint(3, "literal-done");
    ASSERT_TRUE(waitForFileText(path, "literal-done"));

    auto lines = splitLines(readFile(path));
    // Four messages give five lines, because the one ending in a newline gets a second line break
    // from the log and leaves a blank line behind it.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(parseDefaultLine(lines[0])->message, "{0} {} 5% {:>10} %s");
    EXPECT_EQ(parseDefaultLine(lines[1])->message, "ends with newline");
    EXPECT_EQ(lines[2], "");
    // The count of 12 above is 6 for "before", 1 for the NUL and 5 for "after", while the file
    // gets just the first 6.
    EXPECT_EQ(parseDefaultLine(lines[3])->message, "before");
}

TEST_F(LogPrint, NullOrBadFormatLogsNothing) {
    const std::string path = m_dir.file("null.log");
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    const char* nullFormat = nullptr;
    EXPECT_LT(QxSpdLogPrint(3, nullFormat), 0);
    EXPECT_LT(QxSpdLogPrintRaw(3, nullFormat), 0);
    QxSpdLogPrint(3, "null-done");
    ASSERT_TRUE(waitForFileText(path, "null-done"));
    // The marker is the sole line, so neither failed call queued an empty or partial record.
    EXPECT_EQ(splitLines(readFile(path)).size(), 1u);
}

TEST_F(LogPrint, RawLinesSkipThePatternAndKeepLevels) {
    const std::string path = m_dir.file("raw.log");
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    QxSpdLogSetFileSinkLogLevel(path.c_str(), 3);
    QxSpdLogPrint(3, "decorated-1");
    // "raw {} 7" has 8 characters: the count covers the message alone.
    EXPECT_EQ(QxSpdLogPrintRaw(3, "raw {} %d", 7), 8);
    QxSpdLogPrintRaw(2, "raw-dropped");
    // A decorated line after the raw ones shows that skipping the pattern applies to a single
    // record and does not stay switched on.
    QxSpdLogPrint(4, "decorated-2");
    ASSERT_TRUE(waitForFileText(path, "decorated-2"));

    auto lines = splitLines(readFile(path));
    // The raw line at level 2 is missing: raw lines skip the pattern but not the level check of
    // the file, which is set to 3.
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_TRUE(parseDefaultLine(lines[0]));
    EXPECT_EQ(parseDefaultLine(lines[0])->message, "decorated-1");
    EXPECT_EQ(lines[1], "raw {} 7");
    ASSERT_TRUE(parseDefaultLine(lines[2]));
    EXPECT_EQ(parseDefaultLine(lines[2])->level, "warning");
}

// Queued lines go to the outputs in the list when the worker takes them, so
// each line is let through before the next output joins.
TEST_F(LogPrint, PatternSetAndClear) {
    const std::string before = m_dir.file("before.log");
    ASSERT_EQ(QxSpdLogAddFileSink(before.c_str()), 0);
    // The pattern is set after the file was added, so it has to be applied to existing outputs as
    // well as stored for later ones.
    EXPECT_EQ(QxSpdLogSetGlobalLogPattern("<%l> %v"), 0);
    QxSpdLogPrint(4, "with-pattern");
    ASSERT_TRUE(waitForFileText(before, "with-pattern"));
    // A later output gets the stored pattern.
    const std::string after = m_dir.file("after.log");
    ASSERT_EQ(QxSpdLogAddFileSink(after.c_str()), 0);
    QxSpdLogPrint(3, "both");
    ASSERT_TRUE(waitForFileText(after, "both"));
    EXPECT_EQ(readFile(before), "<warning> with-pattern\n<info> both\n");
    // This file joined after the first message had been written, so it holds the second one only.
    EXPECT_EQ(readFile(after), "<info> both\n");

    // Clearing writes bare messages but keeps the stored pattern for new outputs.
    QxSpdLogClearGlobalLogPattern();
    QxSpdLogPrint(3, "bare");
    ASSERT_TRUE(waitForFileText(before, "bare"));
    const std::string third = m_dir.file("third.log");
    ASSERT_EQ(QxSpdLogAddFileSink(third.c_str()), 0);
    QxSpdLogPrint(3, "third");
    ASSERT_TRUE(waitForFileText(third, "third"));
    ASSERT_TRUE(waitForFileText(before, "third"));
    EXPECT_EQ(readFile(before), "<warning> with-pattern\n<info> both\nbare\nthird\n");
    // The same message is bare in the first file and decorated here, because clearing changes the
    // existing outputs and leaves the store as it was.
    EXPECT_EQ(readFile(third), "<info> third\n");

    // An overlong pattern is cut to the store's size instead of overrunning it.
    std::string huge(5000, 'p');
    // Only 1023 characters are kept, so the "%v" after the 5000 letters is lost. Each line then
    // consists of the letters alone, and the wait below looks for them instead of for "cut".
    EXPECT_EQ(QxSpdLogSetGlobalLogPattern((huge + "%v").c_str()), 0);
    QxSpdLogPrint(3, "cut");
    ASSERT_TRUE(waitForFileText(third, std::string(1023, 'p') + "\n"));
}

TEST_F(LogPrint, ConcurrentPrintsGiveWholeLines) {
    const std::string path = m_dir.file("threads.log");
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    constexpr int kPerThread = 2000;  // both together stay below the queue size
    const std::string pad(300, '-');  // long enough to take the heap path
    auto worker = [&](char name) {
        for (int i = 0; i < kPerThread; ++i) QxSpdLogPrint(3, "thread-%c-%04d%s|", name, i, pad.c_str());
    };
    std::thread a(worker, 'A');
    std::thread b(worker, 'B');
    a.join();
    b.join();
    QxSpdLogPrint(3, "threads-done");
    ASSERT_TRUE(waitForFileText(path, "threads-done"));

    // The pad can go into the expression as it is, since a hyphen is special only inside brackets.
    // The closing bar has to be escaped, or it would separate two alternatives.
    const std::regex msg("thread-([AB])-(\\d{4})" + pad + "\\|");
    int next[2] = {0, 0};
    int count = 0;
    for (const auto& line : parsedLines(readFile(path))) {
        if (line.message == "threads-done") continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line.message, m, msg)) << "broken line: " << line.message;
        int t = m[1].str() == "A" ? 0 : 1;
        // Each thread has its own counter because the two may interleave freely; only the order
        // within one thread is promised. A lost, doubled or swapped line breaks the sequence.
        EXPECT_EQ(std::stoi(m[2].str()), next[t]++) << "lines of one thread out of order";
        ++count;
    }
    EXPECT_EQ(count, 2 * kPerThread);
}

TEST_F(LogPrint, ConsoleKeepsPrintingAfterDeinit) {
    StdoutCapture out;
    // Set before the deinit and still in force after it: the debug line below would not show at
    // the console's start level, which is error.
    QxSpdLogSetStdLogLevel(1);
    QxSpdLogDeinit();
    QxSpdLogPrint(2, "after-deinit-%d", 1);
    ASSERT_TRUE(out.waitFor("after-deinit-1"));
    out.stop();
    auto lines = parsedLines(out.text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "debug");
    EXPECT_EQ(lines[0].message, "after-deinit-1");
}

TEST_F(LogPrint, StdLevelTouchesOnlyTheConsole) {
    const std::string path = m_dir.file("std.log");
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    StdoutCapture out;
    QxSpdLogSetStdLogLevel(5);
    QxSpdLogPrint(4, "std-warning");
    QxSpdLogPrint(5, "std-error");
    ASSERT_TRUE(out.waitFor("std-error"));
    ASSERT_TRUE(waitForFileText(path, "std-error"));
    out.stop();
    // The warning was printed before the error that both outputs have shown, so it was filtered
    // out on the console, while the file still has it.
    EXPECT_EQ(out.text().find("std-warning"), std::string::npos);
    EXPECT_NE(readFile(path).find("std-warning"), std::string::npos);
}

// The context starts the log: console at error with the default pattern.
TEST_F(LogPrint, ContextStartShowsErrorsOnConsole) {
    // Capturing begins before the context exists, so anything extra that its start printed would
    // show up in the line count.
    StdoutCapture out;
    {
        orvantis::QxContext context;
        QxSpdLogPrint(4, "ctx-warning");
        QxSpdLogPrint(5, "ctx-error");
        QxSpdLogPrint(6, "ctx-critical");
        ASSERT_TRUE(out.waitFor("ctx-critical"));
    }
    out.stop();
    auto lines = parsedLines(out.text());
    // Three lines were printed and two are expected: the console starts at error, so the warning
    // is dropped.
    ASSERT_EQ(lines.size(), 2u) << out.text();
    EXPECT_EQ(lines[0].level, "error");
    EXPECT_EQ(lines[0].message, "ctx-error");
    EXPECT_EQ(lines[1].level, "critical");
}

// A new start drops the outputs and prefix of the previous one.
TEST_F(LogPrint, SecondStartLeavesOnlyTheConsole) {
    const std::string path = m_dir.file("first-start.log");
    {
        orvantis::QxContext first;
        ASSERT_EQ(first.QXAppendLogToFile(path.c_str(), 1), QX_SUCCESS);
        ASSERT_EQ(first.QXSetLogPrefix("OLD-PREFIX "), QX_SUCCESS);
        // Nothing waits for this line. The check of the file at the end therefore also covers that
        // queued lines are written before the old output is closed.
        QxSpdLogPrint(3, "first-start-line");
    }
    StdoutCapture out;
    {
        orvantis::QxContext second;
        QxSpdLogPrint(4, "second-warning");
        QxSpdLogPrint(5, "second-error");
        ASSERT_TRUE(out.waitFor("second-error"));
    }
    out.stop();
    auto lines = parsedLines(out.text());
    // The warning stays out because the new start puts the console back at error.
    ASSERT_EQ(lines.size(), 1u) << out.text();
    EXPECT_EQ(lines[0].message, "second-error");
    // The old file output is closed: it holds its own line and nothing later.
    const std::string file = readFile(path);
    EXPECT_NE(file.find("first-start-line"), std::string::npos);
    EXPECT_EQ(file.find("second-"), std::string::npos);
}

// Application threads keep logging while the library is restarted.
TEST_F(LogPrint, PrintingWhileRestarting) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> printers;
    for (int t = 0; t < 3; ++t) {
        printers.emplace_back([&, t] {
            // Levels run through 1 to 4 (i = 3 gives 4, i = 4 gives 1 again), so even a console
            // just reset to error shows none of these lines.
            for (int i = 0; !stop.load(); ++i)
                QxSpdLogPrint(1 + i % 4, "printer %d line %d", t, i);  // below the console level
        });
    }
    // Each pass builds and destroys a context while the printers run, so prints fall before,
    // during and after a start of the log.
    for (int i = 0; i < 20; ++i) {
        orvantis::QxContext context;
        QxSpdLogSetStdLogLevel(7);
    }
    // Has to come before the joins, as the printers loop until they see it. Nothing above may
    // leave the test early either: destroying a thread that has not been joined ends the process.
    stop = true;
    for (auto& p : printers) p.join();
    // The log still works afterwards.
    QxSpdLogInit();
    QxSpdLogSetStdLogLevel(7);
    const std::string path = m_dir.file("after-restarts.log");
    ASSERT_EQ(QxSpdLogAddFileSink(path.c_str()), 0);
    QxSpdLogPrint(3, "after-restarts");
    EXPECT_TRUE(waitForFileText(path, "after-restarts"));
}

}  // namespace

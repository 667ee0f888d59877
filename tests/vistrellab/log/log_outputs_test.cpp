// File outputs of the SDK log and the context's log-control calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context/QxContext.h"
#include "log/QxSpdLog.h"
#include "support/LogTestSupport.h"

using namespace vxlogtest;

namespace {

// Exercises how file outputs are added, removed, levelled and prefixed, mostly through the
// context's calls and partly through the QxSpdLog functions beneath them. Printed lines are queued
// and a worker writes them later, so a test prints its lines, waits until the last one shows up in
// the file, and only then judges what is there or absent. Levels, prefix and the list of outputs
// are shared log state, so the order of calls within a test matters. The context reports failures
// as QX_STATUS codes, the wrapper as -1.
class LogControl : public ContextLogFixture {};

// Each call has one null text and otherwise plausible arguments, so the refusal can only come from
// the null. The context answers with QX_ERR_INVALID_PARAMETER, which keeps this case apart from
// the QX_ERR_ERROR of an output that cannot be opened or found.
TEST_F(LogControl, NullArgumentsAreInvalid) {
    auto& c = *m_ctx;
    EXPECT_EQ(c.QXSetLogPrefix(nullptr), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.QXAppendLogToFile(nullptr, 3), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.QXRemoveLogFile(nullptr), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.QXAppendLogToServer(nullptr, "127.0.0.1", 9, 3), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.QXAppendLogToServer("udp", nullptr, 9, 3), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.QXRemoveLogServer(nullptr, "127.0.0.1", 9), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.QXRemoveLogServer("udp", nullptr, 9), QX_ERR_INVALID_PARAMETER);
    // The wrapper itself refuses null texts too.
    EXPECT_EQ(QxSpdLogAddFileSink(nullptr, 1, 1), -1);
    // The wrapper reports the same mistake as -1, since it does not use the context's status
    // codes.
    EXPECT_EQ(QxSpdLogAddUdpSink(nullptr, 9), -1);
    EXPECT_EQ(QxSpdLogAddTcpSink(nullptr, 9), -1);
    EXPECT_EQ(QxSpdLogRemoveFileSink(nullptr), -1);
}

TEST_F(LogControl, AppendLogToFileCreatesFoldersAndAppends) {
    // None of the folders a, b and c has been made by the test, so the call has to create the
    // whole chain before it opens the file.
    const std::string path = m_dir.file("a/b/c/sdk.log");
    EXPECT_EQ(m_ctx->QXAppendLogToFile(path.c_str(), 3), QX_SUCCESS);
    QxSpdLogPrint(2, "nested-debug");
    QxSpdLogPrint(3, "nested-info");
    ASSERT_TRUE(waitForFileText(path, "nested-info"));
    // The debug line was printed before the info line that has just arrived, so its absence means
    // it was dropped at level 3, not that it is still on its way.
    EXPECT_EQ(readFile(path).find("nested-debug"), std::string::npos);

    // Existing content stays: the file is opened for appending.
    const std::string existing = m_dir.file("existing.log");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // log opens the same file.
    std::ofstream(existing) << "earlier content\n";
    ASSERT_EQ(m_ctx->QXAppendLogToFile(existing.c_str(), 3), QX_SUCCESS);
    QxSpdLogPrint(3, "appended");
    ASSERT_TRUE(waitForFileText(existing, "appended"));
    // A search with rfind from position 0 is a starts-with test: truncating the file on opening
    // would lose the earlier content.
    EXPECT_EQ(readFile(existing).rfind("earlier content\n", 0), 0u);
}

TEST_F(LogControl, AppendLogToFileRefusesWhatCannotBeOpened) {
    const std::string plain = m_dir.file("plain-file");
    std::ofstream(plain) << "x";
    const std::string cases[] = {
        plain + "/sub/sdk.log",  // a folder that is a file
        plain + "/sdk.log",
        m_dir.path().string(),  // a folder itself
        "",
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        // The failure must come back from the call itself, so the file is opened while the output
        // is being added and not at the first printed line.
        EXPECT_EQ(m_ctx->QXAppendLogToFile(path.c_str(), 3), QX_ERR_ERROR);
        // Nothing was added for it.
        EXPECT_EQ(m_ctx->QXRemoveLogFile(path.c_str()), QX_ERR_ERROR);
    }
    // Root is not bound by permission bits and could create the file anyway, so the check makes
    // sense only for other users.
    if (::geteuid() != 0) {
        const std::filesystem::path locked = m_dir.path() / "locked";
        std::filesystem::create_directory(locked);
        // Read and execute let the owner list and enter the folder, but without write permission
        // no new file can be created in it.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(m_ctx->QXAppendLogToFile((locked / "sdk.log").c_str(), 3), QX_ERR_ERROR);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }
}

TEST_F(LogControl, SamePathTwiceKeepsTheFirstOutput) {
    const std::string path = m_dir.file("twice.log");
    ASSERT_EQ(m_ctx->QXAppendLogToFile(path.c_str(), 4), QX_SUCCESS);
    // The second call asks for a lower level on purpose: if it changed the existing output, the
    // info line printed below would pass.
    EXPECT_EQ(m_ctx->QXAppendLogToFile(path.c_str(), 1), QX_ERR_ERROR);
    QxSpdLogPrint(3, "twice-info");
    QxSpdLogPrint(4, "twice-warning");
    ASSERT_TRUE(waitForFileText(path, "twice-warning"));
    const std::string text = readFile(path);
    EXPECT_EQ(text.find("twice-info"), std::string::npos) << "the first output lost its level";
    // A second output on the same path would write the warning again and give two lines.
    EXPECT_EQ(splitLines(text).size(), 1u) << "two outputs write the file";
}

// Outputs are told apart by the text of their path, not by the file it leads to. "same.log" and
// "./same.log" are therefore both accepted and each printed line lands in the one file twice.
TEST_F(LogControl, TwoTextsForOneFileAreTwoOutputs) {
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.path());
    EXPECT_EQ(m_ctx->QXAppendLogToFile("same.log", 3), QX_SUCCESS);
    EXPECT_EQ(m_ctx->QXAppendLogToFile("./same.log", 3), QX_SUCCESS);
    // The working directory belongs to the whole process, so it is put back at once. The outputs
    // keep the file they have already opened, so the line printed afterwards still lands in the
    // test folder.
    std::filesystem::current_path(oldCwd);
    QxSpdLogPrint(3, "same-line");
    const std::string path = m_dir.file("same.log");
    // Waits for two lines instead of for the text, because the text is already there when only the
    // first output has written.
    ASSERT_TRUE(waitFor([&] { return splitLines(readFile(path)).size() == 2; }));
    for (const auto& line : parsedLines(readFile(path))) EXPECT_EQ(line.message, "same-line");
}

TEST_F(LogControl, RemoveLogFileStopsItsLines) {
    const std::string path = m_dir.file("removed.log");
    EXPECT_EQ(m_ctx->QXRemoveLogFile(path.c_str()), QX_ERR_ERROR);
    ASSERT_EQ(m_ctx->QXAppendLogToFile(path.c_str(), 3), QX_SUCCESS);
    Probe probe(m_dir);
    QxSpdLogPrint(3, "before-removal");
    // Queued lines go to the outputs present when the worker takes them. Without draining here,
    // the removal could overtake this line and it would never reach the file.
    probe.drain();
    EXPECT_EQ(m_ctx->QXRemoveLogFile(path.c_str()), QX_SUCCESS);
    EXPECT_EQ(m_ctx->QXRemoveLogFile(path.c_str()), QX_ERR_ERROR);
    QxSpdLogPrint(3, "after-removal");
    // The removed file gets no more lines that could be waited for, so the probe shows when the
    // worker is past the last print.
    probe.drain();
    const std::string text = readFile(path);
    EXPECT_NE(text.find("before-removal"), std::string::npos);
    EXPECT_EQ(text.find("after-removal"), std::string::npos);
    // The path can be added again.
    EXPECT_EQ(m_ctx->QXAppendLogToFile(path.c_str(), 3), QX_SUCCESS);
}

TEST_F(LogControl, WrapperFileOutputs) {
    // Rotating when both limits are given, rotation by spdlog's naming.
    const std::string rotating = m_dir.file("rot.log");
    ASSERT_EQ(QxSpdLogAddFileSink(rotating.c_str(), 2048, 3), 0);
    // An absurd file count is refused and leaves nothing behind.
    const std::string refused = m_dir.file("refused.log");
    EXPECT_EQ(QxSpdLogAddFileSink(refused.c_str(), 2048, 1000000), -1);
    EXPECT_EQ(QxSpdLogRemoveFileSink(refused.c_str()), -1);
    // Either limit zero gives a plain file that never rotates.
    const std::string plain = m_dir.file("plain.log");
    ASSERT_EQ(QxSpdLogAddFileSink(plain.c_str(), 0, 3), 0);
    // Rotating and plain share one identity per path.
    EXPECT_EQ(QxSpdLogAddFileSink(plain.c_str()), -1);
    EXPECT_EQ(QxSpdLogAddFileSink(rotating.c_str()), -1);

    // Each message has 7 + 200 = 207 characters before any decoration, so 40 of them exceed 8000
    // bytes and pass the 2048-byte limit several times.
    const std::string pad(200, 'r');
    for (int i = 0; i < 40; ++i) QxSpdLogPrint(3, "rot-%02d %s", i, pad.c_str());
    QxSpdLogPrint(3, "rot-done");
    ASSERT_TRUE(waitForFileText(plain, "rot-done"));
    ASSERT_TRUE(waitForFileText(rotating, "rot-done"));
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("rot.1.log")));
    // The current file stays within the limit because rotation comes before the line that would
    // exceed it.
    EXPECT_LE(std::filesystem::file_size(rotating), 2048u);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("plain.1.log")));
    // The plain file keeps everything: 40 padded lines and the final marker.
    EXPECT_EQ(splitLines(readFile(plain)).size(), 41u);
}

TEST_F(LogControl, PrefixLimits) {
    const std::string path = m_dir.file("prefix.log");
    ASSERT_EQ(m_ctx->QXAppendLogToFile(path.c_str(), 1), QX_SUCCESS);

    // The accepted length ends at 986 characters; the test below uses 987 to step just over it.
    const std::string longest(986, 'a');
    EXPECT_EQ(m_ctx->QXSetLogPrefix(longest.c_str()), QX_SUCCESS);
    QxSpdLogPrint(3, "longest-prefix");
    // Lines are formatted by the worker; let it write before the next change.
    ASSERT_TRUE(waitForFileText(path, "longest-prefix"));
    ASSERT_EQ(m_ctx->QXSetLogPrefix("KEEP "), QX_SUCCESS);
    const std::string tooLong(987, 'b');
    // A refused prefix must leave the current one in force, which the next line shows by still
    // starting with "KEEP ".
    EXPECT_EQ(m_ctx->QXSetLogPrefix(tooLong.c_str()), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_ctx->QXSetLogPrefix(nullptr), QX_ERR_INVALID_PARAMETER);
    QxSpdLogPrint(3, "kept-prefix");
    ASSERT_TRUE(waitForFileText(path, "kept-prefix"));
    EXPECT_EQ(m_ctx->QXSetLogPrefix(""), QX_SUCCESS);
    QxSpdLogPrint(3, "no-prefix");
    ASSERT_TRUE(waitForFileText(path, "no-prefix"));

    auto lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 3u);
    const std::pair<std::string, std::string> expected[] = {
        {longest, "longest-prefix"}, {"KEEP ", "kept-prefix"}, {"", "no-prefix"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lines[i].rfind(expected[i].first, 0), 0u);
        // The prefix stands in front of the default pattern, so it is cut off before the rest is
        // parsed as a default line.
        auto parsed = parseDefaultLine(lines[i].substr(expected[i].first.size()));
        ASSERT_TRUE(parsed) << lines[i];
        EXPECT_EQ(parsed->message, expected[i].second);
    }
}

TEST_F(LogControl, PrefixReachesEarlierAndLaterOutputs) {
    const std::string earlier = m_dir.file("earlier.log");
    ASSERT_EQ(m_ctx->QXAppendLogToFile(earlier.c_str(), 3), QX_SUCCESS);
    // Pattern flags in the prefix are expanded; "%%" is a percent sign.
    ASSERT_EQ(m_ctx->QXSetLogPrefix("[APP 100%%|%l] "), QX_SUCCESS);
    const std::string later = m_dir.file("later.log");
    ASSERT_EQ(m_ctx->QXAppendLogToFile(later.c_str(), 3), QX_SUCCESS);
    QxSpdLogPrint(4, "prefixed");
    ASSERT_TRUE(waitForFileText(later, "prefixed"));
    ASSERT_TRUE(waitForFileText(earlier, "prefixed"));
    for (const auto& path : {earlier, later}) {
        SCOPED_TRACE(path);
        auto lines = splitLines(readFile(path));
        ASSERT_EQ(lines.size(), 1u);
        // From "[APP 100%%|%l] ", "%%" becomes one percent sign and "%l" the name of print level
        // 4, warning.
        const std::string prefix = "[APP 100%|warning] ";
        // The added "(" is where the default decoration begins, so nothing may stand between it
        // and the prefix.
        ASSERT_EQ(lines[0].rfind(prefix + "(", 0), 0u) << lines[0];
        auto parsed = parseDefaultLine(lines[0].substr(prefix.size()));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->message, "prefixed");
    }
}

TEST_F(LogControl, SetLogLevelSilencesAllThenNewFileHasItsOwn) {
    const std::string silenced = m_dir.file("silenced.log");
    ASSERT_EQ(m_ctx->QXAppendLogToFile(silenced.c_str(), 1), QX_SUCCESS);
    // The level is applied to the outputs that exist now; it is not remembered for a file added
    // later, which takes the level of its own call.
    EXPECT_EQ(m_ctx->QXSetLogLevel(7), QX_SUCCESS);
    const std::string fresh = m_dir.file("fresh.log");
    ASSERT_EQ(m_ctx->QXAppendLogToFile(fresh.c_str(), 3), QX_SUCCESS);
    QxSpdLogPrint(2, "lvl-debug");
    QxSpdLogPrint(3, "lvl-info");
    QxSpdLogPrint(6, "lvl-critical");
    // The fresh file comes after the silenced one, so once it is flushed the
    // silenced one has seen every line too.
    ASSERT_TRUE(waitForFileText(fresh, "lvl-critical"));
    EXPECT_EQ(readFile(silenced), "");
    std::string got;
    for (const auto& line : parsedLines(readFile(fresh))) got += line.message + "\n";
    EXPECT_EQ(got, "lvl-info\nlvl-critical\n");

    // Level 8 brings back debug on every output.
    EXPECT_EQ(m_ctx->QXSetLogLevel(8), QX_SUCCESS);
    QxSpdLogPrint(1, "lvl8-trace");
    QxSpdLogPrint(2, "lvl8-debug");
    ASSERT_TRUE(waitForFileText(fresh, "lvl8-debug"));
    ASSERT_TRUE(waitForFileText(silenced, "lvl8-debug"));
    // Level 8 replaces each output's own level with debug, so trace stays out even of the file
    // that was added at level 1.
    EXPECT_EQ(readFile(silenced).find("lvl8-trace"), std::string::npos);
}

TEST_F(LogControl, ConcurrentAdditionsOfOnePathAddOne) {
    // Looking for the path and adding the output have to be one step under a lock. Otherwise
    // several of the eight threads could find the path free, and the line printed afterwards would
    // appear more than once.
    const std::string path = m_dir.file("race.log");
    std::atomic<int> added{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            QX_STATUS rc = m_ctx->QXAppendLogToFile(path.c_str(), 3);
            (rc == QX_SUCCESS ? added : refused)++;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    QxSpdLogPrint(3, "race-line");
    ASSERT_TRUE(waitForFileText(path, "race-line"));
    EXPECT_EQ(splitLines(readFile(path)).size(), 1u);
}

}  // namespace

// The qx-desc-dump tool on the descriptor corpus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ChildProcess.h"

namespace {

// Gives the tool's path only when it names a regular file this process may execute, and an empty
// string otherwise, which the test turns into a skip. The regular-file check matters because a
// directory can pass the execute check too.
std::string toolPath() {
    const std::string p = std::string(VX_TOOLS_BIN_DIR) + "/qx-desc-dump";
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) {
        return p;
    }
    return {};
}

constexpr int kToolTimeoutMs = 60000;

// Runs the tool on one file; its standard output and exit status.
int runTool(const std::string& tool, const std::string& file, std::string& out) {
    // Standard error is not captured, so whatever the test looks for in the output has to be
    // printed on standard output, the refusal included.
    return vxtest::runProgram({tool, file}, kToolTimeoutMs, out, vxtest::ChildProcess::Stderr::Inherit);
}

TEST(DescDump, PrintsTheModelOrTheRefusal) {
    const std::string tool = toolPath();
    if (tool.empty()) {
        GTEST_SKIP() << "qx-desc-dump is not built";
    }
    const std::string dir = std::string(VX_TEST_DATA_DIR) + "/descriptors/";
    std::string out;
    ASSERT_EQ(0, runTool(tool, dir + "sample.xml", out));
    // Each text is searched for in the whole output, so the order of the lines is not checked.
    for (const char* line : {"component 0x00010000 \"sample\" addr 0x00100000, 3 features",
                             "feature 0x2011 \"LevelScaled\" float", "value 5  range [0, 10] step 0",
                             "entry 0x1 \"on\"  (current)", "rule func_5(0x00011010) \"level 13 is not allowed\"",
                             "writing it makes stale: 0x1010 \"Level\"", "node Scale65536 Converter owner 65536"}) {
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    }
    // Emptied between runs so that a search cannot match text left by the run before.
    out.clear();
    // A descriptor that is there but refused ends with 1, and a path with no file behind it ends
    // with 2.
    EXPECT_EQ(1, runTool(tool, dir + "invalid/negative-size.xml", out));
    EXPECT_NE(std::string::npos, out.find("status -1022")) << out;
    out.clear();
    EXPECT_EQ(2, runTool(tool, dir + "no-such-file.xml", out));
}

}  // namespace

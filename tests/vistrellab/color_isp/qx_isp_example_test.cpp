// The qx-isp example program: raw Bayer files and a camera's colour frame
// become PPM pictures whose colour bars keep their colour.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BayerFixture.h"
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "TempDir.h"

namespace {

constexpr int kRunTimeoutMs = 60000;
constexpr int kRgb = 3;

// The examples directory is expected next to the tools' binary directory.
std::string program() { return std::string(VX_TOOLS_BIN_DIR) + "/../examples/qx-isp"; }

struct Ppm {
    int width = 0;
    int height = 0;
    std::string pixels;  // red, green, blue per pixel

    // The byte of channel c (vxtest::kRed, kGreen or kBlue) at (x, y).
    uint8_t at(int x, int y, int c) const {
        // The channel constants are mapped to the byte order of a PPM, where red comes first, so
        // the fixture's own numbering does not matter. The cast below keeps bytes above 127 from
        // turning negative where char is signed.
        const int rgbOffset = c == vxtest::kRed ? 0 : c == vxtest::kGreen ? 1 : 2;
        return static_cast<uint8_t>(pixels[(static_cast<size_t>(y) * width + x) * kRgb + rgbOffset]);
    }
};

// A binary PPM with an 8-bit maximum and exactly its pixels.
bool readPpm(const std::string& path, Ppm& ppm) {
    const std::string text = vxtest::readFile(path);
    int headerLength = 0;
    // sscanf does not count %n in its result, so 2 is returned even if the text after the height
    // does not match. In that case headerLength stays 0, which the next line catches.
    if (std::sscanf(text.c_str(), "P6\n%d %d\n255\n%n", &ppm.width, &ppm.height, &headerLength) != 2) return false;
    if (headerLength == 0 || ppm.width <= 0 || ppm.height <= 0) return false;
    // Taken from the string and not from the C string, so zero bytes among the pixels survive.
    ppm.pixels = text.substr(static_cast<size_t>(headerLength));
    // The exact length also makes at() stay inside pixels for coordinates within the picture.
    return ppm.pixels.size() == static_cast<size_t>(ppm.width) * ppm.height * kRgb;
}

// In the middle of a bar its own channel stands above the other two.
void expectDominant(const Ppm& ppm, int x, int dominant, const char* bar) {
    const int y = ppm.height / 2;
    for (int c : {vxtest::kBlue, vxtest::kGreen, vxtest::kRed}) {
        if (c == dominant) continue;
        // The comparison is strict and has no fixed level, so the colour processing may change
        // brightness and balance as long as the right channel leads.
        EXPECT_GT(ppm.at(x, y, dominant), ppm.at(x, y, c)) << bar << " bar at column " << x << ", channel " << c;
    }
}

void expectColourBars(const Ppm& ppm) {
    for (size_t bar = 0; bar < vxtest::kColourBars.size(); ++bar) {
        const vxtest::ColourBar& b = vxtest::kColourBars[bar];
        // A negative dominant marks a bar in which no single channel leads, so there is nothing to
        // compare.
        if (b.dominant < 0) continue;
        const auto columns = vxtest::colourBarColumns(static_cast<int>(bar), ppm.width);
        // The centre column keeps clear of the bar's edges, where demosaicing mixes in the
        // neighbouring colour.
        expectDominant(ppm, (columns[0] + columns[1]) / 2, b.dominant, b.name);
    }
}

}  // namespace

TEST(IspExample, RawColourBarsKeepTheirColourInEveryLayout) {
    // These must agree with the literal 160x120 passed to the program below.
    constexpr int kWidth = 160, kHeight = 120;
    vxtest::TempDir dir("qx-isp");
    struct Run {
        const char* name;
        int layout;
        std::vector<std::string> patternArgs;
    };
    std::vector<Run> runs;
    for (const int layout : vxtest::kAllLayouts) {
        runs.push_back({vxtest::layoutName(layout), layout, {"--pattern", std::to_string(layout)}});
    }
    // Without --pattern the program has to pick the layout itself. The mosaic is made as GBRG, so
    // another default would swap or mix the colours and fail the bar checks.
    runs.push_back({"no pattern: a raw file counts as GBRG", vxtest::kLayoutGBRG, {}});
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const std::vector<uint8_t> raw = vxtest::colourBarsMosaic(kWidth, kHeight, run.layout);
        dir.write("bars.raw", std::string(raw.begin(), raw.end()));
        std::vector<std::string> args = {program(), "--raw", dir.file("bars.raw"), "--size",
                                         "160x120", "--out", dir.file("bars.ppm")};
        // Empty patternArgs add nothing, which leaves the option off the command line.
        args.insert(args.end(), run.patternArgs.begin(), run.patternArgs.end());
        std::string out;
        ASSERT_EQ(0, vxtest::runProgram(args, kRunTimeoutMs, out)) << out;
        Ppm ppm;
        ASSERT_TRUE(readPpm(dir.file("bars.ppm"), ppm));
        EXPECT_EQ(ppm.width, kWidth);
        EXPECT_EQ(ppm.height, kHeight);
        expectColourBars(ppm);
    }
}

TEST(IspExample, FailuresEndWithAMessageAndNoPicture) {
    vxtest::TempDir dir("qx-isp");
    // One byte short of the 100 that 10x10 needs. The usage cases below name this same file and
    // still expect their own messages, so the arguments are judged before the file's length.
    dir.write("small.raw", std::string(99, '\x40'));
    // The full 110 bytes for 11x10, so the length check passes and the failure comes from the
    // image processing, which refuses odd widths.
    dir.write("odd.raw", std::string(11 * 10, '\x40'));
    const std::string raw = dir.file("small.raw");
    const std::string ppm = dir.file("out.ppm");
    // Status 2 stands for a command line the program rejects, status 1 for a failure while doing
    // the work.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"no output", {"--raw", raw, "--size", "10x10"}, 2, "give --out"},
        {"both sources", {"--raw", raw, "--size", "10x10", "--ip", "127.0.0.1", "--out", ppm}, 2, "give --out"},
        {"raw without size", {"--raw", raw, "--out", ppm}, 2, "give --out"},
        {"malformed size", {"--raw", raw, "--size", "10*10", "--out", ppm}, 2, "bad value for --size"},
        {"pattern 4", {"--raw", raw, "--size", "10x10", "--pattern", "4", "--out", ppm}, 2, "bad value for --pattern"},
        {"unknown option", {"--colour", "red"}, 2, "unknown option --colour"},
        {"missing file", {"--raw", dir.file("none.raw"), "--size", "10x10", "--out", ppm}, 1, "cannot open"},
        {"file too small", {"--raw", raw, "--size", "10x10", "--out", ppm}, 1, "holds 99 bytes"},
        {"odd width", {"--raw", dir.file("odd.raw"), "--size", "11x10", "--out", ppm}, 1, "QXISPProcessImage failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {program()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(c.status, vxtest::runProgram(args, kRunTimeoutMs, out)) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The directory is shared by all cases, so a picture written by one of them would show up
        // here at once.
        EXPECT_FALSE(dir.exists("out.ppm"));
    }
}

// One colour frame from the emulator's camera in its Bayer mode. The
// emulator shows eight bars: white, yellow, cyan, green, magenta, red, blue
// and black.
TEST(IspExample, TakesAColourFrameFromACamera) {
    vxtest::EmulatorProcess emulator;
    std::string error;
    ASSERT_TRUE(emulator.start({}, error)) << error;
    vxtest::TempDir dir("qx-isp");
    std::string out;
    // Neither a size nor a pattern is given, so both have to come from the camera's frame.
    ASSERT_EQ(0, vxtest::runProgram({program(), "--ip", emulator.address(), "--out", dir.file("frame.ppm")},
                                    kRunTimeoutMs, out))
        << out;
    EXPECT_NE(out.find("pixel format 0x11000000"), std::string::npos) << out;
    Ppm ppm;
    ASSERT_TRUE(readPpm(dir.file("frame.ppm"), ppm));
    constexpr int kBars = 8;
    // Only these three bars have one channel above both others. In yellow, cyan and magenta two
    // channels are high, and in white and black none leads.
    const struct {
        const char* name;
        int index;
        int dominant;
    } bars[] = {{"green", 3, vxtest::kGreen}, {"red", 5, vxtest::kRed}, {"blue", 6, vxtest::kBlue}};
    const int barWidth = ppm.width / kBars;
    // The sample is the middle of the bar: in a frame 640 wide each bar has 80 columns, so red is
    // read at 5 * 80 + 40 = 440.
    for (const auto& bar : bars) expectDominant(ppm, bar.index * barWidth + barWidth / 2, bar.dominant, bar.name);

    // Without a camera the program says which call failed.
    emulator.stop();
    // A different output name is used because frame.ppm already exists from the successful run and
    // would defeat the check that no picture is written.
    EXPECT_EQ(1, vxtest::runProgram({program(), "--ip", emulator.address(), "--out", dir.file("none.ppm")},
                                    kRunTimeoutMs, out));
    EXPECT_NE(out.find("QXOpenDeviceWithIP failed"), std::string::npos) << out;
    EXPECT_FALSE(dir.exists("none.ppm"));
}

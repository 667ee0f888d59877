// The qx-depth2ply example against the emulator: one depth frame, undistorted
// and mapped to points, written as an ASCII PLY file whose points lie on the
// emulator's depth plane; failures end it with a message and a non-zero
// status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "TempDir.h"

using namespace vxtest;

namespace {

std::string depth2ply() { return std::string(VX_TOOLS_BIN_DIR) + "/../examples/qx-depth2ply"; }

// The emulator's depth image (its first image mode) and the depth camera's
// calibration in its shipped descriptor: 1280 x 800, fx = fy = 642.35,
// cx 638.72, cy 401.18; scale unit 1. At 640 x 400 they halve.
constexpr int kDepthWidth = 640;
constexpr int kDepthHeight = 400;
constexpr double kFx = 642.35 / 2, kFy = 642.35 / 2, kCx = 638.72 / 2, kCy = 401.18 / 2;
// The emulator's depth plane.
int planeDepth(int u, int v) { return 1000 + u + 2 * v; }
// The first pixels of each image carry the emulator's frame stamp, not the
// plane: the pixels of row 0 left of this column are not compared.
constexpr int kStampColumns = 8;

struct Ply {
    std::vector<std::string> header;
    std::vector<std::string> body;
};

Ply readPly(const std::string& text) {
    Ply ply;
    std::istringstream in(text);
    std::string line;
    bool inHeader = true;
    while (std::getline(in, line)) {
        (inHeader ? ply.header : ply.body).push_back(line);
        if (line == "end_header") inHeader = false;
    }
    return ply;
}

TEST(DepthToPlyExample, WritesThePointsOfTheDepthPlane) {
    EmulatorProcess emulator;
    std::string error;
    ASSERT_TRUE(emulator.start({"--fps", "100"}, error)) << error;
    TempDir dir("vx-depth2ply");
    const std::string path = dir.file("cloud.ply");
    std::string out;
    ASSERT_EQ(0, runProgram({depth2ply(), "--ip", emulator.address(), "--out", path, "--timeout", "10000"}, 60000, out))
        << out;

    const Ply ply = readPly(readFile(path));
    ASSERT_EQ(ply.header.size(), 7u) << readFile(path).substr(0, 300);
    EXPECT_EQ(ply.header[0], "ply");
    EXPECT_EQ(ply.header[1], "format ascii 1.0");
    EXPECT_EQ(ply.header[3], "property float x");
    EXPECT_EQ(ply.header[4], "property float y");
    EXPECT_EQ(ply.header[5], "property float z");
    EXPECT_EQ(ply.header[6], "end_header");
    size_t count = 0;
    ASSERT_EQ(1, std::sscanf(ply.header[2].c_str(), "element vertex %zu", &count)) << ply.header[2];
    EXPECT_EQ(ply.body.size(), count);
    EXPECT_NE(out.find("Wrote " + std::to_string(count) + " points"), std::string::npos) << out;
    // Every pixel holds a depth; undistortion may empty the last column and
    // row and the frame stamp.
    EXPECT_LE(count, static_cast<size_t>(kDepthWidth * kDepthHeight));
    EXPECT_GE(count, static_cast<size_t>((kDepthWidth - 1) * (kDepthHeight - 1) - kStampColumns));

    // Each point projects back onto a pixel whose plane depth is its z.
    bool centreSeen = false;
    size_t offPlane = 0;
    for (const std::string& line : ply.body) {
        float x = 0, y = 0, z = 0;
        ASSERT_EQ(3, std::sscanf(line.c_str(), "%f %f %f", &x, &y, &z)) << line;
        ASSERT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << line;
        const double u = x * kFx / z + kCx, v = y * kFy / z + kCy;
        const int col = static_cast<int>(std::lround(u)), row = static_cast<int>(std::lround(v));
        ASSERT_NEAR(u, col, 0.01) << line;
        ASSERT_NEAR(v, row, 0.01) << line;
        ASSERT_TRUE(col >= 0 && col < kDepthWidth && row >= 0 && row < kDepthHeight) << line;
        if (row == 0 && col < kStampColumns) continue;
        if (z != static_cast<float>(planeDepth(col, row)) && ++offPlane <= 5) {
            ADD_FAILURE() << "pixel (" << col << ", " << row << ") at depth " << z << ", the plane has "
                          << planeDepth(col, row);
        }
        if (col == kDepthWidth / 2 && row == kDepthHeight / 2) centreSeen = true;
    }
    EXPECT_EQ(offPlane, 0u);
    EXPECT_TRUE(centreSeen) << "the centre pixel's point";
}

TEST(DepthToPlyExample, FailuresEndWithAMessageAndAStatus) {
    EmulatorProcess emulator;
    std::string error;
    ASSERT_TRUE(emulator.start({"--fps", "100"}, error)) << error;
    TempDir dir("vx-depth2ply");
    std::string out;

    EXPECT_EQ(2, runProgram({depth2ply(), "--ip", emulator.address()}, 60000, out)) << "--out is required";
    EXPECT_EQ(2, runProgram({depth2ply(), "--out", dir.file("a.ply")}, 60000, out)) << "--ip is required";
    EXPECT_EQ(2, runProgram({depth2ply(), "--ip", emulator.address(), "--out", dir.file("a.ply"), "--timeout", "x"},
                            60000, out));

    const std::string unwritable = dir.file("missing-folder/cloud.ply");
    EXPECT_EQ(1, runProgram({depth2ply(), "--ip", emulator.address(), "--out", unwritable}, 60000, out)) << out;
    EXPECT_NE(out.find("cannot create " + unwritable), std::string::npos) << out;

    emulator.stop();
    EXPECT_EQ(1, runProgram({depth2ply(), "--ip", emulator.address(), "--out", dir.file("b.ply")}, 60000, out)) << out;
    EXPECT_NE(out.find("QXOpenDeviceWithIP"), std::string::npos) << out;
    EXPECT_FALSE(dir.exists("b.ply"));
}

}  // namespace

// scripts/run-gev-info end to end: qx-info in a veth namespace of the script's
// own lists the emulated network camera under the SDK's adapter (10.77.0.1),
// moves it with --force-ip and lists it at its new address, and refuses an
// incomplete command line. Skipped where the script cannot build its lab.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

const std::string kSourceDir = std::string(VX_TEST_DATA_DIR) + "/../..";
const std::string kBuildDir = std::string(VX_TOOLS_BIN_DIR) + "/..";
// The script's exit status when it cannot build its lab here.
constexpr int kLabSkip = 77;
constexpr int kScriptTimeoutMs = 120000;

// The camera the script's emulator serves (the serial number its descriptor
// carries too).
constexpr const char* kSerial = "OG1-EMU-000001";

struct ScriptRun {
    int status = -1;
    std::string output;
};

ScriptRun runGevInfo(const std::vector<std::string>& qxInfoArgs) {
    std::vector<std::string> command{"/usr/bin/env", "VX_BUILD_DIR=" + kBuildDir, kSourceDir + "/scripts/run-gev-info",
                                     "--no-build"};
    command.insert(command.end(), qxInfoArgs.begin(), qxInfoArgs.end());
    ScriptRun run;
    run.status = vxtest::runProgram(command, kScriptTimeoutMs, run.output, vxtest::ChildProcess::Stderr::WithOutput);
    return run;
}

// The cameras qx-info lists under the interface whose id ends in `idTail`:
// per camera its id and its "field value" lines.
struct Camera {
    std::string id;
    std::map<std::string, std::string> fields;
};

std::vector<Camera> camerasUnder(const std::string& output, const std::string& idTail) {
    std::vector<Camera> cameras;
    std::istringstream in(output);
    std::string line;
    bool inCameras = false;
    bool inInterface = false;
    const std::regex interfaceLine("^  (\\S+): \\d+$");
    const std::regex cameraLine("^    \\[\\d+\\] (.*)$");
    const std::regex fieldLine("^      (\\S+) +(.*)$");
    std::smatch m;
    while (std::getline(in, line)) {
        if (line == "Network cameras:") {
            inCameras = true;
        } else if (!inCameras) {
            continue;
        } else if (std::regex_match(line, m, interfaceLine)) {
            const std::string id = m[1];
            inInterface =
                id.size() >= idTail.size() && id.compare(id.size() - idTail.size(), idTail.size(), idTail) == 0;
        } else if (inInterface && std::regex_match(line, m, cameraLine)) {
            cameras.push_back({m[1], {}});
        } else if (inInterface && !cameras.empty() && std::regex_match(line, m, fieldLine)) {
            cameras.back().fields[m[1]] = m[2];
        }
    }
    return cameras;
}

// The id of the SDK's adapter ends in its address, last octet first.
constexpr const char* kHostInterfaceTail = "01004d0a";

TEST(GevInfoExample, ListsTheLabCameraAndMovesItWithForceIp) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* forceIpLine;  // empty: no force IP
        const char* ip;
        const char* gateway;
    };
    const Case cases[] = {
        {"listing", {}, "", "10.77.0.10", "0.0.0.0"},
        {"force IP first",
         {"--force-ip", "02:00:4f:47:00:1a", "10.77.0.20", "255.255.255.0", "10.77.0.254"},
         "Force IP 02:00:4f:47:00:1a -> 10.77.0.20 on ",
         "10.77.0.20",
         "10.77.0.254"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptRun run = runGevInfo(c.args);
        if (run.status == kLabSkip) GTEST_SKIP() << run.output;
        ASSERT_EQ(run.status, 0) << run.output;

        if (*c.forceIpLine) {
            bool hostSideOk = false;
            std::istringstream in(run.output);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind(c.forceIpLine, 0) != 0) continue;
                const bool onHostSide = line.find(std::string(kHostInterfaceTail) + ": ") != std::string::npos;
                if (onHostSide) hostSideOk = line.substr(line.find(": ") + 2) == "no error (0)";
            }
            EXPECT_TRUE(hostSideOk) << "the status text of the SDK's adapter\n" << run.output;
        }

        const std::vector<Camera> cameras = camerasUnder(run.output, kHostInterfaceTail);
        ASSERT_EQ(cameras.size(), 1u) << run.output;
        const Camera& cam = cameras[0];
        EXPECT_EQ(cam.id, kSerial);
        const std::map<std::string, std::string> expected{
            {"vendor", "Orvantis"}, {"model", "Orvantis G1"},     {"name", "lab-camera"}, {"mac", "02:00:4F:47:00:1A"},
            {"ip", c.ip},           {"netmask", "255.255.255.0"}, {"gateway", c.gateway},
        };
        EXPECT_EQ(cam.fields, expected) << run.output;
    }
}

TEST(GevInfoExample, IncompleteForceIpIsAUsageError) {
    const ScriptRun run = runGevInfo({"--force-ip", "02:00:4f:47:00:1a", "10.77.0.20"});
    if (run.status == kLabSkip) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("usage: qx-info [--force-ip MAC IP MASK GW]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Network cameras:"), std::string::npos) << "nothing is listed";
}

}  // namespace

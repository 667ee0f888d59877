// The emulator's streams against an independent GigE Vision receiver,
// Aravis' arv-camera-test-0.8, in the veth lab: it finds the emulated device,
// streams channel 0 with 1 % of the payload packets lost at their first
// sending, asks for them again and ends with every buffer complete. Values
// are parsed from the tool's summary. Skipped when the tool is not
// installed.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProgramPath.h"
#include "VethLab.h"

namespace {

constexpr const char* kToolName = "arv-camera-test-0.8";
constexpr const char* kDeviceIp = "10.77.0.20";
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 10000;
// The tool streams until interrupted: `timeout` interrupts it after this
// many seconds, and the run's bound leaves room for its summary.
constexpr const char* kStreamSeconds = "6";
constexpr int kRunTimeoutMs = 60000;

// "name = value" lines of the tool's summary.
std::map<std::string, long long> counters(const std::string& output) {
    std::map<std::string, long long> out;
    std::stringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos || line.rfind("n_", 0) != 0) continue;
        out[line.substr(0, line.find(' '))] = std::stoll(line.substr(eq + 3));
    }
    return out;
}

TEST(AravisStreamPeer, StreamsWithLossAndGetsEveryBufferThroughResend) {
    const std::string tool = vxtest::findProgram(kToolName);
    if (tool.empty()) GTEST_SKIP() << kToolName << " is not installed";
    const std::string timeout = vxtest::findProgram("timeout");
    if (timeout.empty()) GTEST_SKIP() << "timeout is not installed";
    vxtest::VethLab lab;
    if (!lab.ok()) GTEST_SKIP() << lab.why();
    ASSERT_TRUE(lab.addDeviceAddress(kDeviceIp));

    // A gentle rate and pacing: the check is about resend, not throughput.
    vxtest::ChildProcess emulator;
    std::string error;
    ASSERT_TRUE(emulator.start({GEV_EMU_EXECUTABLE, "--address", kDeviceIp, "--broadcast-device",
                                vxtest::VethLab::kDeviceSide, "--fps", "5", "--packet-delay", "100", "--gvsp-loss",
                                "0.01", "--seed", "3"},
                               vxtest::ChildProcess::Stderr::Inherit, error))
        << error;
    ASSERT_EQ(emulator.firstLine(kStartTimeoutMs), "ready");

    // Plain sockets (the host's side is a local address), no packet size
    // probing, a socket buffer sized to the payload, room for the resends.
    std::string output;
    vxtest::runProgram({timeout, "-s", "INT", kStreamSeconds, tool, "--no-packet-socket", "-j", "never", "-a", "-q",
                        "1.0", "-m", "2000"},
                       kRunTimeoutMs, output);
    EXPECT_EQ(emulator.stop(SIGTERM, kStopTimeoutMs), 0);

    const auto n = counters(output);
    ASSERT_TRUE(n.count("n_completed_buffers") && n.count("n_failures") && n.count("n_resent_packets")) << output;
    EXPECT_GT(n.at("n_completed_buffers"), 0) << output;
    EXPECT_GT(n.at("n_resent_packets"), 0) << output;
    EXPECT_EQ(n.at("n_failures"), 0) << output;
    EXPECT_NE(output.find("payload                = 512000 bytes"), std::string::npos) << output;
}

}  // namespace

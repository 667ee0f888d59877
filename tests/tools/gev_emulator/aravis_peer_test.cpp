// The emulator executable against an independent GigE Vision client,
// Aravis' arv-tool-0.8, in the veth lab: its own broadcast search lists the
// emulated devices, it reads registers by address and the network settings.
// Values are parsed from the tool's output. Skipped when the tool is not
// installed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProgramPath.h"
#include "TempDir.h"
#include "VethLab.h"
#include "gvcp_wire.h"

namespace reg = gevemu::reg;

namespace {

constexpr const char* kToolName = "arv-tool-0.8";
constexpr int kToolTimeoutMs = 30000;
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 10000;
// Passed on the emulator's command line and expected back from its register, so both uses stay in
// step.
constexpr uint32_t kStreamChannels = 3;

// One row feeds both the emulator's device argument and the expected tool output. The argument
// joins the fields with commas, so keep commas out of the values.
struct EmulatedDevice {
    const char* serial;
    const char* ip;
    const char* mac;
    const char* manufacturer;
    const char* model;
    const char* mask;
    const char* gateway;
};

// The rows differ in every field, so a device that answers with its neighbour's data fails. The
// first row is also the one whose registers are read and whose serial is looked for in the command
// log.
const EmulatedDevice kDevices[] = {
    {"ARV-A", "10.77.0.10", "02:00:00:00:0a:01", "Orvantis", "Orvantis G1", "255.255.255.0", "10.77.0.1"},
    {"ARV-B", "10.77.0.11", "02:00:00:00:0a:02", "Other", "Mono", "255.255.0.0", "10.77.0.254"},
};

// Blank lines are kept as empty strings; a newline at the very end adds no extra one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// "ID (ADDRESS)" lines of a device listing: address -> id.
std::map<std::string, std::string> listedDevices(const std::string& output) {
    std::map<std::string, std::string> out;
    for (const std::string& line : lines(output)) {
        // Searching from the end lets an id contain a bracket itself. For the first device the id
        // has 26 characters, so the address starts at index 28, and the length less 26 and 3
        // leaves just the address.
        const size_t open = line.rfind(" (");
        // The search result is tested first, because back() on an empty line is undefined.
        if (open == std::string::npos || line.back() != ')') continue;
        out[line.substr(open + 2, line.size() - open - 3)] = line.substr(0, open);
    }
    return out;
}

// "R[0x00000904] = 0x00000005" lines: register address -> value.
std::map<uint32_t, uint32_t> registerValues(const std::string& output) {
    std::map<uint32_t, uint32_t> out;
    for (const std::string& line : lines(output)) {
        unsigned address = 0;
        unsigned value = 0;
        // The %x conversion accepts the 0x prefix. Both numbers must be read, so headings and
        // other text are passed over.
        if (std::sscanf(line.c_str(), "R[%x] = %x", &address, &value) == 2) out[address] = value;
    }
    return out;
}

// "Key: value" lines.
std::map<std::string, std::string> settings(const std::string& output) {
    std::map<std::string, std::string> out;
    for (const std::string& line : lines(output)) {
        // Splits at the first colon followed by a space, so a value may hold further ones. When a
        // key comes twice, the later value wins.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

// Each test gets its own network lab and emulator process, started in SetUp and stopped in
// TearDown. A missing tool or lab skips the test.
class AravisToolPeer : public ::testing::Test {
protected:
    void SetUp() override {
        m_tool = vxtest::findProgram(kToolName);
        if (m_tool.empty()) GTEST_SKIP() << kToolName << " is not installed";
        m_lab = std::make_unique<vxtest::VethLab>();
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();

        std::vector<std::string> args = {GEV_EMU_EXECUTABLE, "--broadcast-device", vxtest::VethLab::kDeviceSide};
        args.insert(args.end(), {"--stream-channels", std::to_string(kStreamChannels)});
        args.insert(args.end(), {"--log-commands", m_dir.file("commands.log")});
        for (const EmulatedDevice& d : kDevices) {
            // The address must be on the interface before the emulator starts, since a socket
            // cannot normally be bound to an address the machine does not have.
            ASSERT_TRUE(m_lab->addDeviceAddress(d.ip)) << d.ip;
            args.push_back("--device");
            args.push_back(std::string("serial=") + d.serial + ",ip=" + d.ip + ",mac=" + d.mac + ",manufacturer=" +
                           d.manufacturer + ",model=" + d.model + ",mask=" + d.mask + ",gateway=" + d.gateway);
        }
        std::string error;
        ASSERT_TRUE(m_emulator.start(args, vxtest::ChildProcess::Stderr::Inherit, error)) << error;
        // Waiting for this line keeps the tool from searching before the emulator has reported
        // itself up.
        ASSERT_EQ(m_emulator.firstLine(kStartTimeoutMs), "ready");
    }

    void TearDown() override {
        // TearDown also runs after a skip or a failed start, when there may be no process to stop.
        // A normal stop must end with status 0.
        if (m_emulator.running()) {
            EXPECT_EQ(m_emulator.stop(SIGTERM, kStopTimeoutMs), 0);
        }
    }

    // Runs the tool with `args`; its standard output and error.
    std::string tool(const std::vector<std::string>& args) {
        // A failing tool is recorded but does not end the test; its output is still returned, and
        // the later checks print it.
        std::vector<std::string> command{m_tool};
        command.insert(command.end(), args.begin(), args.end());
        std::string output;
        EXPECT_EQ(vxtest::runProgram(command, kToolTimeoutMs, output), 0) << output;
        return output;
    }

    // Members are destroyed in reverse order: the process object goes first, then the directory
    // with its log, then the network it ran in.
    std::string m_tool;
    std::unique_ptr<vxtest::VethLab> m_lab;
    vxtest::TempDir m_dir{"arv-peer"};
    vxtest::ChildProcess m_emulator;
};

TEST_F(AravisToolPeer, ItsSearchListsEveryEmulatedDevice) {
    const std::string output = tool({});
    const auto listed = listedDevices(output);
    // The map is keyed by address, so a device listed twice counts once, while a foreign device
    // makes the count wrong.
    ASSERT_EQ(listed.size(), std::size(kDevices)) << output;
    for (const EmulatedDevice& d : kDevices) {
        SCOPED_TRACE(d.ip);
        ASSERT_TRUE(listed.count(d.ip)) << output;
        // The tool joins manufacturer, model and serial with dashes, as in "Other-Mono-ARV-B" for
        // the second device.
        EXPECT_EQ(listed.at(d.ip), std::string(d.manufacturer) + "-" + d.model + "-" + d.serial);
    }
    // The tool searched by broadcast: the emulator's listener heard it.
    EXPECT_NE(m_dir.read("commands.log").find("ARV-A DISCOVERY"), std::string::npos);
}

TEST_F(AravisToolPeer, ReadsBootstrapAndMakerRegistersByAddress) {
    // The device serves the shipped descriptor with its own serial number.
    constexpr const char* kShippedSerial = "OG1-EMU-000001";
    // The serial in the file has 14 characters and the first device's has 5, so the served text is
    // 9 bytes shorter than the file. This holds while the file contains that serial exactly once.
    const auto descriptorBytes =
        static_cast<uint32_t>(std::filesystem::file_size(std::string(GEV_EMU_DESCRIPTOR_DIR) + "/orvantis-g1.xml") -
                              std::strlen(kShippedSerial) + std::strlen(kDevices[0].serial));
    struct Case {
        uint32_t address;
        uint32_t value;
    };
    const Case cases[] = {
        {reg::kStreamChannels, kStreamChannels},
        {reg::kDescriptorLength, descriptorBytes},
    };
    std::vector<std::string> args = {"-a", kDevices[0].ip, "control"};
    for (const Case& c : cases) {
        // The formatted name takes 13 characters and a terminator, well within the buffer.
        char name[32];
        std::snprintf(name, sizeof name, "R[0x%08X]", c.address);
        args.push_back(name);
    }
    const std::string output = tool(args);
    const auto values = registerValues(output);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_TRUE(values.count(c.address)) << output;
        EXPECT_EQ(values.at(c.address), c.value);
    }
}

TEST_F(AravisToolPeer, ReadsEachDevicesNetworkSettings) {
    for (const EmulatedDevice& d : kDevices) {
        SCOPED_TRACE(d.ip);
        const std::string output = tool({"-a", d.ip, "network"});
        const auto read = settings(output);
        // Just these keys are compared, so other lines in the tool's output do no harm. Mask and
        // gateway differ between the devices, which shows whether each one reports its own.
        const std::map<std::string, std::string> expected = {
            {"Mode", "PersistentIP"},          {"Current IP", d.ip},    {"Current Mask", d.mask},
            {"Current Gateway", d.gateway},    {"Persistent IP", d.ip}, {"Persistent Mask", d.mask},
            {"Persistent Gateway", d.gateway},
        };
        for (const auto& [key, value] : expected) {
            ASSERT_TRUE(read.count(key)) << key << "\n" << output;
            EXPECT_EQ(read.at(key), value) << key;
        }
    }
}

}  // namespace

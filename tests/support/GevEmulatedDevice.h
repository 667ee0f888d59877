// One emulated GigE Vision device (the emulator core from
// tools/gev-camera-emulator) served over UDP on a thread of the test, at one
// loopback address. The device's clock runs real time plus what a test
// adds. Executables that include this link gev_emulator_core.
#pragma once

#include <gtest/gtest.h>

#include <Poco/Net/IPAddress.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_core.h"
#include "gev/NetAdditions.h"
#include "udp_server.h"

namespace vxtest {

// "0x0000ABCD", as the emulator's command log writes numbers.
inline std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// A command log line without its request id: "READREG 0x00000A00".
inline std::string withoutRequestId(const std::string& line) {
    const auto id = line.find(" id=");
    if (id == std::string::npos) return line;
    const auto end = line.find(' ', id + 1);
    return line.substr(0, id) + (end == std::string::npos ? "" : line.substr(end));
}

class GevEmulatedDevice {
public:
    GevEmulatedDevice(const std::string& address, gevemu::DeviceOptions options) {
        options.identity.ip = Orvantis::Net::toInt(Poco::Net::IPAddress(address));
        core = std::make_shared<gevemu::DeviceCore>(
            options, [this] { return gevemu::Clock::now() + std::chrono::hours(m_hoursAhead.load()); });
        server = std::make_unique<gevemu::UdpServer>(std::vector<std::shared_ptr<gevemu::DeviceCore>>{core},
                                                     gevemu::ServerOptions{});
        std::string error;
        m_opened = server->open(error);
        EXPECT_TRUE(m_opened) << error;
        if (m_opened) m_serving = std::thread([this] { server->run(); });
    }
    ~GevEmulatedDevice() {
        if (!m_opened) return;
        server->stop();
        m_serving.join();
    }
    GevEmulatedDevice(const GevEmulatedDevice&) = delete;
    GevEmulatedDevice& operator=(const GevEmulatedDevice&) = delete;

    bool ok() const { return m_opened; }

    // The device's clock jumps far ahead (freezes it or drops the privilege).
    void jumpAhead() { m_hoursAhead = kLongAgoHours; }

    // The logged commands without request ids, those containing `part` only.
    // A command sent again under its request id (its acknowledge came late
    // on a busy machine) is one command.
    std::vector<std::string> commands(const std::string& part) const {
        std::vector<std::string> out;
        std::string previous;
        for (const std::string& line : core->commandLog()) {
            if (line == previous) continue;
            previous = line;
            std::string command = withoutRequestId(line);
            if (command.find(part) != std::string::npos) out.push_back(std::move(command));
        }
        return out;
    }

    std::shared_ptr<gevemu::DeviceCore> core;
    std::unique_ptr<gevemu::UdpServer> server;

private:
    static constexpr int kLongAgoHours = 2;
    std::atomic<int> m_hoursAhead{0};
    bool m_opened = false;
    std::thread m_serving;
};

}  // namespace vxtest

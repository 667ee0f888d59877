// Command line of the GigE Vision camera emulator.
#pragma once

#include <string>
#include <vector>

#include "device_core.h"
#include "udp_server.h"

namespace gevemu {

struct CliOptions {
    std::vector<DeviceOptions> devices;
    ServerOptions server;
    std::string logCommandsPath;  // empty: no command log file
    bool help = false;
};

// Parses argv; false with `error` set on a bad argument. The descriptor file
// is read here.
bool parseCommandLine(int argc, char** argv, CliOptions& out, std::string& error);
std::string usage();

// Parses "serial=…,ip=…,mac=…,model=…,manufacturer=…[,second-search-only]".
bool parseDeviceOption(const std::string& text, DeviceIdentity& out, std::string& error);

}  // namespace gevemu

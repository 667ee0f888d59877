// GigE Vision camera emulator: serves GVCP for one or more emulated devices
// over UDP until SIGINT or SIGTERM. Prints one "ready" line on standard
// output once every socket is open.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "cli.h"
#include "device_core.h"
#include "udp_server.h"

namespace {

// The signal handler's way to the server; null while there is none to stop.
std::atomic<gevemu::UdpServer*> g_server{nullptr};

// Loads the pointer once, so the test and the call use the same value. stop() sets a flag and
// writes to a pipe, and write may be called from a signal handler.
void onSignal(int) {
    if (gevemu::UdpServer* server = g_server.load()) server->stop();
}

}  // namespace

// Returns 2 for a bad command line or log path, 1 when a socket cannot be opened, and 0 after help
// or a normal stop.
int main(int argc, char** argv) {
    gevemu::CliOptions options;
    std::string error;
    if (!gevemu::parseCommandLine(argc, argv, options, error)) {
        std::cerr << "gev-camera-emulator: " << error << "\n" << gevemu::usage();
        return 2;
    }
    if (options.help) {
        std::cout << gevemu::usage();
        return 0;
    }

    // Declared before the devices, whose log sinks hold references to the file and the mutex.
    std::ofstream logFile;
    std::mutex logMutex;
    if (!options.logCommandsPath.empty()) {
        logFile.open(options.logCommandsPath, std::ios::trunc);
        if (!logFile) {
            std::cerr << "gev-camera-emulator: cannot write " << options.logCommandsPath << "\n";
            return 2;
        }
    }

    std::vector<std::shared_ptr<gevemu::DeviceCore>> devices;
    for (const gevemu::DeviceOptions& device : options.devices) {
        auto core = std::make_shared<gevemu::DeviceCore>(device);
        if (logFile.is_open()) {
            const std::string serial = device.identity.serial;
            core->setLogSink([&logFile, &logMutex, serial](const std::string& line) {
                std::lock_guard<std::mutex> lock(logMutex);
                // endl flushes, so a test can read each command while the emulator is running.
                logFile << serial << " " << line << std::endl;
            });
        }
        devices.push_back(core);
    }

    gevemu::UdpServer server(devices, options.server);
    if (!server.open(error)) {
        std::cerr << "gev-camera-emulator: " << error << "\n";
        return 1;
    }
    // Set before the handlers are installed, so a signal finds the server; "ready" comes after
    // both.
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::cout << "ready" << std::endl;
    server.run();
    // Cleared before the server is destroyed, so a late signal does nothing.
    g_server = nullptr;
    return 0;
}

// What the device benchmarks share: the emulator as a child process on a
// loopback address of its own, the SDK started, the emulated camera's base
// information for OrvantisDevice(info), and the process's CPU time and
// resident memory.
#pragma once

#include <sys/resource.h>

#include <csignal>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EmulatorChild.h"  // tests/support: the emulator as a child process
#include "QXApi.h"
#include "QXApiAdapter.h"

namespace devicebench {

// Where the emulator listens: the camera port on an address no test uses.
inline constexpr const char* kAddress = "127.77.0.1";
inline constexpr const char* kCameraPort = "7001";
// The SDK log level that switches its console output off.
inline constexpr int kSdkConsoleOff = 7;

inline std::string selfDir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// The emulator with `args`, the SDK started and the camera's base
// information read (the camera opened by IP and closed again: it stays
// listed for OrvantisDevice(info)).
class EmulatedCamera {
public:
    bool start(const std::vector<std::string>& args) {
        std::vector<std::string> command = {selfDir() + "/../tools/dpb-camera-emulator",
                                            "--bind",
                                            kAddress,
                                            "--port",
                                            kCameraPort,
                                            "--no-keepalive-watchdog"};
        command.insert(command.end(), args.begin(), args.end());
        std::string error;
        if (!child_.start(command, vxtest::ChildProcess::Stderr::Inherit, error)) {
            std::fprintf(stderr, "emulator: %s\n", error.c_str());
            return false;
        }
        if (QXAdapterInitLib() != QX_SUCCESS) return false;
        sdk_ = true;
        QXSetLogLevel(kSdkConsoleOff);
        if (QXAdapterOpenInterface("usb-dpb", &iface_) != QX_SUCCESS) return false;
        QX_DEV_HANDLE probe = nullptr;
        if (QXAdapterOpenDeviceWithIP(iface_, kAddress, &probe) != QX_SUCCESS) return false;
        const bool read = QXAdapterGetDeviceInfo(probe, &info_) == QX_SUCCESS;
        QXAdapterCloseDevice(probe, false);
        return read;
    }
    ~EmulatedCamera() {
        if (iface_ != nullptr) QXAdapterCloseInterface(iface_);
        if (sdk_) QXAdapterDeinitLib();
        constexpr int kStopMs = 5000;
        if (child_.running() && child_.stop(SIGTERM, kStopMs) < 0) child_.kill();
    }
    QX_DEVICE_BASE_INFO& info() { return info_; }
    QX_INTERFACE_HANDLE iface() const { return iface_; }

private:
    vxtest::EmulatorChild child_;
    bool sdk_ = false;
    QX_INTERFACE_HANDLE iface_ = nullptr;
    QX_DEVICE_BASE_INFO info_{};
};

// CPU seconds the whole process spent so far (all threads, user + system).
inline double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Resident memory of the process in KiB (VmRSS).
inline long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// "--NAME VALUE" from the command line as a number, else `fallback`.
inline double option(int argc, char** argv, const char* name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
    }
    return fallback;
}

// The emulator's shipped descriptor text without the camera's depth
// post-processing, so that depth images keep the emulator's frame stamps;
// empty when it cannot be read.
inline std::string stampKeepingDescriptorText() {
    const std::string shipped = selfDir() + "/../../tools/dpb-camera-emulator/descriptors/orvantis-d1.xml";
    std::ifstream in(shipped);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = text.find("<intpf>");
    const size_t close = text.find("</intpf>", open);
    if (open == std::string::npos || close == std::string::npos) return {};
    text.replace(open, close - open, "<intpf>AA==");
    return text;
}

}  // namespace devicebench

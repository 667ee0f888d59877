// The harness both stream benches share: the data-packet camera emulator as
// a child process, the plain-socket reader the SDK paths are compared with,
// the command line and the per-round report.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EmulatorChild.h"  // tests/support: the emulator as a child process
#include "QXApi.h"
#include "WirePacket.h"  // tests/support: packets from the wire format
#include "dpb/data_packet.h"
#include "dpb/dpb_commands.h"
#include "dpb/dpb_types.h"

namespace streambench {

using Clock = std::chrono::steady_clock;

constexpr int kDepthW = 640, kDepthH = 400, kColorW = 640, kColorH = 480;
constexpr size_t kPacketOverhead = 16 + 16;  // prefix and wide image header per image
constexpr size_t kFrameImageBytes = size_t{kDepthW} * kDepthH * 2 + size_t{kColorW} * kColorH * 2;
constexpr size_t kFrameWireBytes = kFrameImageBytes + 2 * kPacketOverhead;

struct Options {
    double seconds = 3.0;
    int rounds = 3;
    int fps = 1000;
    std::string address = "127.0.0.1";
    std::string emulator;
};

struct Result {
    double mbPerSecond = 0;
    double framesPerSecond = 0;
    long lost = 0;
    bool ok = false;
};

inline std::string selfDir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// Reads "--seconds S --rounds N --fps F --emulator PATH" and, when
// withAddress is set, "--address A". Returns false after printing why.
inline bool parseOptions(int argc, char** argv, bool withAddress, Options& o) {
    o.emulator = selfDir() + "/../tools/dpb-camera-emulator";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--seconds")
            o.seconds = std::atof(argv[i + 1]);
        else if (k == "--rounds")
            o.rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (k == "--fps")
            o.fps = std::atoi(argv[i + 1]);
        else if (k == "--address" && withAddress)
            o.address = argv[i + 1];
        else if (k == "--emulator")
            o.emulator = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return false;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "option %s needs a value\n", argv[argc - 1]);
        return false;
    }
    return true;
}

// The emulator as a child process, listening once it prints its first line
// ("... listening on ADDR:PORT"); port 0 lets it pick a free one. Stopped
// with SIGTERM by the destructor.
class EmulatorProcess {
public:
    bool start(const Options& o, uint16_t port) {
        const std::vector<std::string> command = {o.emulator,
                                                  "--bind",
                                                  o.address,
                                                  "--port",
                                                  std::to_string(port),
                                                  "--fps",
                                                  std::to_string(o.fps),
                                                  "--no-keepalive-watchdog"};
        std::string error;
        if (!m_child.start(command, vxtest::ChildProcess::Stderr::Inherit, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        return true;
    }
    ~EmulatorProcess() {
        constexpr int kStopMs = 5000;
        if (m_child.running() && m_child.stop(SIGTERM, kStopMs) < 0) m_child.kill();
    }
    uint16_t port() const { return m_child.port(); }

private:
    vxtest::EmulatorChild m_child;
};

// The work-mode bits that start depth and colour images.
constexpr uint16_t kDepthAndColor = 0x06;

// A work-mode command: {u32 word, u16 mode, u16 0} as a parameter packet.
inline std::vector<uint8_t> workModePacket(uint16_t mode, uint8_t id) {
    namespace wire = vxtest::wire;
    return wire::packet(orvantis::kPacketTypeParam, id,
                        wire::cat({wire::le32(orvantis::dpb::cmd::kWorkMode), wire::le16(mode), wire::le16(0)}));
}

// Plain path: one socket, the work-mode request written by hand, then
// nothing but recv() into a scratch buffer.
inline Result plainRead(const std::string& address, uint16_t port, double seconds) {
    Result r;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return r;
    }
    auto start = workModePacket(kDepthAndColor, 1);
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    std::vector<uint8_t> buf(1 << 20);
    // Skip the first frame so both paths are measured in the steady state.
    size_t warm = 0;
    while (warm < kFrameWireBytes) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        warm += static_cast<size_t>(n);
    }
    size_t bytes = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        bytes += static_cast<size_t>(n);
        benchmark::DoNotOptimize(buf.data());
    }
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    auto stop = workModePacket(orvantis::kWorkModeIdle, 2);
    ::send(fd, stop.data(), stop.size(), MSG_NOSIGNAL);
    ::close(fd);
    r.mbPerSecond = bytes / dt / 1e6;
    r.framesPerSecond = (static_cast<double>(bytes) / kFrameWireBytes) / dt;
    r.ok = bytes > 0;
    return r;
}

// Counts the frames one fetch loop sees: their bytes on the wire and the
// frames lost (gaps in the image index between the first and the last).
class FrameTally {
public:
    void add(const QX_FRAME_DATA& f) {
        const int32_t index = f.image[0].imageIndex;
        if (m_first < 0) m_first = index;
        m_last = index;
        for (int i = 0; i < f.validCount; ++i) m_bytes += static_cast<size_t>(f.image[i].size) + kPacketOverhead;
        ++m_frames;
    }
    long frames() const { return m_frames; }
    Result result(double dt) const {
        Result r;
        r.mbPerSecond = m_bytes / dt / 1e6;
        r.framesPerSecond = m_frames / dt;
        r.lost = m_first < 0 ? 0 : (m_last - m_first + 1) - m_frames;
        r.ok = m_frames > 0;
        return r;
    }

private:
    long m_frames = 0;
    int32_t m_first = -1, m_last = -1;
    size_t m_bytes = 0;
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One line per path and round, then the medians, the ratio of the SDK path
// (named `path`, e.g. "sdk") to the plain one and the frames it lost.
class Report {
public:
    explicit Report(const char* path) : m_path(path) {
        std::printf("%-6s %-6s %10s %10s %8s\n", "round", "path", "MB/s", "frames/s", "lost");
    }
    void add(int round, const Result& plain, const Result& sdk) {
        std::printf("%-6d %-6s %10.1f %10.1f %8s\n", round, "plain", plain.mbPerSecond, plain.framesPerSecond, "-");
        std::printf("%-6d %-6s %10.1f %10.1f %8ld\n", round, m_path, sdk.mbPerSecond, sdk.framesPerSecond, sdk.lost);
        m_plainMb.push_back(plain.mbPerSecond);
        m_sdkMb.push_back(sdk.mbPerSecond);
        m_plainFps.push_back(plain.framesPerSecond);
        m_sdkFps.push_back(sdk.framesPerSecond);
        m_lost += sdk.lost;
    }
    void summary() const {
        const double ratio = median(m_plainMb) > 0 ? median(m_sdkMb) / median(m_plainMb) : 0;
        std::printf(
            "median plain %.1f MB/s %.1f frames/s | %s %.1f MB/s %.1f frames/s | %s/plain %.2f (target 0.80: %s)"
            " | frames lost %ld (target 0: %s)\n",
            median(m_plainMb), median(m_plainFps), m_path, median(m_sdkMb), median(m_sdkFps), m_path, ratio,
            ratio >= 0.8 ? "met" : "NOT met", m_lost, m_lost == 0 ? "met" : "NOT met");
    }

private:
    const char* m_path;
    std::vector<double> m_plainMb, m_sdkMb, m_plainFps, m_sdkFps;
    long m_lost = 0;
};

}  // namespace streambench

// Streams depth + colour frames from the data-packet camera emulator over
// loopback TCP and compares the SDK's receive path (TCP stream, packet
// parser, receive thread, image processor, four lent frame buffers returned
// at once) with a plain socket read of the same byte stream, in one run.
//
//   scripts/netns-run build/bench/dpb_stream_bench [--seconds S] [--rounds N]
//       [--fps F] [--emulator PATH]
//
// The emulator is started as a child process on 127.0.0.1 with a free port.
// Prints MB/s and frames/s of both paths per round and their medians, the
// ratio SDK / plain (target >= 0.8) and the frames the SDK path lost
// (target 0; a frame is lost when all four buffers are full before the
// fetching thread hands one back).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/QxBufferLayout.h"
#include "camera/QxFrameBufferManager.h"
#include "dpb/dpb_cam_video_source.h"
#include "dpb/tcp_stream.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDepthW = 640, kDepthH = 400, kColorW = 640, kColorH = 480;
constexpr size_t kPacketOverhead = 16 + 16;  // prefix and wide image header per image
constexpr size_t kFrameImageBytes = size_t{kDepthW} * kDepthH * 2 + size_t{kColorW} * kColorH * 2;
constexpr size_t kFrameWireBytes = kFrameImageBytes + 2 * kPacketOverhead;

struct Options {
    double seconds = 3.0;
    int rounds = 3;
    int fps = 1000;
    std::string emulator;
};

struct Result {
    double mbPerSecond = 0;
    double framesPerSecond = 0;
    long lost = 0;
};

std::string selfDir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// The emulator as a child process; learns its port from its first line.
class EmulatorProcess {
public:
    bool start(const Options& o) {
        int out[2];
        if (::pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string fps = std::to_string(o.fps);
        std::vector<std::string> args = {o.emulator, "--bind", "127.0.0.1", "--port", "0", "--fps", fps,
                                         "--no-keepalive-watchdog"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, o.emulator.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            std::fprintf(stderr, "cannot start %s: %s\n", o.emulator.c_str(), std::strerror(rc));
            m_pid = -1;
            return false;
        }
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        const size_t colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
            std::fprintf(stderr, "emulator did not report its port: %s\n", line.c_str());
            return false;
        }
        m_port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
        return m_port != 0;
    }
    ~EmulatorProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }
    uint16_t port() const { return m_port; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

std::vector<uint8_t> workModePacket(uint16_t mode, uint8_t id) {
    std::vector<uint8_t> p(24, 0);
    orvantis::encodePacketPrefix(p.data(), id, orvantis::kPacketTypeParam, 8);
    orvantis::writeU32(p.data() + 16, 3);
    orvantis::writeU16(p.data() + 20, mode);
    return p;
}

// Plain path: one socket, the work-mode request written by hand, then
// nothing but recv() into a scratch buffer.
Result plainRead(uint16_t port, double seconds) {
    Result r;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return r;
    }
    auto start = workModePacket(0x06, 1);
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
    auto stop = workModePacket(0, 2);
    ::send(fd, stop.data(), stop.size(), MSG_NOSIGNAL);
    ::close(fd);
    r.mbPerSecond = bytes / dt / 1e6;
    r.framesPerSecond = (static_cast<double>(bytes) / kFrameWireBytes) / dt;
    return r;
}

// SDK path: facade over a TCP stream, four lent buffers handed back as soon
// as they are fetched.
Result sdkRead(uint16_t port, double seconds) {
    Result r;
    orvantis::tcp_stream stream("127.0.0.1", port);
    orvantis::QxFrameBufferManager buffers;
    orvantis::DPBCamVideoSource source(buffers);
    source.SetStream(&stream);
    if (source.OpenDevice() != 0) {
        std::fprintf(stderr, "OpenDevice failed\n");
        return r;
    }
    orvantis::QxBufferLayoutPtr layout;
    orvantis::QxBufferLayout::build({{static_cast<int32_t>(QX_COMPONENT_DEPTH), 0x20000000u, kDepthW, kDepthH},
                                     {static_cast<int32_t>(QX_COMPONENT_COLOR), 0x22000000u, kColorW, kColorH}},
                                    layout);
    std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(layout->volume()));
    for (auto& m : memory)
        buffers.emptyEnq(std::make_shared<orvantis::QxFrameBuffer>(m.data(), static_cast<int32_t>(m.size())));
    buffers.setBufferLayout(layout);
    const int32_t mode = 0x06;
    source.SetWorkMode(&mode, 4);

    long frames = 0;
    int32_t first = -1, last = -1;
    size_t bytes = 0;
    // Warm-up frame.
    {
        orvantis::QxFrameBufferPtr fb;
        if (buffers.fullDeq(fb, 5000) == 0) buffers.emptyEnq(fb);
    }
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        orvantis::QxFrameBufferPtr fb;
        if (buffers.fullDeq(fb, 200) != 0) continue;
        const QX_FRAME_DATA& f = fb->frame();
        const int32_t index = f.image[0].imageIndex;
        if (first < 0) first = index;
        last = index;
        for (int i = 0; i < f.validCount; ++i) bytes += static_cast<size_t>(f.image[i].size) + kPacketOverhead;
        ++frames;
        buffers.emptyEnq(fb);
    }
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    const int32_t idle = 0;
    source.SetWorkMode(&idle, 4);
    source.CloseDevice();
    r.mbPerSecond = bytes / dt / 1e6;
    r.framesPerSecond = frames / dt;
    r.lost = first < 0 ? 0 : (last - first + 1) - frames;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.emulator = selfDir() + "/../tools/dpb-camera-emulator";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--seconds") o.seconds = std::atof(argv[i + 1]);
        else if (k == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (k == "--fps") o.fps = std::atoi(argv[i + 1]);
        else if (k == "--emulator") o.emulator = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    spdlog::set_level(spdlog::level::warn);
    signal(SIGPIPE, SIG_IGN);

    EmulatorProcess emulator;
    if (!emulator.start(o)) return 1;

    std::printf("depth 640x400 16-bit + colour 640x480 YUYV, emulator at up to %d fps, %.1f s per run\n", o.fps,
                o.seconds);
    std::printf("%-6s %-6s %10s %10s %8s\n", "round", "path", "MB/s", "frames/s", "lost");
    std::vector<double> plainMb, sdkMb, plainFps, sdkFps;
    long lost = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        const Result plain = plainRead(emulator.port(), o.seconds);
        const Result sdk = sdkRead(emulator.port(), o.seconds);
        std::printf("%-6d %-6s %10.1f %10.1f %8s\n", round, "plain", plain.mbPerSecond, plain.framesPerSecond, "-");
        std::printf("%-6d %-6s %10.1f %10.1f %8ld\n", round, "sdk", sdk.mbPerSecond, sdk.framesPerSecond, sdk.lost);
        plainMb.push_back(plain.mbPerSecond);
        sdkMb.push_back(sdk.mbPerSecond);
        plainFps.push_back(plain.framesPerSecond);
        sdkFps.push_back(sdk.framesPerSecond);
        lost += sdk.lost;
    }
    const double ratio = median(plainMb) > 0 ? median(sdkMb) / median(plainMb) : 0;
    std::printf("median plain %.1f MB/s %.1f frames/s | sdk %.1f MB/s %.1f frames/s | sdk/plain %.2f (target 0.80: %s)"
                " | frames lost %ld (target 0: %s)\n",
                median(plainMb), median(plainFps), median(sdkMb), median(sdkFps), ratio,
                ratio >= 0.8 ? "met" : "NOT met", lost, lost == 0 ? "met" : "NOT met");
    return 0;
}

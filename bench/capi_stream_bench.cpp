// Streams depth + colour frames from the data-packet camera emulator over
// loopback TCP through the C API (QXOpenDeviceWithIP, four lent buffers,
// QXFetchFrame and QXEnqueueBuffer of each fetched buffer) and compares it
// with a plain socket read of the same byte stream, in one run.
//
//   scripts/netns-run build/bench/capi_stream_bench [--seconds S] [--rounds N]
//       [--fps F] [--address A] [--emulator PATH]
//
// The emulator is started as a child process on the camera port 7001 of
// the address (default 127.0.0.1). Prints MB/s and frames/s of both paths
// per round and their medians, the ratio C API / plain (target >= 0.8) and
// the frames the C API path lost (target 0; a frame is lost when all four
// buffers are full before the fetching thread lends one back).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

#include "QXApi.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kCameraPort = 7001;
constexpr int kDepthW = 640, kDepthH = 400, kColorW = 640, kColorH = 480;
constexpr size_t kPacketOverhead = 16 + 16;  // prefix and wide image header per image
constexpr size_t kFrameImageBytes = size_t{kDepthW} * kDepthH * 2 + size_t{kColorW} * kColorH * 2;
constexpr size_t kFrameWireBytes = kFrameImageBytes + 2 * kPacketOverhead;
constexpr int kBuffers = 4;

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

std::string selfDir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// The emulator as a child process, listening once it prints its first line.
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
        const std::string port = std::to_string(kCameraPort);
        std::vector<std::string> args = {o.emulator, "--bind", o.address, "--port", port, "--fps", fps,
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
        if (line.find("listening on") == std::string::npos) {
            std::fprintf(stderr, "emulator did not start: %s\n", line.c_str());
            return false;
        }
        return true;
    }
    ~EmulatorProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A work-mode command: sync FE 01 FE 01, the 12-byte header (version 4,
// packet id, type 0, no flags, payload length 8), then {u32 3, u16 mode}.
std::vector<uint8_t> workModePacket(uint16_t mode, uint8_t id) {
    std::vector<uint8_t> p(24, 0);
    p[0] = 0xFE;
    p[1] = 0x01;
    p[2] = 0xFE;
    p[3] = 0x01;
    p[4] = 4;
    p[5] = id;
    p[6] = 0;
    putU32(p.data() + 12, 8);
    putU32(p.data() + 16, 3);
    putU16(p.data() + 20, mode);
    return p;
}

// Plain path: one socket, the work-mode request written by hand, then
// nothing but recv() into a scratch buffer.
Result plainRead(const Options& o) {
    Result r;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kCameraPort);
    if (fd < 0 || ::inet_pton(AF_INET, o.address.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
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
    const auto end = t0 + std::chrono::duration<double>(o.seconds);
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
    r.ok = bytes > 0;
    return r;
}

bool ok(QX_STATUS st, const char* call) {
    if (st == QX_SUCCESS) return true;
    std::fprintf(stderr, "%s failed: %s (%d)\n", call, QXErrorString(st), st);
    return false;
}

// C API path: open by IP, depth + colour, four lent buffers, each fetched
// buffer lent again at once.
Result capiRead(const Options& o) {
    Result r;
    QX_INTERFACE_HANDLE iface = nullptr;
    QX_DEV_HANDLE dev = nullptr;
    uint32_t frameSize = 0;
    std::vector<std::vector<uint8_t>> memory;
    if (!ok(QXInitLib(), "QXInitLib")) return r;
    QXSetLogLevel(7);
    bool fine = ok(QXOpenInterface("usb-dpb", &iface), "QXOpenInterface") &&
                ok(QXOpenDeviceWithIP(iface, o.address.c_str(), &dev), "QXOpenDeviceWithIP") &&
                ok(QXEnableComponents(dev, QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR), "QXEnableComponents") &&
                ok(QXGetFrameBufferSize(dev, &frameSize), "QXGetFrameBufferSize");
    if (fine) {
        memory.assign(kBuffers, std::vector<uint8_t>(frameSize));
        for (auto& m : memory) fine = fine && ok(QXEnqueueBuffer(dev, m.data(), frameSize), "QXEnqueueBuffer");
    }
    fine = fine && ok(QXStartCapture(dev), "QXStartCapture");

    long frames = 0;
    int32_t first = -1, last = -1;
    size_t bytes = 0;
    double dt = 0;
    if (fine) {
        QX_FRAME_DATA frame;
        // Warm-up frame.
        if (QXFetchFrame(dev, &frame, 5000) == QX_SUCCESS) {
            QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
        }
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::duration<double>(o.seconds);
        while (Clock::now() < end) {
            if (QXFetchFrame(dev, &frame, 200) != QX_SUCCESS) continue;
            const int32_t index = frame.image[0].imageIndex;
            if (first < 0) first = index;
            last = index;
            for (int i = 0; i < frame.validCount; ++i) {
                bytes += static_cast<size_t>(frame.image[i].size) + kPacketOverhead;
            }
            ++frames;
            QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
        }
        dt = std::chrono::duration<double>(Clock::now() - t0).count();
        fine = ok(QXStopCapture(dev), "QXStopCapture");
    }
    if (dev != nullptr) {
        QXClearBufferQueue(dev);
        fine = ok(QXCloseDevice(dev, false), "QXCloseDevice") && fine;
    }
    QXDeinitLib();
    if (!fine || dt <= 0) return r;
    r.mbPerSecond = bytes / dt / 1e6;
    r.framesPerSecond = frames / dt;
    r.lost = first < 0 ? 0 : (last - first + 1) - frames;
    r.ok = frames > 0;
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
        else if (k == "--address") o.address = argv[i + 1];
        else if (k == "--emulator") o.emulator = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "option %s needs a value\n", argv[argc - 1]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    EmulatorProcess emulator;
    if (!emulator.start(o)) return 1;

    std::printf("C API: depth 640x400 16-bit + colour 640x480 YUYV, emulator at %s:%u, up to %d fps, %.1f s per run\n",
                o.address.c_str(), kCameraPort, o.fps, o.seconds);
    std::printf("%-6s %-6s %10s %10s %8s\n", "round", "path", "MB/s", "frames/s", "lost");
    std::vector<double> plainMb, capiMb, plainFps, capiFps;
    long lost = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        const Result plain = plainRead(o);
        const Result capi = capiRead(o);
        if (!plain.ok || !capi.ok) {
            std::fprintf(stderr, "round %d failed (%s path)\n", round, plain.ok ? "C API" : "plain");
            return 1;
        }
        std::printf("%-6d %-6s %10.1f %10.1f %8s\n", round, "plain", plain.mbPerSecond, plain.framesPerSecond, "-");
        std::printf("%-6d %-6s %10.1f %10.1f %8ld\n", round, "capi", capi.mbPerSecond, capi.framesPerSecond, capi.lost);
        plainMb.push_back(plain.mbPerSecond);
        capiMb.push_back(capi.mbPerSecond);
        plainFps.push_back(plain.framesPerSecond);
        capiFps.push_back(capi.framesPerSecond);
        lost += capi.lost;
    }
    const double ratio = median(plainMb) > 0 ? median(capiMb) / median(plainMb) : 0;
    std::printf("median plain %.1f MB/s %.1f frames/s | capi %.1f MB/s %.1f frames/s | capi/plain %.2f (target 0.80: %s)"
                " | frames lost %ld (target 0: %s)\n",
                median(plainMb), median(plainFps), median(capiMb), median(capiFps), ratio,
                ratio >= 0.8 ? "met" : "NOT met", lost, lost == 0 ? "met" : "NOT met");
    return 0;
}

// Streams depth 1280x800 16-bit + colour 1280x960 YUYV from the GigE Vision
// camera emulator, a child process on the device side of a veth lab (MTU 9000
// on both ends), and compares, one after the other on the same two stream
// channels, the SDK path (two GevStreams, the network frame receiver, four
// lent frame buffers handed back as soon as they are fetched) with a plain
// reader (recvmmsg on two sockets, reassembly by packet id into one buffer
// per stream), at packet sizes 1500 and 8192.
//
//   scripts/netns-run build/bench/gev_stream_bench [--seconds S] [--rounds N] [--unpaced-fps F]
//       [--emulator PATH] [--load N] [--packet-size P] [--scenario NAME] [--log warn]
//
// --load N keeps N busy threads spinning at normal priority for the whole
// run (they share the cores the bench may use: pin the bench to make the
// machine small). --packet-size and --scenario run only that packet size or
// scenario; --log warn shows the SDK's warnings (resend requests, judged
// blocks).
//
// Scenarios, each with an emulator of its own and N rounds of both paths:
//   unpaced        no packet delay, F frames/s (default 60), no loss: ratio SDK / plain (goal >= 0.95)
//   30fps          30 frames/s, no loss: frames lost (goal 0)
//   30fps-loss1%   30 frames/s, 1 % of payload packets lost, resend on: complete frames (goal >= 99.9 %)
//   30fps-loss5%   the same with 5 % lost (goal >= 99 %)
// With loss, Aravis' arv-camera-test-0.8 (when installed) then streams
// channel 0 from the same emulator under the same load for a few seconds:
// its complete buffers against its failures, and the goal that the SDK
// completes at least as large a share.
// Every line prints MB/s and frames/s of both paths, the frames lost, the
// effective socket receive buffer and the change of the kernel's UDP
// RcvbufErrors counter during the path's run. A frame counts when all its
// packets were placed; frames lost are the gaps in the emulator's frame
// numbers (SDK path) or block ids (plain path) between the first frame and
// the last; at a paced frame rate the SDK path's summary also shows the
// frames missing against frame rate x window (the emulator's own shortfall
// on a loaded machine). The plain reader resends nothing: with
// loss it completes hardly a frame, and its MB/s are the image bytes it got.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/SocketAddress.h>
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ProgramPath.h"
#include "QXApi.h"
#include "UdpCounters.h"
#include "VethLab.h"
#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "gev/GevClock.h"
#include "gev/GevDevice.h"
#include "gev/GevInterface.h"
#include "gev/GevStream.h"
#include "gev/GvspCodes.h"
#include "gevcam/QxGevReceiver.h"
#include "support/stream_bench_support.h"

namespace {

using OrvantisStream::Gev::GevDevice;
using OrvantisStream::Gev::GevStream;
namespace DeviceReg = OrvantisStream::Gev::DeviceReg;
namespace Gvsp = OrvantisStream::Gvsp;
using Clock = std::chrono::steady_clock;

constexpr const char* kCameraAddress = "10.77.0.10";
constexpr const char* kJumboMtu = "9000";
constexpr int kReadyTimeoutMs = 10000;
constexpr int kIpTimeoutMs = 30000;
constexpr int kStopMs = 5000;

// The emulator's image modes (SDK pixel format in bits 24-31, width in bits
// 12-23, height in bits 0-11) and their registers: component base + 0x20.
constexpr uint32_t kDepthModeRegister = 0x02010020;
constexpr uint32_t kDepthMode = 0x20500320;
constexpr uint32_t kColorModeRegister = 0x02100020;
constexpr uint32_t kColorMode = 0x225003C0;
constexpr uint32_t kDepthW = 1280, kDepthH = 800, kColorW = 1280, kColorH = 960;
constexpr uint32_t kDepthBytes = kDepthW * kDepthH * 2;
constexpr uint32_t kColorBytes = kColorW * kColorH * 2;
constexpr int kStreams = 2;
constexpr uint32_t kImageBytes[kStreams] = {kDepthBytes, kColorBytes};
constexpr uint32_t kComponents[kStreams] = {QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR};

constexpr int kLentBuffers = 4;
constexpr int kFetchWaitMs = 200;
constexpr int kWarmUpWaitMs = 5000;
constexpr int kPollMs = 100;
constexpr unsigned kBatch = 64;
constexpr int kPacketSizes[] = {1500, 8192};
constexpr double kMega = 1e6;
constexpr double kRatioTarget = 0.95;
constexpr double kPercent = 100.0;
constexpr long kEdgeFrames = 1;

struct Scenario {
    const char* name;
    const char* fps;
    bool paced;        // at a camera's frame rate rather than as fast as the emulator sends
    const char* loss;  // nullptr: none
    bool resend;
    double completeTarget;  // percent of frames complete, with loss
};

// The emulator sends about 30-35 frames/s at packet size 1500 and about 100
// at 8192. Behind its frame rate it sends a backlog of a few frames in one
// go and its control answers can stop arriving: the device's heartbeat is
// then lost and the scenario ends with an error line (far beyond, at 1000
// frames/s, at both packet sizes). 60 is above what it sends at 1500 and
// within what it sends at 8192.
constexpr const char* kUnpacedFps = "60";

constexpr Scenario kScenarios[] = {
    {"unpaced", nullptr, false, nullptr, false, 0},  // frame rate from --unpaced-fps
    {"30fps", "30", true, nullptr, false, 0},
    {"30fps-loss1%", "30", true, "0.01", true, 99.9},
    {"30fps-loss5%", "30", true, "0.05", true, 99.0},
};

// Aravis' client: its tool, how long it streams (it runs until
// interrupted) and the bound of the whole run.
constexpr const char* kAravisTool = "arv-camera-test-0.8";
constexpr const char* kAravisSeconds = "10";
constexpr int kAravisRunMs = 60000;

// Busy threads at normal priority: a loaded machine, made by the bench.
class Load {
public:
    explicit Load(int threads) {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] {
                uint64_t spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++spins);
            });
        }
    }
    ~Load() {
        m_stop.store(true);
        for (std::thread& t : m_threads) t.join();
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct PathResult {
    double mbPerSecond = 0;
    double framesPerSecond = 0;
    long frames = 0;
    long lost = 0;
    int socketBuffer = 0;
    long rcvbufErrors = 0;
    double seconds = 0;  // the measured window
};

using vxtest::udpRcvbufErrors;

bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> command{"/usr/sbin/ip"};
    if (::access(command[0].c_str(), X_OK) != 0) command[0] = "/sbin/ip";
    command.insert(command.end(), args.begin(), args.end());
    std::string output;
    return vxtest::runProgram(command, kIpTimeoutMs, output) == 0;
}

// Frame numbers seen by one path: frames and the gaps between the first and
// the last.
class Tally {
public:
    void add(long number) {
        if (m_first < 0) m_first = number;
        m_last = number;
        ++m_frames;
    }
    long frames() const { return m_frames; }
    long lost() const { return m_first < 0 ? 0 : (m_last - m_first + 1) - m_frames; }

private:
    long m_frames = 0;
    long m_first = -1, m_last = -1;
};

// The emulator writes the frame number big-endian into the image's first
// four bytes.
long frameNumber(const uint8_t* image) {
    return (long{image[0]} << 24) | (long{image[1]} << 16) | (long{image[2]} << 8) | long{image[3]};
}

// ---- SDK path ----

PathResult sdkRun(GevDevice& device, bool resend, double seconds) {
    PathResult r;
    std::vector<std::shared_ptr<OrvantisStream::IStream>> streams;
    device.ListDataStreams(streams);
    device.SetResendEnable(resend);
    orvantis::QxGevReceiver::WorkingStreams working;
    std::vector<orvantis::QxBufferLayout::ImagePart> parts;
    for (int i = 0; i < kStreams; ++i) {
        streams[i]->Open(resend);
        working.push_back({streams[i], kComponents[i], kImageBytes[i]});
        r.socketBuffer = static_cast<GevStream&>(*streams[i]).receiveBufferBytes();
    }
    parts.push_back(
        {static_cast<int32_t>(QX_COMPONENT_DEPTH), static_cast<uint32_t>(QX_PIXEL_FORMAT_DEPTH16), kDepthW, kDepthH});
    parts.push_back(
        {static_cast<int32_t>(QX_COMPONENT_COLOR), static_cast<uint32_t>(QX_PIXEL_FORMAT_YUYV), kColorW, kColorH});
    orvantis::QxBufferLayoutPtr layout;
    orvantis::QxBufferLayout::build(parts, layout);
    orvantis::QxFrameBufferManager buffers;
    buffers.setBufferLayout(layout);
    std::vector<std::vector<uint8_t>> memory(kLentBuffers, std::vector<uint8_t>(layout->volume()));
    for (auto& m : memory) {
        auto buffer = std::make_shared<orvantis::QxFrameBuffer>(m.data(), static_cast<int32_t>(m.size()));
        buffer->setLayout(layout);
        buffers.emptyEnq(buffer);
    }

    orvantis::QxGevReceiver receiver(working, buffers, device.clock());
    receiver.start();
    device.StartAcquisition();
    {
        orvantis::QxFrameBufferPtr fb;
        if (buffers.fullDeq(fb, kWarmUpWaitMs) == 0) buffers.emptyEnq(fb);
    }
    const long errorsBefore = udpRcvbufErrors();
    Tally tally;
    size_t bytes = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        orvantis::QxFrameBufferPtr fb;
        if (buffers.fullDeq(fb, kFetchWaitMs) != 0) continue;
        const QX_FRAME_DATA& frame = fb->frame();
        bool whole = frame.validCount == kStreams;
        for (int i = 0; i < frame.validCount; ++i) {
            whole = whole && frame.image[i].status == 0;
            bytes += static_cast<size_t>(frame.image[i].size);
        }
        if (whole) tally.add(frameNumber(static_cast<const uint8_t*>(frame.image[0].buffer)));
        buffers.emptyEnq(fb);
    }
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    r.rcvbufErrors = udpRcvbufErrors() - errorsBefore;
    device.StopAcquisition();
    receiver.stop();
    for (auto& s : working) s.stream->Close();
    r.frames = tally.frames();
    r.lost = tally.lost();
    r.mbPerSecond = bytes / dt / kMega;
    r.framesPerSecond = tally.frames() / dt;
    r.seconds = dt;
    return r;
}

// ---- plain path ----

// One stream's reassembly: the block being filled, its packets by id, and
// the frames completed.
struct Reassembly {
    std::vector<uint8_t> image;
    std::vector<uint8_t> placed;
    uint32_t payload = 0;  // bytes per payload packet
    uint32_t packets = 0;  // payload packets per block
    int block = -1;
    uint32_t count = 0;
    Tally tally;
    size_t bytes = 0;  // image bytes received, complete frame or not

    void begin(uint32_t imageBytes, uint32_t packetPayload) {
        image.assign(imageBytes, 0);
        payload = packetPayload;
        packets = (imageBytes + payload - 1) / payload;
        placed.assign(packets + Gvsp::kFramingSlots, 0);
    }
    void place(const uint8_t* d, size_t n) {
        if (n < Gvsp::kHeaderSize) return;
        const int id = (d[Gvsp::kBlockIdOffset] << 8) | d[Gvsp::kBlockIdOffset + 1];
        const uint32_t packet = (uint32_t{d[Gvsp::kPacketIdOffset]} << 16) |
                                (uint32_t{d[Gvsp::kPacketIdOffset + 1]} << 8) | d[Gvsp::kPacketIdOffset + 2];
        if (id != block) {
            block = id;
            count = 0;
            std::fill(placed.begin(), placed.end(), 0);
        }
        if (packet >= placed.size() || placed[packet]) return;
        placed[packet] = 1;
        ++count;
        const uint8_t format = d[Gvsp::kFormatOffset] & Gvsp::kFormatMask;
        if (format == Gvsp::kFormatPayload && packet >= 1) {
            const size_t offset = size_t{packet - 1} * payload;
            const size_t body = n - Gvsp::kHeaderSize;
            if (offset + body <= image.size()) {
                std::memcpy(image.data() + offset, d + Gvsp::kHeaderSize, body);
                bytes += body;
            }
        }
        if (count == placed.size()) tally.add(id);
    }
};

PathResult plainRun(GevDevice& device, uint32_t packetSize, double seconds) {
    PathResult r;
    std::vector<std::unique_ptr<Poco::Net::DatagramSocket>> sockets;
    Reassembly streams[kStreams];
    pollfd fds[kStreams];
    for (int i = 0; i < kStreams; ++i) {
        sockets.push_back(
            std::make_unique<Poco::Net::DatagramSocket>(Poco::Net::SocketAddress(device.hostAddress(), 0)));
        sockets[i]->setReceiveBufferSize(Gvsp::kSocketBufferBytes);
        r.socketBuffer = sockets[i]->getReceiveBufferSize();
        Poco::Net::IPAddress from;
        uint32_t sourcePort = 0;
        device.OpenStream(i, *sockets[i], from, sourcePort);
        streams[i].begin(kImageBytes[i], packetSize - Gvsp::kPacketOverhead);
        fds[i] = pollfd{sockets[i]->impl()->sockfd(), POLLIN, 0};
    }
    std::vector<std::vector<uint8_t>> datagrams(kBatch, std::vector<uint8_t>(Gvsp::kMaxDatagram));
    std::vector<iovec> iov(kBatch);
    std::vector<mmsghdr> msgs(kBatch);
    for (unsigned k = 0; k < kBatch; ++k) {
        iov[k] = iovec{datagrams[k].data(), datagrams[k].size()};
        msgs[k] = mmsghdr{};
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
    }
    const auto readReady = [&] {
        if (::poll(fds, kStreams, kPollMs) <= 0) return;
        for (int i = 0; i < kStreams; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const int got = ::recvmmsg(fds[i].fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
            for (int k = 0; k < got; ++k) streams[i].place(datagrams[k].data(), msgs[k].msg_len);
        }
    };

    device.StartAcquisition();
    // Warm-up: until the first depth frame is complete.
    const auto warmEnd = Clock::now() + std::chrono::milliseconds(kWarmUpWaitMs);
    while (streams[0].tally.frames() == 0 && Clock::now() < warmEnd) readReady();
    for (auto& s : streams) {
        s.tally = Tally{};
        s.bytes = 0;
    }
    const long errorsBefore = udpRcvbufErrors();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) readReady();
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    r.rcvbufErrors = udpRcvbufErrors() - errorsBefore;
    device.StopAcquisition();
    for (int i = 0; i < kStreams; ++i) device.CloseStream(i);

    const long frames = std::min(streams[0].tally.frames(), streams[1].tally.frames());
    r.frames = frames;
    r.lost = std::max(streams[0].tally.lost(), streams[1].tally.lost());
    r.mbPerSecond = (streams[0].bytes + streams[1].bytes) / dt / kMega;
    r.framesPerSecond = frames / dt;
    r.seconds = dt;
    return r;
}

// ---- one scenario ----

std::string registerSetting(uint32_t address, uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X=0x%08X", address, value);
    return text;
}

// Aravis' client on channel 0 of the emulator: complete buffers and
// failures from its summary; false when the tool is missing or said nothing.
bool aravisRun(int packetSize, long& completed, long& failures) {
    const std::string tool = vxtest::findProgram(kAravisTool);
    const std::string timeout = vxtest::findProgram("timeout");
    if (tool.empty() || timeout.empty()) return false;
    std::string output;
    // Its best settings here: plain sockets (the host's side is a local
    // address), no packet size probing, a socket buffer sized to the
    // payload, resend requests up to one per packet, 2 s frame retention.
    vxtest::runProgram({timeout, "-s", "INT", kAravisSeconds, tool, "-n", kCameraAddress, "--no-packet-socket", "-j",
                        "never", "-i", std::to_string(packetSize), "-a", "-q", "1.0", "-m", "2000"},
                       kAravisRunMs, output);
    std::map<std::string, long> n;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos || line.rfind("n_", 0) != 0) continue;
        n[line.substr(0, line.find(' '))] = std::atol(line.c_str() + eq + 3);
    }
    if (!n.count("n_completed_buffers") || !n.count("n_failures")) {
        std::fprintf(stderr, "%s said:\n%s\n", kAravisTool, output.c_str());
        return false;
    }
    completed = n["n_completed_buffers"];
    failures = n["n_failures"];
    return true;
}

class Emulator {
public:
    bool start(const std::string& program, const Scenario& s, const std::string& unpacedFps) {
        // The image modes from the start and discovery on the lab, so that
        // Aravis' client finds the camera and streams the same images.
        std::vector<std::string> command{program,
                                         "--address",
                                         kCameraAddress,
                                         "--broadcast-device",
                                         vxtest::VethLab::kDeviceSide,
                                         "--register",
                                         registerSetting(kDepthModeRegister, kDepthMode),
                                         "--register",
                                         registerSetting(kColorModeRegister, kColorMode),
                                         "--fps",
                                         s.fps != nullptr ? s.fps : unpacedFps};
        if (s.loss != nullptr) command.insert(command.end(), {"--gvsp-loss", s.loss, "--seed", "1"});
        std::string error;
        if (!m_child.start(command, vxtest::ChildProcess::Stderr::Inherit, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        if (m_child.firstLine(kReadyTimeoutMs) != "ready") {
            std::fprintf(stderr, "the emulator did not get ready\n");
            return false;
        }
        return true;
    }
    ~Emulator() {
        if (m_child.running() && m_child.stop(SIGTERM, kStopMs) < 0) m_child.kill();
    }

private:
    vxtest::ChildProcess m_child;
};

void printLine(const Scenario& s, int packetSize, const char* path, const PathResult& r) {
    std::printf("%-13s %6d %-6s %9.1f %9.1f %7ld %6ld %10d %8ld\n", s.name, packetSize, path, r.mbPerSecond,
                r.framesPerSecond, r.frames, r.lost, r.socketBuffer, r.rcvbufErrors);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool runScenario(const std::string& program, const Scenario& s, int packetSize, double seconds, int rounds,
                 const std::string& unpacedFps) {
    Emulator emulator;
    if (!emulator.start(program, s, unpacedFps)) return false;
    const auto adapter =
        Poco::Net::NetworkInterface::forName(vxtest::VethLab::kHostSide, Poco::Net::NetworkInterface::IPv4_ONLY);
    OrvantisStream::Gev::GevInterface iface("lab", {}, adapter);
    auto device = std::dynamic_pointer_cast<GevDevice>(iface.TryConnect(kCameraAddress));
    if (!device) {
        std::fprintf(stderr, "no device at %s\n", kCameraAddress);
        return false;
    }
    device->Open();
    device->writeOne(kDepthModeRegister, kDepthMode);
    device->writeOne(kColorModeRegister, kColorMode);
    for (uint32_t i = 0; i < kStreams; ++i) {
        device->writeOne(Gvsp::kChannelPacketSize + DeviceReg::kChannelStride * i, static_cast<uint32_t>(packetSize));
    }

    std::vector<double> plainMb, sdkMb;
    long sdkFrames = 0, sdkLost = 0, sdkBehind = 0;
    for (int round = 1; round <= rounds; ++round) {
        const PathResult plain = plainRun(*device, static_cast<uint32_t>(packetSize), seconds);
        const PathResult sdk = sdkRun(*device, s.resend, seconds);
        printLine(s, packetSize, "plain", plain);
        printLine(s, packetSize, "sdk", sdk);
        plainMb.push_back(plain.mbPerSecond);
        sdkMb.push_back(sdk.mbPerSecond);
        sdkFrames += sdk.frames;
        // Lost: the gaps in the emulator's frame numbers between the first
        // and the last frame of the window. At a paced frame rate the frames
        // behind fps x window (one may straddle each end) are shown beside:
        // on a loaded machine the emulator itself falls behind its rate
        // (the plain path then gets fewer MB/s too), which costs no frame.
        sdkLost += sdk.lost;
        if (s.paced) {
            const long nominal = std::lround(std::atof(s.fps) * sdk.seconds);
            sdkBehind += std::max(0L, nominal - kEdgeFrames - sdk.frames - sdk.lost);
        }
    }
    device->Close();

    if (s.loss != nullptr) {
        const long expected = sdkFrames + sdkLost;
        const double complete = expected > 0 ? kPercent * sdkFrames / expected : 0;
        std::printf(
            "  %s %d: sdk frames complete with resend %.2f %% (goal >= %.1f %%: %s); %ld behind the "
            "nominal rate\n",
            s.name, packetSize, complete, s.completeTarget, complete >= s.completeTarget ? "met" : "NOT met",
            sdkBehind);
        long completed = 0, failures = 0;
        if (aravisRun(packetSize, completed, failures)) {
            const double theirs = completed + failures > 0 ? kPercent * completed / (completed + failures) : 0;
            std::printf("  %s %d: aravis buffers complete %ld, failures %ld: %.2f %% (goal sdk >= aravis: %s)\n",
                        s.name, packetSize, completed, failures, theirs, complete >= theirs ? "met" : "NOT met");
        } else {
            std::printf("  %s %d: aravis not run\n", s.name, packetSize);
        }
    } else if (s.paced) {
        std::printf("  %s %d: sdk frames lost %ld (goal 0: %s); %ld behind the nominal rate\n", s.name, packetSize,
                    sdkLost, sdkLost == 0 ? "met" : "NOT met", sdkBehind);
    } else {
        const double ratio = median(plainMb) > 0 ? median(sdkMb) / median(plainMb) : 0;
        std::printf("  %s %d: median MB/s plain %.1f sdk %.1f, ratio sdk/plain %.2f (goal >= %.2f: %s)\n", s.name,
                    packetSize, median(plainMb), median(sdkMb), ratio, kRatioTarget,
                    ratio >= kRatioTarget ? "met" : "NOT met");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    int rounds = 3;
    std::string unpacedFps = kUnpacedFps;
    std::string program = streambench::selfDir() + "/../tools/gev-camera-emulator";
    int loadThreads = 0;
    int onlyPacketSize = 0;
    std::string onlyScenario;
    bool verbose = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (k == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (k == "--unpaced-fps") {
            unpacedFps = argv[i + 1];
        } else if (k == "--emulator") {
            program = argv[i + 1];
        } else if (k == "--load") {
            loadThreads = std::max(0, std::atoi(argv[i + 1]));
        } else if (k == "--scenario") {
            onlyScenario = argv[i + 1];
        } else if (k == "--log") {
            verbose = std::string(argv[i + 1]) == "warn";
        } else if (k == "--packet-size") {
            onlyPacketSize = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    spdlog::set_level(verbose ? spdlog::level::warn : spdlog::level::err);
    signal(SIGPIPE, SIG_IGN);

    vxtest::VethLab lab;
    if (!lab.ok()) {
        std::fprintf(stderr, "%s\n", lab.why().c_str());
        return 1;
    }
    if (!lab.addDeviceAddress(kCameraAddress) || !ip({"link", "set", vxtest::VethLab::kHostSide, "mtu", kJumboMtu}) ||
        !ip({"link", "set", vxtest::VethLab::kDeviceSide, "mtu", kJumboMtu})) {
        std::fprintf(stderr, "cannot set up the device side\n");
        return 1;
    }

    const Load load(loadThreads);
    std::printf("depth 1280x800 16-bit + colour 1280x960 YUYV, %d rounds of %.1f s per path, load %d busy threads\n",
                rounds, seconds, loadThreads);
    std::printf("%-13s %6s %-6s %9s %9s %7s %6s %10s %8s\n", "scenario", "packet", "path", "MB/s", "frames/s", "frames",
                "lost", "sockbuf", "rcvbufE");
    int failed = 0;
    for (const Scenario& s : kScenarios) {
        for (const int packetSize : kPacketSizes) {
            if (onlyPacketSize != 0 && packetSize != onlyPacketSize) continue;
            if (!onlyScenario.empty() && onlyScenario != s.name) continue;
            try {
                if (!runScenario(program, s, packetSize, seconds, rounds, unpacedFps)) ++failed;
            } catch (const Poco::Exception& e) {
                std::fprintf(stderr, "%s %d: %s\n", s.name, packetSize, e.displayText().c_str());
                ++failed;
            }
        }
    }
    return failed == 0 ? 0 : 1;
}

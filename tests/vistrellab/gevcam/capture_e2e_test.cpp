// Network camera capture end to end through the C API: an emulated camera
// served on the device side of a veth lab (tests/support/GevLab.h), found by
// discovery on the SDK's adapter, streaming depth and colour into lent
// buffers. Every delivered image is checked against the emulator's content
// (frame number in the first four bytes, then a pattern of the frame number),
// so an image assembled from wrong or missing packets shows. Packet loss with
// and without resend, bad blocks mid-stream, a component without image mode,
// a stop while streaming; and scripts/run --gev, where qx-capture --gev finds
// the camera by discovery.
// Skipped where the lab cannot be built.
#include <gtest/gtest.h>

#include <Poco/Net/IPAddress.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GevCameraRig.h"
#include "GevLab.h"
#include "LogCapture.h"
#include "QXApi.h"
#include "UdpCounters.h"
#include "WaitUntil.h"
#include "device_core.h"
#include "gev/NetAdditions.h"
#include "gevcam/QxGevReceiver.h"

namespace {

// The camera: the serial number its descriptor carries.
constexpr const char* kSerial = "OG1-EMU-000001";
constexpr const char* kCameraIp = "10.77.0.10";
constexpr const char* kMask = "255.255.255.0";

// Device features of the network camera.
constexpr uint32_t kGvspResend = 0x4013;
constexpr uint32_t kStatistics = 0x70FF;
constexpr uint32_t kStatisticsBytes = 1056;
// A feature read that goes to the device (a register round trip).
constexpr uint32_t kExposure = 0x1301;

constexpr uint32_t kBufferCount = 4;
// A slow frame rate: the emulator runs in this process and, under a
// sanitizer on a loaded machine, must still keep up with its own streams
// and resend requests.
constexpr double kFramesPerSecond = 10;
// Paced packets: the emulator answers control commands (the heartbeat among
// them) between them.
constexpr uint32_t kPacketDelayUs = 10;
// Generous for a loaded machine; a frame comes every 100 ms.
constexpr int kFetchTimeoutMs = 10000;
constexpr uint32_t kLinkCommandTimeout = 0x1018;  // device link command time-out, ms
constexpr int32_t kLinkTimeoutMs = 200;

// The emulator's content: frame number big-endian in bytes 0-3, byte i from
// 4 on (i + frame number) mod 251.
constexpr int32_t kFrameNumberBytes = 4;
constexpr uint32_t kPatternModulus = 251;

// The statistics record in the leading bytes of feature 0x70FF.
struct Statistics {
    uint64_t packetsReceived = 0;
    uint64_t packetsLost = 0;
    uint64_t framesDelivered = 0;
    uint64_t framesDropped = 0;
};

// What one fetched image held.
struct SeenImage {
    uint32_t component = 0;
    int32_t status = 0;
    uint32_t frameNumber = 0;  // from the content; 0 when the status is not 0
    bool contentOk = false;    // the pattern of its frame number throughout
};

using SeenFrame = std::vector<SeenImage>;

// Checks an image's bytes against the emulator's content of its frame number.
SeenImage inspect(const QX_IMAGE_DATA& image) {
    SeenImage seen;
    seen.component = image.componentID;
    seen.status = image.status;
    if (image.status != QX_SUCCESS || image.buffer == nullptr || image.size < kFrameNumberBytes) return seen;
    const uint8_t* bytes = image.buffer;
    seen.frameNumber = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    seen.contentOk = true;
    for (int32_t i = kFrameNumberBytes; i < image.size && seen.contentOk; ++i) {
        seen.contentOk =
            bytes[i] == static_cast<uint8_t>((static_cast<uint32_t>(i) + seen.frameNumber) % kPatternModulus);
    }
    return seen;
}

uint32_t ipValue(const std::string& text) { return Orvantis::Net::toInt(Poco::Net::IPAddress(text)); }

// The emulator's descriptor with an empty post-process declaration in its
// device component: no stage touches the images, so the content check sees
// the bytes as they came off the wire (without a declaration the camera
// runs its default speckle filter over the depth image).
std::string descriptorWithoutStages() {
    std::string text = vxtest::gevEmulatorDescriptor();
    const std::string device = "name=\"device\" addr=\"0x02000000\">";
    const auto at = text.find(device);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.insert(at + device.size(), "\n    <intpf></intpf>");
    return text;
}

gevemu::DeviceOptions cameraOptions() {
    gevemu::DeviceOptions o;
    o.identity.serial = kSerial;
    o.identity.ip = ipValue(kCameraIp);
    o.identity.mask = ipValue(kMask);
    o.descriptorText = descriptorWithoutStages();
    o.stream.fps = kFramesPerSecond;
    o.stream.packetDelayUs = kPacketDelayUs;
    return o;
}

// That descriptor with the right IR component's image mode left out.
std::string descriptorWithoutRightIrImageMode() {
    std::string text = descriptorWithoutStages();
    const std::string featureEnd = "</feature>";
    const auto component = text.find("<component id=\"0x00080000\"");
    const auto mode = text.find("<feature id=\"0x3109\"", component);
    const auto end = text.find(featureEnd, mode);
    EXPECT_NE(component, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    text.erase(mode, end + featureEnd.size() - mode);
    return text;
}

class GevCaptureE2EThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        m_lab = std::make_unique<vxtest::GevLab>();
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();
        ASSERT_TRUE(m_lab->addDeviceAddress(kCameraIp));
    }

    void TearDown() override { close(); }

    // Closes the camera, the library and the emulator; the lab stays.
    void close() {
        if (m_dev != nullptr) {
            if (m_capturing) {
                EXPECT_EQ(QXStopCapture(m_dev), QX_SUCCESS);
            }
            EXPECT_EQ(QXClearBufferQueue(m_dev), QX_SUCCESS);
            EXPECT_EQ(QXCloseDevice(m_dev, false), QX_SUCCESS);
        }
        m_dev = nullptr;
        m_capturing = false;
        m_lab->stopLibrary();
        m_lab->stopServing();
    }

    // Serves one emulated camera and opens it by address on the SDK's
    // adapter of the lab (qx-capture --gev below finds it by discovery).
    void open(gevemu::DeviceOptions options) {
        m_camera = std::make_shared<gevemu::DeviceCore>(std::move(options));
        ASSERT_TRUE(m_lab->serve({m_camera}));
        ASSERT_TRUE(m_lab->startLibrary());
        ASSERT_EQ(QXOpenDeviceWithIP(m_lab->iface(), kCameraIp, &m_dev), QX_SUCCESS);
        ASSERT_NE(m_dev, nullptr);
        // A loaded test machine (sanitizers, parallel tests) answers slower
        // than a camera's link: the commands wait longer for their answers.
        ASSERT_EQ(QXSetInt(m_dev, QX_COMPONENT_DEVICE, kLinkCommandTimeout, kLinkTimeoutMs), QX_SUCCESS);
    }

    // Lends `buffers` buffers and starts capturing `components`.
    void start(QX_COMPONENT_ID components, uint32_t buffers = kBufferCount) {
        ASSERT_EQ(QXEnableComponents(m_dev, components), QX_SUCCESS);
        uint32_t size = 0;
        ASSERT_EQ(QXGetFrameBufferSize(m_dev, &size), QX_SUCCESS);
        ASSERT_GT(size, 0u);
        m_buffers.assign(buffers, std::vector<uint8_t>(size));
        for (std::vector<uint8_t>& buffer : m_buffers) {
            ASSERT_EQ(QXEnqueueBuffer(m_dev, buffer.data(), size), QX_SUCCESS);
        }
        ASSERT_EQ(QXStartCapture(m_dev), QX_SUCCESS);
        m_capturing = true;
    }

    void stop() {
        m_capturing = false;
        ASSERT_EQ(QXStopCapture(m_dev), QX_SUCCESS);
    }

    // Fetches `count` frames, inspecting every image and lending each
    // buffer again.
    std::vector<SeenFrame> fetch(int count) {
        std::vector<SeenFrame> frames;
        for (int n = 0; n < count; ++n) {
            QX_FRAME_DATA frame{};
            const QX_STATUS st = QXFetchFrame(m_dev, &frame, kFetchTimeoutMs);
            EXPECT_EQ(st, QX_SUCCESS) << "frame " << n;
            if (st != QX_SUCCESS) break;
            SeenFrame seen;
            for (int32_t k = 0; k < frame.validCount && k < QX_FRAME_MAX_IMAGES; ++k) {
                seen.push_back(inspect(frame.image[k]));
            }
            frames.push_back(seen);
            EXPECT_EQ(QXEnqueueBuffer(m_dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize)), QX_SUCCESS);
        }
        return frames;
    }

    Statistics statistics() {
        std::vector<uint8_t> bytes(kStatisticsBytes);
        EXPECT_EQ(QXGetStruct(m_dev, QX_COMPONENT_DEVICE, kStatistics, bytes.data(), kStatisticsBytes), QX_SUCCESS);
        Statistics s;
        std::memcpy(&s, bytes.data(), sizeof s);
        return s;
    }

    int resendRequests() const {
        int n = 0;
        for (const std::string& line : m_camera->commandLog()) n += line.rfind("PACKETRESEND", 0) == 0 ? 1 : 0;
        return n;
    }

    // Whether packets of block `blockId` of stream channel `channel` were
    // asked for again.
    bool resendAsked(int channel, uint16_t blockId) const {
        const std::string key = " channel=" + std::to_string(channel) + " block=" + std::to_string(blockId) + " ";
        for (const std::string& line : m_camera->commandLog()) {
            if (line.rfind("PACKETRESEND", 0) == 0 && line.find(key) != std::string::npos) return true;
        }
        return false;
    }

    // Every frame holds exactly `components`' images, complete, of one frame
    // number that grows from frame to frame; the frame numbers in order.
    static std::vector<uint32_t> completeFrames(const std::vector<SeenFrame>& frames,
                                                std::vector<uint32_t> components) {
        std::sort(components.begin(), components.end());
        std::vector<uint32_t> numbers;
        for (const SeenFrame& frame : frames) {
            std::vector<uint32_t> held;
            for (const SeenImage& image : frame) held.push_back(image.component);
            std::sort(held.begin(), held.end());
            EXPECT_EQ(held, components);
            for (const SeenImage& image : frame) {
                EXPECT_EQ(image.status, QX_SUCCESS);
                EXPECT_TRUE(image.contentOk)
                    << "frame " << image.frameNumber << " component 0x" << std::hex << image.component;
                EXPECT_EQ(image.frameNumber, frame.front().frameNumber) << "the images of one frame line up";
            }
            if (frame.empty()) continue;
            if (!numbers.empty()) {
                EXPECT_GT(frame.front().frameNumber, numbers.back());
            }
            numbers.push_back(frame.front().frameNumber);
        }
        return numbers;
    }

    std::unique_ptr<vxtest::GevLab> m_lab;
    std::shared_ptr<gevemu::DeviceCore> m_camera;
    QX_DEV_HANDLE m_dev = nullptr;
    bool m_capturing = false;
    std::vector<std::vector<uint8_t>> m_buffers;
};

const std::vector<uint32_t> kDepthAndColour{QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR};

// Blocks 6 and 9 lose packets on every channel (and with random loss others
// too): with resend their packets are asked for again (whether the answer
// comes in time is a matter of the machine's load, so a frame may still be
// dropped), without it their frames are dropped and counted. Every frame
// delivered is whole either way.
TEST_F(GevCaptureE2EThreaded, LostPacketsAreResentOrTheirFramesDroppedAndCounted) {
    constexpr uint16_t kDamaged[] = {6, 9};
    constexpr int kFrames = 12;
    struct Case {
        const char* name;
        double lossRatio;
        bool deviceResends;
        bool resendSwitch;  // written to the camera's resend feature (off when the camera is made)
        QX_STATUS switched;
        bool resent;  // missing packets are asked for again
    };
    // Without resend 1 % loss would leave hardly any frame whole.
    const Case cases[] = {
        {"1 % loss, resend switched on", 0.01, true, true, QX_SUCCESS, true},
        {"resend switched off", 0, true, false, QX_SUCCESS, false},
        {"device without resend", 0, false, true, QX_ERR_NOT_IMPLEMENTED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gevemu::DeviceOptions options = cameraOptions();
        options.resendCapable = c.deviceResends;
        options.stream.lossRatio = c.lossRatio;
        options.stream.seed = 13;
        options.stream.drops = {{kDamaged[0], 5, 7}, {kDamaged[1], 1, 1}};
        ASSERT_NO_FATAL_FAILURE(open(options));
        ASSERT_EQ(QXSetBool(m_dev, QX_COMPONENT_DEVICE, kGvspResend, c.resendSwitch), c.switched);
        ASSERT_NO_FATAL_FAILURE(start(QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR));

        std::vector<SeenFrame> frames = fetch(kFrames / 2);
        const Statistics half = statistics();
        const std::vector<SeenFrame> rest = fetch(kFrames - kFrames / 2);
        const Statistics end = statistics();
        frames.insert(frames.end(), rest.begin(), rest.end());
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));

        const std::vector<uint32_t> numbers = completeFrames(frames, kDepthAndColour);
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kFrames));
        ASSERT_LT(numbers.front(), kDamaged[0]) << "streams lined up before the first damaged block";
        for (uint16_t damaged : kDamaged) {
            for (int channel = 0; channel < static_cast<int>(kDepthAndColour.size()) && c.resent; ++channel) {
                EXPECT_TRUE(resendAsked(channel, damaged)) << "block " << damaged << " channel " << channel;
            }
            if (!c.resent) {
                EXPECT_EQ(std::find(numbers.begin(), numbers.end(), damaged), numbers.end()) << "frame " << damaged;
            }
        }
        EXPECT_EQ(resendRequests() > 0, c.resent);

        EXPECT_GT(half.packetsReceived, 0u);
        EXPECT_GT(end.packetsReceived, half.packetsReceived);
        EXPECT_GT(end.framesDelivered, half.framesDelivered);
        EXPECT_GE(end.packetsLost, half.packetsLost);
        EXPECT_GE(end.framesDropped, half.framesDropped);
        if (!c.resent) {
            EXPECT_GE(end.framesDropped, 2u * kDepthAndColour.size()) << "both blocks on both streams";
            EXPECT_GT(end.packetsLost, 0u);
        }
        close();
    }
}

// A malformed packet or an empty block mid-stream: capture goes on with
// complete frames; an empty block reaches the application as an image
// without data.
TEST_F(GevCaptureE2EThreaded, CaptureGoesOnAfterABadBlock) {
    constexpr uint16_t kEmptyBlock = 4;
    constexpr int kFrames = 8;
    struct Case {
        const char* name;
        gevemu::Malformed malformed;
        bool emptyBlock;
    };
    const Case cases[] = {
        {"leader too short", gevemu::Malformed::LeaderSize, false},
        {"payload one byte too long", gevemu::Malformed::PayloadOversize, false},
        {"trailer too short", gevemu::Malformed::TrailerSize, false},
        {"extended-id leader", gevemu::Malformed::ExtendedId, false},
        {"empty block", gevemu::Malformed::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gevemu::DeviceOptions options = cameraOptions();
        options.stream.malformed = c.malformed;
        if (c.emptyBlock) options.stream.emptyBlocks = {kEmptyBlock};
        ASSERT_NO_FATAL_FAILURE(open(options));
        ASSERT_NO_FATAL_FAILURE(start(QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR));

        std::vector<SeenFrame> frames = fetch(kFrames);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
        // Frames with an image without data leave the check of the others.
        int withoutData = 0;
        std::vector<SeenFrame> whole;
        for (const SeenFrame& frame : frames) {
            const bool noData =
                std::any_of(frame.begin(), frame.end(), [](const SeenImage& i) { return i.status == QX_ERR_NO_DATA; });
            withoutData += noData ? 1 : 0;
            if (!noData) whole.push_back(frame);
        }
        EXPECT_EQ(withoutData > 0, c.emptyBlock);
        const std::vector<uint32_t> numbers = completeFrames(whole, kDepthAndColour);
        ASSERT_FALSE(numbers.empty());
        EXPECT_GT(numbers.back(), gevemu::kMalformedFrame + 1) << "frames after the bad block";

        close();
    }
}

// The frame receiver's copy into a lent buffer, held up by the test: the
// first copy after arm() waits until release() (or a bound, so that a
// failed test cannot hang).
class CopyGate {
public:
    static constexpr int kHoldBoundMs = 10000;

    CopyGate() { orvantis::QxGevReceiver::setCopyHook(&CopyGate::hold); }
    ~CopyGate() {
        release();
        orvantis::QxGevReceiver::setCopyHook(nullptr);
    }
    CopyGate(const CopyGate&) = delete;
    CopyGate& operator=(const CopyGate&) = delete;

    void arm() {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().armed = true;
        state().holding = false;
        state().released = false;
    }
    // Whether a copy is held now (waits for one up to the bound).
    bool waitHolding() {
        std::unique_lock<std::mutex> lock(state().mutex);
        return state().cond.wait_for(lock, std::chrono::milliseconds(kHoldBoundMs), [] { return state().holding; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().released = true;
        }
        state().cond.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        bool armed = false;
        bool holding = false;
        bool released = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void hold() {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.armed) return;
        s.armed = false;
        s.holding = true;
        s.cond.notify_all();
        s.cond.wait_for(lock, std::chrono::milliseconds(kHoldBoundMs), [&s] { return s.released; });
        s.holding = false;
    }
};

// While the frame receiver's copy into a lent buffer is held up, the
// streams' receive threads go on taking packets off the sockets: packets
// keep being counted, the kernel drops none for a full receive buffer, and
// the frames the wire brought meanwhile come out whole and without a gap.
TEST_F(GevCaptureE2EThreaded, AHeldUpCopyLosesNoPacketAndNoFrame) {
    // About two frames of both streams, and lent buffers for several times
    // as many, so that the frames held meanwhile all find one however late
    // a slow machine sees the count.
    constexpr uint64_t kPacketsWhileHeld = 1500;
    constexpr uint32_t kBuffers = 12;
    CopyGate gate;
    ASSERT_NO_FATAL_FAILURE(open(cameraOptions()));
    ASSERT_NO_FATAL_FAILURE(start(QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR, kBuffers));
    std::vector<SeenFrame> frames = fetch(2);
    const long dropsBefore = vxtest::udpRcvbufErrors();
    ASSERT_GE(dropsBefore, 0) << "the kernel's UDP counters cannot be read";

    gate.arm();
    ASSERT_TRUE(gate.waitHolding());
    const uint64_t atHold = statistics().packetsReceived;
    EXPECT_TRUE(
        vxtest::waitUntil([&] { return statistics().packetsReceived >= atHold + kPacketsWhileHeld; }, kFetchTimeoutMs))
        << "packets received while the copy was held: " << statistics().packetsReceived - atHold;
    gate.release();

    const std::vector<SeenFrame> after = fetch(6);
    frames.insert(frames.end(), after.begin(), after.end());
    EXPECT_EQ(vxtest::udpRcvbufErrors(), dropsBefore);
    const std::vector<uint32_t> numbers = completeFrames(frames, kDepthAndColour);
    ASSERT_EQ(numbers.size(), frames.size());
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "frame " << i;
}

TEST_F(GevCaptureE2EThreaded, ComponentWithoutImageModeIsSkippedTheOthersCapture) {
    gevemu::DeviceOptions options = cameraOptions();
    options.descriptorText = descriptorWithoutRightIrImageMode();
    ASSERT_NO_FATAL_FAILURE(open(options));
    vxtest::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(QX_COMPONENT_DEPTH | QX_COMPONENT_RIGHT_IR));
    EXPECT_TRUE(log.contains("Component 0x80000 has no image mode: stream 3 not opened")) << log.text();
    const std::vector<SeenFrame> frames = fetch(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(completeFrames(frames, {QX_COMPONENT_DEPTH}).size(), 3u);
}

// After QXStopCapture returns, no lent buffer is written again: each round
// stops while frames stream, paints every buffer and checks the paint after
// a few round trips to the device; the next round starts again.
TEST_F(GevCaptureE2EThreaded, StopWhileStreamingWritesNoBufferAfterwards) {
    constexpr uint8_t kCanary = 0x5A;
    constexpr int kRounds = 3;
    constexpr int kRoundTrips = 5;
    ASSERT_NO_FATAL_FAILURE(open(cameraOptions()));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round == 0) {
            ASSERT_NO_FATAL_FAILURE(start(QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR));
        } else {
            ASSERT_EQ(QXStartCapture(m_dev), QX_SUCCESS);
            m_capturing = true;
        }
        EXPECT_EQ(completeFrames(fetch(2), kDepthAndColour).size(), 2u);
        ASSERT_NO_FATAL_FAILURE(stop());
        for (std::vector<uint8_t>& buffer : m_buffers) std::fill(buffer.begin(), buffer.end(), kCanary);
        for (int i = 0; i < kRoundTrips; ++i) {
            int32_t value = 0;
            EXPECT_EQ(QXGetInt(m_dev, QX_COMPONENT_LEFT_IR, kExposure, &value), QX_SUCCESS);
            statistics();
        }
        for (std::size_t b = 0; b < m_buffers.size(); ++b) {
            const auto& buffer = m_buffers[b];
            const auto changed = std::find_if(buffer.begin(), buffer.end(), [](uint8_t v) { return v != kCanary; });
            EXPECT_EQ(changed, buffer.end()) << "buffer " << b << " written at " << (changed - buffer.begin());
        }
        // Frames that were made before the stop stay fetchable or were given
        // back; lend all buffers afresh for the next round.
        ASSERT_EQ(QXClearBufferQueue(m_dev), QX_SUCCESS);
        for (std::vector<uint8_t>& buffer : m_buffers) {
            ASSERT_EQ(QXEnqueueBuffer(m_dev, buffer.data(), static_cast<uint32_t>(buffer.size())), QX_SUCCESS);
        }
    }
}

// scripts/run --gev: the same script run with the build folder of this test.
const std::string kSourceDir = std::string(VX_TEST_DATA_DIR) + "/../..";
const std::string kBuildDir = std::string(VX_TOOLS_BIN_DIR) + "/..";
constexpr int kLabSkip = 77;
constexpr int kScriptTimeoutMs = 180000;

TEST(GevCaptureScript, RunGevStreamsFromTheEmulatorThroughQxCapture) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"as scripts/run --gev",
         {},
         0,
         {"Network camera OG1-EMU-000001 at 10.77.0.10 on ", "Fetched 300 frames",
          "  depth        300 images   640x400", "  colour       300 images   640x480",
          "  left IR      300 images   640x400", "  right IR     300 images   640x400"}},
        {"by serial number", {"--serial", kSerial, "--frames", "5"}, 0, {"Fetched 5 frames"}},
        {"no camera with that serial number",
         {"--serial", "OG1-NONE"},
         1,
         {"qx-capture: no network camera with serial number OG1-NONE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command{"/usr/bin/env", "VX_BUILD_DIR=" + kBuildDir,
                                         kSourceDir + "/scripts/run-capture", "--gev"};
        command.insert(command.end(), c.args.begin(), c.args.end());
        std::string output;
        const int status =
            vxtest::runProgram(command, kScriptTimeoutMs, output, vxtest::ChildProcess::Stderr::WithOutput);
        if (status == kLabSkip) GTEST_SKIP() << output;
        EXPECT_EQ(status, c.status) << output;
        for (const std::string& text : c.shown)
            EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    }
}

TEST(GevCaptureScript, QxCaptureRefusesAMixedCommandLine) {
    const std::string program = kBuildDir + "/examples/qx-capture";
    const std::vector<std::string> lines[] = {
        {"--gev", "--ip", "127.0.0.1"},
        {"--serial", kSerial},
    };
    for (const std::vector<std::string>& args : lines) {
        std::vector<std::string> command{program};
        command.insert(command.end(), args.begin(), args.end());
        std::string output;
        EXPECT_EQ(vxtest::runProgram(command, kScriptTimeoutMs, output), 2) << output;
        EXPECT_NE(output.find("usage: qx-capture"), std::string::npos) << output;
    }
}

}  // namespace

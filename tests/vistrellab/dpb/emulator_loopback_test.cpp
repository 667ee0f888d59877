// The facade against the camera emulator: every catalogue command once
// (in-process pipe), then over loopback TCP keep-alive, device loss, time
// synchronisation, streaming into lent buffers, IMU samples and the
// emulator's fault switches. Run through scripts/netns-run.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "buffer/QxBufferLayout.h"
#include "dpb/dpb_cam_video_source.h"
#include "dpb/dpb_commands.h"
#include "dpb/tcp_stream.h"
#include "support/dpb_test_support.h"
#include "synthetic.h"

using namespace dpbtest;
using namespace orvantis;
namespace cmd = orvantis::dpb::cmd;
namespace mgmt = orvantis::dpb::mgmt;

namespace {

// ---- every command once, over the in-process pipe ---------------------------------

class EmulatorFacadeTest : public ::testing::Test {
protected:
    // The emulator is built from its configuration, so faults have to be chosen at construction; a
    // derived fixture passes its own through here.
    explicit EmulatorFacadeTest(dpbemu::EmulatorConfig config = emulatorConfig()) : emulator(std::move(config)) {}
    void SetUp() override {
        source.SetStream(&stream);
        ASSERT_EQ(source.OpenDevice(), 0);
    }
    void TearDown() override { source.CloseDevice(); }

public:
    // Returns a copy, so a test looks at one moment of the device. This and the emulator are
    // public because the command cases reach them through an EmulatorFacadeTest reference, which
    // protected access from the derived test class would not permit.
    dpbemu::DeviceState state() { return emulator.core().state(); }
    dpbemu::InProcessEmulator emulator;

protected:
    // Declaration order matters: the stream refers to the emulator and the source to the buffers,
    // so the source is destroyed first and the emulator last.
    PipeStream stream{emulator};
    QxFrameBufferManager buffers;
    DPBCamVideoSource source{buffers};
};

// Reads one value through a facade getter given as a member pointer. The getter must return the
// expected byte count, by default the size of T. A mismatch is recorded as a failure but does not
// end the test, and v then comes back as the getter left it, zero if untouched.
template <typename T>
T get(DPBCamVideoSource& s, int (DPBCamVideoSource::*fn)(void*, int), int expect = sizeof(T)) {
    T v{};
    EXPECT_EQ((s.*fn)(&v, sizeof(T)), expect);
    return v;
}

// Hands the facade's result back unchecked, because setters differ in what they return: most here
// give the byte count, the resolution setters give 0.
template <typename T>
int set(DPBCamVideoSource& s, int (DPBCamVideoSource::*fn)(const void*, int), T v) {
    return (s.*fn)(&v, sizeof(T));
}

// The cases run in order on one open device, so what one sets is still there for the next. Some
// therefore put a mode back before they end. Where the test uses no getter, or wants to be sure
// which sensor was meant, it looks into the emulator's state.
TEST_F(EmulatorFacadeTest, EveryCommandRoundTripsOnce) {
    using S = DPBCamVideoSource;
    struct Case {
        const char* name;
        std::function<void(EmulatorFacadeTest&, S&)> run;
    };
    const Case cases[] = {
        {"rgb gain",
         [](auto&, S& s) {
             const int32_t g[3] = {0x41, 0x42, 0x43};
             EXPECT_EQ(s.SetRgbGain(g, 12), 12);
             int32_t back[3] = {};
             EXPECT_EQ(s.GetRgbGain(back, 12), 12);
             EXPECT_EQ(std::memcmp(g, back, 12), 0);
         }},
        {"rgb auto exposure",
         [](auto&, S& s) {
             EXPECT_EQ(set<uint8_t>(s, &S::SetRgbAutoExpo, 1), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetRgbAutoExpo), 1);
             // Both values are tried, so a getter that gives a constant answer cannot pass.
             EXPECT_EQ(set<uint8_t>(s, &S::SetRgbAutoExpo, 0), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetRgbAutoExpo), 0);
         }},
        {"rgb exposure",
         [](auto&, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetRgbExpo, 1234), 4);
             EXPECT_EQ(get<int32_t>(s, &S::GetRgbExpo), 1234);
         }},
        {"left IR exposure and auto",
         [](auto& t, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetIRLeftExpo, 222), 4);
             EXPECT_EQ(get<int32_t>(s, &S::GetIRLeftExpo), 222);
             EXPECT_EQ(set<uint8_t>(s, &S::SetIRLeftAutoExpo, 1), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetIRLeftAutoExpo), 1);
             // The left sensor is entry 0 and the right one entry 1. This shows that the command
             // reached the left one alone, and it holds only while this case runs before the right
             // sensor's, which switches entry 1 to automatic.
             EXPECT_TRUE(t.state().sensors[0].autoExposure);
             EXPECT_FALSE(t.state().sensors[1].autoExposure);
         }},
        {"right IR exposure and auto",
         [](auto& t, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetIRRightExpo, 333), 4);
             EXPECT_EQ(get<int32_t>(s, &S::GetIRRightExpo), 333);
             EXPECT_EQ(t.state().sensors[1].exposure, 333);
             EXPECT_EQ(set<uint8_t>(s, &S::SetIRRightAutoExpo, 1), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetIRRightAutoExpo), 1);
         }},
        {"white balance",
         [](auto&, S& s) {
             EXPECT_EQ(set<uint8_t>(s, &S::SetRgbAWB, 0), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetRgbAWB), 0);
         }},
        {"automatic gain",
         [](auto&, S& s) {
             EXPECT_EQ(set<uint8_t>(s, &S::SetRgbAgc, 1), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetRgbAgc), 1);
         }},
        {"auto exposure region",
         [](auto&, S& s) {
             const uint32_t roi[4] = {1, 2, 300, 400};
             EXPECT_EQ(s.SetRgbAecRoi(roi, 16), 16);
             uint32_t back[4] = {};
             EXPECT_EQ(s.GetRgbAecRoi(back, 16), 16);
             EXPECT_EQ(std::memcmp(roi, back, 16), 0);
         }},
        {"sensor gain",
         [](auto&, S& s) {
             const int32_t g[2] = {1, 0x325};
             EXPECT_EQ(s.SetGainControl(g, 8), 8);
             // The first word is filled in before the read, with the same 1 as in the write, and
             // only the second word is compared.
             int32_t back[2] = {1, 0};
             EXPECT_EQ(s.GetGainControl(back, 8), 8);
             EXPECT_EQ(back[1], 0x325);
         }},
        {"depth resolution",
         [](auto&, S& s) {
             // Unlike the other setters, a resolution setter returns 0 on success and not the four
             // bytes passed in.
             EXPECT_EQ(set<int32_t>(s, &S::SetDeivceDepthResolution, 2), 0);
             EXPECT_EQ(get<int32_t>(s, &S::GetDeivceDepthResolution), 2);
         }},
        {"colour resolution",
         [](auto&, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetRgbResolution, 7), 0);
             EXPECT_EQ(get<int32_t>(s, &S::GetRgbResolution), 7);
         }},
        {"laser power keeps the low byte",
         [](auto&, S& s) {
             // 300 is 0x12C; the low byte 0x2C is 44, which is what the read below returns. The
             // setter still reports all four bytes as taken.
             EXPECT_EQ(set<int32_t>(s, &S::SetLaserPower, 300), 4);
             EXPECT_EQ(get<int32_t>(s, &S::GetLaserPow), 44);
         }},
        {"laser auto control",
         [](auto&, S& s) {
             EXPECT_EQ(set<uint8_t>(s, &S::SetLaserAutoCtrl, 1), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetLaserAutoCtrl), 1);
         }},
        {"IR undistortion",
         [](auto&, S& s) {
             EXPECT_EQ(set<uint8_t>(s, &S::SetUndistortIR, 1), 1);
             // The switch is written as one byte but the status is read as eight, with the switch
             // in the first.
             uint8_t status[8] = {};
             EXPECT_EQ(s.GetUndistortIRStatus(status, 8), 8);
             EXPECT_EQ(status[0], 1);
         }},
        {"work mode",
         [](auto& t, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetWorkMode, 0), 4);
             EXPECT_EQ(t.state().workMode, 0);
         }},
        {"trigger mode",
         [](auto& t, S& s) {
             EXPECT_EQ(set<uint8_t>(s, &S::SetTriggerMode, 1), 1);
             EXPECT_EQ(t.state().trigger.mode, 1);
             EXPECT_EQ(s.TriggerOnce(), 0);
             // Leaves trigger mode again, so the cases after this one do not start from it.
             EXPECT_EQ(set<uint8_t>(s, &S::SetTriggerMode, 0), 1);
         }},
        {"trigger record",
         [](auto&, S& s) {
             // The reserved field is sent as 9 and read back as 0: it does not survive the round
             // trip, whereas the mode and the parameter do.
             const QX_TRIGGER_PARAM p{30, 5, 9};
             EXPECT_EQ(s.SetStructTriggerMode(&p, 4), 4);
             QX_TRIGGER_PARAM back{};
             EXPECT_EQ(s.GetStructTriggerMode(&back, 4), 4);
             EXPECT_EQ(back.triggerMode, 30);
             EXPECT_EQ(back.param, 5);
             EXPECT_EQ(back.reserved, 0);
         }},
        {"extended trigger record",
         [](auto&, S& s) {
             QX_TRIGGER_PARAM_EX p;
             // The whole record is cleared first because memcmp below compares every byte,
             // including those not set here.
             std::memset(&p, 0, sizeof(p));
             p.triggerMode = 2;
             p.data[0] = 0xFD;
             p.data[1] = 4;
             // Offsets 2 and 14 within data need not be aligned for a 32-bit value, so the bytes
             // go in through writeU32 and not through a cast pointer.
             writeU32(p.data + 2, 11);
             writeU32(p.data + 14, 44);
             EXPECT_EQ(s.SetStructTriggerMode(&p, 130), 130);
             QX_TRIGGER_PARAM_EX back;
             // Filled with a pattern, so that a byte the getter fails to write shows up as a
             // difference.
             std::memset(&back, 0x5A, sizeof(back));
             EXPECT_EQ(s.GetStructTriggerMode(&back, 130), 130);
             EXPECT_EQ(std::memcmp(&p, &back, sizeof(p)), 0);
             // Sends an all-zero record, so the trigger settings of this case do not carry over to
             // later ones.
             std::memset(&p, 0, sizeof(p));
             EXPECT_EQ(s.SetStructTriggerMode(&p, 130), 130);
         }},
        {"frames per trigger",
         [](auto&, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetFramePerTrigger, 3), 4);
             EXPECT_EQ(get<int32_t>(s, &S::GetFramePerTrigger), 3);
         }},
        {"trigger delay",
         [](auto& t, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetTriggerDelay, 17), 4);
             EXPECT_EQ(t.state().triggerDelay, 17);
         }},
        {"trigger polarity",
         [](auto& t, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetTriggerPol, 1), 4);
             EXPECT_EQ(t.state().triggerPolarity, 1);
         }},
        {"keep-alive switch and time-out",
         [](auto&, S& s) {
             EXPECT_EQ(s.SetKeepAliveOnoff(true), 0);
             EXPECT_EQ(get<uint8_t>(s, &S::GetKeepAliveOnoff), 1);
             EXPECT_EQ(s.SetKeepAliveTimeout(15000), 0);
             EXPECT_EQ(get<int32_t>(s, &S::GetKeepAliveTimeout), 15000);
             // One call changes both sides: the device keeps 15000, and the receive controller
             // waits 1000 ms longer, 16000.
             EXPECT_EQ(s.GetReceiveController().GetKeepAliveTimeout(), 16000);
         }},
        {"sensor synchronisation",
         [](auto&, S& s) {
             EXPECT_EQ(set<uint8_t>(s, &S::SetCmosSync, 1), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetCmosSync), 1);
         }},
        {"stream asynchrony",
         [](auto& t, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetStreamAsync, 2), 4);
             EXPECT_EQ(t.state().streamAsync, 2);
         }},
        {"capture time",
         [](auto& t, S& s) {
             // The time of one frame in microseconds, in whole numbers: at 100 frames a second it
             // is 10000.
             EXPECT_EQ(get<int32_t>(s, &S::GetCaptureTime), 1000000 / t.emulator.core().config().fps);
         }},
        {"IMU switch and rate",
         [](auto&, S& s) {
             EXPECT_EQ(set<int32_t>(s, &S::SetImuFps, 500), 4);
             EXPECT_EQ(get<int32_t>(s, &S::GetImuFps), 500);
             EXPECT_EQ(set<uint8_t>(s, &S::SetImuDataOnoff, 1), 1);
             EXPECT_EQ(get<uint8_t>(s, &S::GetImuDataOnoff), 1);
             EXPECT_EQ(set<uint8_t>(s, &S::SetImuDataOnoff, 0), 1);
         }},
        {"synchronisation type",
         [](auto& t, S& s) {
             // Host time packets may have been sent before, at open for one, so the test waits for
             // one more than the count so far and not for a first one.
             const uint64_t hostTimes = t.emulator.core().count(kPacketTypeParam, cmd::kHostTime);
             EXPECT_EQ(set<int32_t>(s, &S::SetSyncType, 2), 4);
             EXPECT_EQ(get<int32_t>(s, &S::GetSyncType), 2);
             EXPECT_EQ(set<int32_t>(s, &S::SetSyncType, 1), 4);
             // Choosing type 1 makes the host send its time. The packet arrives apart from the
             // setter's reply, hence the wait before asking whether synchronisation is ready.
             EXPECT_TRUE(t.emulator.core().waitForCount(kPacketTypeParam, cmd::kHostTime, hostTimes + 1, 5000));
             EXPECT_EQ(get<uint8_t>(s, &S::GetSyncReady), 1);
         }},
        {"register write",
         [](auto& t, S& s) {
             // The emulator files the register under the low byte of the first argument: 0x102
             // becomes 2, the key looked up below.
             EXPECT_EQ(s.GetCamControl().WriteRegister(0x102, 0x3004, 7), 0);
             // A result of 0 does not yet mean that the emulator has handled the write, so its
             // state is read only after the packet has been counted.
             EXPECT_TRUE(t.emulator.core().waitForCount(kPacketTypeRegister, 0x3004, 1, 5000));
             const auto regs = t.state().registers;
             const auto it = regs.find({uint8_t{2}, 0x3004u});
             // Must be an ASSERT: it leaves the lambda before the end iterator is dereferenced.
             // The cases after this one still run.
             ASSERT_NE(it, regs.end());
             EXPECT_EQ(it->second, 7u);
         }},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to each failure, which would otherwise show only a line in a
        // lambda or in the shared helpers.
        SCOPED_TRACE(c.name);
        c.run(*this, source);
    }
}

// The returned size counts the closing zero, so it is one more than the text length. A buffer that
// is too small gets as many bytes as fit, while the result is still the full size, which tells the
// caller how much room is needed.
TEST_F(EmulatorFacadeTest, DescriptorDownloadMatchesTheEmulatorsText) {
    const std::string& text = emulator.core().config().descriptor;
    ASSERT_FALSE(text.empty());
    // Filled with a non-zero byte, so the string comparison below succeeds only if the download
    // wrote its own terminator.
    std::vector<char> buffer(102400, 0x7F);
    const int size = source.GetDeviceDescriptor(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_EQ(size, static_cast<int>(text.size()) + 1);
    EXPECT_EQ(std::string(buffer.data()), text);
    char small[10];
    EXPECT_EQ(source.GetDeviceDescriptor(small, sizeof(small)), size);
    // The ten bytes hold no terminator, so the length has to be given explicitly.
    EXPECT_EQ(std::string(small, 10), text.substr(0, 10));
}

// The last number of each entry is how often the fault applies: 1 for a single time, -1 without
// limit. The two entries made with readWord hit only reads, so the exposure can still be written
// at the end of the test that uses this.
dpbemu::EmulatorConfig withFaults() {
    dpbemu::EmulatorConfig c = emulatorConfig();
    c.faults.failReplies.push_back({cmd::kKeepAliveTimeout, 0x10, 1});               // refused once
    c.faults.failReplies.push_back({cmd::readWord(cmd::kExposure), 0x77, -1});       // reads always fail
    c.faults.ignoreCommands.push_back({cmd::readWord(cmd::kAutoWhiteBalance), -1});  // reads unanswered
    return c;
}

class EmulatorFaultCommandTest : public EmulatorFacadeTest {
protected:
    EmulatorFaultCommandTest() : EmulatorFacadeTest(withFaults()) {}
};

// A refused command, a failing read and a read without any answer look the same to the caller:
// QX_ERR_TIMEOUT.
TEST_F(EmulatorFaultCommandTest, RefusedAndUnansweredCommandsGiveTimeout) {
    // Shortens the wait for a reply, since the unanswered read has to sit it out in full.
    source.GetParamProcessor().setReplyTimeout(300);
    EXPECT_EQ(source.SetKeepAliveTimeout(5000), QX_ERR_TIMEOUT);
    // The receive controller keeps its old time-out when the device refuses the new one, so the
    // two sides do not drift apart.
    EXPECT_EQ(source.GetReceiveController().GetKeepAliveTimeout(), 16000);
    // The refusal was set for one time only, so the same call now goes through and the controller
    // follows: 5000 + 1000 = 6000 ms, and an interval of 5000 / 5 = 1000 ms.
    EXPECT_EQ(source.SetKeepAliveTimeout(5000), 0);
    EXPECT_EQ(source.GetReceiveController().GetKeepAliveTimeout(), 6000);
    EXPECT_EQ(source.GetReceiveController().GetKeepAliveInterval(), 1000);
    // Preset to a value the device does not send, to show that a failed read leaves the caller's
    // variable alone. The same is done with the 9 below.
    int32_t v = 5;
    EXPECT_EQ(source.GetRgbExpo(&v, 4), QX_ERR_TIMEOUT);
    EXPECT_EQ(v, 5);
    uint8_t on = 9;
    EXPECT_EQ(source.GetRgbAWB(&on, 1), QX_ERR_TIMEOUT);
    EXPECT_EQ(on, 9);
    // The exchange after a lost reply is in step again.
    EXPECT_EQ(set<int32_t>(source, &DPBCamVideoSource::SetRgbExpo, 99), 4);
    // The colour sensor is entry 2, after the left and right infrared ones.
    EXPECT_EQ(emulator.core().state().sensors[2].exposure, 99);
}

// ---- over loopback TCP -----------------------------------------------------------------

class TcpLoopbackTest : public ::testing::Test {
protected:
    // A helper and not SetUp, because each test prepares its own configuration and the server
    // takes it over at construction. The port comes from the running server, so the stream can
    // only be made after it. The event callback is set before the device is opened, so that an
    // early loss is recorded too.
    void start(dpbemu::EmulatorConfig config) {
        server = std::make_unique<TcpEmulatorServer>(std::move(config));
        ASSERT_TRUE(server->ok());
        stream = std::make_unique<tcp_stream>("127.0.0.1", server->port());
        source.SetStream(stream.get());
        source.SetEventCallback(&EventRecorder::callback, &events);
        ASSERT_EQ(source.OpenDevice(), 0);
    }
    void TearDown() override {
        // The device is closed while its server still exists, so the facade does not have to close
        // against a vanished peer.
        source.CloseDevice();
        server.reset();
    }
    dpbemu::EmulatorCore& core() { return server->core(); }

    // The members are destroyed from the bottom up: the source goes before the buffers, stream and
    // recorder it was given.
    EventRecorder events;
    std::unique_ptr<TcpEmulatorServer> server;
    std::unique_ptr<tcp_stream> stream;
    QxFrameBufferManager buffers;
    DPBCamVideoSource source{buffers};
};

TEST_F(TcpLoopbackTest, KeepAliveEveryThreeSeconds) {
    start(emulatorConfig());
    // Three keep-alives take 9000 ms; the rest of the 16000 ms is room for a parser pass of 5000
    // ms and a slow machine.
    ASSERT_TRUE(core().waitForCount(kPacketTypeMgmt, mgmt::kKeepAlive, 3, 3 * 3000 + 5000 + 2000));
    const auto sent = core().received(kPacketTypeMgmt, mgmt::kKeepAlive);
    ASSERT_GE(sent.size(), 3u);
    // Checks the lower bound only, 3000 ms less 100 for timing noise: a busy machine may send
    // late, but keep-alives must not bunch up.
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].atMs - sent[i - 1].atMs, 2900) << i;
    EXPECT_EQ(events.count(), 0);
}

TEST_F(TcpLoopbackTest, SilentEmulatorGivesExactlyOneOfflineEvent) {
    dpbemu::EmulatorConfig config = emulatorConfig();
    // The connection stays open and just goes quiet, so the loss can be noticed only by the
    // keep-alive time-out and not by a stream error.
    config.faults.silent.afterMs = 500;
    config.keepAliveWatchdog = false;
    start(config);
    // Lost after the 16000 ms keep-alive time-out, noticed within one more
    // parser pass of 5000 ms.
    ASSERT_TRUE(events.waitFor(1, 16000 + 5000 + 3000));
    EXPECT_EQ(events.lastId(), QX_EVENT_DEVICE_OFFLINE);
    // Waits on for a second event, which must not come.
    EXPECT_FALSE(events.waitFor(2, 1500));
    EXPECT_FALSE(source.IsReceiving());
    // Operations that need the receive thread now say so.
    int32_t mode = 0;
    EXPECT_EQ(source.SetWorkMode(&mode, 4), -5);
}

TEST_F(TcpLoopbackTest, DroppedConnectionGivesExactlyOneOfflineEvent) {
    dpbemu::EmulatorConfig config = emulatorConfig();
    // Here the connection itself ends after 300 ms, the other way to lose a device, and it must
    // also be reported only once.
    config.faults.drop.afterMs = 300;
    config.faults.firstSessionOnly = true;
    start(config);
    ASSERT_TRUE(events.waitFor(1, 30000));
    EXPECT_FALSE(events.waitFor(2, 1000));
    EXPECT_FALSE(source.IsReceiving());
}

TEST_F(TcpLoopbackTest, TimeSynchronisationRequestsAreAnswered) {
    dpbemu::EmulatorConfig config = emulatorConfig();
    // A request every 200 ms, so the three answers awaited below arrive well within the limit.
    config.timeSyncIntervalMs = 200;
    start(config);
    ASSERT_TRUE(core().waitForCount(kPacketTypeMgmt, mgmt::kTimeSyncDiff, 3, 10000));
    // The device clock was set from the host time at open: the host's
    // answers are small corrections.
    const int64_t diff = core().state().lastTimeDiffUs;
    // The difference is in microseconds, so the bound is one second either way. Without the clock
    // setting at open, the first answer would carry the whole offset between the two clocks.
    EXPECT_LT(std::llabs(diff), 1000000LL) << diff;
}

// ---- streaming --------------------------------------------------------------------------

struct Lending {
    // Owns the bytes that the frame buffers use. Those get only a pointer and a size, so a test
    // keeps its Lending in a local variable while it receives frames, even though it does not read
    // it again.
    QxBufferLayoutPtr layout;
    std::vector<std::vector<uint8_t>> memory;
};

// Builds one layout for the given parts, then queues count blocks of that layout's full volume as
// empty buffers, ready to be filled, and tells the manager the layout.
Lending lend(QxFrameBufferManager& buffers, const std::vector<QxBufferLayout::ImagePart>& parts, int count) {
    Lending l;
    EXPECT_EQ(QxBufferLayout::build(parts, l.layout), 0);
    // All blocks get their final size before data() is taken from them. They must not be resized
    // later; returning the struct is fine, since moving the vectors leaves their bytes where they
    // are.
    l.memory.assign(static_cast<size_t>(count), std::vector<uint8_t>(l.layout->volume()));
    for (auto& m : l.memory)
        buffers.emptyEnq(std::make_shared<QxFrameBuffer>(m.data(), static_cast<int32_t>(m.size())));
    EXPECT_EQ(buffers.setBufferLayout(l.layout), 0);
    return l;
}

// Checks one image against the emulator's stamp and pattern; the stamp's
// frame number comes back through `frame`.
::testing::AssertionResult checkImage(const QX_IMAGE_DATA& img, const QxFrameBuffer& fb, uint32_t& frame) {
    // The image must start exactly where the layout puts its component, in the caller's memory and
    // not in some other place.
    if (img.buffer != fb.getSubBuffer(static_cast<int32_t>(img.componentID)))
        return ::testing::AssertionFailure() << "image outside its part";
    // The stamp takes the first eight bytes: frame number in 0 to 3, camera in 4, pixel format in
    // 5, the magic pair in 6 and 7. Anything shorter must be refused before these are read.
    if (img.size < 8 || img.status != 0) return ::testing::AssertionFailure() << "size " << img.size;
    const uint8_t* p = img.buffer;
    // Set before the remaining checks, so the caller has the number even if one of them fails;
    // after the two checks above it is left unchanged.
    frame = readU32(p);
    if (p[6] != dpbemu::kStampMagic0 || p[7] != dpbemu::kStampMagic1)
        return ::testing::AssertionFailure() << "no stamp";
    if (componentOfCameraIndex(p[4]) != img.componentID)
        return ::testing::AssertionFailure() << "camera " << int(p[4]) << " in part of " << img.componentID;
    if (pixelFormatOfIndex(p[5]) != img.pixelFormat) return ::testing::AssertionFailure() << "format";
    if (img.size != img.width * img.height * static_cast<int>(bytesPerPixelOfIndex(p[5])))
        return ::testing::AssertionFailure() << "size does not match the image";
    if (img.componentID == QX_COMPONENT_DEPTH) {
        const auto* d = reinterpret_cast<const uint16_t*>(p);
        // The last pixel is compared because the stamp covers the first ones and because it shows
        // that the payload arrived to its end. For 640 x 400 that is index 399 * 640 + 639 =
        // 255999.
        const int x = img.width - 1, y = img.height - 1;
        if (d[y * img.width + x] != dpbemu::depthValue(x, y)) return ::testing::AssertionFailure() << "depth pattern";
    }
    return ::testing::AssertionSuccess();
}

// Fetches frames and hands the buffers straight back; checks every frame.
struct FrameLog {
    // One entry for each buffer fetched, bad ones included, so the loss count and the bad count
    // stay separate.
    std::vector<int32_t> indexes;
    int bad = 0;
};

FrameLog receiveFrames(QxFrameBufferManager& buffers, int frames, uint32_t components, int timeoutMs) {
    FrameLog log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<int>(log.indexes.size()) < frames && std::chrono::steady_clock::now() < deadline) {
        QxFrameBufferPtr fb;
        // Nothing within 500 ms is not an error here; the loop tries again until the deadline,
        // which it can overrun by about one such wait.
        if (buffers.fullDeq(fb, 500) != 0) continue;
        const QX_FRAME_DATA& f = fb->frame();
        uint32_t seen = 0;
        // Every part of the layout must hold an image. If not, the loop below is skipped, seen
        // stays 0 and the frame counts as bad.
        bool ok = f.validCount == static_cast<int>(fb->layout()->count());
        uint32_t stampFrame = 0;
        for (int i = 0; ok && i < f.validCount; ++i) {
            const auto r = checkImage(f.image[i], *fb, stampFrame);
            if (!r) {
                ADD_FAILURE() << r.message();
                ok = false;
            }
            seen |= f.image[i].componentID;
            // All images of a frame must carry one index, and the number stamped into the pixels
            // must agree with it. This catches a buffer put together from two frames, which would
            // pass checkImage image by image.
            if (f.image[i].imageIndex != f.image[0].imageIndex ||
                stampFrame != static_cast<uint32_t>(f.image[i].imageIndex))
                ok = false;
        }
        // The components must match exactly: one too many is as bad as one missing.
        if (!ok || seen != components) ++log.bad;
        log.indexes.push_back(f.image[0].imageIndex);
        // Comes last, since f refers into this buffer and the receiver may fill it again as soon
        // as it is back in the queue.
        buffers.emptyEnq(fb);
    }
    return log;
}

// Counts the gaps between the first and the last index: 10, 11, 14 gives (14 - 10 + 1) - 3 = 2.
// Frames missing before the first one or after the last are not seen, and the indexes must be in
// rising order.
int lostFrames(const std::vector<int32_t>& indexes) {
    if (indexes.empty()) return 0;
    return (indexes.back() - indexes.front() + 1) - static_cast<int>(indexes.size());
}

constexpr uint32_t kDepthColour = QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR;

// Each part is given as component, pixel format code, width and height. The components must be
// those in kDepthColour, which receiveFrames compares with what it saw.
std::vector<QxBufferLayout::ImagePart> depthColourParts() {
    return {{static_cast<int32_t>(QX_COMPONENT_DEPTH), 0x20000000u, 640, 400},
            {static_cast<int32_t>(QX_COMPONENT_COLOR), 0x22000000u, 640, 480}};
}

// At 200 frames a second a frame comes every 5 ms, so four buffers cover about 20 ms. No frame may
// be lost, which works only because receiveFrames hands each buffer back at once and each is used
// again many times.
TEST_F(TcpLoopbackTest, ThreeHundredDepthAndColourFramesIntoFourBuffers) {
    dpbemu::EmulatorConfig config = emulatorConfig();
    config.fps = 200;
    start(config);
    Lending l = lend(buffers, depthColourParts(), 4);
    const int32_t mode = 0x06;
    ASSERT_EQ(source.SetWorkMode(&mode, 4), 4);
    const FrameLog log = receiveFrames(buffers, 300, kDepthColour, 60000);
    const int32_t idle = 0;
    // Streaming is stopped before the checks, because a failed ASSERT leaves the test at once.
    source.SetWorkMode(&idle, 4);
    ASSERT_EQ(log.indexes.size(), 300u);
    EXPECT_EQ(log.bad, 0);
    EXPECT_EQ(lostFrames(log.indexes), 0);
    EXPECT_EQ(events.count(), 0);
}

struct ImuLog {
    std::mutex mutex;
    std::vector<dpbemu::ImuSample> samples;
    // Runs while the test is waiting, so the list is guarded by the mutex. The sample is decoded
    // during the call and stored by value, so the log does not depend on data staying valid
    // afterwards.
    static void callback(QX_IMU_DATA* data, void* user) {
        auto* self = static_cast<ImuLog*>(user);
        std::lock_guard<std::mutex> l(self->mutex);
        self->samples.push_back(dpbemu::decodeImuSample(data->data));
    }
    size_t size() {
        std::lock_guard<std::mutex> l(mutex);
        return samples.size();
    }
};

TEST_F(TcpLoopbackTest, ImuSamplesReachTheCallbackInOrder) {
    start(emulatorConfig());
    ImuLog imu;
    // Set before the samples are switched on, so the callback is in place when the first one
    // comes.
    source.SetImuCallback(&ImuLog::callback, &imu);
    ASSERT_EQ(set<int32_t>(source, &DPBCamVideoSource::SetImuFps, 400), 4);
    ASSERT_EQ(set<uint8_t>(source, &DPBCamVideoSource::SetImuDataOnoff, 1), 1);
    // 200 samples at 400 a second take about half a second; the limit leaves room for a slow
    // machine.
    ASSERT_TRUE(waitUntil([&] { return imu.size() >= 200; }, 20000));
    set<uint8_t>(source, &DPBCamVideoSource::SetImuDataOnoff, 0);
    // Held for the whole loop: samples already on their way may still arrive after the switch-off,
    // and adding one could move the vector's memory.
    std::lock_guard<std::mutex> lock(imu.mutex);
    for (size_t i = 1; i < imu.samples.size(); ++i) {
        // The sequence must go up by exactly one, so a lost or repeated sample fails. Time stamps
        // may be equal but must not go back.
        ASSERT_EQ(imu.samples[i].sequence, imu.samples[i - 1].sequence + 1) << i;
        ASSERT_GE(imu.samples[i].timestampUs, imu.samples[i - 1].timestampUs) << i;
    }
}

// ---- fault switches while streaming ---------------------------------------------------------

struct StreamFault {
    const char* name;
    // Changes only the fault settings; the test sets the frame rate and the rest itself.
    std::function<void(dpbemu::FaultConfig&)> apply;
    // Frames the fault may cost: the frame it hits, and frames that a burst
    // after a slow resync (byte-wise search through a long payload) brings
    // faster than the four buffers are handed back.
    int maxLost;
    bool counted = true;  // the emulator counts the fault in faultsFired
};

void PrintTo(const StreamFault& f, std::ostream* os) { *os << f.name; }

class TcpFaultTest : public TcpLoopbackTest, public ::testing::WithParamInterface<StreamFault> {};

// The fault hits a running stream after about 10 of 60 frames, which leaves plenty of frames to
// show the recovery. It may cost frames up to the case's limit, but must not take the connection
// down, raise an event or hand out a damaged frame.
TEST_P(TcpFaultTest, StreamSurvivesAndStaysInStep) {
    dpbemu::EmulatorConfig config = emulatorConfig();
    config.fps = 100;
    // Must come before start, which moves the configuration into the server.
    GetParam().apply(config.faults);
    start(config);
    Lending l = lend(buffers, depthColourParts(), 4);
    const int32_t mode = 0x06;
    ASSERT_EQ(source.SetWorkMode(&mode, 4), 4);
    const FrameLog log = receiveFrames(buffers, 60, kDepthColour, 60000);
    const int32_t idle = 0;
    source.SetWorkMode(&idle, 4);
    // Makes sure that the fault really happened; otherwise a switch that does nothing would pass
    // as a recovery.
    if (GetParam().counted) {
        EXPECT_GE(core().stats().faultsFired, 1u);
    }
    ASSERT_EQ(log.indexes.size(), 60u);
    // A frame hit by the fault has to be dropped as a whole. Handed out with an image missing or
    // wrong, it would count as bad here.
    EXPECT_EQ(log.bad, 0);
    EXPECT_LE(lostFrames(log.indexes), GetParam().maxLost) << ::testing::PrintToString(log.indexes);
    // Back in step: the last frames follow one another without a gap.
    const std::vector<int32_t> tail(log.indexes.end() - 20, log.indexes.end());
    EXPECT_EQ(lostFrames(tail), 0) << ::testing::PrintToString(tail);
    EXPECT_EQ(events.count(), 0);
    // Commands still work after the fault.
    EXPECT_EQ(get<int32_t>(source, &DPBCamVideoSource::GetCaptureTime), 10000);
}

// Sets the frame count only and leaves the trigger's other conditions at their defaults.
dpbemu::FaultTrigger afterFrames(int n) {
    dpbemu::FaultTrigger t;
    t.afterFrames = n;
    return t;
}

// Most faults may cost 3 frames. Truncated and Oversize get 10 and 20, that is 100 and 200 ms at
// this frame rate, because the receiver can take longer to find the next header when the length it
// was told does not fit the bytes that follow.
INSTANTIATE_TEST_SUITE_P(Faults, TcpFaultTest,
                         ::testing::Values(StreamFault{"BadVersion",
                                                       [](auto& f) {
                                                           f.malformed = dpbemu::MalformedKind::BadVersion;
                                                           f.malformedWhen = afterFrames(10);
                                                       },
                                                       3},
                                           StreamFault{"Garbage",
                                                       [](auto& f) {
                                                           f.malformed = dpbemu::MalformedKind::Garbage;
                                                           f.malformedWhen = afterFrames(10);
                                                       },
                                                       3},
                                           StreamFault{"Truncated",
                                                       [](auto& f) {
                                                           f.malformed = dpbemu::MalformedKind::Truncated;
                                                           f.malformedWhen = afterFrames(10);
                                                       },
                                                       10},
                                           StreamFault{"ShortImageHeader",
                                                       [](auto& f) {
                                                           f.malformed = dpbemu::MalformedKind::ShortImageHeader;
                                                           f.malformedWhen = afterFrames(10);
                                                       },
                                                       3},
                                           StreamFault{"UnknownType",
                                                       [](auto& f) {
                                                           f.malformed = dpbemu::MalformedKind::UnknownType;
                                                           f.malformedWhen = afterFrames(10);
                                                       },
                                                       3},
                                           StreamFault{"Oversize", [](auto& f) { f.oversizeWhen = afterFrames(10); },
                                                       20},
                                           StreamFault{"WrongImageLength",
                                                       [](auto& f) {
                                                           // Starts at frame 10 and affects 3, which matches
                                                           // the limit of 3 lost frames. The last argument is
                                                           // false because this fault is not counted in
                                                           // faultsFired, so the test skips that check.
                                                           f.wrongLengthFrame = 10;
                                                           f.wrongLengthCount = 3;
                                                       },
                                                       3, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace

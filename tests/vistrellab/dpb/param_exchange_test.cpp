// Parameter command exchange and catalogue against a scripted device: bytes
// on the wire, reply matching, result codes, decoding, the firmware gate and
// one exchange at a time across threads.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "dpb/device_param_processor.h"
#include "dpb/device_receive_controller.h"
#include "dpb/dpb_commands.h"
#include "support/dpb_test_support.h"

using namespace dpbtest;
using namespace orvantis;
namespace cmd = orvantis::dpb::cmd;

namespace {

// Fixture that joins a parameter processor to a real receive controller over a scripted stream. A
// test installs the device's answer, calls a command, then checks the result and the bytes the
// device saw. Unless runReceiveThread is called there is no receive thread, and the calling thread
// reads its own reply.
class ParamTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller.set_underlay_stream(&stream);
        controller.AddProcessor(&param);
        param.setReplyTimeout(300);
        // Requesters that read replies themselves give up after one parser
        // pass: keep that pass short.
        controller.parser().set_timeout(100);
    }
    // Stops a receive thread before any member is destroyed: param is declared after the
    // controller and so goes first, while the controller still has it registered.
    void TearDown() override { controller.StopReceive(); }
    // The device answers each request with what `answer` gives.
    void answer(ScriptedDevice::Handler handler) { device.emplace(stream, std::move(handler)); }
    // Replies a fixed payload to every request.
    void answerWith(const Bytes& payload, uint8_t failure = 0) {
        // Payload and failure flag are captured by value because the handler is called after this
        // function has returned.
        answer([payload, failure](const HostPacket& p) { return replyTo(p, payload, failure); });
    }
    // Waits until the controller reports that it is receiving, so that the next command leaves the
    // reading to that thread and does not read for itself.
    void runReceiveThread() {
        ASSERT_EQ(controller.StartReceive(), 0);
        ASSERT_TRUE(waitUntil([&] { return controller.IsReceiving(); }, 5000));
    }
    // Gives an empty packet when nothing was received, since back() on an empty list is undefined.
    HostPacket lastRequest() {
        const auto r = device->received();
        return r.empty() ? HostPacket{} : r.back();
    }

    ScriptedStream stream;
    DeviceReceiveController controller;
    DeviceParamProcessor param;
    // Optional so that answer() can swap devices within a test: emplace destroys the old device
    // before it builds the new one.
    std::optional<ScriptedDevice> device;
};

// The word a read sends, as a reply payload value.
int32_t readWord(uint32_t word) { return static_cast<int32_t>(cmd::readWord(word)); }
// The exposure word with bit 31 set, 0x80000010, which marks a read; the plain word 0x10 is the
// write.
const int32_t kReadExposure = readWord(cmd::kExposure);

// Builds a payload of little-endian 32-bit words. Braced values may not narrow, so a constant
// above 0x7FFFFFFF, such as a read word, has to be cast to int32_t first; that is what the helper
// above is for.
Bytes words(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) {
        const Bytes w = le32(static_cast<uint32_t>(v));
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

// Checks the whole packet, then each way the command can end: 0 for success, 4 for a negative
// status, 1 for a reply that is too short, 2 for no reply.
TEST_F(ParamTest, SetRgbExpoOnTheWireAndItsResults) {
    // Fixes the id the next request will carry; without it the sixth byte below would depend on
    // the tests run earlier.
    kPacketIdCounter.store(0x31);
    answerWith(words({cmd::kExposure, 0, 0}));
    EXPECT_EQ(param.SetRgbExpo(2, 20), 0);
    // A 16-byte header and three payload words. Byte 5 is the packet id 0x31 and byte 12 the
    // payload length, 0x0C; the words are the command 0x10, the sensor 2 and the exposure 20
    // (0x14).
    EXPECT_EQ(stream.written(), (Bytes{0xFE, 0x01, 0xFE, 0x01, 0x04, 0x31, 0,    0, 0, 0, 0,    0, 0x0C, 0,
                                       0,    0,    0x10, 0,    0,    0,    0x02, 0, 0, 0, 0x14, 0, 0,    0}));
    struct Case {
        Bytes reply;
        int result;
    };
    // The first reply has its full length but the status -3; the second has a good status but
    // stops after eight bytes, one word short.
    for (const Case& c : {Case{words({cmd::kExposure, -3, 0}), 4}, Case{words({cmd::kExposure, 0}), 1}}) {
        answerWith(c.reply);
        EXPECT_EQ(param.SetRgbExpo(2, 20), c.result);
    }
    answer([](const HostPacket&) { return Bytes{}; });
    EXPECT_EQ(param.SetRgbExpo(2, 20), 2);
}

TEST_F(ParamTest, RepliesAreMatchedByPacketIdOrTheAsyncFlag) {
    // A reply with another id is read but not delivered: time-out.
    answer([](const HostPacket& p) {
        PacketSpec s;
        // The cast lets the id wrap from 255 to 0, so it differs from the request's id for every
        // value.
        s.packetId = static_cast<uint8_t>(p.header.packetId + 1);
        return packet(s, words({cmd::kExposure, 0, 0}));
    });
    EXPECT_EQ(param.SetRgbExpo(0, 1), 2);
    // The command that timed out has cleared its id, so no later packet can be taken for its
    // answer.
    EXPECT_EQ(param.pendingPacketId(), -1);
    // The same reply marked asynchronous is delivered.
    answer([](const HostPacket& p) {
        PacketSpec s;
        s.packetId = static_cast<uint8_t>(p.header.packetId + 1);
        s.async = 1;
        return packet(s, words({cmd::kExposure, 0, 0}));
    });
    EXPECT_EQ(param.SetRgbExpo(0, 1), 0);
}

// With the failure flag set, the second payload word is the device's error code and is returned
// unchanged: 0x33 in, 0x33 out.
TEST_F(ParamTest, FailureRepliesGiveTheDeviceErrorCode) {
    answerWith(words({cmd::kExposure, 0x33}), 1);
    EXPECT_EQ(param.SetRgbExpo(2, 1), 0x33);
    // Error code 0 counts as success.
    answerWith(words({cmd::kKeepAliveSwitch, 0}), 1);
    EXPECT_EQ(param.SetKeepAliveOnoff(true), 0);
    // Too short to hold command and error code: a malformed reply.
    answerWith(le32(cmd::kKeepAliveSwitch), 1);
    EXPECT_EQ(param.SetKeepAliveOnoff(true), 1);
}

// A failure packet that arrives outside any exchange still marks a reply as arrived and as failed.
// The next command must start from a clean state: if it took the leftover for its answer, it would
// return 0x66 and not 0.
TEST_F(ParamTest, FailureOfAnUnsolicitedPacketDoesNotFailTheNextCommand) {
    PacketSpec s;
    s.failure = 1;
    stream.push(packet(s, words({5, 0x66})));
    // No receive thread runs here, so this call reads the pushed packet on the test's own thread.
    controller.DoReceiveEvents();
    EXPECT_TRUE(param.replyArrived());
    EXPECT_TRUE(param.failureFlag());
    answerWith(words({cmd::kKeepAliveSwitch, 0}));
    EXPECT_EQ(param.SetKeepAliveOnoff(true), 0);
}

// Calls the processor directly, with no stream involved, at both sides of each limit: 0 and 51200
// are refused, 1 and 51199 accepted. For an accepted packet the length handed back must be the
// whole payload.
TEST_F(ParamTest, AcceptsReplyLengthsFromOneTo51199) {
    struct Case {
        uint32_t length;
        bool accepted;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{51199, true}, Case{51200, false}}) {
        DataPacketHeader h{};
        h.version = 4;
        h.length = c.length;
        DataPacketImageHeader ih{};
        char* dest = nullptr;
        int len = 0;
        EXPECT_EQ(param.AcceptPacket(&h, &ih, &dest, &len), c.accepted) << c.length;
        if (c.accepted) {
            EXPECT_EQ(len, static_cast<int>(c.length));
        }
    }
}

// A time-out of 0 must not mean giving up at once. The reply comes after 600 ms, twice the wait
// the fixture sets, so a command still using the fixture's value would fail too.
TEST_F(ParamTest, ZeroTimeoutWaitsForALateReply) {
    // Needed because a requester that reads for itself gives up after one parser pass, whatever
    // the reply time-out says.
    runReceiveThread();
    std::atomic<bool> stop{false};
    std::thread late;
    answer([&](const HostPacket& p) {
        // The reply is built now and captured by value: the request is only borrowed for the
        // duration of the handler.
        late = std::thread([&, reply = replyTo(p, words({cmd::kStreamAsync, 0}))] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            stream.push(reply);
        });
        // Nothing is sent at once; the thread above pushes the only reply.
        return Bytes{};
    });
    param.setReplyTimeout(0);
    EXPECT_EQ(param.SetStreamAsync(1), 0);
    // A std::thread that is still joinable when destroyed ends the program, and this one also uses
    // the stream.
    late.join();
}

// The device refuses every request with 0x51, so the result shows whether the command waited: 0
// means that it returned without looking at the reply, 0x51 that it read it.
TEST_F(ParamTest, LaserPowerWaitsForItsReplyFromFirmware303On) {
    answerWith(words({cmd::kLaserPower, 0x51}), 1);
    struct Case {
        int major, minor, patch;
        int result;
    };
    // The version is compared part by part from the left: 2.9.9 is older than 3.0.3 despite its
    // larger minor and patch numbers, and 3.1.0 is newer despite patch 0.
    for (const Case& c :
         {Case{3, 0, 2, 0}, Case{2, 9, 9, 0}, Case{3, 0, 3, 0x51}, Case{3, 1, 0, 0x51}, Case{4, 0, 0, 0x51}}) {
        param.SetFirmwareVersionFlag(QX_VERSION_INFO{c.major, c.minor, c.patch, 0});
        EXPECT_EQ(param.SetLaserPow(44), c.result) << c.major << "." << c.minor << "." << c.patch;
        // The request itself is the same for old and new firmware; only the waiting differs.
        EXPECT_EQ(lastRequest().word(), cmd::kLaserPower);
        EXPECT_EQ(lastRequest().payload[4], 44);
    }
    answer([](const HostPacket&) { return Bytes{}; });
    param.SetFirmwareVersionFlag(QX_VERSION_INFO{3, 0, 3, 0});
    // With no answer at all, the time-out result confirms that firmware 3.0.3 makes the command
    // wait.
    EXPECT_EQ(param.SetLaserPow(1), 2);
}

// Feeds one fixed reply to each read and checks the result code together with the decoded value,
// including replies that must be refused.
TEST_F(ParamTest, ReadDecodingRules) {
    struct Case {
        const char* name;
        Bytes reply;
        std::function<int(DeviceParamProcessor&, int&)> op;
        int result;
        int value;
    };
    // Adapts the reads that take a sensor and a bool pointer to the table's signature: sensor 2,
    // with the flag turned into 0 or 1.
    auto boolOf = [](int (DeviceParamProcessor::*fn)(int, bool*)) {
        return [fn](DeviceParamProcessor& p, int& out) {
            bool on = false;
            const int r = (p.*fn)(2, &on);
            out = on;
            return r;
        };
    };
    // The rows pin down signs and lengths. Bytes FF FF are -1 as a camera gain or laser power but
    // 65535 as frames per trigger. In the camera gain reply bytes 4 and 5 are a status, so FF FF
    // there gives result 4. For automatic exposure only -1 means on; -2 and 500 are both off.
    const Case cases[] = {
        {"auto expo -1 is on", words({kReadExposure, 0, -1}), boolOf(&DeviceParamProcessor::GetRgbAutoExpo), 0, 1},
        {"auto expo -2 is off", words({kReadExposure, 0, -2}), boolOf(&DeviceParamProcessor::GetRgbAutoExpo), 0, 0},
        {"auto expo 500 is off", words({kReadExposure, 0, 500}), boolOf(&DeviceParamProcessor::GetRgbAutoExpo), 0, 0},
        {"agc -1 is on", words({readWord(cmd::kColorGains), 0, -1, 0, 0}), boolOf(&DeviceParamProcessor::GetRgbAgc), 0,
         1},
        {"cam gain sign-extended", Bytes{0x0B, 0, 0, 0x80, 0, 0, 0xFF, 0xFF},
         [](DeviceParamProcessor& p, int& out) { return p.GetCamGain(1, &out); }, 0, -1},
        {"cam gain negative status", Bytes{0x0B, 0, 0, 0x80, 0xFF, 0xFF, 0, 0},
         [](DeviceParamProcessor& p, int& out) { return p.GetCamGain(1, &out); }, 4, 0},
        {"frames per trigger unsigned", Bytes{0x13, 0, 0, 0x80, 0xFF, 0xFF, 0, 0},
         [](DeviceParamProcessor& p, int& out) { return p.GetFramePerTrigger(&out); }, 0, 65535},
        {"frames per trigger needs 8 bytes", Bytes{0x13, 0, 0, 0x80, 0xFF, 0xFF},
         [](DeviceParamProcessor& p, int& out) { return p.GetFramePerTrigger(&out); }, 1, 0},
        {"laser power sign-extended", Bytes{0x02, 0, 0, 0x80, 0xFF, 0xFF, 0, 0},
         [](DeviceParamProcessor& p, int& out) { return p.GetLaserPow(&out); }, 0, -1},
        {"laser power echo without bit 31", Bytes{0x02, 0, 0, 0, 7, 0},
         [](DeviceParamProcessor& p, int& out) { return p.GetLaserPow(&out); }, 0, 7},
        {"laser power wrong echo", Bytes{0x03, 0, 0, 0x80, 7, 0},
         [](DeviceParamProcessor& p, int& out) { return p.GetLaserPow(&out); }, 1, 0},
        {"laser power too short", Bytes{0x02, 0, 0, 0x80, 7},
         [](DeviceParamProcessor& p, int& out) { return p.GetLaserPow(&out); }, 1, 0},
        {"undistort byte 5 = 1 is on", Bytes{8, 0, 0, 0, 0, 1},
         [](DeviceParamProcessor& p, int& out) {
             bool on = false;
             int r = p.GetUndistortIRStatus(on);
             out = on;
             return r;
         },
         0, 1},
        {"undistort byte 5 = 2 is off", Bytes{8, 0, 0, 0, 0, 2},
         [](DeviceParamProcessor& p, int& out) {
             // Starts as true, the opposite of the expected answer, so the row passes only if the
             // read really writes false.
             bool on = true;
             int r = p.GetUndistortIRStatus(on);
             out = on;
             return r;
         },
         0, 0},
        {"undistort reply must echo the query", Bytes{8, 0, 0, 0, 1, 1},
         [](DeviceParamProcessor& p, int& out) {
             // Byte 4 of this reply is 1 where the query carries 0. The read must refuse it,
             // although byte 5 on its own would mean on.
             bool on = false;
             int r = p.GetUndistortIRStatus(on);
             out = on;
             return r;
         },
         4, 0},
        {"capture time", words({readWord(cmd::kCaptureTime), -77}),
         [](DeviceParamProcessor& p, int& out) { return p.GetCaptureTime(&out); }, 0, -77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.reply);
        // Refused replies expect 0 as well, so a value taken from a bad reply, such as the 7
        // behind a wrong echo, would show.
        int value = 0;
        EXPECT_EQ(c.op(param, value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// The device is ready to answer, so result 4 comes from the pointer check alone. One null among
// the four region outputs is enough to refuse the call.
TEST_F(ParamTest, NullOutputsFailBeforeAnythingIsSent) {
    answerWith(words({0, 0, 0}));
    EXPECT_EQ(param.GetLaserPow(nullptr), 4);
    EXPECT_EQ(param.GetRgbExpo(2, nullptr), 4);
    EXPECT_EQ(param.GetCaptureStructTriggerMode(nullptr), 4);
    unsigned x = 0;
    EXPECT_EQ(param.GetRgbAecRoi(2, &x, &x, nullptr, &x), 4);
    EXPECT_TRUE(stream.written().empty());
}

// Every waiting command of the catalogue against a device that refuses it:
// the word on the wire, the device's error code as the result, and the
// command's own failure text at its own level. Words are written out as the
// device sees them, so a slip in the SDK's names shows here too.
TEST_F(ParamTest, EveryCommandSendsItsWordAndLogsItsFailureText) {
    constexpr int kRefused = 0x5A;
    // Echoes the request's own word with the failure flag set, so one handler serves the whole
    // table and the result must be kRefused each time.
    answer([](const HostPacket& p) { return replyTo(p, words({static_cast<int32_t>(p.word()), kRefused}), 1); });
    // From this version on, setting the laser power waits for its reply; with an older one the
    // first row would return 0.
    param.SetFirmwareVersionFlag(QX_VERSION_INFO{3, 0, 3, 0});
    struct Case {
        std::function<int(DeviceParamProcessor&)> op;
        uint32_t word;
        const char* level;
        const char* text;
    };
    // Shared by the rows as output space; since every command is refused, their contents are not
    // checked.
    bool on = false;
    int value = 0;
    unsigned u = 0;
    int gains[3] = {};
    QX_TRIGGER_PARAM trigger{};
    QX_TRIGGER_PARAM_EX triggerEx{};
    std::vector<unsigned char> descriptor;
    // Reads carry the write's number with bit 31 set, for example 19 and 0x80000013. The
    // exceptions are the undistort read, which sends plain 8 like its write, and the presence and
    // version queries, which both send 0.
    const Case cases[] = {
        {[](auto& p) { return p.SetLaserPow(1); }, 2, "debug", "set laser power"},
        {[](auto& p) { return p.ChangeDeviceMode(kWorkModeIdle); }, 3, "debug", "change device mode failed"},
        {[](auto& p) { return p.SetUndistortIRStatus(true); }, 8, "debug", "set undistort ir"},
        {[](auto& p) { return p.SetCaptureTriggerMode(true); }, 9, "debug", "set capture trigger mode"},
        {[](auto& p) { return p.TriggerOnce(); }, 10, "debug", "trigger once"},
        {[](auto& p) { return p.SetFramePerTrigger(2); }, 19, "debug", "set frame per trigger"},
        {[](auto& p) { return p.SetKeepAliveOnoff(true); }, 24, "error", "set keep alive onoff failed"},
        {[](auto& p) { return p.SetKeepAliveTimeout(9); }, 25, "error", "set keep alive timeout failed"},
        {[](auto& p) { return p.SetCmosSync(true); }, 26, "error", "set cmos sync failed"},
        {[](auto& p) { return p.SetStreamAsync(1); }, 28, "error", "set stream async failed"},
        {[](auto& p) { return p.SetTriggerPol(1); }, 30, "debug", "set trigger pol failed"},
        {[](auto& p) { return p.SetImuDataOnoff(true); }, 32, "error", "set imu data onoff failed"},
        {[](auto& p) { return p.SetImuFps(200); }, 34, "error", "set imu fps failed"},
        {[](auto& p) { return p.SetSyncType(1); }, 35, "error", "set sync type failed"},
        {[&](auto& p) { return p.GetLaserPow(&value); }, 0x80000002, "debug", "get laser power failed"},
        {[](auto& p) {
             ResolutionModes m;
             return p.GetDeviceDepthResolution(&m);
         },
         0x80000007, "debug", "get device depth resolution failed"},
        {[](auto& p) {
             ResolutionModes m;
             return p.GetRgbResolution(&m);
         },
         0x8000000F, "debug", "get rgb resolution failed"},
        {[&](auto& p) { return p.GetFramePerTrigger(&value); }, 0x80000013, "debug", "get frame per trigger"},
        {[&](auto& p) { return p.GetLaserAutoCtrl(&on); }, 0x80000016, "debug", "get laser auto ctrl failed"},
        {[&](auto& p) { return p.GetKeepAliveOnoff(&on); }, 0x80000018, "error", "get keep alive onoff failed"},
        {[&](auto& p) { return p.GetKeepAliveTimeout(&value); }, 0x80000019, "error", "get keep alive timeout failed"},
        {[&](auto& p) { return p.GetCmosSync(on); }, 0x8000001A, "error", "get cmos sync failed"},
        {[&](auto& p) { return p.GetImuDataOnoff(&on); }, 0x80000020, "debug", "get imu data onoff failed"},
        {[&](auto& p) { return p.GetImuFps(&value); }, 0x80000022, "debug", "get imu fps failed"},
        {[&](auto& p) { return p.GetSyncType(&value); }, 0x80000023, "error", "get sync type failed"},
        {[&](auto& p) { return p.GetSyncReady(&on); }, 0x80000024, "error", "get sync ready failed"},
        {[&](auto& p) { return p.GetCaptureTime(&value); }, 0x8000001F, "error", "get capture time failed"},
        {[&](auto& p) { return p.GetUndistortIRStatus(on); }, 8, "debug", "get undistort ir status failed"},
        {[](auto& p) { return p.SetRgbAutoExpo(2, true); }, 16, "debug", "set rgb auto expo"},
        {[&](auto& p) { return p.GetRgbAutoExpo(2, &on); }, 0x80000010, "debug", "get rgb auto expo"},
        {[](auto& p) { return p.SetRgbExpo(2, 20); }, 16, "debug", "set rgb expo"},
        {[&](auto& p) { return p.GetRgbExpo(2, &value); }, 0x80000010, "debug", "get rgb expo"},
        {[](auto& p) { return p.SetRgbAWB(2, true); }, 17, "debug", "set rgb awb"},
        {[&](auto& p) { return p.GetRgbAWB(2, &on); }, 0x80000011, "debug", "get rgb awb"},
        {[&](auto& p) { return p.SetRgbGain(2, gains); }, 14, "debug", "set rgb gain failed"},
        {[&](auto& p) { return p.GetRgbGain(2, gains); }, 0x8000000E, "debug", "get rgb gain failed"},
        {[](auto& p) { return p.SetRgbAgc(2, true); }, 14, "error", "set rgb agc failed"},
        {[&](auto& p) { return p.GetRgbAgc(2, &on); }, 0x8000000E, "error", "get rgb agc failed"},
        {[](auto& p) { return p.SetCamGain(0, 3); }, 11, "debug", "set cam gain failed"},
        {[&](auto& p) { return p.GetCamGain(0, &value); }, 0x8000000B, "debug", "set cam gain failed"},
        {[&](auto& p) { return p.SetCaptureStructTriggerMode(trigger); }, 23, "debug",
         "set capture struct trigger mode failed"},
        {[&](auto& p) { return p.GetCaptureStructTriggerMode(&trigger); }, 0x80000017, "debug",
         "get capture struct trigger mode"},
        {[&](auto& p) { return p.SetCaptureStructTriggerModeEX(triggerEx); }, 37, "debug",
         "set capture struct trigger mode2 failed"},
        {[&](auto& p) { return p.GetCaptureStructTriggerModeEX(&triggerEx); }, 0x80000025, "debug",
         "get capture struct trigger mode"},
        {[](auto& p) { return p.SetTriggerDelay(5); }, 27, "error", "set trigger delay failed"},
        {[](auto& p) { return p.SetRgbAecRoi(2, 1, 2, 3, 4); }, 29, "error", "set rgb aec ro failed"},
        {[&](auto& p) { return p.GetRgbAecRoi(2, &u, &u, &u, &u); }, 0x8000001D, "error", "get rgb aec roi failed"},
        {[](auto& p) { return p.Ping(DeviceParamProcessor::kDefaultTimeout); }, 0, "error", "ping no response"},
        {[&](auto& p) { return p.GetFirmwareVersion(&value, &value); }, 0, "error", "get firmware version no response"},
        {[&](auto& p) { return p.GetDeviceDescriptor(descriptor); }, 0x8000000C, "error",
         "get device descriptor failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Created anew for each row, so a text logged by an earlier command cannot satisfy this
        // one.
        vxtest::LogCapture log;
        EXPECT_EQ(c.op(param), kRefused);
        EXPECT_EQ(lastRequest().word(), c.word);
        EXPECT_TRUE(log.has(spdlog::level::from_str(c.level), c.text));
    }
    // A refused synchronisation type sends no host time.
    EXPECT_EQ(device->count(33), 0u);
}

// Fire-and-forget commands return once sent: the device never answers them.
TEST_F(ParamTest, FireAndForgetCommandsDoNotWait) {
    // The device stays silent, so a command that waited would return a time-out and not 0.
    answer([](const HostPacket&) { return Bytes{}; });
    struct Case {
        const char* name;
        std::function<int(DeviceParamProcessor&)> op;
        uint32_t word;
    };
    // Laser power belongs here because no firmware version has been set on this processor;
    // LaserPowerWaitsForItsReplyFromFirmware303On shows when it starts to wait.
    const Case cases[] = {
        {"depth resolution", [](auto& p) { return p.SetDepthResolution(static_cast<ResolutionModes>(2)); }, 7},
        {"colour resolution", [](auto& p) { return p.SetRgbResolution(static_cast<ResolutionModes>(3)); }, 15},
        {"laser auto control", [](auto& p) { return p.SetLaserAutoCtrl(true); }, 22},
        {"laser power before firmware 3.0.3", [](auto& p) { return p.SetLaserPow(9); }, 2},
        {"host time", [](auto& p) { return p.SetSysTime(); }, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.op(param), 0);
        EXPECT_EQ(lastRequest().word(), c.word);
    }
    // No receive thread runs, so a read could come only from a command looking for its reply; zero
    // calls rule that out.
    EXPECT_EQ(stream.receiveCalls(), 0);
}

// Compares whole request payloads, padding included. The replies are zeros of the request's
// length, there only to end the waiting; the results of the commands are ignored.
TEST_F(ParamTest, RequestPayloadsOfTheCatalogue) {
    answer([](const HostPacket& p) { return replyTo(p, Bytes(p.payload.size(), 0)); });
    struct Case {
        const char* name;
        std::function<void(DeviceParamProcessor&)> op;
        Bytes payload;
    };
    QX_TRIGGER_PARAM_EX ex31;
    // Cleared as a whole so that the bytes not set below are known to be zero when the payload is
    // compared.
    std::memset(&ex31, 0, sizeof(ex31));
    ex31.triggerMode = 31;
    writeU32(ex31.data, 0x11223344);
    writeU32(ex31.data + 4, 0x55667788);
    // Values are cut or placed by field width: frames per trigger 0x12345 keeps its low 16 bits
    // and goes out as 45 23; camera gain 0x525 goes into bytes 6 and 7 behind the sensor in byte
    // 4. The third trigger field, 7, is not sent. Trigger mode 31 carries its data words as they
    // stand, in a payload of 136 bytes padded with zeros.
    const Case cases[] = {
        {"agc off sends zero gains", [](auto& p) { p.SetRgbAgc(2, false); }, words({14, 2, 0, 0, 0})},
        {"agc on sends -1 gains", [](auto& p) { p.SetRgbAgc(1, true); }, words({14, 1, -1, -1, -1})},
        {"undistort on", [](auto& p) { p.SetUndistortIRStatus(true); }, Bytes{8, 0, 0, 0, 0, 1, 0, 0}},
        {"work mode cut to 16 bits", [](auto& p) { p.ChangeDeviceMode(static_cast<DeviceWorkModes>(0x31)); },
         Bytes{3, 0, 0, 0, 0x31, 0, 0, 0}},
        {"frames per trigger", [](auto& p) { p.SetFramePerTrigger(0x12345); }, Bytes{19, 0, 0, 0, 0x45, 0x23, 0, 0}},
        {"cam gain", [](auto& p) { p.SetCamGain(1, 0x525); }, Bytes{11, 0, 0, 0, 1, 0, 0x25, 0x05}},
        {"trigger param",
         [](auto& p) {
             p.SetCaptureStructTriggerMode(QX_TRIGGER_PARAM{1, 9, 7});
         },
         Bytes{23, 0, 0, 0, 1, 0, 9, 0}},
        {"extended trigger mode 31", [&](auto& p) { p.SetCaptureStructTriggerModeEX(ex31); },
         cat({words({37, 31, 0x11223344, 0x55667788}), Bytes(136 - 16, 0)})},
        {"trigger delay", [](auto& p) { p.SetTriggerDelay(-5); }, words({27, -5, 0})},
        {"aec roi", [](auto& p) { p.SetRgbAecRoi(2, 1, 2, 3, 4); }, words({29, 2, 1, 2, 3, 4})},
        {"firmware version query",
         [](auto& p) {
             int a, b;
             p.GetFirmwareVersion(&a, &b);
         },
         words({0, 0, 0, 1})},
        {"descriptor query",
         [](auto& p) {
             std::vector<unsigned char> d;
             p.GetDeviceDescriptor(d);
         },
         words({int32_t(0x8000000C), 0})},
        {"laser auto ctrl query",
         [](auto& p) {
             bool on;
             p.GetLaserAutoCtrl(&on);
         },
         Bytes{0x16, 0, 0, 0x80, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.op(param);
        EXPECT_EQ(lastRequest().header.type, 0);
        EXPECT_EQ(lastRequest().payload, c.payload);
    }
    // Mode other than 31: i8 fields sign-extended, four i32 carried.
    QX_TRIGGER_PARAM_EX ex;
    // Bytes 6 to 13 of the data are left at zero on purpose: they are the two middle 32-bit
    // values, which appear as 0, 0 between 100 and 400.
    std::memset(&ex, 0, sizeof(ex));
    ex.triggerMode = 2;
    ex.data[0] = 0xFF;  // record byte 2
    ex.data[1] = 3;     // record byte 3
    writeU32(ex.data + 2, 100);
    writeU32(ex.data + 14, 400);
    param.SetCaptureStructTriggerModeEX(ex);
    // The two single bytes widen to words, 0xFF to -1 and 3 to 3. Eight words make 32 bytes, and
    // zeros fill the rest of the 136.
    EXPECT_EQ(lastRequest().payload, cat({words({37, 2, -1, 3, 100, 0, 0, 400}), Bytes(136 - 32, 0)}));
}

// The reverse of the extended request: words three and four are cut to one byte each, 0x1F2 to
// 0xF2 and -2 to 0xFE, and the next four are stored as 32-bit values from data byte 2 on.
TEST_F(ParamTest, ExtendedTriggerReplyFillsTheRecord) {
    Bytes reply = cat({words({37, 7, 0x1F2, -2, 10, 20, 30, 40}), Bytes(136 - 32, 0xAB)});
    answerWith(reply);
    QX_TRIGGER_PARAM_EX ex;
    // Filled with 0x77 so that bytes the read leaves alone can be told from bytes it sets.
    std::memset(&ex, 0x77, sizeof(ex));
    ASSERT_EQ(param.GetCaptureStructTriggerModeEX(&ex), 0);
    EXPECT_EQ(ex.triggerMode, 7);
    EXPECT_EQ(ex.data[0], 0xF2);
    EXPECT_EQ(ex.data[1], 0xFE);
    EXPECT_EQ(readI32(ex.data + 2), 10);
    EXPECT_EQ(readI32(ex.data + 14), 40);
    // The rest of the record must be zeroed: neither the old 0x77 nor the reply's trailing 0xAB
    // may remain.
    EXPECT_EQ(Bytes(ex.data + 18, ex.data + 128), Bytes(110, 0));
}

// A reply is the command word, two bytes, a checksum and the text. The letters add up to 0x61 +
// 0x62 + 0x63 = 0x126, whose low byte 0x26 is accepted while 0x27 gives 5. Eight bytes are a valid
// empty text; seven are too short and give 1.
TEST_F(ParamTest, DescriptorDownload) {
    struct Case {
        const char* name;
        Bytes reply;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {"abc", cat({le32(cmd::kDescriptor), Bytes{0, 0, 0x26, 0}, Bytes{'a', 'b', 'c'}}), 0, "abc"},
        {"echo with bit 31", cat({le32(cmd::readWord(cmd::kDescriptor)), Bytes{0, 0, 0x26, 0}, Bytes{'a', 'b', 'c'}}),
         0, "abc"},
        {"empty", cat({le32(cmd::kDescriptor), Bytes{0, 0, 0, 0}}), 0, ""},
        {"seven bytes", cat({le32(cmd::kDescriptor), Bytes{0, 0, 0}}), 1, ""},
        {"bad checksum", cat({le32(cmd::kDescriptor), Bytes{0, 0, 0x27, 0}, Bytes{'a', 'b', 'c'}}), 5, ""},
        {"other command", cat({le32(cmd::kDescriptor + 1), Bytes{0, 0, 0x26, 0}, Bytes{'a', 'b', 'c'}}), 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.reply);
        // Starts with old content, which a failed or empty download has to remove.
        std::vector<unsigned char> out{1, 2};
        EXPECT_EQ(param.GetDeviceDescriptor(out), c.result);
        if (c.text.empty()) {
            EXPECT_TRUE(out.empty());
        } else {
            // A zero byte is added behind the text, so "abc" gives four bytes; an empty text gets
            // none and leaves the vector empty.
            ASSERT_EQ(out.size(), c.text.size() + 1);
            EXPECT_EQ(std::string(out.begin(), out.end() - 1), c.text);
            EXPECT_EQ(out.back(), 0);
        }
    }
}

// A successful presence check sends a second packet by itself. The check takes its id, 77, from
// the counter, while the packet that follows carries id 0 and is not waited for.
TEST_F(ParamTest, PingIsFollowedByTheAfterPresencePacket) {
    kPacketIdCounter.store(77);
    answerWith(words({cmd::kPresence, 0}));
    ASSERT_EQ(param.Ping(DeviceParamProcessor::kDefaultTimeout), 0);
    const auto sent = device->received();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.packetId, 77);
    EXPECT_EQ(sent[0].payload, le32(cmd::kPresence));
    EXPECT_EQ(sent[1].header.packetId, 0);
    EXPECT_EQ(sent[1].payload, words({cmd::kAfterPresence, 0}));
}

// A reply whose first word is not the presence word 0 gives 5 and leaves both outputs at -9. A
// good one fills them from its second and third words, unchanged.
TEST_F(ParamTest, FirmwareVersionReplyMustStartWithZero) {
    answerWith(words({cmd::kPresence + 1, 3, 4}));
    int a = -9, b = -9;
    EXPECT_EQ(param.GetFirmwareVersion(&a, &b), 5);
    EXPECT_EQ(a, -9);
    EXPECT_EQ(b, -9);
    answerWith(words({cmd::kPresence, 0x030100, 1024}));
    EXPECT_EQ(param.GetFirmwareVersion(&a, &b), 0);
    EXPECT_EQ(a, 0x030100);
    EXPECT_EQ(b, 1024);
}

// Only type 1 triggers the extra packet: the count goes to 1 after the first call and stays there
// after type 2.
TEST_F(ParamTest, SyncTypeOneAlsoSendsTheHostTime) {
    answerWith(words({cmd::kSyncType, 0}));
    EXPECT_EQ(param.SetSyncType(1), 0);
    EXPECT_EQ(device->count(cmd::kHostTime), 1u);
    EXPECT_EQ(param.SetSyncType(2), 0);
    EXPECT_EQ(device->count(cmd::kHostTime), 1u);
}

// Nothing starts the receive thread, so the reply can arrive only if the call reads the stream
// itself. The rate is the word right after the echo, with no status word between them.
TEST_F(ParamTest, WithoutReceiveThreadTheRequesterReadsTheReply) {
    answerWith(words({readWord(cmd::kImuRate), 250}));
    int rate = 0;
    EXPECT_EQ(param.GetImuFps(&rate), 0);
    EXPECT_EQ(rate, 250);
}

// Adds nothing to the fixture; it only gives the test with several calling threads a suite name of
// its own.
class ParamThreadedTest : public ParamTest {};

// Three threads make 30 reads each on one processor. Every reply names its sensor, so a reply that
// reached the wrong caller would show as a wrong value, and the device counts how many requests
// are open at once.
TEST_F(ParamThreadedTest, ConcurrentCommandsRunOneExchangeAtATime) {
    // The replies are pushed from other threads after the request has returned, so one thread has
    // to do the reading for all callers.
    runReceiveThread();
    // Long enough that a slow machine does not turn the wait into a time-out.
    param.setReplyTimeout(5000);
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::vector<std::thread> replies;
    std::mutex repliesMutex;
    // The device answers each exposure read with a value that names the
    // sensor, a little later and from another thread.
    answer([&](const HostPacket& p) {
        const int now = ++inFlight;
        int seen = maxInFlight.load();
        // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
        // once the value is stored or another thread has stored one at least as large.
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        // The sensor is the second word of the request, so it starts at byte 4.
        const int32_t sensor = readI32(p.payload.data() + 4);
        std::lock_guard<std::mutex> l(repliesMutex);
        // The lock above protects the list while the new thread is added. The reply is captured by
        // value because the request does not outlive the handler.
        replies.emplace_back([&, reply = replyTo(p, words({kReadExposure, 0, 1000 + sensor}))] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Lowered before the reply is pushed: the reply lets the next command start, and if
            // the count still included this request, that command would be seen as a second open
            // one.
            --inFlight;
            stream.push(reply);
        });
        return Bytes{};
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int sensor = 0; sensor < 3; ++sensor) {
        callers.emplace_back([&, sensor] {
            for (int i = 0; i < 30; ++i) {
                int exposure = 0;
                // Sensor 2 must read 1002, for example; a failed call and a foreign value both
                // count as wrong.
                if (param.GetRgbExpo(sensor, &exposure) != 0 || exposure != 1000 + sensor) ++wrong;
            }
        });
    }
    // Callers are joined first: once they are done no request can add to the list, and the reply
    // threads can be joined in turn.
    for (auto& t : callers) t.join();
    {
        std::lock_guard<std::mutex> l(repliesMutex);
        for (auto& t : replies) t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // Exactly 1: requests were made, and no two were ever open together.
    EXPECT_EQ(maxInFlight.load(), 1);
}

}  // namespace

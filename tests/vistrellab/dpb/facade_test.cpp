// Command facade: argument gates, open against scripted devices (presence,
// version, firmware error, broken streams), keep-alive settings.
#include <gtest/gtest.h>

#include <future>

#include "dpb/dpb_cam_video_source.h"
#include "dpb/dpb_commands.h"
#include "support/dpb_test_support.h"

using namespace dpbtest;
using namespace orvantis;
namespace cmd = orvantis::dpb::cmd;
namespace mgmt = orvantis::dpb::mgmt;

namespace {

// Fixture that puts a video source on a scripted stream with no device behind it, so nothing
// answers until a derived fixture adds one. Members are destroyed in reverse order, so the source
// goes first, while the stream and buffers it was handed still exist.
class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        source.SetStream(&stream);
        // Short waits keep the tests in which nothing answers quick.
        source.GetParamProcessor().setReplyTimeout(200);
        source.GetReceiveController().parser().set_timeout(100);
    }
    ScriptedStream stream;
    QxFrameBufferManager buffers;
    DPBCamVideoSource source{buffers};
};

// Calls each operation on a source that was never opened, so no receive thread runs. The -2 rows
// show wrong sizes and null pointers refused even so; the -5 rows show the missing thread reported
// instead, whether the argument is null, too short or of the right size.
TEST_F(FacadeTest, ArgumentGatesComeBeforeAnyTraffic) {
    uint8_t buf[200] = {};
    struct Case {
        const char* name;
        std::function<int()> op;
        int result;
    };
    const Case cases[] = {
        {"rgb gain size 11", [&] { return source.SetRgbGain(buf, 11); }, -2},
        {"rgb gain size 13", [&] { return source.SetRgbGain(buf, 13); }, -2},
        {"rgb gain null", [&] { return source.GetRgbGain(nullptr, 12); }, -2},
        {"exposure size 2", [&] { return source.SetIRLeftExpo(buf, 2); }, -2},
        {"undistort status size 0", [&] { return source.GetUndistortIRStatus(buf, 0); }, -2},
        {"trigger record size 5", [&] { return source.GetStructTriggerMode(buf, 5); }, -2},
        {"work mode short", [&] { return source.SetWorkMode(buf, 2); }, -5},
        // Operations that need the receive thread say so first.
        {"laser power null without thread", [&] { return source.SetLaserPower(nullptr, 3); }, -5},
        {"depth resolution without thread", [&] { return source.SetDeivceDepthResolution(buf, 4); }, -5},
        {"colour resolution without thread", [&] { return source.SetRgbResolution(buf, 4); }, -5},
        {"laser auto without thread", [&] { return source.SetLaserAutoCtrl(buf, 1); }, -5},
        {"imu on without thread", [&] { return source.SetImuDataOnoff(buf, 1); }, -5},
        {"imu rate without thread", [&] { return source.SetImuFps(buf, 4); }, -5},
        {"sync type without thread", [&] { return source.SetSyncType(buf, 4); }, -5},
        {"work mode without thread", [&] { return source.SetWorkMode(buf, 4); }, -5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.op(), c.result) << c.name;
    // One check after the loop covers every row: a single byte sent by any of them would fail it.
    EXPECT_TRUE(stream.written().empty());
}

TEST_F(FacadeTest, ExchangeFailuresAreReportedAsTimeout) {
    // No device answers: every exchange fails, never with a positive count.
    int value = 0;
    EXPECT_EQ(source.GetRgbExpo(&value, 4), QX_ERR_TIMEOUT);
    EXPECT_EQ(source.SetKeepAliveTimeout(5000), QX_ERR_TIMEOUT);
    // The refused request must leave the controller's own time-out as it was. An accepted 5000
    // would show as 6000 here, as KeepAliveSettingsReachTheControllerOnlyWhenAccepted shows.
    EXPECT_EQ(source.GetReceiveController().GetKeepAliveTimeout(), 16000);
    char text[16];
    EXPECT_EQ(source.GetDeviceDescriptor(text, sizeof(text)), QX_ERR_TIMEOUT);
}

// A device that answers presence checks from the n-th on and version
// queries only when asked to.
struct OpenScript {
    // Counted from 1: with 4, the first three checks get no answer. A value above the number of
    // checks made, such as 100, means no answer at all.
    int answerPingFrom = 1;
    bool answerVersion = true;
    // Sent in a management packet behind each answered presence check; 0 sends none.
    uint32_t firmwareInitError = 0;
};

class FacadeOpenTest : public FacadeTest {
protected:
    // Installs the device's behaviour for one test. The script is captured by value because the
    // handler runs long after this call has returned, while the counters are reached through the
    // fixture so that the test can read them.
    void script(OpenScript s) {
        device.emplace(stream, [this, s](const HostPacket& p) -> Bytes {
            const bool param = p.header.type == kPacketTypeParam;
            if (!param || p.word() != cmd::kPresence) {
                // Every other command succeeds; the two that expect no answer get none.
                const bool unanswered = p.word() == cmd::kAfterPresence || p.word() == cmd::kHostTime;
                return param && !unanswered ? replyTo(p, cat({le32(p.word()), le32(0)})) : Bytes{};
            }
            // Presence checks and version queries share one command word, so only the payload size
            // tells them apart: four bytes is the word alone, a presence check; a longer payload
            // is a version query.
            if (p.payload.size() == 4) {
                // Counted before the comparison, so pings includes the checks left unanswered.
                if (++pings < s.answerPingFrom) return Bytes{};
                Bytes out = replyTo(p, cat({le32(cmd::kPresence), le32(0)}));
                if (s.firmwareInitError != 0) {
                    const Bytes err =
                        packet(kPacketTypeMgmt, 0, cat({le32(mgmt::kFirmwareInitError), le32(s.firmwareInitError)}));
                    // Joined to the presence reply, so the source receives the error straight
                    // after a successful check and not as the answer to a command.
                    out.insert(out.end(), err.begin(), err.end());
                }
                return out;
            }
            // Counted even when no answer follows, which lets a test check the number of attempts.
            ++versions;
            return s.answerVersion ? replyTo(p, cat({le32(cmd::kPresence), le32(0x030100), le32(1)})) : Bytes{};
        });
    }
    // Closes the source while the handler's counters still live. The members of this class are
    // destroyed before the base class's source, so a source still at work then could reach
    // counters that are gone.
    void TearDown() override { source.CloseDevice(); }
    std::optional<ScriptedDevice> device;
    int pings = 0;
    int versions = 0;
};

// Checks 1 to 3 go unanswered and the fourth succeeds, so the open must repeat the check and stop
// at the first answer: pings ends at exactly 4.
TEST_F(FacadeOpenTest, OpensWhenTheDeviceAnswersTheFourthPresenceCheck) {
    script({4, true, 0});
    EXPECT_EQ(source.OpenDevice(), 0);
    EXPECT_EQ(pings, 4);
    EXPECT_TRUE(source.IsReceiving());
    EXPECT_EQ(stream.get_timeout(), 2000);
    EXPECT_EQ(device->count(cmd::kWorkMode), 1u);  // work mode 0 first
    EXPECT_EQ(device->count(cmd::kHostTime), 1u);  // host time last
    // TearDown closes once more, so closing a source that is already closed is exercised as well.
    source.CloseDevice();
    EXPECT_FALSE(source.IsReceiving());
    EXPECT_GE(stream.closes(), 1);
}

// Presence is answered at once, so the failure can come only from the version step, which must
// give up after its eighth query.
TEST_F(FacadeOpenTest, NoVersionAnswerFailsAfterEightQueries) {
    script({1, false, 0});
    EXPECT_EQ(source.OpenDevice(), -1);
    EXPECT_EQ(versions, 8);
}

TEST_F(FacadeOpenTest, NoPresenceAnswerFailsAfterEightChecks) {
    script({100, true, 0});
    source.GetParamProcessor().setReplyTimeout(5000);
    EXPECT_EQ(source.OpenDevice(), -1);
    EXPECT_EQ(pings, 8);
}

// The first presence check succeeds, but the error packet behind it must still stop the open. The
// result says only that the firmware failed; the device's own code, 0x21, is kept for a separate
// getter.
TEST_F(FacadeOpenTest, FirmwareInitErrorGivesMinusSixWithItsCode) {
    script({1, true, 0x21});
    EXPECT_EQ(source.OpenDevice(), -6);
    EXPECT_EQ(source.get_fw_init_err_code(), 0x21);
}

// Fails in one of two places: with opens false, Open gives a non-zero result; with opens true,
// Open succeeds and the first read reports a transport error.
class BrokenStream : public ScriptedStream {
public:
    explicit BrokenStream(bool opens) : m_opens(opens) {}
    int Open() override { return m_opens ? 0 : 1; }
    int Receive(char*, int) override { return -1; }

private:
    bool m_opens;
};

TEST(FacadeOpenFailure, StreamThatDoesNotOpenOrBreaksAtOnceFailsTheOpen) {
    for (bool opens : {false, true}) {
        BrokenStream stream(opens);
        QxFrameBufferManager buffers;
        DPBCamVideoSource source(buffers);
        source.SetStream(&stream);
        // Runs on another thread so that the wait can be bounded while the call is still going.
        // The future is declared after the stream and source, and its destructor waits for the
        // call, so neither is destroyed under a running open.
        auto open = std::async(std::launch::async, [&] { return source.OpenDevice(); });
        ASSERT_EQ(open.wait_for(std::chrono::seconds(60)), std::future_status::ready) << opens;
        EXPECT_EQ(open.get(), -1) << opens;
        source.CloseDevice();
    }
}

// The device accepts both settings, and only then may the controller follow. Its time-out ends
// 1000 above the value sent: 5000 gives 6000.
TEST_F(FacadeOpenTest, KeepAliveSettingsReachTheControllerOnlyWhenAccepted) {
    script({1, true, 0});
    ASSERT_EQ(source.OpenDevice(), 0);
    EXPECT_EQ(source.SetKeepAliveTimeout(5000), 0);
    EXPECT_EQ(source.GetReceiveController().GetKeepAliveTimeout(), 6000);
    EXPECT_EQ(source.GetReceiveController().GetKeepAliveInterval(), 1000);
    EXPECT_EQ(source.SetKeepAliveOnoff(false), 0);
    EXPECT_FALSE(source.GetReceiveController().GetKeepAliveOnoff());
}

}  // namespace

// A device whose descriptor holds a script that never ends, through the C
// API against the emulator: the open stops the script at its time limit and
// fails the way an open with a descriptor that does not parse fails; the
// same camera opens (and fails) again from another thread, so its feature
// lock was released; a good camera opens and answers afterwards.
//
// The script clock is the real one: each open spends the time limit in the
// runaway script.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "DpbCamFixture.h"
#include "camera/QxCamera.h"

using namespace vxtest;

namespace {

class DpbCamScriptTimeLimitThreaded : public DpbCamFixture {};

const char* const kSpinNode =
    R"(<IntSwissKnife Name="Spin"><Formula>(function () { for (;;) {} })()</Formula></IntSwissKnife>)";

// The shipped descriptor with the depth component's calibration width made
// available by a formula that never ends (the parse tests it).
std::string runawayFormula() {
    const std::string depth = R"(<component id="0x00010000" name="depth">)";
    const std::string width = R"(<feature id="0x1003" name="intrinsic width" rw="1">1280)";
    return replaced(replaced(EmulatorProcess::shippedDescriptor(), depth, depth + kSpinNode), width,
                    width + "<pIsAvailable>Spin</pIsAvailable>");
}

// The shipped descriptor with a rule script whose top-level code never ends
// (it runs when the parse defines the rule).
std::string runawayRule() {
    return replaced(EmulatorProcess::shippedDescriptor(),
                    "<script>FunctionCheck(r, g, b) { return r + g + b &lt;= 600; }</script>",
                    "<script>FunctionCheck(r, g, b) { return true; } for (;;) {}</script>");
}

TEST_F(DpbCamScriptTimeLimitThreaded, RunawayDescriptorScriptFailsTheOpenAndTheProcessGoesOn) {
    // The good camera's emulator first: the others take further addresses.
    ASSERT_NO_FATAL_FAILURE(startEmulator());

    const struct {
        const char* what;
        std::string descriptor;
    } cases[] = {
        {"formula", runawayFormula()},
        {"rule", runawayRule()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.descriptor, EmulatorProcess::shippedDescriptor());
        TempFile file(c.descriptor);
        EmulatorProcess bad;
        std::string error;
        ASSERT_TRUE(bad.start({"--descriptor", file.path(), "--fps", "100"}, error)) << error;

        // By address: -1024 and no handle (the camera is closed again).
        QX_DEV_HANDLE byIp = reinterpret_cast<QX_DEV_HANDLE>(0x1);
        EXPECT_EQ(QX_ERR_FIRMWARE_INIT, QXOpenDeviceWithIP(iface, bad.address().c_str(), &byIp));
        EXPECT_EQ(byIp, nullptr);

        // Again from another thread: the camera's feature lock is free, and
        // the failure is the parse's, reported among the open's bits.
        QX_STATUS again = QX_SUCCESS;
        QX_DEV_HANDLE handle = nullptr;
        QX_FW_ERRORCODE code = 0;
        std::thread([&] { again = QXOpenDevice(iface, bad.address().c_str(), &handle, &code); }).join();
        EXPECT_EQ(QX_ERR_FIRMWARE_INIT, again);
        EXPECT_EQ(code & orvantis::QxCamera::kOpenDescParseFailed, orvantis::QxCamera::kOpenDescParseFailed);
        if (handle != nullptr) {
            EXPECT_EQ(QX_SUCCESS, QXCloseDevice(handle, false));
        }
    }

    ASSERT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
    ASSERT_NO_FATAL_FAILURE(expectShippedModel());
}

}  // namespace

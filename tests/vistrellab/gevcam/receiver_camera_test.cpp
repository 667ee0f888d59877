// Capture start and stop of a network camera against the emulated device:
// which streams are opened, when acquisition is switched, and the paths
// that give up before or after the receiver started.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GevCameraRig.h"
#include "LogCapture.h"
#include "QXApi.h"

namespace {

using vxtest::GevCameraRig;
using vxtest::hex32;

constexpr uint32_t kAcquisitionReg = 0x01400004;
constexpr uint32_t kChannelDestinationReg = 0x0D18;  // of stream channel 0
constexpr uint32_t kChannelStride = 0x40;
constexpr uint16_t kStatusAccessDenied = 0x8006;

// The emulator's descriptor with the right IR component's image mode left out.
std::string descriptorWithoutRightIrImageMode() {
    std::string text = vxtest::gevEmulatorDescriptor();
    const auto component = text.find("<component id=\"0x00080000\"");
    const auto mode = text.find("<feature id=\"0x3109\"", component);
    const auto end = text.find("</feature>", mode);
    EXPECT_NE(component, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    text.erase(mode, end + std::string("</feature>").size() - mode);
    return text;
}

// The acquisition writes the device saw; a command sent again after a late
// acknowledge counts once.
std::vector<std::string> acquisitionWrites(const GevCameraRig& rig) {
    std::vector<std::string> writes = rig.emulator.commands("WRITEREG " + hex32(kAcquisitionReg));
    writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
    return writes;
}

std::vector<std::string> channelSetups(const GevCameraRig& rig, int channel) {
    return rig.emulator.commands("WRITEREG " + hex32(kChannelDestinationReg + kChannelStride * channel) + "=");
}

TEST(GevCameraCaptureThreaded, StartAndStopPaths) {
    struct Case {
        const char* name;
        void (*setUp)(gevemu::DeviceOptions&);
        uint32_t components;
        int started;  // status of the start
        std::vector<std::string> acquisition;  // acquisition writes of start (and stop)
        std::vector<int> openedChannels;
        const char* logged;
    };
    const Case cases[] = {
        {"no selected stream", [](gevemu::DeviceOptions&) {}, 0, QX_ERR_INVALID_PARAMETER, {}, {},
         "No image stream selected"},
        {"a component without image mode is skipped, the others capture",
         [](gevemu::DeviceOptions& o) { o.descriptorText = descriptorWithoutRightIrImageMode(); },
         QX_COMPONENT_DEPTH | QX_COMPONENT_RIGHT_IR, QX_SUCCESS,
         {"WRITEREG " + hex32(kAcquisitionReg) + "=" + hex32(1), "WRITEREG " + hex32(kAcquisitionReg) + "=" + hex32(0)},
         {0}, "Component 0x80000 has no image mode: stream 3 not opened"},
        {"acquisition start refused: the receiver stops again",
         [](gevemu::DeviceOptions& o) { o.faults.errorStatus.push_back({kAcquisitionReg, kStatusAccessDenied, -1}); },
         QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR, QX_ERR_ERROR, {"WRITEREG " + hex32(kAcquisitionReg) + "=" + hex32(1)},
         {0, 1}, "Exception occurred while starting the device. Exception message: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gevemu::DeviceOptions options;
        c.setUp(options);
        GevCameraRig rig("127.77.60." + std::to_string(++n), options);
        ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
        rig.camera->setEnabledComponents(c.components);
        vxtest::LogCapture log;

        EXPECT_EQ(rig.camera->start(), c.started);
        EXPECT_EQ(rig.camera->isCapturing(), c.started == QX_SUCCESS);
        if (c.started == QX_SUCCESS) {
            EXPECT_EQ(rig.camera->stop(), QX_SUCCESS);
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(acquisitionWrites(rig), c.acquisition);
        for (int channel = 0; channel < 5; ++channel) {
            const bool opened =
                std::find(c.openedChannels.begin(), c.openedChannels.end(), channel) != c.openedChannels.end();
            EXPECT_EQ(channelSetups(rig, channel).empty(), !opened) << "channel " << channel;
        }
        // A receiver that was started has ended again.
        EXPECT_EQ(log.count("Receiver started..."), log.count("Receiver exit"));
        EXPECT_EQ(log.count("Receiver started..."), c.openedChannels.empty() ? 0 : 1);
        EXPECT_EQ(rig.camera->close(false), QX_SUCCESS);
    }
}

// A device that stops answering while the camera captures: stop gives the
// time-out and still ends the receiver and lets the streams go.
TEST(GevCameraCaptureThreaded, StopWithoutAnAnswerStillStopsTheReceiver) {
    gevemu::DeviceOptions options;
    options.faults.freezeAfterMs = 3'600'000;  // reached only by the jump below
    GevCameraRig rig("127.77.61.1", options);
    ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
    rig.camera->setEnabledComponents(QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR);
    vxtest::LogCapture log;
    ASSERT_EQ(rig.camera->start(), QX_SUCCESS);

    rig.emulator.jumpAhead();
    EXPECT_EQ(rig.camera->stop(), QX_ERR_TIMEOUT);
    EXPECT_FALSE(rig.camera->isCapturing());
    EXPECT_TRUE(log.contains("Stop operation timed out: ")) << log.text();
    EXPECT_EQ(log.count("Receiver started..."), 1);
    EXPECT_EQ(log.count("Receiver exit"), 1);
    EXPECT_FALSE(rig.emulator.commands("WRITEREG " + hex32(kAcquisitionReg) + "=" + hex32(0)).empty())
        << "the stop was sent and went unanswered";
}

}  // namespace

// Camera lifecycle: open with its descriptor files step, the feature model
// that an open or an override builds (whole or not at all), close, start and
// stop, and the scaled intrinsic.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "QXApi.h"
#include "StreamCamera.h"
#include "camera/QxCamera.h"

using vxtest::kColor;
using vxtest::kDepth;
using vxtest::kDevice;
using vxtest::kLeftIR;
using vxtest::LogCapture;
using vxtest::ScopedWorkDir;
using vxtest::StreamCamera;
using vxtest::streamDescriptor;

namespace {

// getComponentIDs answers with a bit mask, so the complete model is the union of its four
// component ids.
constexpr uint32_t kAllComponents = kDevice | kDepth | kLeftIR | kColor;

// A descriptor of the device component alone, with another serial and model.
std::string deviceOnly(const std::string& serial, const std::string& extra = "") {
    // The serial and `extra` are pasted in without escaping, so they must already be valid XML.
    // `extra` lands inside the component, behind the two features.
    return R"(<device model="6"><component id="0x80000000" addr="0" name="device">
<feature id="0x5F00" name="SN" rw="1">)" +
           serial + R"(</feature><feature id="0x5F02" name="model" rw="1">Other</feature>)" + extra +
           "</component></device>";
}

// The camera starts closed, unlike in the fetch tests, because these tests first prepare files and
// the results the test camera should give.
class CameraOpen : public ::testing::Test {
protected:
    ScopedWorkDir dir;
    StreamCamera cam{nullptr, "SC0001", streamDescriptor()};

    // Goes through the feature model, so a correct value also proves that the model is usable. A
    // feature that is not found gives -1. The checks are EXPECTs because a fatal ASSERT cannot be
    // used in a function that returns a value.
    int32_t readInt(uint32_t fullId) {
        std::shared_ptr<orvantis::QxComponent> c;
        auto f = cam.componentManager().featureByFullId(fullId, &c);
        int32_t v = -1;
        EXPECT_TRUE(f) << std::hex << fullId;
        if (f) {
            EXPECT_EQ(0, cam.readFeature(c.get(), f.get(), &v, sizeof v, true));
        }
        return v;
    }
};

// QX_ERR_FIRMWARE_INIT is a result with which the camera still counts as open: the model is built
// and the caller reads the details from openStatus.
TEST_F(CameraOpen, OpensOnceAndTellsTheDeviceErrorBits) {
    cam.openResult = QX_ERR_FIRMWARE_INIT;
    cam.deviceErrorBits = 0x5;
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, cam.open());
    EXPECT_TRUE(cam.isOpen());
    EXPECT_EQ(0x5u, cam.openStatus());
    EXPECT_EQ(kAllComponents, cam.getComponentIDs());

    LogCapture log;
    EXPECT_EQ(QX_ERR_BUSY, cam.open());
    EXPECT_TRUE(log.contains("Attempted to open the device while it is already open"));
    // The second open is refused before it reaches the transport, and the status bits of the first
    // one survive.
    EXPECT_EQ(1, cam.opens);
    EXPECT_EQ(0x5u, cam.openStatus());

    EXPECT_EQ(0, cam.close(false));
    EXPECT_FALSE(cam.isOpen());
    EXPECT_EQ(QX_ERR_IDLE, cam.close(false));
    EXPECT_TRUE(log.contains("Attempted to close the camera while it was not opened"));
    // A closed camera opens again.
    cam.openResult = 0;
    EXPECT_EQ(0, cam.open());
    // deviceErrorBits still holds 0x5, so the zero shows that a plain successful open does not
    // report those bits.
    EXPECT_EQ(0u, cam.openStatus());
}

// Any transport error that is not the firmware one, here QX_ERR_DEVICE, must undo the open: one
// close of the transport, without a reboot, and no model.
TEST_F(CameraOpen, FailingTransportOpenClosesItOnceAndStaysClosed) {
    cam.openResult = QX_ERR_DEVICE;
    EXPECT_EQ(QX_ERR_DEVICE, cam.open());
    EXPECT_FALSE(cam.isOpen());
    // Fatal, because the next line reads the first element of closeReboots.
    ASSERT_EQ(1, cam.closes);
    EXPECT_FALSE(cam.closeReboots[0]);
    EXPECT_EQ(0u, cam.getComponentIDs());
    EXPECT_EQ(QX_ERR_IDLE, cam.close(true));
}

TEST_F(CameraOpen, OverrideFilesReplaceTheDescriptorAndCopyFilesReceiveIt) {
    // The two texts differ only in their "intpf" element, which tells below which of them was used
    // where.
    const std::string generic = streamDescriptor("SN-42", "<intpf>R0VO</intpf>");
    const std::string perSerial = streamDescriptor("SN-42", "<intpf>UEVS</intpf>");
    dir.write("override_config.xml", generic);
    dir.write("fetch_config.xml", "old");
    // The camera's own serial is SC0001, so SN-42 can come only from the generic override. The
    // per-serial names are therefore formed after that override has been applied.
    dir.write("fetch_config_SN-42.xml", "old");
    dir.write("override_config_SN-42.xml", perSerial);

    LogCapture log;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, cam.open());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(log.contains("Configuration has been overridden"));
    EXPECT_TRUE(log.contains("Configuration saved successfully"));
    EXPECT_NE(std::string::npos, out.find("config overrided\n"));
    // The copies hold the text after the generic override; the device and
    // the camera the final one.
    EXPECT_EQ(generic, dir.read("fetch_config.xml"));
    EXPECT_EQ(generic, dir.read("fetch_config_SN-42.xml"));
    // One entry means that the device receives the final text once and never the intermediate
    // generic one.
    ASSERT_EQ(1u, cam.storedDescriptors.size());
    EXPECT_EQ(perSerial, cam.storedDescriptors[0]);
    EXPECT_EQ(perSerial, cam.descriptor());
    EXPECT_EQ("UEVS", cam.postProcess().declaration());
    EXPECT_STREQ("SN-42", cam.deviceInfo().id);
}

TEST_F(CameraOpen, CopyFilesAreNeverCreatedAndAPlainOpenStoresNothing) {
    ASSERT_EQ(0, cam.open());
    // Copies go only into files that already exist, which is how a user asks for them.
    EXPECT_FALSE(dir.exists("fetch_config.xml"));
    EXPECT_FALSE(dir.exists("fetch_config_SC0001.xml"));
    EXPECT_TRUE(cam.storedDescriptors.empty());
    EXPECT_EQ(cam.descriptorText, cam.descriptor());
    // No "intpf" element: the default declaration.
    EXPECT_EQ(orvantis::QxCamera::kDefaultPostProcess, cam.postProcess().declaration());
}

// A serial becomes part of a file name. Path separators, a leading dot, white space and an empty
// serial rule it out; letters, digits, dots, underscores and hyphens are fine, and a long serial
// is no obstacle.
TEST_F(CameraOpen, SerialNumbersThatCannotNameAFileSkipThePerSerialFiles) {
    struct Case {
        const char* serial;
        bool used;
    } cases[] = {
        {"../evil", false},
        {"a/b", false},
        {".hidden", false},
        {"x y", false},
        {"tab\tx", false},
        {"", false},
        {"A.b_c-9", true},
        // Longer than any fixed name buffer of old.
        {"S0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // Each case gets a directory of its own, so files left by one serial cannot influence the
        // next.
        ScopedWorkDir caseDir;
        const std::string serial = c.serial;
        // Folders that a serial with a path in it would reach.
        std::filesystem::create_directories(caseDir.path() / "fetch_config_..");
        // For the serial "../evil" the name is "override_config_../evil.xml", a file evil.xml in
        // this folder. With the folders in place the files really can be reached, so a skipped
        // file means that the serial was refused and not that the path was missing.
        std::filesystem::create_directories(caseDir.path() / "override_config_..");
        std::filesystem::create_directories(caseDir.path() / "fetch_config_a");
        std::filesystem::create_directories(caseDir.path() / "override_config_a");
        const std::string fetchName = "fetch_config_" + serial + ".xml";
        const std::string overrideName = "override_config_" + serial + ".xml";
        caseDir.write(fetchName, "old");
        caseDir.write(overrideName, streamDescriptor(serial, "<intpf>U0VS</intpf>"));

        // The first name given to the camera is just X; the serial under test comes from the
        // descriptor.
        StreamCamera one(nullptr, "X", streamDescriptor(serial));
        LogCapture log;
        testing::internal::CaptureStdout();
        // Not fatal, so that the next line ends the output capture even when the open fails.
        EXPECT_EQ(0, one.open());
        testing::internal::GetCapturedStdout();
        if (c.used) {
            EXPECT_NE("old", caseDir.read(fetchName));
            EXPECT_EQ("U0VS", one.postProcess().declaration());
            EXPECT_EQ(1u, one.storedDescriptors.size());
        } else {
            // The file can be opened under this name, so its old text shows that the camera did
            // not try to write it.
            EXPECT_EQ("old", caseDir.read(fetchName));
            EXPECT_EQ(orvantis::QxCamera::kDefaultPostProcess, one.postProcess().declaration());
            EXPECT_TRUE(one.storedDescriptors.empty());
            EXPECT_TRUE(log.contains("per-serial descriptor files skipped"));
        }
    }
}

TEST_F(CameraOpen, DescriptorThatDoesNotParseLeavesTheCameraOpenWithTheFailureBits) {
    // Cut off in the middle of an attribute, so no XML parser can accept it.
    cam.descriptorText = "<device><component id=";
    dir.write("fetch_config.xml", "old");
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, cam.open());
    EXPECT_TRUE(cam.isOpen());
    // The files step and the parse each add a bit of their own, and both are reported together.
    EXPECT_EQ(orvantis::QxCamera::kOpenDescFilesFailed | orvantis::QxCamera::kOpenDescParseFailed, cam.openStatus());
    EXPECT_EQ("old", dir.read("fetch_config.xml"));
    // Empty and not the default, because the default is chosen only from a descriptor that parsed,
    // and no earlier open had set one.
    EXPECT_TRUE(cam.postProcess().declaration().empty());
    // The text is still handed out as the device gave it, although no model came of it.
    EXPECT_EQ(cam.descriptorText, cam.descriptor());
    EXPECT_EQ(0u, cam.getComponentIDs());
    EXPECT_EQ(0, cam.close(false));
}

TEST_F(CameraOpen, OverrideThatDoesNotParseIsNeverStoredAndThePreviousModelStays) {
    // The first open builds the model that must survive the failures below; closing the camera
    // does not discard it.
    ASSERT_EQ(0, cam.open());
    ASSERT_EQ(0, cam.close(false));
    const std::string serialBefore = cam.deviceInfo().id;

    struct Case {
        const char* name;
        std::string text;
        QX_FW_ERRORCODE bits;
    } cases[] = {
        // Not XML: the files step fails too.
        {"not well formed", "<device><component",
         orvantis::QxCamera::kOpenDescFilesFailed | orvantis::QxCamera::kOpenDescParseFailed},
        // Well formed, but it makes no model.
        {"no component", "<device model=\"1\"></device>", orvantis::QxCamera::kOpenDescParseFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the file of the previous case, so each open sees only its own broken text.
        dir.write("override_config.xml", c.text);
        LogCapture log;
        EXPECT_EQ(QX_ERR_FIRMWARE_INIT, cam.open());
        EXPECT_EQ(c.bits, cam.openStatus());
        EXPECT_TRUE(cam.storedDescriptors.empty());
        // The model of the earlier open is whole and usable.
        EXPECT_EQ(kAllComponents, cam.getComponentIDs());
        // Reading a value shows that the old model still works, not merely that its component mask
        // is unchanged.
        EXPECT_EQ(30, readInt(kDepth | 0x1010));
        EXPECT_EQ(serialBefore, cam.deviceInfo().id);
        // Each failed override still leaves the camera open, so it must be closed before the next
        // case can open it.
        ASSERT_EQ(0, cam.close(false));
    }
}

TEST_F(CameraOpen, OverrideFileThatCannotBeReadFailsTheFilesStep) {
    // A folder with the file's name exists but cannot be read as a file, which forces the read
    // error without relying on access rights.
    std::filesystem::create_directories(dir.path() / "override_config.xml");
    LogCapture log;
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, cam.open());
    // Only the files bit is set: the device's own descriptor was parsed instead, so the parse bit
    // stays clear.
    EXPECT_EQ(orvantis::QxCamera::kOpenDescFilesFailed, cam.openStatus());
    EXPECT_TRUE(log.contains("Failed to read override configuration"));
    // The device's own descriptor still made the model.
    EXPECT_EQ(kAllComponents, cam.getComponentIDs());
    EXPECT_TRUE(cam.storedDescriptors.empty());
}

TEST_F(CameraOpen, RemoteStoreAndLaterStepFailuresAreReportedButLeaveTheCameraOpen) {
    // Without an override nothing is sent to the device, and overrideResult would have no effect.
    dir.write("override_config.xml", streamDescriptor());
    cam.overrideResult = QX_ERR_DEVICE;
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, cam.open());
    EXPECT_EQ(orvantis::QxCamera::kOpenRemoteOverrideFailed, cam.openStatus());
    EXPECT_EQ(kAllComponents, cam.getComponentIDs());
    ASSERT_EQ(0, cam.close(false));

    cam.overrideResult = 0;
    cam.postOpenResult = QX_ERR_DEVICE;
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, cam.open());
    // A failure after the descriptor steps has no bit of its own, so only the return value of open
    // tells of it.
    EXPECT_EQ(0u, cam.openStatus());
    EXPECT_TRUE(cam.isOpen());
}

// The cases build on each other and must keep their order: the two empty elements expect the
// declaration that the second case left behind.
TEST_F(CameraOpen, PostProcessDeclaration) {
    struct Case {
        const char* element;
        const char* expected;
    } cases[] = {
        {"", orvantis::QxCamera::kDefaultPostProcess},
        {"<intpf>AWQAUAA=AWQAUAA=</intpf>", "AWQAUAA=AWQAUAA="},
        // Present but empty: the chain stays as the previous open left it.
        {"<intpf></intpf>", "AWQAUAA=AWQAUAA="},
        {"<intpf/>", "AWQAUAA=AWQAUAA="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // The camera takes this text anew on each open, so changing it while closed is enough.
        cam.descriptorText = streamDescriptor("SC0001", c.element);
        ASSERT_EQ(0, cam.open());
        EXPECT_EQ(c.expected, cam.postProcess().declaration());
        ASSERT_EQ(0, cam.close(false));
    }
}

// The checks follow the stages of an override: the text must parse, the device must accept it and
// the model must be completed. The new model takes over only after all of them, so a failure at
// any stage leaves the old one whole.
TEST_F(CameraOpen, OverrideDescriptorParsesBeforeItStoresAndKeepsTheOldModelOnFailure) {
    ASSERT_EQ(0, cam.open());
    const std::string before = cam.descriptor();

    // Does not parse: refused before the device sees it.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.overrideDescriptor("<device><compo"));
    // Well formed, but without a component it makes no model, and it is refused like broken XML.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.overrideDescriptor("<device model=\"1\"/>"));
    EXPECT_TRUE(cam.storedDescriptors.empty());
    EXPECT_EQ(before, cam.descriptor());
    EXPECT_EQ(kAllComponents, cam.getComponentIDs());

    // The device refuses it: its status, nothing changes.
    cam.overrideResult = QX_ERR_DEVICE;
    EXPECT_EQ(QX_ERR_DEVICE, cam.overrideDescriptor(deviceOnly("NEW1").c_str()));
    // The test camera records the attempt even though it refuses it, which proves that the text
    // got as far as the device.
    EXPECT_EQ(1u, cam.storedDescriptors.size());
    EXPECT_EQ(before, cam.descriptor());
    EXPECT_EQ(kAllComponents, cam.getComponentIDs());
    EXPECT_STREQ("SC0001", cam.deviceInfo().id);
    EXPECT_EQ(30, readInt(kDepth | 0x1010));

    // The kind cannot complete the model: the old one stays, device
    // information included.
    cam.overrideResult = 0;
    cam.postParseResult = QX_ERR_DEVICE;
    // The status of the failing step is not passed on; the caller sees QX_ERR_INVALID_PARAMETER
    // and not QX_ERR_DEVICE.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.overrideDescriptor(deviceOnly("NEW2").c_str()));
    EXPECT_EQ(kAllComponents, cam.getComponentIDs());
    EXPECT_STREQ("SC0001", cam.deviceInfo().id);
    EXPECT_STREQ("StreamCam", cam.deviceInfo().modelName);

    cam.postParseResult = 0;
    const std::string next = deviceOnly("NEW3");
    EXPECT_EQ(0, cam.overrideDescriptor(next.c_str()));
    EXPECT_EQ(next, cam.descriptor());
    EXPECT_EQ(next, cam.storedDescriptors.back());
    // The new model replaces the old one completely: depth, infrared and colour are gone, not
    // merged.
    EXPECT_EQ(kDevice, cam.getComponentIDs());
    EXPECT_STREQ("NEW3", cam.deviceInfo().id);
    EXPECT_STREQ("Other", cam.deviceInfo().modelName);
}

using CameraOpenThreaded = CameraOpen;

TEST_F(CameraOpenThreaded, StartStopAndCloseFollowTheCaptureState) {
    ASSERT_EQ(0, cam.open());
    cam.setEnabledComponents(kDepth);
    cam.setDevice<uint32_t>(kDepth | 0x3109, vxtest::kDepth64);
    // Only depth is enabled, so 64 * 48 * 2 = 6144 bytes hold exactly one frame.
    std::vector<uint8_t> mem(64 * 48 * 2);
    ASSERT_EQ(0, cam.updateBufferLayout());
    ASSERT_EQ(0, cam.enqueueBuffer(mem.data(), static_cast<int>(mem.size())));

    LogCapture log;
    // Refused before it reaches the device, which is why the final count of stops does not include
    // it.
    EXPECT_EQ(QX_ERR_IDLE, cam.stop());
    EXPECT_TRUE(log.contains("Attempting to stop the camera while it is not running"));
    ASSERT_EQ(0, cam.start());
    // The device is started with the mask of the enabled components, here depth alone.
    EXPECT_EQ(static_cast<int>(kDepth), cam.lastStartMask);
    EXPECT_TRUE(log.contains("Starting device with component identifier 0x10000"));
    EXPECT_TRUE(cam.isCapturing());
    EXPECT_EQ(QX_ERR_BUSY, cam.start());
    EXPECT_TRUE(log.contains("Attempting to start the camera while it is already running"));
    EXPECT_EQ(1, cam.starts);

    // A failing stop still ends the capture.
    cam.stopResult = QX_ERR_DEVICE;
    EXPECT_EQ(QX_ERR_DEVICE, cam.stop());
    EXPECT_FALSE(cam.isCapturing());
    cam.stopResult = 0;

    // A start the device refuses leaves the camera not capturing.
    cam.startResult = QX_ERR_DEVICE;
    EXPECT_EQ(QX_ERR_DEVICE, cam.start());
    EXPECT_FALSE(cam.isCapturing());
    cam.startResult = 0;

    ASSERT_EQ(0, cam.start());
    // Leaves a finished frame unfetched, so the close below has a filled buffer to drop as well as
    // a capture to stop.
    cam.produce(1);
    ASSERT_TRUE(cam.waitProduced(1));
    cam.closeResult = -5;
    // The transport's result comes back unchanged, yet the camera is closed and its buffers are
    // released all the same.
    EXPECT_EQ(-5, cam.close(true));
    EXPECT_TRUE(log.contains("Stopping the camera operation"));
    EXPECT_TRUE(log.contains("Freeing buffer memory"));
    // One is the failing stop above and the other is made by close itself; the refused start adds
    // none.
    EXPECT_EQ(2, cam.stops);
    ASSERT_FALSE(cam.closeReboots.empty());
    EXPECT_TRUE(cam.closeReboots.back());
    EXPECT_FALSE(cam.isCapturing());
    EXPECT_FALSE(cam.isOpen());
    // A lent block is empty, being filled or full. All three counts at zero mean that the camera
    // no longer refers to `mem`.
    EXPECT_EQ(0u, cam.frameBufferManager().emptyCount() + cam.frameBufferManager().fullCount() +
                      cam.frameBufferManager().fillingCount());
}

// The matrix has nine values, row by row. Half the calibrated width and height halve the focal
// lengths and the centre, for example cx from 640 to 320, while the last element stays 1.
TEST_F(CameraOpen, IntrinsicFollowsTheImageModeAndRefusesAZeroSize) {
    ASSERT_EQ(0, cam.open());
    std::shared_ptr<orvantis::QxComponent> c;
    auto f = cam.componentManager().featureByFullId(kDepth | 0x7000, &c);
    ASSERT_TRUE(f);
    QX_CAMERA_INTRINSIC m{};
    // 640 x 480 against a calibration at 1280 x 960: fx, cx, fy, cy halved.
    ASSERT_EQ(0, cam.readFeature(c.get(), f.get(), &m, sizeof m, true));
    EXPECT_FLOAT_EQ(500.0f, m.data[0]);
    EXPECT_FLOAT_EQ(320.0f, m.data[2]);
    EXPECT_FLOAT_EQ(500.0f, m.data[4]);
    EXPECT_FLOAT_EQ(240.0f, m.data[5]);
    EXPECT_FLOAT_EQ(1.0f, m.data[8]);

    // The mode is changed behind the feature already looked up, so the next read has to use the
    // current mode and not the earlier result.
    cam.setDevice<uint32_t>(kDepth | 0x3109, 0x20000000u);  // 0 x 0
    QX_CAMERA_INTRINSIC untouched{};
    // A mark in the output record: a refused read must leave it alone instead of delivering a
    // matrix scaled to nothing.
    untouched.data[0] = 7.0f;
    LogCapture log;
    EXPECT_EQ(QX_ERR_OUT_OF_RANGE, cam.readFeature(c.get(), f.get(), &untouched, sizeof untouched, true));
    EXPECT_EQ(7.0f, untouched.data[0]);
    EXPECT_TRUE(log.contains("Intrinsic cannot be scaled"));
}

}  // namespace

// Opening and closing a network camera against the emulated device: what a
// failing step returns and logs, which traffic an open makes (the stream
// component ids read once, in packets of at most 142 addresses), the
// completion of the feature model, and the offline report of a lost device.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "GevCameraRig.h"
#include "LogCapture.h"
#include "QXApi.h"
#include "WaitUntil.h"
#include "feature/QxComponent.h"
#include "feature/QxComponentManager.h"
#include "feature/QxFeature.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureInt.h"
#include "interface/QxInterface.h"

namespace {

using vxtest::GevCameraRig;

constexpr uint32_t kDeviceErrorReg = 0x01400030;
// Reads 0 while no host holds control of the device, which is how the tests see that a close or a
// failed open has let go of it.
constexpr uint32_t kControlPrivilegeReg = 0x0A00;
constexpr uint16_t kStatusInvalidAddress = 0x8003;
// An upper limit in milliseconds for events that come from the heartbeat thread.
constexpr int kWaitMs = 20000;

// Matches part of a line, so the expected texts may stop where a variable detail begins, as in
// "Error details: ".
bool anyLineHas(const vxtest::LogCapture& log, const std::string& part) {
    for (const std::string& line : log.lines()) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// The READREG commands that ask for stream component ids, as address counts.
std::vector<size_t> componentIdReads(const vxtest::GevEmulatedDevice& emulator) {
    // One logged command lists its addresses separated by commas, so the count is the commas plus
    // one: 141 commas are 142 addresses. The result keeps the order of the commands, one entry for
    // each packet.
    std::vector<size_t> counts;
    for (const std::string& line : emulator.commands("READREG 0x001")) {
        counts.push_back(static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1);
    }
    return counts;
}

TEST(GevCameraOpen, FailingStepsGiveTheirStatusAndLeaveTheDeviceFree) {
    struct Case {
        const char* name;
        const char* model;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*setUp)(gevemu::DeviceOptions&);
        int status;
        const char* logged;
        bool staysOpen;
    };
    // The length 0x20202020 is four ASCII blanks taken as a number, 538,976,288 in decimal as in
    // the message. Both bad lengths end as a timeout, like the memory read without data. A null
    // text means that no log line is checked.
    const Case cases[] = {
        {"placeholder of a device outside the subnet", "InvalidNetCam", [](gevemu::DeviceOptions&) {}, QX_ERR_DEVICE,
         "Invalid device info!", false},
        {"control privilege held by another host", "G1",
         [](gevemu::DeviceOptions& o) { o.faults.ccpOwnerOther = true; }, QX_ERR_BUSY,
         "The device is already open. Error details: ", false},
        {"descriptor length 0", "G1", [](gevemu::DeviceOptions& o) { o.faults.descLength = 0; }, QX_ERR_TIMEOUT,
         "Device descriptor length is 0", false},
        {"descriptor length of blanks", "G1", [](gevemu::DeviceOptions& o) { o.faults.descLength = 0x20202020; },
         QX_ERR_TIMEOUT, "Device descriptor length 538976288 out of range", false},
        {"memory read answered without data", "G1", [](gevemu::DeviceOptions& o) { o.faults.emptyReadMem = true; },
         QX_ERR_TIMEOUT, "ReadMem got no data", false},
        {"device reports error code 5", "G1",
         [](gevemu::DeviceOptions& o) {
             // An error code from the device does not undo the open: the status reports it, but
             // the camera stays open and has to be closed.
             o.presets.push_back({kDeviceErrorReg, 5});
         },
         QX_ERR_FIRMWARE_INIT, nullptr, true},
        {"legacy device without an error code", "G1",
         [](gevemu::DeviceOptions& o) {
             // A device that refuses the error register counts as a legacy one. The refusal is
             // logged as the negated status, 0x8003 giving -32771, and the open goes on to
             // success.
             o.faults.errorStatus.push_back({kDeviceErrorReg, kStatusInvalidAddress, -1});
         },
         QX_SUCCESS, "Failed to read error code from legacy device: -32771", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gevemu::DeviceOptions options;
        // The faults must be in the options before the rig is built from them on the next line.
        c.setUp(options);
        GevCameraRig rig("127.77.40." + std::to_string(++n), options, c.model);
        vxtest::LogCapture log;

        EXPECT_EQ(rig.camera->open(), c.status);
        EXPECT_EQ(rig.camera->isOpen(), c.staysOpen);
        if (c.logged != nullptr) {
            EXPECT_TRUE(anyLineHas(log, c.logged)) << log.text();
        }
        if (c.status == QX_ERR_DEVICE) {
            EXPECT_TRUE(rig.emulator.core->commandLog().empty()) << "a placeholder never reaches the device";
        }
        if (c.status == QX_ERR_TIMEOUT) {
            EXPECT_LE(rig.emulator.commands("READMEM 0x01500000").size(), 1u) << "no descriptor read, or one chunk";
        }
        if (c.staysOpen) {
            // Mask 5 is the preset error code itself: both of its bits must show in the status
            // after that case and neither after a success. Other bits are not judged.
            EXPECT_EQ(rig.camera->openStatus() & 5u, c.status == QX_SUCCESS ? 0u : 5u);
            EXPECT_EQ(rig.camera->close(false), QX_SUCCESS);
        }
        // The two exceptions never took control: the placeholder does not reach the device, and in
        // the busy case another host holds the privilege, so the register need not be 0 there.
        if (!c.staysOpen && c.status != QX_ERR_DEVICE && c.status != QX_ERR_BUSY) {
            EXPECT_EQ(rig.emulator.core->readRegister(kControlPrivilegeReg), 0u) << "a failed open gives it back";
        }
    }
}

TEST(GevCameraOpen, StreamComponentIdsAreReadOncePerStreamCountInBoundedPackets) {
    struct Case {
        uint32_t channels;
        std::vector<size_t> reads;
    };
    // 200 ids split into a full packet of 142 and one of 58. 284 is exactly twice 142 and must not
    // cause a third, empty packet.
    const Case cases[] = {{5, {5}}, {200, {142, 58}}, {284, {142, 142}}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        gevemu::DeviceOptions options;
        options.streamChannels = c.channels;
        GevCameraRig rig("127.77.41." + std::to_string(++n), options);

        ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
        EXPECT_EQ(componentIdReads(rig.emulator), c.reads);
        const std::vector<uint32_t> ids = rig.camera->streamComponentIds();
        // Fatal on a mismatch, because the next lines take the first five ids; the smallest case
        // has just five.
        ASSERT_EQ(ids.size(), c.channels);
        EXPECT_EQ((std::vector<uint32_t>(ids.begin(), ids.begin() + 5)),
                  (std::vector<uint32_t>{QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR, QX_COMPONENT_LEFT_IR,
                                         QX_COMPONENT_RIGHT_IR, QX_COMPONENT_AUX}));
        ASSERT_EQ(rig.camera->close(false), QX_SUCCESS);

        // The same device object lists the same streams: the ids held stay.
        ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
        // The emulator's log still holds the first open's commands, so an unchanged list means
        // that the second open read no ids.
        EXPECT_EQ(componentIdReads(rig.emulator), c.reads);
        EXPECT_EQ(rig.camera->streamComponentIds(), ids);
        ASSERT_EQ(rig.camera->close(false), QX_SUCCESS);
    }
}

TEST(GevCameraOpen, DeviceInformationComesFromDiscovery) {
    GevCameraRig rig("127.77.42.1", {});
    // Taken without any open: the information is complete as soon as the camera object exists.
    const QX_DEVICE_BASE_INFO info = rig.camera->deviceInfoCopy();
    EXPECT_EQ(orvantis::fieldText(info.id), GevCameraRig::kSerial);
    EXPECT_EQ(orvantis::fieldText(info.vendorName), "Orvantis");
    EXPECT_EQ(orvantis::fieldText(info.userDefinedName), "bench");
    EXPECT_EQ(orvantis::fieldText(info.modelName), "G1");
    EXPECT_EQ(orvantis::fieldText(info.netInfo.mac), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(orvantis::fieldText(info.netInfo.ip), "127.77.42.1");
    EXPECT_EQ(orvantis::fieldText(info.netInfo.netmask), "255.0.0.0");
    EXPECT_EQ(orvantis::fieldText(info.netInfo.gateway), "0.0.0.0");
    EXPECT_TRUE(rig.emulator.core->commandLog().empty()) << "construction sends nothing";
}

TEST(GevCameraOpen, CompletionAddsTheClientFeaturesUnlessDeclared) {
    struct Added {
        uint32_t id;
        const char* name;
        bool writableAtRun;
        int access;
    };
    // None of these is tied to a device register, so a descriptor need not know them; the open
    // adds those missing from the device component.
    const Added added[] = {
        {0x4203, "keep alive", true, 3},         {0x1204, "keep alive timeout", true, 3},
        {0x4013, "GVSP resend", false, 3},       {0x70FF, "statistics", false, 1},
        {0x1015, "acceptable percent", true, 3}, {0x1018, "device link cmd timeout in ms", true, 3},
    };
    // The second descriptor declares its own keep alive and image mode of the
    // fifth source, and has no device component in the third.
    std::string own = vxtest::gevEmulatorDescriptor();
    // Replacing zero characters inserts in front of the feature 0x1202, so the new one lands in
    // the same component. If the marker were missing, replace() would throw on the npos position
    // instead of leaving the text silently unchanged.
    own.replace(own.find("<feature id=\"0x1202\""), 0,
                "<feature id=\"0x4203\" name=\"own keep alive\" rw=\"3\" addr=\"0x0400\"/>\n");
    // The marker runs on past the end of the component to the next one's id, because the pixel
    // format element alone may not be unique. That ties the insertion to the component directly
    // before 0x02000000, ahead of its last feature.
    own.replace(
        own.find("<feature id=\"0x3107\" name=\"pixel format\" rw=\"1\" addr=\"0x0000\" default=\"0x10080000\">\n"
                 "      <entry value=\"0x10080000\" name=\"MONO8\"/>\n    </feature>\n  </component>\n\n  <component "
                 "id=\"0x02000000\""),
        0,
        "<feature id=\"0x3109\" name=\"own mode\" rw=\"1\" default=\"0x10080100\"><entry value=\"0x10080100\" "
        "name=\"m\"/></feature>\n");
    std::string deviceless = vxtest::gevEmulatorDescriptor();
    const auto from = deviceless.find("<component id=\"0x80000000\"");
    const auto to = deviceless.find("<component id=\"0x00010000\"");
    // Cuts everything from the device component's tag up to the component 0x00010000, so this
    // depends on the two standing in that order in the descriptor.
    deviceless.erase(from, to - from);

    struct Case {
        const char* name;
        std::string descriptor;
        const char* keepAliveName;  // null: no device component
        uint32_t auxMode;
    };
    // A declared feature wins over the added one: the second case keeps its own name and its own
    // default 0x10080100, where the others get the client's 0x10004200.
    const Case cases[] = {
        {"emulator descriptor", vxtest::gevEmulatorDescriptor(), "keep alive", 0x10004200u},
        {"declared keep alive and image mode", own, "own keep alive", 0x10080100u},
        {"no device component", deviceless, nullptr, 0x10004200u},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gevemu::DeviceOptions options;
        options.descriptorText = c.descriptor;
        GevCameraRig rig("127.77.43." + std::to_string(++n), options);
        vxtest::LogCapture log;
        ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
        {
            // Held for as long as pointers into the feature model are in use. The inner block ends
            // before close() is called, so the test does not hold the lock while the camera shuts
            // down. The mutex is recursive, so a call that locks it again on this thread does not
            // block.
            std::lock_guard<std::recursive_mutex> lock(rig.camera->featureMutex());
            auto& manager = rig.camera->componentManager();
            auto device = manager.component(QX_COMPONENT_DEVICE);
            if (c.keepAliveName == nullptr) {
                EXPECT_FALSE(device);
                // The missing component is logged but does not fail the open, and there is then
                // nothing to add the client features to.
                EXPECT_TRUE(anyLineHas(log, "descriptor without device component")) << log.text();
            } else {
                ASSERT_TRUE(device);
                for (const Added& a : added) {
                    SCOPED_TRACE(a.name);
                    auto f = device->feature(static_cast<int>(a.id));
                    ASSERT_TRUE(f);
                    // Only the name is compared for this id, since a declared keep alive brings
                    // its own address and access from the descriptor.
                    if (a.id == 0x4203) {
                        EXPECT_EQ(f->name(), c.keepAliveName);
                        continue;
                    }
                    EXPECT_EQ(f->name(), a.name);
                    // All ones stands for "no register"; the check for 0xFFFFFFFF in the traffic
                    // below relies on this value.
                    EXPECT_EQ(f->address(), 0xFFFFFFFFu);
                    EXPECT_EQ(f->writableAtRun(), a.writableAtRun);
                    EXPECT_EQ(f->rawAccessMode(), a.access);
                    EXPECT_FALSE(f->cached());
                }
                EXPECT_EQ(device->feature(0x70FF)->size(), 1056u);
                // The stored range is a member of the integer class only, and the checked cast
                // fails with null if the feature was built as another type.
                auto* timeout = dynamic_cast<orvantis::QxFeatureInt*>(device->feature(0x1204).get());
                ASSERT_NE(timeout, nullptr);
                EXPECT_EQ(timeout->storedRange().min, 500);
                EXPECT_EQ(timeout->storedRange().max, 30000);
            }
            auto aux = manager.component(QX_COMPONENT_AUX);
            ASSERT_TRUE(aux);
            auto* mode = dynamic_cast<orvantis::QxFeatureEnum*>(aux->feature(0x3109).get());
            ASSERT_NE(mode, nullptr);
            EXPECT_EQ(static_cast<uint32_t>(mode->value()), c.auxMode);
        }
        EXPECT_TRUE(rig.emulator.commands("0xFFFFFFFF").empty()) << "the added features have no register";
        ASSERT_EQ(rig.camera->close(false), QX_SUCCESS);
    }
}

TEST(GevCameraOpen, DescriptorOverrideIsStoredInTheDevice) {
    GevCameraRig rig("127.77.44.1", {});
    ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
    std::string text = vxtest::gevEmulatorDescriptor();
    // Including the closing tag in the search finds the element's text and not the same word
    // elsewhere. Old and new name both have 11 characters, so the descriptor keeps its length.
    text.replace(text.find("orvantis-g1</feature>"), 11, "renamed-g1x");
    ASSERT_EQ(rig.camera->overrideDescriptor(text.c_str()), QX_SUCCESS);
    EXPECT_EQ(rig.emulator.commands("WRITEREG 0x0140001C=0x00000001").size(), 1u);
    // The length register must match the stored text, because the next open goes by it when it
    // reads the descriptor back.
    EXPECT_EQ(rig.emulator.core->readRegister(0x01400010), text.size());
    ASSERT_EQ(rig.camera->close(false), QX_SUCCESS);

    // The next open reads what was stored.
    ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
    EXPECT_NE(rig.camera->descriptor().find("renamed-g1x"), std::string::npos);
    ASSERT_EQ(rig.camera->close(false), QX_SUCCESS);
}

TEST(GevCameraOpen, CloseWithRebootAsksTheDeviceAndStillClosesWhenRefused) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        gevemu::DeviceOptions options;
        // Makes the device refuse the reboot register, while the rest of the open and the close
        // work as usual.
        if (refused) options.faults.errorStatus.push_back({0x01400034, kStatusInvalidAddress, -1});
        GevCameraRig rig(refused ? "127.77.45.2" : "127.77.45.1", options);
        vxtest::LogCapture log;
        ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
        EXPECT_EQ(rig.camera->close(true), QX_SUCCESS);
        // The command is logged in both rounds: a refused write was still sent, and it is not
        // repeated.
        EXPECT_EQ(rig.emulator.commands("WRITEREG 0x01400034=0x00000001").size(), 1u);
        EXPECT_EQ(anyLineHas(log, "Exception occurred while setting reboot: "), refused) << log.text();
        // Control is given back even after the refusal; otherwise the device would stay taken by a
        // camera that is already closed.
        EXPECT_EQ(rig.emulator.core->readRegister(kControlPrivilegeReg), 0u);
    }
}

TEST(GevCameraOpen, TriggerAndCaptureWriteTheirRegisters) {
    GevCameraRig rig("127.77.46.1", {});
    ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
    // Issued before the capture starts: a trigger needs an open camera, not a running one.
    EXPECT_EQ(rig.camera->trigger(), QX_SUCCESS);
    EXPECT_EQ(rig.emulator.commands("WRITEREG 0x0140000C=0x00000001").size(), 1u);
    // Chosen before start(), so that the capture has a component to deliver.
    rig.camera->setEnabledComponents(QX_COMPONENT_DEPTH);
    EXPECT_EQ(rig.camera->start(), QX_SUCCESS);
    EXPECT_TRUE(rig.camera->isCapturing());
    EXPECT_FALSE(rig.emulator.commands("WRITEREG 0x01400004=0x00000001").empty());
    EXPECT_EQ(rig.camera->stop(), QX_SUCCESS);
    EXPECT_FALSE(rig.emulator.commands("WRITEREG 0x01400004=0x00000000").empty());
    ASSERT_EQ(rig.camera->close(false), QX_SUCCESS);
}

// The offline report arrives on the heartbeat thread; the application may
// close the camera there, and may even drop the last reference to it.
class GevCameraOfflineThreaded : public ::testing::Test {
protected:
    // The callback fills this on the heartbeat thread while the test reads it, hence the atomics.
    // rig and dropCamera are plain because they are set before the callback is registered and do
    // not change afterwards.
    struct Seen {
        std::atomic<int> reports{0};
        std::atomic<int> eventId{0};
        std::atomic<int> closeStatus{1};
        std::atomic<bool> released{false};
        GevCameraRig* rig = nullptr;
        bool dropCamera = false;
    };

    // Static, because the callback is a plain function pointer; the user pointer brings the Seen
    // object back.
    static void onEvent(QX_EVENT_INFO* info, void* user) {
        auto* seen = static_cast<Seen*>(user);
        seen->eventId = info->eventId;
        seen->closeStatus = seen->rig->camera->close(false);
        if (seen->dropCamera) {
            // May destroy the camera and the device on the very thread that is reporting the loss,
            // so their destruction must not wait for that thread to end. Both go, since either
            // could hold the last reference.
            seen->rig->camera.reset();
            seen->rig->device.reset();
            seen->released = true;
        }
        // Comes last on purpose: the test waits for this count and then reads the other fields, so
        // they must be complete by now.
        ++seen->reports;
    }
};

TEST_F(GevCameraOfflineThreaded, LostDeviceIsReportedOnceAndMayBeClosedFromTheReport) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        GevCameraRig rig(drop ? "127.77.47.2" : "127.77.47.1", {});
        Seen seen;
        seen.rig = &rig;
        seen.dropCamera = drop;
        ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
        rig.camera->setEventCallback(&onEvent, &seen);

        // The device drops the privilege: the next heartbeat read sees 0.
        rig.emulator.jumpAhead();
        // The device's time moves first and the client's waits are released second, so the next
        // heartbeat already finds the privilege gone.
        rig.clock->letAllPass();
        ASSERT_TRUE(vxtest::waitUntil([&] { return seen.reports.load() > 0; }, kWaitMs));
        EXPECT_EQ(seen.eventId.load(), QX_EVENT_DEVICE_OFFLINE);
        EXPECT_EQ(seen.closeStatus.load(), QX_SUCCESS);
        // With drop set the camera pointer is null by now, so only the other round may go on using
        // it.
        if (!drop) {
            EXPECT_FALSE(rig.camera->isOpen());
            EXPECT_EQ(rig.camera->open(), QX_SUCCESS) << "the device can be opened again";
            EXPECT_EQ(rig.camera->close(false), QX_SUCCESS);
        } else {
            EXPECT_TRUE(seen.released.load());
        }
        // Checked after the second open and close too, which must not bring another report.
        EXPECT_EQ(seen.reports.load(), 1);
    }
}

TEST_F(GevCameraOfflineThreaded, WithoutCallbackALostDeviceLogsNothing) {
    GevCameraRig rig("127.77.48.1", {});
    ASSERT_EQ(rig.camera->open(), QX_SUCCESS);
    vxtest::LogCapture log;
    rig.emulator.jumpAhead();
    rig.clock->letAllPass();
    // Waits for proof that the loss was noticed. Without it, the missing offline line below would
    // also pass if the heartbeat had simply not run yet.
    ASSERT_TRUE(vxtest::waitUntil([&] { return anyLineHas(log, "device heartbeat lost"); }, kWaitMs));
    EXPECT_FALSE(anyLineHas(log, "The device is currently offline"));
    // Nothing has closed the camera in this case, so the test does it, and closing must succeed
    // although control is already lost.
    EXPECT_EQ(rig.camera->close(false), QX_SUCCESS);
}

}  // namespace

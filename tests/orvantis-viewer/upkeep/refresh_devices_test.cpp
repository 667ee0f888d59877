// The device refresh against a scripted detector and emulated cameras: what a
// published cycle does to the program's device lists, the automatic open of
// a found camera and its setting, models built only on the UI thread, a
// vanished camera (recording or not), and a failed open that restarts the
// SDK under the detector's cycle lock.
#include <easylogging++.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "EmulatorProcess.h"
#include "QXApiAdapter.h"
#include "ScriptedDetector.h"
#include "TempDir.h"
#include "config_file.h"
#include "device_list.h"
#include "device_model.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "record_file.h"
#include "viewer_model.h"

namespace {

using orvantis::QX_DEVICE_INFO;

// Feeds refresh_devices with cycles from a scripted detector and checks what moves between the
// detector's added, removed and current lists and the program's names, devices and models. Most
// tests start emulator processes, read their records through the SDK, publish those records and
// run a refresh. The fixture keeps the lists between passes, so a later publish acts on what an
// earlier one left. Errors are observed through a log callback. The SDK must be initialised before
// a camera is opened and shut down after the devices are gone.
constexpr const char* kAutoShowKey = "viewer_model.auto_show_device";
constexpr const char* kDpbInterface = vxtest::EmulatedOrvantisDevice::kInterfaceId;

// The settings file lives in a home folder of the test run's own.
class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        m_home = std::make_unique<vxtest::TempDir>("vx-upkeep-home");
        ::setenv("HOME", m_home->path().c_str(), 1);
    }
    void TearDown() override { m_home.reset(); }

private:
    std::unique_ptr<vxtest::TempDir> m_home;
};
// Registered during static initialization, so HOME already points at the temporary folder when the
// first test writes a setting. GoogleTest deletes the object.
[[maybe_unused]] ::testing::Environment* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// The viewer log's error lines while installed.
class ErrorLines : public el::LogDispatchCallback {
public:
    // Moving the vector out leaves the store empty, so each call returns only the lines logged
    // since the previous one.
    static std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex());
        return std::move(lines());
    }

protected:
    // Keeps a line only if it comes from the viewer's own logger and is at Error level. The lock
    // is there because log calls can come from threads other than the one calling take.
    void handle(const el::LogDispatchData* data) override {
        const el::LogMessage* m = data->logMessage();
        if (m->logger()->id() != liborvantis::log_name || m->level() != el::Level::Error) return;
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(m->message());
    }

private:
    // The store is static because easylogging++ creates the callback object itself from its type,
    // so a test has no instance to ask. Function-local statics are built on first use.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
};

// Keeps the list's order, so comparisons with it also check which camera comes first.
std::vector<std::string> ids(const std::vector<QX_DEVICE_INFO>& list) {
    std::vector<std::string> out;
    for (const QX_DEVICE_INFO& d : list) out.emplace_back(d.base_info.id);
    return out;
}

// The status stands for the result of the discovery probe; the default describes a camera that
// could be opened.
QX_DEVICE_INFO found(const QX_DEVICE_BASE_INFO& info, int32_t status = QX_SUCCESS) {
    QX_DEVICE_INFO record;
    record.base_info = info;
    record.open_status = status;
    return record;
}

class DeviceListUpkeep : public ::testing::Test {
protected:
    static constexpr const char* kCaptureName = "upkeep-errors";

    void SetUp() override {
        ASSERT_EQ(QXAdapterInitLib(), QX_SUCCESS);
        m_sdkStarted = true;
        QXSetLogLevel(vxtest::EmulatedOrvantisDevice::kSdkConsoleOff);
        // Set anew for each test, since the settings object is shared and some tests leave another
        // value in it.
        orvantis::config_file::instance().set(kAutoShowKey, "1");
        el::Helpers::installLogDispatchCallback<ErrorLines>(kCaptureName);
        // Throws away lines captured before this test.
        ErrorLines::take();
    }

    // The callback is removed first, so errors logged while closing are not collected. Models
    // point at devices and go before them, and both go before the library is shut down.
    void TearDown() override {
        el::Helpers::uninstallLogDispatchCallback<ErrorLines>(kCaptureName);
        models.clear();
        devices.clear();
        if (m_sdkStarted) QXAdapterDeinitLib();
    }

    // Starts one emulated camera per serial and has the SDK list them as
    // the discovery cycle does (open by IP, then close); their records.
    std::vector<QX_DEVICE_BASE_INFO> startCameras(const std::vector<std::string>& serials) {
        // Records come back in the order of the serials, which lets tests refer to cams[0] and
        // cams[1]. The checks are EXPECT because GoogleTest's fatal ASSERT macros need a function
        // returning void.
        std::vector<QX_DEVICE_BASE_INFO> infos;
        QX_INTERFACE_HANDLE iface = nullptr;
        for (const std::string& serial : serials) {
            auto emulator = std::make_unique<vxtest::EmulatorProcess>();
            std::string error;
            EXPECT_TRUE(emulator->start({"--serial", serial}, error)) << error;
            // The interface is opened once, after the first emulator has started, and shared by
            // the remaining cameras. With no serials it stays null and is not closed below.
            if (iface == nullptr) {
                EXPECT_EQ(QXAdapterOpenInterface(kDpbInterface, &iface), QX_SUCCESS);
            }
            QX_DEV_HANDLE device = nullptr;
            EXPECT_EQ(QXAdapterOpenDeviceWithIP(iface, emulator->address().c_str(), &device), QX_SUCCESS);
            QX_DEVICE_BASE_INFO info{};
            EXPECT_EQ(QXAdapterGetDeviceInfo(device, &info), QX_SUCCESS);
            EXPECT_STREQ(info.id, serial.c_str());
            // Closed again so that the refresh under test does the lasting open.
            QXAdapterCloseDevice(device, false);
            infos.push_back(info);
            // Handing the process to the fixture keeps the camera running after this function
            // returns.
            m_emulators.push_back(std::move(emulator));
        }
        if (iface != nullptr) QXAdapterCloseInterface(iface);
        return infos;
    }

    // True stands for a pass on the UI thread, which may build models; false for the load
    // handler's pass, which opens devices only.
    void refresh(bool build_models = true) {
        refresh_devices(detector, devices, names, models, viewer, error_message, build_models);
    }

    // Gives an empty string when no device is open, so a failed open shows up as a mismatch
    // instead of a read from an empty list.
    std::string shownId() const { return devices.empty() ? "" : devices.front()->get_info().id; }

    bool m_sdkStarted = false;
    std::vector<std::unique_ptr<vxtest::EmulatorProcess>> m_emulators;  // stopped last
    vxtest::ScriptedDetector detector;
    orvantis::viewer_model viewer;
    std::string error_message;
    std::vector<QX_DEVICE_INFO> names;
    device_list devices;
    orvantis::device_models_list models;  // dropped before the devices
};

// Goes through three passes over one listed camera: flag clear, flag set with a failure, flag set
// without one. No emulator runs, since only the lists matter here.
TEST_F(DeviceListUpkeep, NothingIsAppliedUntilACycleCompletes) {
    QX_DEVICE_BASE_INFO info{};
    std::strcpy(info.iface.id, kDpbInterface);
    std::strcpy(info.id, "UPK-LISTED");

    // Results flag clear: the published lists wait.
    detector.added = {found(info)};
    refresh();
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(ids(detector.added), std::vector<std::string>{"UPK-LISTED"});
    EXPECT_TRUE(detector.current.empty());

    // A failure while applying them keeps the flag set for the next pass.
    detector.ready = true;
    // Makes get_added_devices throw. The refresh must catch it, log it and leave the flag set, or
    // the published camera would be lost.
    detector.throw_on_added = true;
    refresh();
    EXPECT_TRUE(detector.ready);
    EXPECT_TRUE(names.empty());
    const std::vector<std::string> errors = ErrorLines::take();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "refresh exception\n"), errors.end());

    detector.throw_on_added = false;
    detector.set_results_ready(true);
    // With automatic opening off, the last pass lists the camera without trying to open one that
    // does not exist.
    orvantis::config_file::instance().set(kAutoShowKey, "0");
    refresh();
    EXPECT_FALSE(detector.ready);
    EXPECT_EQ(ids(names), std::vector<std::string>{"UPK-LISTED"});
    EXPECT_EQ(ids(detector.current), std::vector<std::string>{"UPK-LISTED"});
    // The record has moved from the added list to the current one, so it is not applied twice.
    EXPECT_TRUE(detector.added.empty());
}

TEST_F(DeviceListUpkeep, AutoShowOpensTheFirstOfTwoFoundCamerasAndListsBoth) {
    const auto cams = startCameras({"UPK-A", "UPK-B"});
    ASSERT_EQ(cams.size(), 2u);
    detector.publish({found(cams[0]), found(cams[1])});
    refresh();

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(shownId(), "UPK-A");
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->device, devices[0].get());
    EXPECT_TRUE(models[0]->live);
    EXPECT_EQ(ids(names), (std::vector<std::string>{"UPK-A", "UPK-B"}));
    EXPECT_EQ(ids(detector.current), (std::vector<std::string>{"UPK-A", "UPK-B"}));
    EXPECT_TRUE(detector.added.empty());
    EXPECT_FALSE(detector.ready);
    // An open that succeeds has no need of the detector's cycle lock; the failed-open test below
    // expects exactly one hold.
    EXPECT_EQ(detector.cycle_holds, 0);
}

TEST_F(DeviceListUpkeep, AutoShowSettingReadsALeadingOneOnly) {
    struct Case {
        const char* value;
        bool opens;
    };
    // Leading space is accepted, so " 1" opens the camera; the word "true", another digit and an
    // empty value do not.
    const Case cases[] = {{"1", true}, {" 1", true}, {"0", false}, {"true", false}, {"2", false}, {"", false}};
    const auto cams = startCameras({"UPK-S"});
    ASSERT_EQ(cams.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.value + "\"");
        orvantis::config_file::instance().set(kAutoShowKey, c.value);
        detector.publish({found(cams[0])});
        refresh();
        EXPECT_EQ(devices.size(), c.opens ? 1u : 0u);
        EXPECT_EQ(models.size(), devices.size());
        // The same camera is published in all six rounds, yet it is listed once: a repeat adds no
        // second entry.
        EXPECT_EQ(ids(names), std::vector<std::string>{"UPK-S"});
        // Closes the camera between rounds; otherwise the one opened for " 1" would still be
        // counted when "0" expects none.
        models.clear();
        devices.clear();
    }
}

TEST_F(DeviceListUpkeep, TheLoadHandlersOpenGetsItsModelOnTheNextUiPass) {
    const auto cams = startCameras({"UPK-L1", "UPK-L2"});
    ASSERT_EQ(cams.size(), 2u);
    detector.publish({found(cams[0]), found(cams[1])});
    refresh(false);
    // One device at a time, also before its model exists.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(shownId(), "UPK-L1");
    EXPECT_TRUE(models.empty());
    EXPECT_EQ(ids(names), (std::vector<std::string>{"UPK-L1", "UPK-L2"}));

    // No new cycle is pending, so the model built next comes from the device already open and not
    // from a published list.
    ASSERT_FALSE(detector.ready);
    refresh(true);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->device, devices[0].get());
    EXPECT_TRUE(models[0]->live);
    // A further pass finds the model in place and adds no second one.
    refresh(true);
    EXPECT_EQ(models.size(), 1u);
}

TEST_F(DeviceListUpkeep, AVanishedCameraLeavesEveryList) {
    const auto cams = startCameras({"UPK-R", "UPK-K"});
    ASSERT_EQ(cams.size(), 2u);
    detector.publish({found(cams[0]), found(cams[1])});
    refresh();
    ASSERT_EQ(shownId(), "UPK-R");

    // Only the first camera is reported gone. The second stays listed but is not opened in its
    // place, so the device list ends up empty.
    detector.publish({}, {cams[0]});
    refresh();
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(models.empty());
    EXPECT_EQ(ids(names), std::vector<std::string>{"UPK-K"});
    EXPECT_EQ(ids(detector.current), std::vector<std::string>{"UPK-K"});
    EXPECT_TRUE(detector.removed.empty());
    EXPECT_FALSE(detector.ready);
}

TEST_F(DeviceListUpkeep, AVanishedRecordingCameraKeepsItsFinishedRecording) {
    const auto cams = startCameras({"UPK-REC"});
    ASSERT_EQ(cams.size(), 1u);
    detector.publish({found(cams[0])});
    refresh();
    ASSERT_EQ(models.size(), 1u);
    vxtest::TempDir dir("vx-upkeep-rec");
    const std::string path = dir.file("take.bag");
    devices[0]->start_record_bag(path);
    // Set by hand alongside the device's recording, because the model goes by its own flag when
    // the camera vanishes.
    models[0]->is_recording = true;

    detector.publish({}, {cams[0]});
    refresh();
    ASSERT_TRUE(devices.empty());
    ASSERT_TRUE(std::filesystem::exists(path)) << "the recording was deleted";
    orvantis::record::RecordHead head;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const bool read = orvantis::record::read_head(file, head);
    std::fclose(file);
    ASSERT_TRUE(read);
    EXPECT_STREQ(head.base_info.id, "UPK-REC");
    // The head carries a stop time only once a recording has been ended properly; 0 would mean it
    // was cut off.
    EXPECT_NE(head.stop_ms, 0) << "the stop time was not written";
    EXPECT_GE(head.stop_ms, head.start_ms);
    // The panel model ended it, and says where it went.
    std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
    const auto& log = viewer.notifications.log_lines;
    EXPECT_NE(std::find(log.begin(), log.end(), "Recording stopped (device removed); saved to " + path + "\n"),
              log.end());
}

TEST_F(DeviceListUpkeep, AFailedOpenRestartsTheSdkUnderTheCycleLock) {
    // A camera held open from before the restart.
    vxtest::EmulatorProcess emulator;
    std::string error;
    ASSERT_TRUE(emulator.start({"--serial", "UPK-HELD"}, error)) << error;
    QX_INTERFACE_HANDLE iface = nullptr;
    ASSERT_EQ(QXAdapterOpenInterface(kDpbInterface, &iface), QX_SUCCESS);
    QX_DEV_HANDLE before = nullptr;
    ASSERT_EQ(QXAdapterOpenDeviceWithIP(iface, emulator.address().c_str(), &before), QX_SUCCESS);
    // A real interface with an id no emulator uses, so the automatic open fails and brings on the
    // SDK restart.
    QX_DEVICE_BASE_INFO info{};
    std::strcpy(info.iface.id, kDpbInterface);
    std::strcpy(info.id, "UPK-NO-SUCH-CAMERA");

    // Once the lock is taken the library still runs; the next holder of the
    // lock finds it started afresh.
    std::atomic<QX_STATUS> at_lock{QX_ERR_ERROR};
    std::atomic<QX_STATUS> old_after{QX_SUCCESS};
    std::atomic<QX_STATUS> new_after{QX_ERR_ERROR};
    std::thread next_holder;
    // Runs inside hold_cycle while the refresh has the lock. It first queries the old handle, then
    // starts a thread that blocks on the same mutex until the refresh lets go. That thread must
    // then find the old handle invalid and the interface ready to open, which shows the whole
    // restart took place under the lock.
    detector.on_cycle_held = [&] {
        QX_DEVICE_BASE_INFO held{};
        at_lock = QXAdapterGetDeviceInfo(before, &held);
        next_holder = std::thread([&] {
            std::lock_guard<std::mutex> lock(detector.cycle);
            QX_DEVICE_BASE_INFO stale{};
            old_after = QXAdapterGetDeviceInfo(before, &stale);
            QX_INTERFACE_HANDLE fresh = nullptr;
            new_after = QXAdapterOpenInterface(kDpbInterface, &fresh);
            if (fresh != nullptr) QXAdapterCloseInterface(fresh);
        });
    };

    detector.publish({found(info, QX_ERR_DEVICE)});
    ::testing::internal::CaptureStdout();
    refresh();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Checked before joining, because joining a thread that was never started throws; it fails if
    // the hook did not run.
    ASSERT_TRUE(next_holder.joinable());
    next_holder.join();

    EXPECT_EQ(detector.cycle_holds, 1);
    // The three results started out with values opposite to those expected, so a step that never
    // ran cannot pass.
    EXPECT_EQ(at_lock.load(), QX_SUCCESS);
    EXPECT_EQ(old_after.load(), QX_ERR_INVALID_HANDLE);
    EXPECT_EQ(new_after.load(), QX_SUCCESS);
    // The next holder may report its stale handle on the console before
    // the restart's last line: the two lines come in order, not together.
    const size_t stopped = out.find("QXDeinitLib done, ret = 0\n");
    // Fatal, since the next search starts at this position to prove that the init line follows the
    // deinit line.
    ASSERT_NE(stopped, std::string::npos) << out;
    EXPECT_NE(out.find("QXinitLib done, ret = 0\n", stopped), std::string::npos) << out;

    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(models.empty());
    // The camera stays listed with its probe status, to be chosen again.
    ASSERT_EQ(ids(names), std::vector<std::string>{"UPK-NO-SUCH-CAMERA"});
    // The failed open does not overwrite the status the detector published.
    EXPECT_EQ(names[0].open_status, QX_ERR_DEVICE);
    EXPECT_EQ(ids(detector.current), std::vector<std::string>{"UPK-NO-SUCH-CAMERA"});
    EXPECT_TRUE(detector.added.empty());
    EXPECT_FALSE(detector.ready);
    const std::vector<std::string> errors = ErrorLines::take();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "device_models init exception, id: UPK-NO-SUCH-CAMERA\n"),
              errors.end());
}

}  // namespace

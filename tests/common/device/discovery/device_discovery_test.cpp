// The background detector against emulated cameras reached over TCP: what a
// cycle finds, probes and publishes, how a vanished camera is reported, how
// the results flag and refresh requests pace the cycles, and that the
// detector always ends when destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "EmulatorProcess.h"
#include "QXApiAdapter.h"
#include "ScopedEnv.h"
#include "ViewerLogLines.h"
#include "WaitUntil.h"
#include "device_detection.h"
#include "qx_device.h"

namespace {

using orvantis::device_detection;
using orvantis::discovery_timing;
using orvantis::QX_DEVICE_INFO;
using namespace std::chrono_literals;

// Bounded waits for the thread's progress; none of them is asserted as a
// duration.
constexpr int kCycleWaitMs = 30000;
// A pause that never ends by itself: only a wake-up ends it.
constexpr auto kForever = std::chrono::hours(1);
// Short pauses so that the tests do not sleep through the thread's waits.
constexpr discovery_timing kQuick{1ms, 5ms};

// The log line of every published cycle, and of every loop iteration.
constexpr const char* kCyclePublished = "detect delay time: ";
constexpr const char* kIterationStarted = "Interface is less than 2";

int cycles() { return vxtest::ViewerLogLines::count(kCyclePublished); }

std::string idOf(const QX_DEVICE_INFO& d) { return d.base_info.id; }

std::vector<std::string> ids(std::vector<QX_DEVICE_INFO> devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(idOf(d));
    std::sort(out.begin(), out.end());
    return out;
}

class DeviceDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::ViewerLogLines::clear();
        ASSERT_EQ(QXAdapterInitLib(), QX_SUCCESS);
        sdkStarted = true;
        QXSetLogLevel(vxtest::EmulatedOrvantisDevice::kSdkConsoleOff);
    }

    void TearDown() override {
        detector.reset();  // the detector goes before the SDK it calls
        if (sdkStarted) QXAdapterDeinitLib();
        viewer_work_mode.store(0);
    }

    // Starts one emulator per serial (with the extra arguments) and names
    // them all (and `extraEntries`) in the TCP camera variable.
    void startCameras(const std::vector<std::string>& serials, const std::vector<std::string>& extraArgs = {},
                      const std::string& extraEntries = "") {
        std::string list = extraEntries;
        for (const std::string& serial : serials) {
            auto emulator = std::make_unique<vxtest::EmulatorProcess>();
            std::vector<std::string> args = {"--serial", serial};
            args.insert(args.end(), extraArgs.begin(), extraArgs.end());
            std::string error;
            ASSERT_TRUE(emulator->start(args, error)) << error;
            list += (list.empty() ? "" : ",") + emulator->address();
            emulators.push_back(std::move(emulator));
        }
        env = std::make_unique<vxtest::ScopedEnv>(orvantis::kTcpCamerasVariable, list);
    }

    void startDetector(discovery_timing timing = kQuick) { detector = std::make_unique<device_detection>(timing); }

    // Waits until `count` cycles have published and the thread waits for a
    // request.
    bool published(int count) {
        return vxtest::waitUntil([&] { return cycles() >= count && detector->is_waiting(); }, kCycleWaitMs);
    }

    // What the UI's device refresh does with published results: the added
    // devices become current ones, the removed ones are forgotten, and the
    // flag is cleared.
    void takeResults() {
        for (const QX_DEVICE_INFO& d : detector->get_added_devices()) {
            detector->add_to_current_list(d);
            detector->remove_from_added_list(d.base_info);
        }
        for (const QX_DEVICE_BASE_INFO& d : detector->get_removed_devices()) {
            detector->remove_from_current_list(d);
            detector->remove_from_removed_list(d);
        }
        detector->set_results_ready(false);
    }

    std::vector<QX_DEVICE_INFO> currentDevices() {
        std::lock_guard<std::mutex> lock(detector->lists_mutex);
        return detector->current_devices;
    }

    vxtest::ViewerLogLines log;
    bool sdkStarted = false;
    std::vector<std::unique_ptr<vxtest::EmulatorProcess>> emulators;
    std::unique_ptr<vxtest::ScopedEnv> env;
    std::unique_ptr<device_detection> detector;
};

TEST_F(DeviceDiscovery, TcpCamerasAreFoundProbedAndPublishedAsAdded) {
    // A malformed entry is left out; the two cameras are listed.
    ASSERT_NO_FATAL_FAILURE(startCameras({"OD1-DISC-A", "OD1-DISC-B"}, {}, "10.0.0.300"));
    startDetector();
    ASSERT_TRUE(published(1));

    EXPECT_TRUE(detector->results_ready());
    EXPECT_EQ(detector->get_device_detect_status(), 0);
    const std::vector<QX_DEVICE_INFO> added = detector->get_added_devices();
    EXPECT_EQ(ids(added), (std::vector<std::string>{"OD1-DISC-A", "OD1-DISC-B"}));
    for (const QX_DEVICE_INFO& d : added) {
        EXPECT_EQ(d.open_status, QX_SUCCESS) << idOf(d);
        EXPECT_EQ(d.fw_error_code, 0u) << idOf(d);
        EXPECT_EQ(d.base_info.iface.type, QX_INTERFACE_TYPE_USB) << idOf(d);
        EXPECT_STREQ(d.base_info.iface.id, vxtest::EmulatedOrvantisDevice::kInterfaceId);
    }
    EXPECT_TRUE(detector->get_removed_devices().empty());
    EXPECT_TRUE(detector->orvantis_get_net_device_info().empty()) << "the cameras sit on the USB/TCP interface";
    {
        std::lock_guard<std::mutex> lock(detector->lists_mutex);
        EXPECT_EQ(detector->found_devices.size(), 2u);
    }

    // A refresh after the results were taken finds the same two cameras
    // again, each once, back in the added list.
    takeResults();
    detector->orvantis_device_refresh_notify();
    ASSERT_TRUE(published(2));
    EXPECT_EQ(ids(detector->get_added_devices()), (std::vector<std::string>{"OD1-DISC-A", "OD1-DISC-B"}));
    EXPECT_TRUE(currentDevices().empty()) << "found again: back through the added list";
    EXPECT_TRUE(detector->get_removed_devices().empty());
}

// A camera the viewer holds open stays listed by its address: the next
// cycle finds it once and does not report it removed.
TEST_F(DeviceDiscovery, CameraHeldOpenIsFoundOnce) {
    ASSERT_NO_FATAL_FAILURE(startCameras({"OD1-HELD"}));
    startDetector();
    ASSERT_TRUE(published(1));
    const std::vector<QX_DEVICE_INFO> added = detector->get_added_devices();
    ASSERT_EQ(added.size(), 1u);
    QX_INTERFACE_HANDLE iface = nullptr;
    QX_DEV_HANDLE device = nullptr;
    {
        auto cycle = detector->hold_cycle();
        ASSERT_EQ(QXAdapterOpenInterface(added[0].base_info.iface.id, &iface), QX_SUCCESS);
        ASSERT_EQ(QXAdapterOpenDevice(iface, added[0].base_info.id, &device, nullptr), QX_SUCCESS);
    }
    takeResults();
    detector->orvantis_device_refresh_notify();
    ASSERT_TRUE(published(2));
    {
        std::lock_guard<std::mutex> lock(detector->lists_mutex);
        ASSERT_EQ(detector->found_devices.size(), 1u);
        EXPECT_STREQ(detector->found_devices[0].id, "OD1-HELD");
    }
    EXPECT_TRUE(detector->get_removed_devices().empty());
    QXAdapterCloseDevice(device, false);
}

TEST_F(DeviceDiscovery, FirmwareInitErrorCountsAsOpenedOnlyInDebugWorkMode) {
    const struct {
        int workMode;
        int32_t status;
    } cases[] = {{0, QX_ERR_FIRMWARE_INIT}, {1, QX_SUCCESS}};
    ASSERT_NO_FATAL_FAILURE(startCameras({"OD1-FWERR-D"}, {"--fw-init-error", "1"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workMode);
        viewer_work_mode.store(c.workMode);
        vxtest::ViewerLogLines::clear();
        startDetector();
        ASSERT_TRUE(published(1));
        const std::vector<QX_DEVICE_INFO> added = detector->get_added_devices();
        ASSERT_EQ(ids(added), std::vector<std::string>{"OD1-FWERR-D"});
        EXPECT_EQ(added[0].open_status, c.status);
        EXPECT_NE(added[0].fw_error_code, 0u) << "the open reached the camera";
        detector.reset();
    }
}

TEST_F(DeviceDiscovery, VanishedCameraIsReportedRemovedAfterARefresh) {
    ASSERT_NO_FATAL_FAILURE(startCameras({"OD1-KEEP", "OD1-GONE"}));
    startDetector();
    ASSERT_TRUE(published(1));
    ASSERT_EQ(detector->get_added_devices().size(), 2u);
    takeResults();

    emulators[1]->stop();
    detector->orvantis_device_refresh_notify();
    ASSERT_TRUE(published(2));

    const std::vector<QX_DEVICE_BASE_INFO> removed = detector->get_removed_devices();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_STREQ(removed[0].id, "OD1-GONE");
    EXPECT_EQ(ids(detector->get_added_devices()), std::vector<std::string>{"OD1-KEEP"});
    EXPECT_EQ(ids(currentDevices()), std::vector<std::string>{"OD1-GONE"}) << "left for the UI to drop";

    // A removed device stays reported until the UI forgets it.
    detector->set_results_ready(false);
    detector->orvantis_device_refresh_notify();
    ASSERT_TRUE(published(3));
    EXPECT_EQ(detector->get_removed_devices().size(), 2u) << "reported again while still current";
    takeResults();
    EXPECT_TRUE(detector->get_removed_devices().empty());
    EXPECT_EQ(ids(currentDevices()), std::vector<std::string>{"OD1-KEEP"});
}

TEST_F(DeviceDiscovery, ResultsFlagHoldsBackTheNextCycleUntilCleared) {
    ASSERT_NO_FATAL_FAILURE(startCameras({"OD1-FLAG"}));
    startDetector();
    ASSERT_TRUE(published(1));

    // A refresh with the results not taken: the thread goes round without a
    // cycle, several times.
    const int before = vxtest::ViewerLogLines::count(kIterationStarted);
    detector->orvantis_device_refresh_notify();
    ASSERT_TRUE(vxtest::waitUntil([&] { return vxtest::ViewerLogLines::count(kIterationStarted) >= before + 3; },
                                  kCycleWaitMs));
    EXPECT_EQ(cycles(), 1);
    EXPECT_EQ(detector->get_device_detect_status(), 1);

    // Cleared: the next cycle runs without another request.
    detector->set_results_ready(false);
    ASSERT_TRUE(published(2));
    EXPECT_EQ(ids(detector->get_added_devices()), std::vector<std::string>{"OD1-FLAG"});
}

// The destructor ends each of the thread's waits, however long it would
// last.
TEST_F(DeviceDiscovery, DestructorEndsEveryWait) {
    enum class Waiting { FirstPause, ForRequest, ForResultsTaken };
    const struct {
        const char* name;
        Waiting where;
    } cases[] = {{"first pause", Waiting::FirstPause},
                 {"for a refresh request", Waiting::ForRequest},
                 {"for the results to be taken", Waiting::ForResultsTaken}};
    ASSERT_NO_FATAL_FAILURE(startCameras({"OD1-STOP"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::ViewerLogLines::clear();
        if (c.where == Waiting::FirstPause) {
            startDetector({kForever, kForever});
            ASSERT_TRUE(
                vxtest::waitUntil([] { return vxtest::ViewerLogLines::count(kIterationStarted) == 1; }, kCycleWaitMs));
        } else {
            startDetector({1ms, kForever});
            ASSERT_TRUE(published(1));
            if (c.where == Waiting::ForResultsTaken) {
                detector->orvantis_device_refresh_notify();
                ASSERT_TRUE(vxtest::waitUntil([] { return vxtest::ViewerLogLines::count(kIterationStarted) == 2; },
                                              kCycleWaitMs));
            }
        }
        detector.reset();  // returns: the wait was ended, not timed out
        EXPECT_EQ(cycles(), c.where == Waiting::FirstPause ? 0 : 1);
    }
}

TEST_F(DeviceDiscovery, DeviceIdentityAndLastRemovedIdTexts) {
    const auto record = [](const char* iface, const char* id, const char* model) {
        QX_DEVICE_BASE_INFO info{};
        std::strncpy(info.iface.id, iface, sizeof info.iface.id - 1);
        std::strncpy(info.id, id, sizeof info.id - 1);
        std::strncpy(info.modelName, model, sizeof info.modelName - 1);
        return info;
    };
    const struct {
        QX_DEVICE_BASE_INFO a, b;
        bool same;
    } pairs[] = {
        {record("usb-dpb", "SN1", "M1"), record("usb-dpb", "SN1", "M2"), true},
        {record("usb-dpb", "SN1", "M1"), record("eth0", "SN1", "M1"), false},
        {record("usb-dpb", "SN1", "M1"), record("usb-dpb", "SN2", "M1"), false},
        {record("usb-dpb", "SN1", "M1"), record("usb-dpb", "SN10", "M1"), false},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(orvantis::operator==(p.a, p.b), p.same)
            << p.a.iface.id << "/" << p.a.id << " vs " << p.b.iface.id << "/" << p.b.id;
    }

    startDetector({kForever, kForever});
    const std::string id31(31, 'x');
    const struct {
        std::string given, kept;
    } ids[] = {{"", ""},
               {"OD1-123", "OD1-123"},
               {id31, id31},
               {id31 + "y", id31},
               {std::string(40, 'z'), std::string(31, 'z')}};
    for (const auto& c : ids) {
        detector->set_last_remove_device(c.given);
        EXPECT_EQ(detector->get_last_remove_device(), c.kept) << c.given.size() << " characters";
    }
}

// Refresh requests made while a cycle runs are not remembered: the thread
// waits after publishing, and only a later request brings one more cycle.
class ThreadedDiscovery : public DeviceDiscovery {};

TEST_F(ThreadedDiscovery, RefreshRequestsDuringACycleCauseNoSecondCycle) {
    ASSERT_NO_FATAL_FAILURE(startCameras({"OD1-REFRESH"}));
    constexpr int kRequesters = 3;
    constexpr int kRequestsEach = 50;
    startDetector();
    ASSERT_TRUE(published(1));
    takeResults();
    {
        // An SDK restart's guard holds the requested cycle before its SDK
        // part, so every request below falls into that cycle.
        std::unique_lock<std::mutex> cycle = detector->hold_cycle();
        detector->orvantis_device_refresh_notify();
        std::vector<std::thread> requesters;
        for (int t = 0; t < kRequesters; ++t) {
            requesters.emplace_back([&] {
                for (int i = 0; i < kRequestsEach; ++i) detector->orvantis_device_refresh_notify();
            });
        }
        for (std::thread& t : requesters) t.join();
        EXPECT_EQ(cycles(), 1);
    }
    ASSERT_TRUE(published(2));
    EXPECT_EQ(detector->get_device_detect_status(), 0);

    takeResults();
    EXPECT_TRUE(detector->is_waiting()) << "no request is pending";
    EXPECT_EQ(cycles(), 2);
    detector->orvantis_device_refresh_notify();
    ASSERT_TRUE(published(3));
    EXPECT_EQ(cycles(), 3);
    EXPECT_EQ(ids(detector->get_added_devices()), std::vector<std::string>{"OD1-REFRESH"});
}

}  // namespace

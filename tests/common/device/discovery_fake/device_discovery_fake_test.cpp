// Discovery against the scriptable camera: the SDK failures no emulator
// gives. Enumeration and probe pass are called directly; the detector's
// thread only where its publishing is the point.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QXApiAdapter.h"
#include "ViewerLogLines.h"
#include "WaitUntil.h"
#include "device_detection.h"
#include "fake_qx.h"
#include "qx_device.h"

namespace {

using orvantis::device_detection;
using orvantis::QX_DEVICE_INFO;
using namespace std::chrono_literals;

constexpr int kCycleWaitMs = 30000;
constexpr const char* kCyclePublished = "detect delay time: ";

fake_qx::Camera& cam() { return fake_qx::camera(); }

class DiscoveryFake : public ::testing::Test {
protected:
    void SetUp() override {
        fake_qx::reset();
        vxtest::ViewerLogLines::clear();
        ASSERT_EQ(QXAdapterInitLib(), QX_SUCCESS);
    }
    void TearDown() override {
        detector.reset();
        QXAdapterDeinitLib();
    }

    // One enumeration and probe pass as a cycle runs them, starting from
    // empty lists.
    struct Pass {
        QX_STATUS status = 0;
        std::vector<QX_INTERFACE_INFO> ifaces;
        std::vector<QX_DEVICE_BASE_INFO> found;
        std::vector<QX_DEVICE_INFO> current, added;
    };
    static Pass runPass() {
        Pass p;
        p.status = orvantis::selectDevice(p.ifaces, "", "", p.found);
        device_detection::updateDevicesStatusParallel(p.found, p.current, p.added);
        return p;
    }

    bool published(int count) {
        return vxtest::waitUntil(
            [&] { return vxtest::ViewerLogLines::count(kCyclePublished) >= count && detector->is_waiting(); },
            kCycleWaitMs);
    }

    vxtest::ViewerLogLines log;
    std::unique_ptr<device_detection> detector;
};

// Where the camera's interface sits decides whether it is enumerated,
// opened while enumerated, and listed as a network interface.
TEST_F(DiscoveryFake, InterfaceTypeDecidesEnumerationAndListing) {
    const struct {
        int32_t type;
        bool found;
        int opens;  // enumeration open (USB only) and probe
    } cases[] = {
        {QX_INTERFACE_TYPE_USB, true, 2},
        {QX_INTERFACE_TYPE_ETHERNET, true, 1},
        {QX_INTERFACE_TYPE_WIFI, false, 0},  // listed, never opened
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        fake_qx::reset();
        cam().setInterfaceType(c.type);
        const Pass p = runPass();
        EXPECT_EQ(p.status, c.found ? QX_SUCCESS : QX_ERR_ERROR);
        EXPECT_EQ(p.found.size(), c.found ? 1u : 0u);
        EXPECT_EQ(p.added.size(), c.found ? 1u : 0u);
        EXPECT_EQ(cam().count("QXAdapterOpenDevice"), c.opens);
        EXPECT_EQ(p.ifaces.size(), c.type == QX_INTERFACE_TYPE_USB ? 0u : 1u);
        EXPECT_EQ(cam().count("QXAdapterUpdateDeviceList"), c.type == QX_INTERFACE_TYPE_WIFI ? 0 : 1);
        if (c.found) {
            EXPECT_EQ(p.added[0].open_status, QX_SUCCESS);
        }
    }
}

// A camera that cannot be opened is still found and published with the
// status of its own probe; a probe that cannot open the interface yields
// nothing.
TEST_F(DiscoveryFake, FailedOpensAreFoundAndPublishedWithTheirStatus) {
    const struct {
        const char* name;
        const char* call;
        int nth;  // 0: every call
        size_t added;
        int32_t status;
        bool errorLine;  // the enumeration logged the failed open
    } cases[] = {
        {"enumeration open fails", "QXAdapterOpenDevice", 1, 1, QX_SUCCESS, true},
        {"every open fails", "QXAdapterOpenDevice", 0, 1, QX_ERR_DEVICE, true},
        {"probe cannot open the interface", "QXAdapterOpenInterface", 2, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_qx::reset();
        vxtest::ViewerLogLines::clear();
        if (c.nth == 0) {
            cam().fail(c.call, QX_ERR_DEVICE);
        } else {
            cam().failNth(c.call, c.nth, QX_ERR_DEVICE);
        }
        const Pass p = runPass();
        ASSERT_EQ(p.found.size(), 1u);
        EXPECT_STREQ(p.found[0].id, fake_qx::kDeviceId);
        ASSERT_EQ(p.added.size(), c.added);
        if (c.added > 0) {
            EXPECT_EQ(p.added[0].open_status, c.status);
            EXPECT_EQ(p.added[0].fw_error_code, 0u);
        }
        EXPECT_EQ(vxtest::ViewerLogLines::count("(open failed, error: -1005)"), c.errorLine ? 1 : 0);
    }
}

// Whatever step of the enumeration fails, the cycle publishes an empty
// find, so the device the UI holds is reported removed.
TEST_F(DiscoveryFake, EnumerationFailureReportsTheHeldDeviceRemoved) {
    for (const char* call : {"QXAdapterUpdateInterfaceList", "QXAdapterGetInterfaceNumber", "QXAdapterGetInterfaceList",
                             "QXAdapterOpenInterface"}) {
        SCOPED_TRACE(call);
        fake_qx::reset();
        vxtest::ViewerLogLines::clear();
        detector = std::make_unique<device_detection>(orvantis::discovery_timing{1ms, 5ms});
        ASSERT_TRUE(published(1));
        for (const QX_DEVICE_INFO& d : detector->get_added_devices()) {
            detector->add_to_current_list(d);
            detector->remove_from_added_list(d.base_info);
        }
        detector->set_results_ready(false);

        cam().fail(call, QX_ERR_ERROR);
        detector->orvantis_device_refresh_notify();
        ASSERT_TRUE(published(2));
        const std::vector<QX_DEVICE_BASE_INFO> removed = detector->get_removed_devices();
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_STREQ(removed[0].id, fake_qx::kDeviceId);
        EXPECT_TRUE(detector->get_added_devices().empty());
        detector.reset();
    }
}

}  // namespace

// Holds and the interfaces' own locking: a camera that the context holds for
// an open stays listed through updates until the hold ends, and lookups go on
// while a discovery waits for the network.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TestKinds.h"
#include "dpbcam/QxInterfaceDpb.h"
#include "interface/QxInterfaceGev.h"

using orvantis::QxCamera;
using orvantis::QxCameraHold;
using orvantis::QxInterface;
using vxtest::ScriptedDpbInterface;
using vxtest::ScriptedGevInterface;

namespace {

// One way to reach a camera that is not open, and to make its device vanish
// from the next discovery.
struct HoldCase {
    const char* name;
    std::function<std::shared_ptr<QxInterface>()> make;
    std::function<QxCameraHold(QxInterface&)> hold;
    std::function<void(QxInterface&)> vanish;
};

TEST(InterfaceHolds, AHeldCameraStaysListedThroughUpdatesUntilTheHoldEnds) {
    const HoldCase cases[] = {
        {"placed by an open by IP",
         [] {
             auto dpb = std::make_shared<ScriptedDpbInterface>();
             dpb->reachable = {"10.1.2.3"};
             return dpb;
         },
         [](QxInterface& i) { return i.HoldDeviceByIP("10.1.2.3"); }, [](QxInterface&) {}},
        {"USB camera whose device is unplugged",
         [] {
             auto dpb = std::make_shared<ScriptedDpbInterface>();
             dpb->attached = {{"A", 1, 1, ""}, {"B", 1, 2, ""}};
             dpb->updateDeviceList();
             return dpb;
         },
         [](QxInterface& i) { return i.HoldDeviceByID("A"); },
         [](QxInterface& i) {
             static_cast<ScriptedDpbInterface&>(i).attached = {{"B", 1, 2, ""}};
         }},
        {"network camera that discovery no longer finds",
         [] {
             auto gev = std::make_shared<ScriptedGevInterface>(vxtest::ethernetAdapter());
             gev->answering = {{"SN1", "192.168.1.20", "M"}};
             gev->updateDeviceList();
             return gev;
         },
         [](QxInterface& i) { return i.HoldDeviceByID("SN1"); },
         [](QxInterface& i) { static_cast<ScriptedGevInterface&>(i).answering.clear(); }},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<QxInterface> iface = c.make();
        QxCameraHold hold = c.hold(*iface);
        ASSERT_TRUE(hold);
        const std::shared_ptr<QxCamera> cam = hold.camera();
        ASSERT_FALSE(cam->isInUse());

        c.vanish(*iface);
        iface->UpdateDeviceList();
        iface->UpdateDeviceList();
        EXPECT_EQ(cam, iface->GetDeviceByHandle(cam.get())) << "held: stays";

        hold.release();
        iface->UpdateDeviceList();
        EXPECT_FALSE(iface->GetDeviceByHandle(cam.get())) << "no longer held nor open: dropped";
    }
}

TEST(InterfaceHolds, HoldsCountOnePerHolderAndMoveWithTheirObject) {
    ScriptedDpbInterface dpb;
    dpb.reachable = {"10.1.2.3"};
    QxCameraHold first = dpb.HoldDeviceByIP("10.1.2.3");
    QxCameraHold second = dpb.HoldDeviceByIP("10.1.2.3");
    ASSERT_EQ(first.camera(), second.camera()) << "found again, not connected again";
    EXPECT_EQ(1, dpb.connectAttempts);
    const std::shared_ptr<QxCamera> cam = first.camera();

    QxCameraHold moved = std::move(second);
    first.release();
    dpb.UpdateDeviceList();
    EXPECT_EQ(cam, dpb.GetDeviceByHandle(cam.get())) << "the moved hold still holds";
    moved = QxCameraHold();
    dpb.UpdateDeviceList();
    EXPECT_FALSE(dpb.GetDeviceByHandle(cam.get()));
    EXPECT_FALSE(dpb.HoldDeviceByID("no such id"));
}

using InterfaceThreaded = ::testing::Test;

// Lookups, list copies and holds do not wait for a discovery in progress.
TEST_F(InterfaceThreaded, LookupsGoOnWhileADiscoveryWaitsForTheNetwork) {
    ScriptedGevInterface gev{vxtest::ethernetAdapter()};
    gev.answering = {{"SN1", "192.168.1.20", "M"}, {"SN2", "192.168.1.21", "M"}};
    gev.updateDeviceList();
    const std::shared_ptr<QxCamera> sn1 = gev.GetDeviceByID("SN1");
    ASSERT_TRUE(sn1);

    // The next discovery waits until the lookups below are done, or gives
    // up after a generous bound so that a lookup stuck behind it shows as a
    // failure instead of a hang.
    std::mutex m;
    std::condition_variable cv;
    bool discovering = false;
    bool lookupsDone = false;
    bool releasedByLookups = false;
    gev.onDiscover = [&] {
        std::unique_lock<std::mutex> lock(m);
        discovering = true;
        cv.notify_all();
        releasedByLookups = cv.wait_for(lock, std::chrono::seconds(30), [&] { return lookupsDone; });
    };
    std::thread update([&] { gev.UpdateDeviceList(); });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return discovering; });
    }

    EXPECT_EQ(sn1, gev.GetDeviceByHandle(sn1.get()));
    EXPECT_EQ(sn1, gev.GetDeviceByIP("192.168.1.20"));
    QX_DEVICE_BASE_INFO infos[2];
    EXPECT_EQ(2, gev.GetDeviceList(infos, 2));
    EXPECT_EQ(2u, gev.deviceCount());
    QxCameraHold hold = gev.HoldDeviceByID("SN2");
    EXPECT_TRUE(hold);
    {
        std::lock_guard<std::mutex> lock(m);
        lookupsDone = true;
    }
    cv.notify_all();
    update.join();
    EXPECT_TRUE(releasedByLookups) << "the lookups waited for the discovery";
}

}  // namespace

// The USB/TCP interface's device list over a scripted device world: USB
// reconciliation, the TCP list, opens by IP and the lookups of the base.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestKinds.h"
#include "dpbcam/QxInterfaceDpb.h"

using orvantis::QxCamera;
using vxtest::asTest;
using vxtest::idOf;
using vxtest::ScriptedDpbInterface;

namespace {

std::vector<std::string> ids(const orvantis::QxCameraList& list) {
    std::vector<std::string> out;
    for (const auto& cam : list) out.push_back(idOf(cam));
    return out;
}

using Ids = std::vector<std::string>;

// gtest builds a new fixture object for each test, so the scripted devices, the counters and the
// camera list start afresh every time.
class DpbInterface : public ::testing::Test {
protected:
    ScriptedDpbInterface iface;
};

TEST(DpbInterfaceReal, FindsNoCameraWhereNothingListens) {
    // Loopback only: an address where nothing listens refuses at once.
    orvantis::QxInterfaceDpb dpb;
    dpb.updateDeviceList();
    EXPECT_TRUE(dpb.devs().empty());
    QX_DEVICE_BASE_INFO out[2];
    EXPECT_EQ(dpb.GetDeviceList(out, 2), 0);
    // Both lookups by address must come back empty, and the check after them shows that a failed
    // open leaves no entry behind.
    EXPECT_FALSE(dpb.tryGetCameraByIP("127.255.255.254"));
    EXPECT_FALSE(dpb.GetDeviceByIP("127.255.255.254"));
    EXPECT_TRUE(dpb.devs().empty());
    EXPECT_EQ(dpb.ForceIP(0x001122AABBCCull, "10.0.0.2", "255.0.0.0", "0.0.0.0"), QX_ERR_NOT_IMPLEMENTED);
}

TEST_F(DpbInterface, UsbCamerasFollowTheUsbLibraryOrderAndKeepTheirObjects) {
    // The serials are deliberately not in alphabetical order, so sorting the list by id would fail
    // the next check.
    iface.attached = {{"SERIAL000002", 1, 5, ""}, {"SERIAL000001", 1, 6, ""}};
    iface.updateDeviceList();
    ASSERT_EQ(ids(iface.devs()), (Ids{"SERIAL000002", "SERIAL000001"}));
    const orvantis::QxCameraList first = iface.devs();

    iface.updateDeviceList();
    // The lists hold shared pointers, so equality here means the same objects and not merely
    // cameras with equal ids.
    EXPECT_EQ(iface.devs(), first) << "unchanged devices keep their camera objects";
    // Two devices over two updates: a count of 2 shows that the second update made no camera, not
    // even a temporary one.
    EXPECT_EQ(iface.madeCameras, 2);
    EXPECT_EQ(iface.devs()[0]->getInterface(), &iface);
}

TEST_F(DpbInterface, GetDeviceListCopiesAtMostCountRecordsInOrder) {
    iface.attached = {{"A", 1, 1, ""}, {"B", 1, 2, ""}, {"C", 1, 3, ""}};
    iface.updateDeviceList();

    QX_DEVICE_BASE_INFO out[3];
    // The fill pattern makes an untouched record recognisable: the third record must still start
    // with 0x7E after a call with count 2.
    std::memset(out, 0x7E, sizeof out);
    ASSERT_EQ(iface.GetDeviceList(out, 2), 2);
    EXPECT_STREQ(out[0].id, "A");
    EXPECT_STREQ(out[1].id, "B");
    EXPECT_EQ(out[1].usbInfo.addr, 2);
    EXPECT_EQ(static_cast<unsigned char>(out[2].id[0]), 0x7E) << "nothing past count is written";

    for (int count : {0, -1, -100}) {
        std::memset(out, 0x7E, sizeof out);
        EXPECT_EQ(iface.GetDeviceList(out, count), 0);
        EXPECT_EQ(static_cast<unsigned char>(out[0].id[0]), 0x7E);
    }
    // The array has room for exactly three records, so a count of 10 relies on the copy ending
    // with the list.
    EXPECT_EQ(iface.GetDeviceList(out, 10), 3);
    EXPECT_EQ(iface.GetDeviceList(nullptr, 3), 0);
}

TEST_F(DpbInterface, UnpluggedCameraLeavesWhenClosedAndStaysWhileOpen) {
    iface.attached = {{"A", 1, 1, ""}, {"B", 1, 2, ""}, {"C", 1, 3, ""}};
    iface.updateDeviceList();
    // Holding this pointer keeps the object alive after the list drops it, so the lookup by handle
    // at the end uses the address of a living camera.
    std::shared_ptr<QxCamera> a = iface.GetDeviceByID("A");
    asTest(a).setOpen(true);

    // A and B both disappear, but only A is open. B must leave on the first update, while A is
    // carried over behind the devices still attached.
    iface.attached = {{"C", 1, 3, ""}};
    {
        vxtest::LogCapture log;
        iface.updateDeviceList();
        // The second update checks that a camera which was itself carried over is carried over
        // again.
        iface.updateDeviceList();
        EXPECT_EQ(log.count("Push back old usb device: A"), 2) << "one debug line per update";
    }
    EXPECT_EQ(ids(iface.devs()), (Ids{"C", "A"})) << "the open camera stays, at the end";
    EXPECT_EQ(iface.GetDeviceByID("A"), a);

    asTest(a).setOpen(false);
    iface.updateDeviceList();
    EXPECT_EQ(ids(iface.devs()), (Ids{"C"}));
    EXPECT_FALSE(iface.GetDeviceByHandle(a.get()));
}

TEST_F(DpbInterface, ReplugAtAnotherAddressGivesANewCameraEvenWhenOpen) {
    // Each pass builds its own interface, so the open camera of one pass cannot affect the other.
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        ScriptedDpbInterface dpb;
        dpb.attached = {{"A", 1, 4, ""}, {"B", 1, 5, ""}};
        dpb.updateDeviceList();
        std::shared_ptr<QxCamera> old = dpb.GetDeviceByID("A");
        asTest(old).setOpen(open);

        // The same serial comes back at bus 2, address 9 instead of bus 1, address 4. Being open
        // saves a camera whose serial is gone, as in the unplug test, but not one whose serial
        // reappears elsewhere.
        dpb.attached = {{"A", 2, 9, ""}, {"B", 1, 5, ""}};
        dpb.updateDeviceList();
        ASSERT_EQ(ids(dpb.devs()), (Ids{"A", "B"}));
        std::shared_ptr<QxCamera> fresh = dpb.GetDeviceByID("A");
        EXPECT_NE(fresh, old);
        EXPECT_EQ(fresh->deviceInfo().usbInfo.bus, 2);
        EXPECT_EQ(fresh->deviceInfo().usbInfo.addr, 9);
        EXPECT_FALSE(dpb.GetDeviceByHandle(old.get()));
    }
}

TEST_F(DpbInterface, DeviceWithoutStreamIsTriedAgainNextUpdate) {
    iface.attached = {{"A", 1, 1, ""}, {"B", 1, 2, ""}};
    // A is attached but yields no stream. It is left out without stopping B from being listed.
    iface.noStream = {"A"};
    iface.updateDeviceList();
    EXPECT_EQ(ids(iface.devs()), (Ids{"B"}));

    iface.noStream.clear();
    iface.updateDeviceList();
    // A takes its place in USB order before B, although B's camera is older; newly made USB
    // cameras are not simply appended.
    EXPECT_EQ(ids(iface.devs()), (Ids{"A", "B"}));
}

TEST_F(DpbInterface, UsbStartFailureListsNoUsbCamera) {
    iface.attached = {{"A", 1, 1, ""}};
    iface.updateDeviceList();
    ASSERT_EQ(iface.devs().size(), 1u);
    // A is still attached and its camera is closed, so the empty list comes from the failed start
    // and not from an unplugged device.
    iface.failUsbStart(-99);
    iface.updateDeviceList();
    EXPECT_TRUE(iface.devs().empty());
    EXPECT_TRUE(iface.usbList().empty());
}

TEST_F(DpbInterface, EarlierCameraWinsForTheSameDeviceId) {
    // Two devices report the same device id (their descriptors say so).
    iface.attached = {{"S1", 1, 1, "SAME"}, {"S2", 1, 2, "SAME"}};
    iface.updateDeviceList();
    ASSERT_EQ(iface.devs().size(), 2u);
    // The lookup by device id returns the first match in list order. It compares the whole string
    // with case, so neither "same" nor "SAM" matches.
    EXPECT_EQ(iface.GetDeviceByID("SAME"), iface.devs()[0]);
    EXPECT_FALSE(iface.GetDeviceByID("same"));
    EXPECT_FALSE(iface.GetDeviceByID("SAM"));
    // The stream ids S1 and S2 stay distinct, so the second camera can still be reached here. The
    // network lookup must not return a USB camera for the same id.
    EXPECT_EQ(iface.getUsbDeviceByStreamID("S2"), iface.devs()[1]);
    EXPECT_FALSE(iface.getNetDeviceByStreamID("S2"));
}

TEST_F(DpbInterface, OpenByIpConnectsOnceAndAppends) {
    iface.attached = {{"A", 1, 1, ""}};
    iface.reachable = {"10.1.2.3"};
    iface.updateDeviceList();

    std::shared_ptr<QxCamera> cam = iface.GetDeviceByIP("10.1.2.3");
    ASSERT_TRUE(cam);
    EXPECT_EQ(iface.connectAttempts, 1);
    EXPECT_EQ(ids(iface.devs()), (Ids{"A", "10.1.2.3"}));

    EXPECT_FALSE(iface.GetDeviceByIP("10.9.9.9")) << "connection refused";
    // The refused address counts as an attempt, from 1 to 2, but adds nothing to the list.
    EXPECT_EQ(iface.connectAttempts, 2);
    EXPECT_EQ(iface.devs().size(), 2u);
}

TEST_F(DpbInterface, WildcardAndMalformedAddressesMakeNoConnection) {
    // The wildcard is scripted as reachable, so an empty result must come from the address check
    // and not from a refused connection.
    iface.reachable = {"0.0.0.0"};
    // "0" and "10.1" are short forms that some address parsers accept, and the last entry carries
    // a port. All of them must be turned away before a connection is tried.
    for (const char* ip : {"0.0.0.0", "", "0", "10.1", "10.0.0.1:7001"}) {
        EXPECT_FALSE(iface.tryGetCameraByIP(ip)) << ip;
        EXPECT_FALSE(iface.GetDeviceByIP(ip)) << ip;
    }
    EXPECT_EQ(iface.connectAttempts, 0);
    EXPECT_TRUE(iface.devs().empty());
}

TEST_F(DpbInterface, CameraOpenedByIpSurvivesUpdatesWhileOpen) {
    iface.reachable = {"10.1.2.3"};
    std::shared_ptr<QxCamera> cam = iface.GetDeviceByIP("10.1.2.3");
    ASSERT_TRUE(cam);
    asTest(cam).setOpen(true);

    iface.updateDeviceList();
    iface.updateDeviceList();
    EXPECT_EQ(iface.GetDeviceByHandle(cam.get()), cam);
    // The TCP stream library makes no stream by id, so no second camera
    // appears for the connected address.
    EXPECT_EQ(ids(iface.devs()), (Ids{"10.1.2.3"}));

    // No discovery finds this camera again, so being open was all that kept it listed. The local
    // pointer still holds the object, which makes the lookup by its address meaningful.
    asTest(cam).setOpen(false);
    iface.updateDeviceList();
    EXPECT_FALSE(iface.GetDeviceByHandle(cam.get())) << "dropped once closed";
    EXPECT_TRUE(iface.devs().empty());
}

TEST_F(DpbInterface, FreeDeviceListEmptiesEveryList) {
    iface.attached = {{"A", 1, 1, ""}};
    iface.updateDeviceList();
    // A weak pointer observes the camera without owning it. A shared pointer kept here would hold
    // the object alive and defeat the last check.
    std::weak_ptr<QxCamera> weak = iface.devs()[0];
    iface.freeDeviceList();
    EXPECT_TRUE(iface.devs().empty());
    EXPECT_TRUE(iface.usbList().empty());
    EXPECT_TRUE(weak.expired()) << "the lists were the only holders";
}

}  // namespace

// The network interface's device list over a scripted GigE Vision client:
// discovery reconciliation, placeholders, opens by IP and force IP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestKinds.h"
#include "interface/QxInterfaceGev.h"

using orvantis::QxCamera;
using vxtest::asTest;
using vxtest::idOf;
using vxtest::ipOf;
using vxtest::ScriptedGevInterface;

namespace {

using Ids = std::vector<std::string>;

// The order is kept on purpose: several tests below tell a kept camera from a replaced one by its
// position in the list.
std::vector<std::string> ids(const orvantis::QxCameraList& list) {
    std::vector<std::string> out;
    for (const auto& cam : list) out.push_back(idOf(cam));
    return out;
}

// Every test gets its own scripted client and an empty camera list, so counters such as
// connectAttempts start at zero.
class GevInterface : public ::testing::Test {
protected:
    ScriptedGevInterface iface{vxtest::ethernetAdapter()};
};

TEST_F(GevInterface, DiscoveryWindowAndStableObjects) {
    iface.answering = {{"SN1", "192.168.1.20", "M"}, {"SN2", "192.168.1.21", "M"}};
    iface.updateDeviceList();
    ASSERT_EQ(ids(iface.devs()), (Ids{"SN1", "SN2"}));
    const orvantis::QxCameraList first = iface.devs();
    iface.updateDeviceList();
    EXPECT_EQ(iface.devs(), first) << "same device at the same address keeps its camera";
    // One entry per update: each update runs a single discovery with a window of 2000, even when
    // the devices are already known.
    EXPECT_EQ(iface.discoveryWindows, (std::vector<unsigned long>{2000, 2000}));
}

// The outcome depends on the open state. A closed camera is dropped and a new one appended, which
// turns SN1, SN2 into SN2, SN1. An open one keeps its object, its place and its old address.
TEST_F(GevInterface, MovedDeviceGetsANewCameraUnlessOpen) {
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        ScriptedGevInterface gev{vxtest::ethernetAdapter()};
        gev.answering = {{"SN1", "192.168.1.20", "M"}, {"SN2", "192.168.1.21", "M"}};
        gev.updateDeviceList();
        std::shared_ptr<QxCamera> old = gev.GetDeviceByID("SN1");
        asTest(old).setOpen(open);

        // Only SN1 changes its address; SN2 stays put as the reference for the order checks.
        gev.answering = {{"SN1", "192.168.1.30", "M"}, {"SN2", "192.168.1.21", "M"}};
        gev.updateDeviceList();
        if (open) {
            EXPECT_EQ(ids(gev.devs()), (Ids{"SN1", "SN2"})) << "no second camera for the serial";
            EXPECT_EQ(gev.GetDeviceByID("SN1"), old);
            EXPECT_EQ(ipOf(old), "192.168.1.20") << "keeps its old information";
        } else {
            EXPECT_EQ(ids(gev.devs()), (Ids{"SN2", "SN1"})) << "the new camera goes to the end";
            // The old pointer is still held here, so an empty result means that the list let the
            // camera go.
            EXPECT_FALSE(gev.GetDeviceByHandle(old.get()));
            EXPECT_EQ(ipOf(gev.GetDeviceByID("SN1")), "192.168.1.30");
        }
    }
}

TEST_F(GevInterface, LostDeviceLeavesUnlessOpen) {
    iface.answering = {{"SN1", "192.168.1.20", "M"}, {"SN2", "192.168.1.21", "M"}, {"SN3", "192.168.1.22", "M"}};
    iface.updateDeviceList();
    // The open camera is the middle one, so the update has to remove entries on both sides of it
    // in one pass.
    asTest(iface.GetDeviceByID("SN2")).setOpen(true);
    iface.answering.clear();
    iface.updateDeviceList();
    EXPECT_EQ(ids(iface.devs()), (Ids{"SN2"}));
}

TEST_F(GevInterface, PlaceholderIsRemadeAndTurnsValidInsideTheSubnet) {
    // A device that reports this model is listed, but its camera is not valid. It can be found by
    // id like the others.
    iface.answering = {{"SN9", "10.0.0.9", orvantis::kInvalidNetCamModel}};
    iface.updateDeviceList();
    std::shared_ptr<QxCamera> first = iface.GetDeviceByID("SN9");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isValid());

    iface.updateDeviceList();
    std::shared_ptr<QxCamera> second = iface.GetDeviceByID("SN9");
    // Holding the first camera keeps its address in use, so a different pointer proves that a new
    // object was made.
    EXPECT_NE(second, first) << "a closed placeholder is made again on every update";

    // The same serial now answers with an ordinary model and a new address. The size check shows
    // that the valid camera replaces the placeholder instead of joining it.
    iface.answering = {{"SN9", "192.168.1.9", "M"}};
    iface.updateDeviceList();
    ASSERT_EQ(iface.devs().size(), 1u);
    EXPECT_TRUE(iface.devs()[0]->isValid());
}

TEST_F(GevInterface, OpenByIpOfAListedValidCameraMakesNoConnection) {
    iface.answering = {{"SN1", "192.168.1.20", "M"}};
    iface.updateDeviceList();
    // The address belongs to a listed valid camera, so that object is returned as it is and the
    // connection count stays at zero.
    EXPECT_EQ(iface.GetDeviceByIP("192.168.1.20"), iface.devs()[0]);
    EXPECT_EQ(iface.connectAttempts, 0);
}

TEST_F(GevInterface, OpenByIpReplacesAPlaceholderOnlyWhenTheDeviceAnswers) {
    // The placeholder sits between two valid cameras, so its removal and the append at the end
    // both show in the order of the ids.
    iface.answering = {
        {"SN1", "192.168.1.20", "M"}, {"SN9", "10.0.0.9", orvantis::kInvalidNetCamModel}, {"SN2", "192.168.1.21", "M"}};
    iface.updateDeviceList();
    std::shared_ptr<QxCamera> placeholder = iface.GetDeviceByID("SN9");

    // The attempt is made and fails. The placeholder must survive it as the same object in the
    // same place, so it may only be removed once the new camera exists.
    EXPECT_FALSE(iface.GetDeviceByIP("10.0.0.9")) << "no unicast answer";
    EXPECT_EQ(iface.connectAttempts, 1);
    EXPECT_EQ(ids(iface.devs()), (Ids{"SN1", "SN9", "SN2"}));
    EXPECT_EQ(iface.GetDeviceByID("SN9"), placeholder);

    iface.unicast["10.0.0.9"] = {"SN9", "10.0.0.9", "M"};
    std::shared_ptr<QxCamera> cam = iface.GetDeviceByIP("10.0.0.9");
    ASSERT_TRUE(cam);
    EXPECT_TRUE(cam->isValid());
    EXPECT_EQ(ids(iface.devs()), (Ids{"SN1", "SN2", "SN9"})) << "placeholder out, new camera at the end";
    EXPECT_FALSE(iface.GetDeviceByHandle(placeholder.get()));
}

TEST_F(GevInterface, CameraOpenedByIpStaysWhileOpenOrWhileDiscoveryFindsIt) {
    // The device answers only when addressed directly. It is not in the discovery script, so the
    // camera can enter the list only through the open by IP.
    iface.unicast["10.0.0.50"] = {"SN50", "10.0.0.50", "M"};
    std::shared_ptr<QxCamera> cam = iface.GetDeviceByIP("10.0.0.50");
    ASSERT_TRUE(cam);
    EXPECT_EQ(ids(iface.devs()), (Ids{"SN50"}));

    // Broadcast discovery does not reach it, but it is open.
    asTest(cam).setOpen(true);
    iface.updateDeviceList();
    EXPECT_EQ(iface.GetDeviceByHandle(cam.get()), cam);

    // Found by discovery at the same address: stays after closing too.
    iface.answering = {{"SN50", "10.0.0.50", "M"}};
    // Closing before the update removes the protection of the open state, so discovery alone must
    // now keep the camera.
    asTest(cam).setOpen(false);
    iface.updateDeviceList();
    EXPECT_EQ(iface.GetDeviceByHandle(cam.get()), cam);

    // Neither open nor discovered any longer, the camera leaves on the next update.
    iface.answering.clear();
    iface.updateDeviceList();
    EXPECT_FALSE(iface.GetDeviceByHandle(cam.get()));
}

TEST_F(GevInterface, WildcardAddressMakesNoConnection) {
    // A device is scripted to answer at the wildcard address, so the empty results show that the
    // address is turned away before the client is asked.
    iface.unicast["0.0.0.0"] = {"SN0", "0.0.0.0", "M"};
    EXPECT_FALSE(iface.tryGetCameraByIP("0.0.0.0"));
    EXPECT_FALSE(iface.GetDeviceByIP("0.0.0.0"));
    EXPECT_EQ(iface.connectAttempts, 0);
}

TEST_F(GevInterface, ForceIpParsesAddressesAndMapsClientResults) {
    // Each of these calls has one argument that does not parse: a mask octet above 255, an IPv6
    // address, then a word as gateway.
    EXPECT_EQ(iface.ForceIP(0x001122AABBCCull, "10.0.0.5", "255.255.255.999", "0.0.0.0"), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(iface.ForceIP(0x001122AABBCCull, "fe80::1", "255.255.255.0", "0.0.0.0"), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(iface.ForceIP(0x001122AABBCCull, "10.0.0.5", "255.255.255.0", "gateway"), QX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(iface.forceIPCalls, 0) << "nothing sent for an address that does not parse";

    ASSERT_EQ(iface.ForceIP(0x001122AABBCCull, "10.0.0.5", "255.255.255.0", "10.0.0.1"), QX_SUCCESS);
    EXPECT_EQ(iface.lastMac, 0x001122AABBCCull);
    EXPECT_EQ(iface.lastIp, 0x0A000005u);
    EXPECT_EQ(iface.lastMask, 0xFFFFFF00u);
    EXPECT_EQ(iface.lastGateway, 0x0A000001u);

    // Zero and positive client results count as success. -1 and -2 have statuses of their own, and
    // -7 stands for the other negative values, which fall back to the general error.
    const struct {
        int client;
        int status;
    } results[] = {{0, QX_SUCCESS}, {3, QX_SUCCESS}, {-1, QX_ERR_DEVICE}, {-2, QX_ERR_TIMEOUT}, {-7, QX_ERR_ERROR}};
    for (const auto& r : results) {
        iface.forceIPResult = r.client;
        EXPECT_EQ(iface.ForceIP(1, "10.0.0.5", "255.255.255.0", "0.0.0.0"), r.status) << r.client;
    }
}

// An adapter without an address: the client's sockets cannot reach anything,
// and the failures stay inside the interface.
TEST(GevInterfaceSeam, ClientFailuresFindNothingAndReportForceIpAsDeviceError) {
    const Poco::Net::NetworkInterface adapter;
    orvantis::QxInterfaceGev gev(adapter);
    gev.updateDeviceList();
    EXPECT_TRUE(gev.devs().empty());
    EXPECT_FALSE(gev.GetDeviceByIP("192.168.1.20"));
    EXPECT_EQ(gev.ForceIP(1, "10.0.0.5", "255.255.255.0", "0.0.0.0"), QX_ERR_DEVICE);
    // With the same adapter a mask that does not parse gives the parameter error and not the
    // device error, so parsing comes before any use of the client.
    EXPECT_EQ(gev.ForceIP(1, "10.0.0.5", "300.0.0.0", "0.0.0.0"), QX_ERR_INVALID_PARAMETER);
}

TEST_F(GevInterface, FreeDeviceListReleasesCamerasAndDiscoveredDevices) {
    iface.answering = {{"SN1", "192.168.1.20", "M"}};
    iface.updateDeviceList();
    // Observes the camera without owning it, so that expiry after the call proves no list still
    // holds it.
    std::weak_ptr<QxCamera> weak = iface.devs()[0];
    iface.freeDeviceList();
    EXPECT_TRUE(iface.devs().empty());
    EXPECT_TRUE(weak.expired());
    // The count is 1 although an update ran before, so the clearing belongs to freeDeviceList and
    // happens once.
    EXPECT_EQ(iface.clears, 1);
}

}  // namespace

// The network camera IP update end to end: an emulated GigE Vision camera
// in the veth lab (the SDK's adapter 10.77.0.1/24 with a default route via
// 10.77.0.254), the real SDK, the host scan pre-filling the gateway as the
// IP page does, a change of the camera's address, and after it the SDK's
// enumeration, the camera's persistent registers and an independent GigE
// Vision client (Aravis' arv-tool-0.8) all seeing the new address; and the
// same change with the program's discovery, whose awaited cycle lists the
// camera at its new address. Skipped where the lab cannot be built.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GevEmulatorDescriptor.h"
#include "GevLab.h"
#include "ProgramPath.h"
#include "QXApiAdapter.h"
#include "ScriptedDetector.h"
#include "WaitUntil.h"
#include "device_core.h"
#include "device_detection.h"
#include "device_ip_update.h"
#include "gvcp_wire.h"

namespace {

using orvantis::device_ip_update;
namespace reg = gevemu::reg;

constexpr const char* kSerial = "OG1-IPU-0001";
constexpr uint64_t kMac = 0x02004F470A1BULL;
constexpr const char* kMacText = "02:00:4f:47:0a:1b";
constexpr uint32_t kCameraIp = 0x0A4D000A;  // 10.77.0.10
constexpr const char* kCameraIpText = "10.77.0.10";
constexpr const char* kNewIp = "10.77.0.77";
constexpr uint32_t kNewIpValue = 0x0A4D004D;
constexpr const char* kNetmask = "255.255.255.0";
constexpr uint32_t kNetmaskValue = 0xFFFFFF00;
constexpr const char* kLabGateway = "10.77.0.254";
constexpr uint32_t kLabGatewayValue = 0x0A4D00FE;
constexpr const char* kToolName = "arv-tool-0.8";
constexpr int kToolTimeoutMs = 30000;
constexpr int kUpdateTimeoutMs = 60000;  // a bound for a hung update, not a duration under test
constexpr uint32_t kMaxDevices = 16;

// The device component's persistent network features, on the bootstrap
// registers of the persistent address, netmask and gateway.
std::string descriptorWithPersistentFeatures() {
    std::string text = vxtest::gevEmulatorDescriptor();
    const std::string component = "<component id=\"0x80000000\" name=\"device\" addr=\"0x02000000\">\n";
    const size_t at = text.find(component);
    if (at == std::string::npos) return {};
    text.insert(at + component.size(),
                "    <feature id=\"0x1010\" name=\"persistent ip\" rw=\"3\" absaddr=\"0x064C\"/>\n"
                "    <feature id=\"0x1011\" name=\"persistent netmask\" rw=\"3\" absaddr=\"0x065C\"/>\n"
                "    <feature id=\"0x1012\" name=\"persistent gateway\" rw=\"3\" absaddr=\"0x066C\"/>\n");
    return text;
}

// "Key: value" lines of the tool's output.
std::map<std::string, std::string> settings(const std::string& output) {
    std::map<std::string, std::string> out;
    std::stringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

class IpUpdateGev : public ::testing::Test {
protected:
    void SetUp() override {
        m_lab = std::make_unique<vxtest::GevLab>();
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();
        ASSERT_TRUE(m_lab->addDefaultRoute(kLabGateway));
        ASSERT_TRUE(m_lab->addDeviceAddress(kCameraIpText));
        gevemu::DeviceOptions options;
        options.identity.serial = kSerial;
        options.identity.mac = kMac;
        options.identity.ip = kCameraIp;
        options.identity.mask = kNetmaskValue;
        options.identity.gateway = 0;
        options.descriptorText = descriptorWithPersistentFeatures();
        ASSERT_FALSE(options.descriptorText.empty());
        m_camera = std::make_shared<gevemu::DeviceCore>(options);
        ASSERT_TRUE(m_lab->serve({m_camera}));
        ASSERT_TRUE(m_lab->startLibrary());
    }

    void TearDown() override {
        m_updater.reset();
        m_lab.reset();
    }

    // The SDK's record of the lab's adapter.
    QX_INTERFACE_INFO labInterface() {
        EXPECT_EQ(QXAdapterUpdateInterfaceList(), QX_SUCCESS);
        uint32_t count = 0;
        EXPECT_EQ(QXAdapterGetInterfaceNumber(&count), QX_SUCCESS);
        std::vector<QX_INTERFACE_INFO> infos(count);
        uint32_t filled = 0;
        EXPECT_EQ(QXAdapterGetInterfaceList(infos.data(), count, &filled), QX_SUCCESS);
        for (uint32_t i = 0; i < filled; ++i) {
            if (m_lab->ifaceId() == infos[i].id) return infos[i];
        }
        ADD_FAILURE() << "the lab's adapter is not listed";
        return {};
    }

    // The addresses of the cameras the SDK lists on the interface.
    std::vector<std::string> listedCameras(const QX_INTERFACE_INFO& iface) {
        std::vector<std::string> out;
        QX_INTERFACE_HANDLE handle = nullptr;
        if (QXAdapterOpenInterface(iface.id, &handle) != QX_SUCCESS || QXAdapterUpdateDeviceList(handle) != QX_SUCCESS) {
            ADD_FAILURE() << "cannot list the cameras of " << iface.id;
            return out;
        }
        QX_DEVICE_BASE_INFO infos[kMaxDevices] = {};
        uint32_t filled = 0;
        EXPECT_EQ(QXAdapterGetDeviceList(handle, infos, kMaxDevices, &filled), QX_SUCCESS);
        for (uint32_t i = 0; i < filled && i < kMaxDevices; ++i) out.push_back(infos[i].netInfo.ip);
        return out;
    }

    // The gateway the IP page pre-fills: the host scan's gateway of the
    // adapter whose MAC is the SDK interface's.
    static std::string scannedGateway(const QX_INTERFACE_INFO& iface) {
        std::string gateway;
        for (const orvantis::NET_INTERFACE_INFO& host : orvantis::net_interface_scan()) {
            if (device_ip_update::compare_mac_address(host.if_mac, iface.netInfo.mac)) gateway = host.if_gateway;
        }
        return gateway;
    }

    std::unique_ptr<vxtest::GevLab> m_lab;
    std::shared_ptr<gevemu::DeviceCore> m_camera;
    vxtest::ScriptedDetector m_detector;
    std::unique_ptr<device_ip_update> m_updater;
};

TEST_F(IpUpdateGev, ChangedAddressIsHeldPersistentlyAndSeenByAnotherClient) {
    const QX_INTERFACE_INFO iface = labInterface();
    const std::vector<std::string> before = {kCameraIpText};
    ASSERT_EQ(listedCameras(iface), before);
    const std::string gateway = scannedGateway(iface);
    EXPECT_EQ(gateway, kLabGateway);

    // The new address on the device side first, as the lab requires.
    ASSERT_TRUE(m_lab->addDeviceAddress(kNewIp));
    m_updater = std::make_unique<device_ip_update>();
    m_updater->orvantis_device_set_current_iface(iface);
    ASSERT_TRUE(m_updater->set_device_target_net_info(&m_detector, kMacText, kNewIp, gateway, kNetmask));
    ASSERT_TRUE(vxtest::waitUntil([this] { return m_updater->get_device_ip_update_status() == 5; },
                                  kUpdateTimeoutMs));
    EXPECT_EQ(m_updater->orvantis_device_ip_update_result(), 0);
    EXPECT_EQ(m_detector.refreshes, 1);

    // The camera holds the three persistent values and answers at the new
    // address.
    EXPECT_EQ(m_camera->readRegister(reg::kPersistentIp), kNewIpValue);
    EXPECT_EQ(m_camera->readRegister(reg::kPersistentMask), kNetmaskValue);
    EXPECT_EQ(m_camera->readRegister(reg::kPersistentGateway), kLabGatewayValue);
    EXPECT_EQ(m_camera->readRegister(reg::kCurrentIp), kNewIpValue);

    // The restarted SDK finds it there.
    const std::vector<std::string> after = {kNewIp};
    EXPECT_EQ(listedCameras(labInterface()), after);

    const std::string tool = vxtest::findProgram(kToolName);
    if (tool.empty()) GTEST_SKIP() << kToolName << " is not installed";
    std::string output;
    ASSERT_EQ(vxtest::runProgram({tool, "-a", kNewIp, "network"}, kToolTimeoutMs, output), 0) << output;
    const auto read = settings(output);
    const std::map<std::string, std::string> expected = {
        {"Current IP", kNewIp},
        {"Persistent IP", kNewIp},
        {"Persistent Mask", kNetmask},
        {"Persistent Gateway", kLabGateway},
    };
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(read.count(key)) << key << "\n" << output;
        EXPECT_EQ(read.at(key), value) << key;
    }
}

// The same change driven as the IP page drives it, with the program's
// discovery: the camera and the adapter come from a discovery cycle, and the
// cycle the update waits for lists the camera at its new address.
TEST_F(IpUpdateGev, AwaitedDiscoveryCycleListsTheCameraAtItsNewAddress) {
    constexpr std::chrono::milliseconds kNoPause{0};
    constexpr std::chrono::milliseconds kWaitStep{10};
    orvantis::device_detection detector(orvantis::discovery_timing{kNoPause, kWaitStep});
    // The lab's device side carries addresses too, so the SDK lists it as
    // an adapter of its own: the cameras found through the host side.
    auto cameraAddresses = [&detector] {
        std::vector<std::string> out;
        for (const QX_DEVICE_BASE_INFO& info : detector.orvantis_get_net_device_info()) {
            if (std::strcmp(info.iface.netInfo.ip, vxtest::VethLab::kHostAddress) == 0) out.push_back(info.netInfo.ip);
        }
        return out;
    };
    const std::vector<std::string> before = {kCameraIpText};
    ASSERT_TRUE(vxtest::waitUntil([&] { return detector.is_waiting() && cameraAddresses() == before; },
                                  kUpdateTimeoutMs));
    QX_INTERFACE_INFO iface{};
    for (const QX_INTERFACE_INFO& info : detector.orvantis_get_net_interface_info()) {
        if (std::strcmp(info.netInfo.ip, vxtest::VethLab::kHostAddress) == 0) iface = info;
    }
    ASSERT_NE(iface.id[0], '\0') << "discovery did not publish the lab's adapter";
    // The device refresh took the cycle's results; the page clears the lists
    // before it starts a change.
    detector.set_results_ready(false);
    detector.clear_all_devices();

    ASSERT_TRUE(m_lab->addDeviceAddress(kNewIp));
    // Destroyed before the detector it was given.
    auto updater = std::make_unique<device_ip_update>();
    updater->orvantis_device_set_current_iface(iface);
    ASSERT_TRUE(updater->set_device_target_net_info(&detector, kMacText, kNewIp, scannedGateway(iface), kNetmask));
    ASSERT_TRUE(vxtest::waitUntil([&] { return updater->get_device_ip_update_status() == 5; }, kUpdateTimeoutMs));
    EXPECT_EQ(updater->orvantis_device_ip_update_result(), 0);
    const std::vector<std::string> after = {kNewIp};
    EXPECT_EQ(cameraAddresses(), after);
    EXPECT_EQ(m_camera->readRegister(reg::kPersistentIp), kNewIpValue);
}

}  // namespace

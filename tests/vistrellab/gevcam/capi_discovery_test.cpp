// Network cameras through the C API, found by discovery on the SDK's adapter
// of a veth lab (tests/support/VethLab.h): two emulated devices on the device
// side, an Orvantis G1 in the subnet and a device outside it that answers only
// the second search and has no model name. Listing and its records, the
// handle a later update keeps, open by id and by address with feature reads
// and writes reaching the device's registers, the nameless device refused
// before any traffic, force IP to a new address, and the storage component's
// byte arrays. Skipped where the lab cannot be built (tests/support/GevLab.h).
#include <gtest/gtest.h>

#include <Poco/Net/IPAddress.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GevEmulatorDescriptor.h"
#include "GevLab.h"
#include "LogCapture.h"
#include "QXApi.h"
#include "device_core.h"
#include "gev/NetAdditions.h"

namespace {

// The camera in the subnet.
constexpr const char* kSerial = "OG1-CAPI-0001";
// The same address as kMacText, first octet highest, so the two must change together. The nameless
// device gets this value plus one.
constexpr uint64_t kMac = 0x02004F470A1BULL;
constexpr const char* kMacText = "02:00:4F:47:0A:1B";  // as the camera record writes it
constexpr const char* kCameraIp = "10.77.0.10";
constexpr const char* kMask = "255.255.255.0";
constexpr const char* kGateway = "10.77.0.254";
constexpr const char* kUserName = "capi-camera";
// The nameless device outside the subnet.
constexpr const char* kNamelessSerial = "OG1-CAPI-0002";
constexpr const char* kNamelessIp = "192.168.50.7";
// What the list shows as model name for a device that reports an empty one.
constexpr const char* kInvalidNetCam = "InvalidNetCam";
// Where force IP moves the camera.
constexpr const char* kMovedIp = "10.77.0.20";

// Features of the emulator's descriptor and the registers behind them.
constexpr uint32_t kExposure = 0x1301;
constexpr int32_t kLeftIrExposureDefault = 100;
// The register that the color component's exposure is written to; the test reads it straight from
// the emulator, past the library.
constexpr uint32_t kColorExposureRegister = 0x02100010;
constexpr uint32_t kParameterBlock = 0x600A;
constexpr uint32_t kIspBlock = 0x600B;
constexpr uint32_t kStorageBlockBytes = 4096;

uint32_t ipValue(const std::string& text) { return Orvantis::Net::toInt(Poco::Net::IPAddress(text)); }

// Both devices share mask, gateway, user name and descriptor, so a test can tell them apart by
// serial number, address, model and MAC address. With secondSearchOnly set, a device stays silent
// in the first search.
gevemu::DeviceOptions device(const std::string& serial, const std::string& ip, const std::string& model, uint64_t mac,
                             bool secondSearchOnly) {
    gevemu::DeviceOptions o;
    o.identity.serial = serial;
    o.identity.ip = ipValue(ip);
    o.identity.mask = ipValue(kMask);
    o.identity.gateway = ipValue(kGateway);
    o.identity.manufacturer = "Orvantis";
    o.identity.model = model;
    o.identity.userName = kUserName;
    o.identity.mac = mac;
    o.identity.secondSearchOnly = secondSearchOnly;
    o.descriptorText = vxtest::gevEmulatorDescriptor();
    return o;
}

class GevCapiDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        m_lab = std::make_unique<vxtest::GevLab>();
        // A skip here keeps the test body from running, but TearDown still runs, so it must cope
        // with a lab that was not built.
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();
        // The addresses have to exist on the device side before serve() starts devices that answer
        // from them.
        for (const char* ip : {kCameraIp, kNamelessIp}) ASSERT_TRUE(m_lab->addDeviceAddress(ip));
        m_camera = std::make_shared<gevemu::DeviceCore>(device(kSerial, kCameraIp, "Orvantis G1", kMac, false));
        m_nameless = std::make_shared<gevemu::DeviceCore>(device(kNamelessSerial, kNamelessIp, "", kMac + 1, true));
        ASSERT_TRUE(m_lab->serve({m_camera, m_nameless}));
        startLibrary();
    }
    void TearDown() override { m_lab.reset(); }

    // Starts the library (again) and opens the interface of the SDK's side.
    void startLibrary() {
        ASSERT_TRUE(m_lab->startLibrary());
        m_ifaceId = m_lab->ifaceId();
        m_iface = m_lab->iface();
    }

    // Asks for the count, then fetches that many records and cuts the vector to the number really
    // filled in, so callers can trust size().
    std::vector<QX_DEVICE_BASE_INFO> listed() const {
        uint32_t count = 0;
        EXPECT_EQ(QXGetDeviceNumber(m_iface, &count), QX_SUCCESS);
        std::vector<QX_DEVICE_BASE_INFO> infos(count);
        uint32_t filled = 0;
        EXPECT_EQ(QXGetDeviceList(m_iface, infos.data(), count, &filled), QX_SUCCESS);
        infos.resize(filled);
        return infos;
    }

    // The result points into infos and lives no longer than that vector. With a temporary list it
    // may be compared with null but not kept.
    static const QX_DEVICE_BASE_INFO* find(const std::vector<QX_DEVICE_BASE_INFO>& infos, const char* serial) {
        for (const QX_DEVICE_BASE_INFO& info : infos) {
            if (std::strcmp(info.id, serial) == 0) return &info;
        }
        return nullptr;
    }

    // Returns null on failure, and callers have to check: a function with a result cannot use the
    // fatal ASSERT macros.
    QX_DEV_HANDLE openById(const char* serial) {
        QX_DEV_HANDLE dev = nullptr;
        // Starts as all ones so that the 0 checked below must have been written by the call.
        QX_FW_ERRORCODE fw = ~0u;
        EXPECT_EQ(QXOpenDevice(m_iface, serial, &dev, &fw), QX_SUCCESS);
        EXPECT_EQ(fw, 0u);
        return dev;
    }

    std::unique_ptr<vxtest::GevLab> m_lab;
    std::shared_ptr<gevemu::DeviceCore> m_camera;
    std::shared_ptr<gevemu::DeviceCore> m_nameless;
    std::string m_ifaceId;
    QX_INTERFACE_HANDLE m_iface = nullptr;
};

TEST_F(GevCapiDiscovery, UpdateListsBothDevicesAndKeepsTheCameraAcrossUpdates) {
    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    const std::vector<QX_DEVICE_BASE_INFO> first = listed();
    ASSERT_EQ(first.size(), 2u);
    const QX_DEVICE_BASE_INFO* cam = find(first, kSerial);
    ASSERT_NE(cam, nullptr);
    EXPECT_STREQ(cam->iface.id, m_ifaceId.c_str());
    EXPECT_STREQ(cam->vendorName, "Orvantis");
    EXPECT_STREQ(cam->modelName, "Orvantis G1");
    EXPECT_STREQ(cam->userDefinedName, kUserName);
    EXPECT_STREQ(cam->netInfo.mac, kMacText);
    EXPECT_STREQ(cam->netInfo.ip, kCameraIp);
    EXPECT_STREQ(cam->netInfo.netmask, kMask);
    EXPECT_STREQ(cam->netInfo.gateway, kGateway);
    const QX_DEVICE_BASE_INFO* nameless = find(first, kNamelessSerial);
    ASSERT_NE(nameless, nullptr) << "the second search finds the device outside the subnet";
    EXPECT_STREQ(nameless->modelName, kInvalidNetCam);
    EXPECT_STREQ(nameless->netInfo.ip, kNamelessIp);

    // Opened and closed again just to learn the camera's handle, which the second update has to
    // preserve.
    const QX_DEV_HANDLE before = openById(kSerial);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(QXCloseDevice(before, false), QX_SUCCESS);

    // Found again with the same serial number and address: the same camera,
    // although it is closed.
    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    EXPECT_EQ(listed().size(), 2u);
    const QX_DEV_HANDLE after = openById(kSerial);
    EXPECT_EQ(after, before);
    // The comparison above does not end the test when it fails, so the handle may be null here.
    if (after) {
        EXPECT_EQ(QXCloseDevice(after, false), QX_SUCCESS);
    }
}

TEST_F(GevCapiDiscovery, OpenByIdAndByAddressReadAndWriteTheDevice) {
    struct Case {
        const char* name;
        bool byAddress;
        int32_t colorExposure;
    };
    // The two exposures differ because the emulated camera outlives the library's restart: with
    // equal values the second case could pass on what the first one wrote.
    const Case cases[] = {
        {"by id after an update", false, 321},
        {"by address without an update", true, 654},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a freshly started library, so that opening by address cannot draw on the
        // device list the first case built.
        startLibrary();
        QX_DEV_HANDLE dev = nullptr;
        if (c.byAddress) {
            ASSERT_EQ(QXOpenDeviceWithIP(m_iface, kCameraIp, &dev), QX_SUCCESS);
        } else {
            ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
            dev = openById(kSerial);
        }
        ASSERT_NE(dev, nullptr);

        QX_DEVICE_BASE_INFO info{};
        ASSERT_EQ(QXGetDeviceInfo(dev, &info), QX_SUCCESS);
        EXPECT_STREQ(info.id, kSerial);
        EXPECT_STREQ(info.modelName, "Orvantis G1");
        EXPECT_STREQ(info.netInfo.mac, kMacText);
        EXPECT_STREQ(info.netInfo.ip, kCameraIp);

        int32_t value = 0;
        EXPECT_EQ(QXGetInt(dev, QX_COMPONENT_LEFT_IR, kExposure, &value), QX_SUCCESS);
        EXPECT_EQ(value, kLeftIrExposureDefault);
        ASSERT_EQ(QXSetInt(dev, QX_COMPONENT_COLOR, kExposure, c.colorExposure), QX_SUCCESS);
        // Looks into the emulator itself; reading back through the API alone could be satisfied by
        // a value kept in the library.
        EXPECT_EQ(m_camera->readRegister(kColorExposureRegister), static_cast<uint32_t>(c.colorExposure))
            << "the write reached the device's register";
        EXPECT_EQ(QXGetInt(dev, QX_COMPONENT_COLOR, kExposure, &value), QX_SUCCESS);
        EXPECT_EQ(value, c.colorExposure);
        EXPECT_EQ(QXCloseDevice(dev, false), QX_SUCCESS);
    }
}

TEST_F(GevCapiDiscovery, NamelessDeviceIsListedButRefusedBeforeAnyTraffic) {
    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    ASSERT_NE(find(listed(), kNamelessSerial), nullptr);
    // Set up after the update and right before the open, so the message looked for belongs to the
    // refused open.
    vxtest::LogCapture log;
    QX_DEV_HANDLE dev = nullptr;
    EXPECT_EQ(QXOpenDevice(m_iface, kNamelessSerial, &dev, nullptr), QX_ERR_DEVICE);
    EXPECT_EQ(dev, nullptr);
    EXPECT_TRUE(log.contains("Invalid device info!"));
    // The log is not empty, since the device was found by discovery. rfind from position 0 returns
    // 0 only if the line begins with the word, so any other command fails the check.
    for (const std::string& line : m_nameless->commandLog()) {
        EXPECT_EQ(line.rfind("DISCOVERY", 0), 0u) << "only discovery reached the device: " << line;
    }
}

TEST_F(GevCapiDiscovery, ForceIpMovesAClosedCameraAndTheNextUpdateListsItThere) {
    ASSERT_TRUE(m_lab->addDeviceAddress(kMovedIp)) << "the new address exists before the device answers from it";
    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    // Leaves a closed camera behind, known to the library under the old address, and a handle to
    // compare with later.
    const QX_DEV_HANDLE before = openById(kSerial);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(QXCloseDevice(before, false), QX_SUCCESS);

    struct Case {
        const char* name;
        const char* mac;
        QX_STATUS status;
    };
    // The unknown address comes first, while the camera is still in its old place. The second is
    // written in lower case, unlike kMacText, so the match must not depend on case.
    const Case cases[] = {
        {"no device has the MAC address", "02:00:4f:47:0a:99", QX_ERR_TIMEOUT},
        {"the camera's MAC address, lower-case", "02:00:4f:47:0a:1b", QX_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXForceDeviceIP(m_iface, c.mac, kMovedIp, kMask, kGateway), c.status);
    }

    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    const std::vector<QX_DEVICE_BASE_INFO> moved = listed();
    // The moved camera and the nameless device make 2; an entry left over from the old address
    // would make 3.
    EXPECT_EQ(moved.size(), 2u) << "the camera of the old address left the list";
    const QX_DEVICE_BASE_INFO* cam = find(moved, kSerial);
    ASSERT_NE(cam, nullptr);
    EXPECT_STREQ(cam->netInfo.ip, kMovedIp);

    const QX_DEV_HANDLE after = openById(kSerial);
    ASSERT_NE(after, nullptr);
    // The counterpart of the test with two updates: there serial number and address both stayed
    // and so did the handle, here the address changed. The old handle is compared and not used for
    // any call.
    EXPECT_NE(after, before) << "a new camera for the new address";
    int32_t value = 0;
    // A feature read through the new handle shows that it really reaches the device at its new
    // address.
    EXPECT_EQ(QXGetInt(after, QX_COMPONENT_LEFT_IR, kExposure, &value), QX_SUCCESS);
    EXPECT_EQ(value, kLeftIrExposureDefault);
    EXPECT_EQ(QXCloseDevice(after, false), QX_SUCCESS);
}

TEST_F(GevCapiDiscovery, StorageByteArraysRoundTripThroughTheDevice) {
    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    QX_DEV_HANDLE dev = openById(kSerial);
    ASSERT_NE(dev, nullptr);
    for (uint32_t feature : {kParameterBlock, kIspBlock}) {
        uint32_t size = 0;
        EXPECT_EQ(QXGetByteArraySize(dev, QX_COMPONENT_STORAGE, feature, &size), QX_SUCCESS);
        EXPECT_EQ(size, kStorageBlockBytes) << std::hex << feature;
    }

    std::vector<uint8_t> block(kStorageBlockBytes);
    // Runs 3, 10, 17 and so on, wrapping from 255 at index 36 to 6 at index 37. As 7 is odd, the
    // pattern repeats only after 256 bytes, so data shifted by less than that would not compare
    // equal.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(QXSetByteArray(dev, QX_COMPONENT_STORAGE, kParameterBlock, block.data(), kStorageBlockBytes), QX_SUCCESS);

    // Read back after a reopen: the device kept it.
    ASSERT_EQ(QXCloseDevice(dev, false), QX_SUCCESS);
    dev = openById(kSerial);
    ASSERT_NE(dev, nullptr);
    std::vector<uint8_t> back(kStorageBlockBytes);
    ASSERT_EQ(QXGetByteArray(dev, QX_COMPONENT_STORAGE, kParameterBlock, back.data(), kStorageBlockBytes), QX_SUCCESS);
    EXPECT_EQ(back, block);

    std::vector<uint8_t> isp(kStorageBlockBytes);
    ASSERT_EQ(QXGetByteArray(dev, QX_COMPONENT_STORAGE, kIspBlock, isp.data(), kStorageBlockBytes), QX_SUCCESS);
    // The other block still begins with its own mark, so the write to the parameter block did not
    // land here.
    EXPECT_EQ(std::string(isp.begin(), isp.begin() + 4), "QISP");
    EXPECT_EQ(QXCloseDevice(dev, false), QX_SUCCESS);
}

// The features the network camera adds to the device component, through the
// typed calls: the client's own settings come from the device object, and
// the C API's range check refuses a heartbeat time-out outside 500..30000
// before anything is sent.
TEST_F(GevCapiDiscovery, AddedDeviceFeaturesKeepTheirRangesAndDefaults) {
    constexpr uint32_t kKeepAliveTimeout = 0x1204;
    constexpr uint32_t kAcceptablePercent = 0x1015;
    constexpr uint32_t kLinkCmdTimeout = 0x1018;
    constexpr uint32_t kHeartbeatTimeoutRegister = 0x0938;
    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    QX_DEV_HANDLE dev = openById(kSerial);
    ASSERT_NE(dev, nullptr);

    int32_t value = 0;
    // Nothing has set these two yet, so the reads show the defaults.
    EXPECT_EQ(QXGetInt(dev, QX_COMPONENT_DEVICE, kAcceptablePercent, &value), QX_SUCCESS);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(QXGetInt(dev, QX_COMPONENT_DEVICE, kLinkCmdTimeout, &value), QX_SUCCESS);
    EXPECT_EQ(value, 20);

    struct Case {
        int32_t timeoutMs;
        QX_STATUS status;
    };
    // One below and one above the allowed range, then a value inside it. The accepted one is last
    // because the checks after the loop expect it to be in force.
    const Case cases[] = {{499, QX_ERR_OUT_OF_RANGE}, {30001, QX_ERR_OUT_OF_RANGE}, {600, QX_SUCCESS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        // The camera has logged commands since it was served, opening included, so the search
        // below starts at the entries added from here on.
        const auto writesBefore = m_camera->commandLog().size();
        EXPECT_EQ(QXSetInt(dev, QX_COMPONENT_DEVICE, kKeepAliveTimeout, c.timeoutMs), c.status);
        bool written = false;
        // One copy serves the whole search, so its size and entries stay the same even if the
        // device logs more meanwhile.
        const std::vector<std::string> log = m_camera->commandLog();
        for (std::size_t i = writesBefore; i < log.size(); ++i) {
            written = written ||
                      (log[i].find("WRITEREG") != std::string::npos && log[i].find("0x00000938=") != std::string::npos);
        }
        // A refused value must leave no write of the time-out register, and an accepted one must
        // leave one; other commands logged in between do not matter.
        EXPECT_EQ(written, c.status == QX_SUCCESS);
    }
    // Checked on the device and then through the API, so both sides agree on 600.
    EXPECT_EQ(m_camera->readRegister(kHeartbeatTimeoutRegister), 600u);
    EXPECT_EQ(QXGetInt(dev, QX_COMPONENT_DEVICE, kKeepAliveTimeout, &value), QX_SUCCESS);
    EXPECT_EQ(value, 600);
    EXPECT_EQ(QXCloseDevice(dev, false), QX_SUCCESS);
}

}  // namespace

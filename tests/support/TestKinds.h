// Test-only camera kind and interfaces. The camera is a record and an open
// flag; the interfaces replace the transport seams of the USB/TCP and network
// interfaces with a scripted device world, so that their list logic runs
// without hardware, and a plain interface gives the context a device list
// that a test controls. Header-only; the interface, context and C API tests
// use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IdleCamera.h"
#include "camera/QxCamera.h"
#include "dpbcam/QxInterfaceDpb.h"
#include "interface/QxInterface.h"
#include "interface/QxInterfaceGev.h"

namespace vxtest {

// --- Camera -----------------------------------------------------------------

struct CameraSpec {
    std::string id;        // device id text (serial number)
    std::string streamId;  // stream id (USB/TCP cameras)
    std::string ip;        // IP text of the network block (network cameras)
    std::string model;     // model name; "InvalidNetCam" makes a placeholder
    int bus = 0;           // USB bus number and device address
    int addr = 0;
};

class TestCamera : public IdleCamera {
public:
    TestCamera(orvantis::QxInterface* iface, CameraSpec shape) : IdleCamera(iface), m_spec(std::move(shape)) {
        setInfoAfterConstruct(m_devInfo);
    }

    bool isValid() override { return m_spec.model != orvantis::kInvalidNetCamModel; }
    void setOpen(bool open) { m_isOpen = open; }
    const CameraSpec& shape() const { return m_spec; }

protected:
    void setInfoAfterConstruct(QX_DEVICE_BASE_INFO& info) override {
        info = QX_DEVICE_BASE_INFO{};
        if (m_interface != nullptr) info.iface = m_interface->info();
        orvantis::setFieldText(info.id, m_spec.id);
        orvantis::setFieldText(info.modelName, m_spec.model);
        if (!m_spec.ip.empty()) {
            orvantis::setFieldText(info.netInfo.ip, m_spec.ip);
        } else {
            info.usbInfo.bus = m_spec.bus;
            info.usbInfo.addr = m_spec.addr;
        }
    }
    // No device to read features from.
    int doReadFeature(orvantis::QxComponent*, orvantis::QxFeature*) override { return QX_ERR_NOT_IMPLEMENTED; }
    int doWriteFeature(orvantis::QxComponent*, orvantis::QxFeature*, const void*, int) override {
        return QX_ERR_NOT_IMPLEMENTED;
    }

private:
    CameraSpec m_spec;
};

inline TestCamera& asTest(const std::shared_ptr<orvantis::QxCamera>& cam) { return static_cast<TestCamera&>(*cam); }

inline std::string idOf(const std::shared_ptr<orvantis::QxCamera>& cam) {
    return orvantis::fieldText(cam->deviceInfo().id);
}

inline std::string ipOf(const std::shared_ptr<orvantis::QxCamera>& cam) {
    return orvantis::fieldText(cam->deviceInfo().netInfo.ip);
}

// --- A plain interface --------------------------------------------------------

// Its device list is whatever the test puts there; an update runs `onUpdate`
// under the interface's list mutex.
class TestInterface : public orvantis::QxInterface {
public:
    explicit TestInterface(const std::string& id, QX_INTERFACE_TYPE type = QX_INTERFACE_TYPE_OTHER_NET) {
        orvantis::setFieldText(m_info.name, id);
        orvantis::setFieldText(m_info.id, id);
        m_info.type = type;
    }

    std::shared_ptr<orvantis::QxCamera> add(const std::string& deviceId) {
        CameraSpec shape;
        shape.id = deviceId;
        return add(std::move(shape));
    }
    std::shared_ptr<orvantis::QxCamera> add(CameraSpec shape) {
        auto cam = std::make_shared<TestCamera>(this, std::move(shape));
        std::lock_guard<std::mutex> lock(m_listMutex);
        m_devs.push_back(cam);
        return cam;
    }

    orvantis::QxCameraList& devs() override { return m_devs; }
    void updateDeviceList() override {
        ++updates;
        if (!onUpdate) return;
        std::lock_guard<std::mutex> lock(m_listMutex);
        onUpdate(*this);
    }
    void freeDeviceList() override { releaseDevices(); }
    std::shared_ptr<orvantis::QxCamera> tryGetCameraByIP(const std::string&) override { return {}; }

    std::function<void(TestInterface&)> onUpdate;
    std::atomic<int> updates{0};

private:
    orvantis::QxCameraList m_devs;
};

// --- USB/TCP interface over a scripted device world ---------------------------

class ScriptedDpbInterface : public orvantis::QxInterfaceDpb {
public:
    struct UsbDevice {
        std::string serial;
        int bus;
        int addr;
        std::string reportedId;  // device id the camera reports; the serial when empty
    };

    explicit ScriptedDpbInterface(const std::string& id = "test-dpb") { orvantis::setFieldText(m_info.id, id); }

    // The world.
    std::vector<UsbDevice> attached;  // in the USB library's order
    std::set<std::string> noStream;   // serials whose stream cannot be made
    std::set<std::string> reachable;  // IPs that accept a TCP connection
    std::vector<std::string> tcpIds;  // the TCP stream-id list
    int connectAttempts = 0;
    int madeCameras = 0;

    void failUsbStart(int code) { m_usbInitStatus = code; }

    const orvantis::QxCameraList& usbList() const { return m_usbDevs; }

protected:
    std::vector<std::string> usbDeviceSerials() override {
        std::vector<std::string> serials;
        for (const UsbDevice& d : attached) serials.push_back(d.serial);
        return serials;
    }
    std::shared_ptr<orvantis::QxCamera> makeUsbCamera(const std::string& serial) override {
        if (noStream.count(serial) != 0) return {};
        const UsbDevice* d = find(serial);
        if (d == nullptr) return {};
        ++madeCameras;
        return std::make_shared<TestCamera>(
            this, CameraSpec{d->reportedId.empty() ? serial : d->reportedId, serial, "", "", d->bus, d->addr});
    }
    std::string cameraStreamId(orvantis::QxCamera& camera) override {
        return static_cast<TestCamera&>(camera).shape().streamId;
    }
    void refreshUsbLocation(orvantis::QxCamera& camera, int& bus, int& addr) override {
        if (const UsbDevice* d = find(static_cast<TestCamera&>(camera).shape().streamId)) {
            bus = d->bus;
            addr = d->addr;
        }
    }
    std::vector<std::string> tcpStreamIds() override { return tcpIds; }
    std::shared_ptr<orvantis::QxCamera> connectTcpCamera(const std::string& ip) override {
        ++connectAttempts;
        if (reachable.count(ip) == 0) return {};
        tcpIds.push_back(ip);
        ++madeCameras;
        // Like the USB/TCP camera, a TCP camera carries its address.
        return std::make_shared<TestCamera>(this, CameraSpec{ip, ip, ip, "", 0, 0});
    }

private:
    const UsbDevice* find(const std::string& serial) const {
        for (const UsbDevice& d : attached) {
            if (d.serial == serial) return &d;
        }
        return nullptr;
    }
};

// --- Network interface over a scripted GigE Vision client ---------------------

class ScriptedGevInterface : public orvantis::QxInterfaceGev {
public:
    struct Device {
        std::string serial;
        std::string ip;
        std::string model;  // "InvalidNetCam" for a device outside the subnet
    };

    explicit ScriptedGevInterface(const orvantis::QxNetAdapterInfo& adapter) : QxInterfaceGev(adapter) {}

    // The world.
    std::vector<Device> answering;          // answers broadcast discovery, in order
    std::map<std::string, Device> unicast;  // answers unicast discovery of its address
    int forceIPResult = 0;
    // Runs at the start of every broadcast discovery, without any lock of the
    // interface (a test may hold the discovery there).
    std::function<void()> onDiscover;
    // What the client was asked.
    std::vector<unsigned long> discoveryWindows;
    int connectAttempts = 0;
    int forceIPCalls = 0;
    uint64_t lastMac = 0;
    uint32_t lastIp = 0, lastMask = 0, lastGateway = 0;
    int clears = 0;

protected:
    std::vector<FoundDevice> discoverDevices(unsigned long ms) override {
        if (onDiscover) onDiscover();
        discoveryWindows.push_back(ms);
        std::vector<FoundDevice> found;
        for (const Device& d : answering) {
            found.push_back({d.serial, d.ip, std::make_shared<Device>(d)});
        }
        return found;
    }
    std::shared_ptr<orvantis::QxCamera> makeCamera(const FoundDevice& found) override {
        const auto& d = *std::static_pointer_cast<Device>(found.device);
        return std::make_shared<TestCamera>(this, CameraSpec{d.serial, "", d.ip, d.model, 0, 0});
    }
    std::shared_ptr<orvantis::QxCamera> connectCamera(const std::string& ip) override {
        ++connectAttempts;
        auto it = unicast.find(ip);
        if (it == unicast.end()) return {};
        return makeCamera({it->second.serial, it->second.ip, std::make_shared<Device>(it->second)});
    }
    int sendForceIP(uint64_t mac, uint32_t ip, uint32_t netmask, uint32_t gateway) override {
        ++forceIPCalls;
        lastMac = mac;
        lastIp = ip;
        lastMask = netmask;
        lastGateway = gateway;
        return forceIPResult;
    }
    void clearDiscoveredDevices() override { ++clears; }
};

// An Ethernet adapter description with MAC 00:1a:2b:3c:4d:5e.
inline orvantis::QxNetAdapterInfo ethernetAdapter(const std::string& ip = "192.168.1.10",
                                                  const std::string& mask = "255.255.255.0",
                                                  const std::string& broadcast = "192.168.1.255") {
    orvantis::QxNetAdapterInfo a;
    a.kind = Poco::Net::NetworkInterface::NI_TYPE_ETHERNET_CSMACD;
    a.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    a.ip = Poco::Net::IPAddress(ip);
    a.netmask = Poco::Net::IPAddress(mask);
    a.broadcast = Poco::Net::IPAddress(broadcast);
    return a;
}

}  // namespace vxtest

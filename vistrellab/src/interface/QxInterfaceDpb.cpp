#include "interface/QxInterfaceDpb.h"

#include <algorithm>

#include "camera/QxCamera.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

// The USB and TCP stream layers. They join the SDK with the transports; until
// then nothing needs starting and both report success.
int startUsbLayer() { return 0; }  // UsbCluster::InitUsbLib()
int startTcpLayer() { return 0; }  // TcpCluster::InitTcpLib()
void stopStreamLayers() {}         // UsbCluster::DeinitUsbLib(), TcpCluster::DeinitTcpLib()

bool holdsDeviceId(const QxCameraList& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const std::shared_ptr<QxCamera>& cam) {
        return fieldText(cam->deviceInfo().id) == id;
    });
}

bool holdsCamera(const QxCameraList& list, const std::shared_ptr<QxCamera>& cam) {
    return std::find(list.begin(), list.end(), cam) != list.end();
}

}  // namespace

QxInterfaceDpb::QxInterfaceDpb() {
    m_info = QX_INTERFACE_INFO{};
    setFieldText(m_info.name, "Dpb");
    setFieldText(m_info.id, "usb-dpb");
    m_info.type = QX_INTERFACE_TYPE_USB;

    m_usbInitStatus = startUsbLayer();
    if (m_usbInitStatus != 0) {
        QxSpdLogPrint(5, "Failed to Init UsbLib (error: %d)\n", m_usbInitStatus);
    }
    m_tcpInitStatus = startTcpLayer();
    if (m_tcpInitStatus != 0) {
        QxSpdLogPrint(5, "Failed to Init TcpLib (error: %d)\n", m_tcpInitStatus);
    }
}

QxInterfaceDpb::~QxInterfaceDpb() {
    QxSpdLogPrint(2, "free dpb devices...");
    QxInterfaceDpb::freeDeviceList();
    QxSpdLogPrint(2, "deinit dpb streams...");
    stopStreamLayers();
    QxSpdLogPrint(2, "release dpb interface done");
}

void QxInterfaceDpb::updateDeviceList() {
    if (m_usbInitStatus == 0) {
        updateUsbDevices(m_usbDevs);
    } else {
        m_usbDevs.clear();
    }
    if (m_tcpInitStatus == 0) {
        updateNetDevices(m_netDevs);
    } else {
        m_netDevs.clear();
    }

    QxCameraList next = m_usbDevs;
    next.insert(next.end(), m_netDevs.begin(), m_netDevs.end());
    // A camera that only the device list holds (made by an open by IP) stays
    // while it is open, unless a camera of the same device id has taken its
    // place.
    for (const auto& cam : m_devs) {
        if (!cameraIsOpen(*cam) || holdsCamera(next, cam)) continue;
        if (holdsDeviceId(next, fieldText(cam->deviceInfo().id))) continue;
        next.push_back(cam);
    }
    m_devs.swap(next);
}

void QxInterfaceDpb::updateUsbDevices(QxCameraList& list) {
    const std::vector<std::string> serials = usbDeviceSerials();

    QxCameraList fresh;
    for (const std::string& serial : serials) {
        auto found = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<QxCamera>& cam) {
            return cameraStreamId(*cam) == serial;
        });
        if (found != list.end()) {
            const QX_DEVICE_BASE_INFO& info = (*found)->deviceInfo();
            int bus = info.usbInfo.bus;
            int addr = info.usbInfo.addr;
            refreshUsbLocation(**found, bus, addr);
            if (bus == info.usbInfo.bus && addr == info.usbInfo.addr) {
                fresh.push_back(*found);
                continue;
            }
            // Plugged in again elsewhere: a new camera object takes over.
        }
        if (std::shared_ptr<QxCamera> made = makeUsbCamera(serial)) {
            fresh.push_back(std::move(made));
        }
    }

    for (const auto& cam : list) {
        if (!cameraIsOpen(*cam)) continue;
        const std::string id = fieldText(cam->deviceInfo().id);
        QxSpdLogPrint(2, "Push back old usb device: %s\n", id.c_str());
        if (!holdsDeviceId(fresh, id)) fresh.push_back(cam);
    }
    list.swap(fresh);
}

void QxInterfaceDpb::updateNetDevices(QxCameraList& list) {
    const std::vector<std::string> ids = tcpStreamIds();

    QxCameraList fresh;
    for (const std::string& streamId : ids) {
        auto found = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<QxCamera>& cam) {
            return cameraStreamId(*cam) == streamId;
        });
        if (found != list.end()) {
            fresh.push_back(*found);
        } else if (std::shared_ptr<QxCamera> made = makeTcpCamera(streamId)) {
            fresh.push_back(std::move(made));
        }
    }
    list.swap(fresh);
}

void QxInterfaceDpb::freeDeviceList() {
    m_devs.clear();
    m_usbDevs.clear();
    m_netDevs.clear();
}

std::shared_ptr<QxCamera> QxInterfaceDpb::tryGetCameraByIP(const std::string& ip) {
    if (!isUsablePeerAddress(ip)) return {};
    return connectTcpCamera(ip);
}

std::shared_ptr<QxCamera> QxInterfaceDpb::getUsbDeviceByStreamID(const std::string& id) {
    for (const auto& cam : m_usbDevs) {
        if (cameraStreamId(*cam) == id) return cam;
    }
    return {};
}

std::shared_ptr<QxCamera> QxInterfaceDpb::getNetDeviceByStreamID(const std::string& id) {
    for (const auto& cam : m_netDevs) {
        if (cameraStreamId(*cam) == id) return cam;
    }
    return {};
}

// --- Transport seam ----------------------------------------------------------
// Replaced by calls of UsbCluster, TcpCluster and QxCameraDpb when the USB/TCP
// transports and camera kind are part of the SDK. Until then no device is
// found and no camera is made.

std::vector<std::string> QxInterfaceDpb::usbDeviceSerials() { return {}; }

std::shared_ptr<QxCamera> QxInterfaceDpb::makeUsbCamera(const std::string&) { return {}; }

std::string QxInterfaceDpb::cameraStreamId(QxCamera& camera) { return fieldText(camera.deviceInfo().id); }

void QxInterfaceDpb::refreshUsbLocation(QxCamera&, int&, int&) {}

std::vector<std::string> QxInterfaceDpb::tcpStreamIds() { return {}; }

std::shared_ptr<QxCamera> QxInterfaceDpb::makeTcpCamera(const std::string&) { return {}; }

std::shared_ptr<QxCamera> QxInterfaceDpb::connectTcpCamera(const std::string&) { return {}; }

}  // namespace orvantis

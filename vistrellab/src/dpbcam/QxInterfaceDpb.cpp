/*
 * Keeps the list of cameras reachable over USB and TCP and makes a camera object over each stream
 * it gets. An update works on copies of the USB and TCP lists, matches them by stream id with what
 * the stream layers report, then swaps the results in within the reconcileDevices callback, where
 * the combined device list is built too. Calls to the stream layers and the camera kind sit in
 * small virtual methods at the end, which the list logic goes through. The layers are started in
 * the constructor and stopped in the destructor after the lists are freed.
 */
#include "dpbcam/QxInterfaceDpb.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "camera/QxCamera.h"
#include "dpb/tcp_cluster.h"
#include "dpb/usb_cluster.h"
#include "dpbcam/QxCameraDpb.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

// The USB and TCP stream layers.
int startUsbLayer() { return UsbCluster::InitUsbLib(); }
int startTcpLayer() { return TcpCluster::InitTcpLib(); }
void stopStreamLayers() {
    UsbCluster::DeinitUsbLib();
    TcpCluster::DeinitTcpLib();
}

// A camera of this interface over a stream; the stream goes with the camera
// (also when making the camera fails).
std::shared_ptr<QxCamera> cameraOver(QxInterface* iface, ITransferStream* raw) {
    std::unique_ptr<ITransferStream> stream(raw);
    // A missing stream gives an empty pointer, which the update methods test before they add a
    // camera.
    if (!stream) return {};
    return std::make_shared<QxCameraDpb>(iface, std::move(stream));
}

// Gives null for a camera of another kind, so callers test the result before they touch the
// stream.
QxCameraDpb* asDpb(QxCamera& camera) { return dynamic_cast<QxCameraDpb*>(&camera); }

// The device id texts of the cameras, copied through their locked accessor.
std::vector<std::string> deviceIds(const QxCameraList& list) {
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const auto& cam : list) ids.push_back(fieldText(cam->deviceInfoCopy().id));
    return ids;
}

bool holdsDeviceId(const QxCameraList& list, const std::string& id) {
    const std::vector<std::string> ids = deviceIds(list);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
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

    // A failed start does not end construction. The status is kept, and updates then leave out
    // that layer while the other one goes on working.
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
    // The lists go before the layers stop, because each camera owns a stream of one of these
    // layers.
    QxInterfaceDpb::freeDeviceList();
    QxSpdLogPrint(2, "deinit dpb streams...");
    stopStreamLayers();
    QxSpdLogPrint(2, "release dpb interface done");
}

void QxInterfaceDpb::updateDeviceList() {
    // Discovery runs without the list mutex. Only an update writes the USB
    // and TCP lists, and updates take turns, so this one reads them as they
    // are and replaces them together with the device list.
    QxCameraList usb = m_usbDevs;
    QxCameraList net = m_netDevs;
    if (m_usbInitStatus == 0) {
        updateUsbDevices(usb);
    } else {
        usb.clear();
    }
    if (m_tcpInitStatus == 0) {
        updateNetDevices(net);
    } else {
        net.clear();
    }

    QxCameraList next = usb;
    next.insert(next.end(), net.begin(), net.end());
    // The ids are collected before reconcileDevices, so the callback needs no camera's locked
    // accessor and compares plain texts.
    const std::vector<std::string> nextIds = deviceIds(next);
    reconcileDevices([&](const std::vector<ListedCamera>& listed) {
        QxCameraList merged = next;
        // A camera that only the device list holds (made by an open by IP)
        // stays while it is open, being opened or held, unless a camera of
        // the same device id has taken its place.
        for (const ListedCamera& l : listed) {
            // With next = {A, B} and listed = {A, C, D}, where C is kept and D is not, the result
            // is {A, B, C}, provided C's device id differs from those of A and B.
            if (!l.kept || holdsCamera(next, l.camera)) continue;
            if (std::find(nextIds.begin(), nextIds.end(), fieldText(l.info.id)) != nextIds.end()) continue;
            merged.push_back(l.camera);
        }
        // After the swaps the locals hold the previous lists, so their references to dropped
        // cameras are released when this function returns, not inside the callback.
        m_usbDevs.swap(usb);
        m_netDevs.swap(net);
        return merged;
    });
}

void QxInterfaceDpb::updateUsbDevices(QxCameraList& list) {
    const std::vector<std::string> serials = usbDeviceSerials();

    QxCameraList fresh;
    for (const std::string& serial : serials) {
        auto found = std::find_if(list.begin(), list.end(),
                                  [&](const std::shared_ptr<QxCamera>& cam) { return cameraStreamId(*cam) == serial; });
        if (found != list.end()) {
            // This copy holds the location from before the refresh. If it says bus 1, address 5
            // and the refresh gives address 6, the camera is not reused and a new one is made for
            // the serial.
            const QX_DEVICE_BASE_INFO info = (*found)->deviceInfoCopy();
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

    // Open cameras that were not matched above, whether detached or replaced, stay listed unless
    // the new list already has their device id. That test also stops a reused camera from being
    // added twice. Cameras that are not open drop out here.
    for (const auto& cam : list) {
        if (!cameraIsOpen(*cam)) continue;
        const std::string id = fieldText(cam->deviceInfoCopy().id);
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
        // A known stream id keeps its camera object, with no location check as for USB. Cameras
        // whose id is no longer reported leave this list even when open; the device list can still
        // hold them through the merge in updateDeviceList.
        if (found != list.end()) {
            fresh.push_back(*found);
        } else if (std::shared_ptr<QxCamera> made = makeTcpCamera(streamId)) {
            fresh.push_back(std::move(made));
        }
    }
    list.swap(fresh);
}

void QxInterfaceDpb::freeDeviceList() {
    Turn turn(*this);
    releaseDevices([this](QxCameraList& retired) {
        // The cameras are copied to retired before the lists are cleared, so clearing does not
        // drop the last reference to one of them.
        retired.insert(retired.end(), m_usbDevs.begin(), m_usbDevs.end());
        retired.insert(retired.end(), m_netDevs.begin(), m_netDevs.end());
        m_usbDevs.clear();
        m_netDevs.clear();
    });
}

std::shared_ptr<QxCamera> QxInterfaceDpb::tryGetCameraByIP(const std::string& ip) {
    // An unusable address is turned down before a connection is tried. The new camera is returned
    // without being added to a list here.
    if (!isUsablePeerAddress(ip)) return {};
    return connectTcpCamera(ip);
}

std::shared_ptr<QxCamera> QxInterfaceDpb::getUsbDeviceByStreamID(const std::string& id) {
    return byStreamId(m_usbDevs, id);
}

std::shared_ptr<QxCamera> QxInterfaceDpb::getNetDeviceByStreamID(const std::string& id) {
    return byStreamId(m_netDevs, id);
}

std::shared_ptr<QxCamera> QxInterfaceDpb::byStreamId(const QxCameraList& list, const std::string& id) {
    QxCameraList copy;
    {
        // The argument refers to a member list, so it is copied under the mutex; the stream ids
        // are then asked for with the mutex released.
        std::lock_guard<std::mutex> lock(m_listMutex);
        copy = list;
    }
    for (const auto& cam : copy) {
        if (cameraStreamId(*cam) == id) return cam;
    }
    return {};
}

// --- Transport seam ----------------------------------------------------------
// The USB and TCP stream layers and the USB/TCP camera kind.

std::vector<std::string> QxInterfaceDpb::usbDeviceSerials() { return UsbCluster::GetDeviceList(); }

std::shared_ptr<QxCamera> QxInterfaceDpb::makeUsbCamera(const std::string& serial) {
    return cameraOver(this, UsbCluster::GetStream(serial));
}

std::string QxInterfaceDpb::cameraStreamId(QxCamera& camera) {
    QxCameraDpb* dpb = asDpb(camera);
    if (dpb != nullptr && dpb->stream() != nullptr) return dpb->stream()->GetStreamID();
    // Without a stream to ask, the device id text stands in for the stream id.
    return fieldText(camera.deviceInfoCopy().id);
}

void QxInterfaceDpb::refreshUsbLocation(QxCamera& camera, int& bus, int& addr) {
    QxCameraDpb* dpb = asDpb(camera);
    // Bus and address stay as the caller set them, which updateUsbDevices takes as a camera that
    // has not moved.
    if (dpb == nullptr || dpb->stream() == nullptr) return;
    dpb->stream()->update_bus_addr();
    bus = dpb->stream()->get_bus();
    addr = dpb->stream()->get_addr();
}

std::vector<std::string> QxInterfaceDpb::tcpStreamIds() { return TcpCluster::GetStreamIDs(); }

std::shared_ptr<QxCamera> QxInterfaceDpb::makeTcpCamera(const std::string& streamId) {
    return cameraOver(this, TcpCluster::GetStream(streamId.c_str()));
}

std::shared_ptr<QxCamera> QxInterfaceDpb::connectTcpCamera(const std::string& ip) {
    return cameraOver(this, TcpCluster::GetStreamByIP(ip.c_str()));
}

}  // namespace orvantis

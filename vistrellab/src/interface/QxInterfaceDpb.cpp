/*
 * Serves cameras reached over USB and TCP streams as one interface. The constructor starts both
 * stream layers and keeps their statuses; an update then rebuilds a USB list and a TCP list, each
 * from its own layer, and joins them into the device list. Listed cameras are matched to discovery
 * by stream id, while duplicates are detected by the device id in the camera record. Open cameras
 * are carried over when discovery no longer reports them. A camera owns its stream, so the lists
 * are emptied before the layers are stopped.
 */
#include "interface/QxInterfaceDpb.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "camera/QxCamera.h"
#include "dpbcam/QxCameraDpb.h"
#include "dpb/tcp_cluster.h"
#include "dpb/usb_cluster.h"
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
    // A null stream gives an empty pointer, which the update functions take as "no camera for this
    // device".
    if (!stream) return {};
    return std::make_shared<QxCameraDpb>(iface, std::move(stream));
}

// Null for a camera of another kind; the callers test for that and fall back to the camera record.
QxCameraDpb* asDpb(QxCamera& camera) { return dynamic_cast<QxCameraDpb*>(&camera); }

// Compares the id text of the record, not the stream id, so two camera objects for one device
// count as the same.
bool holdsDeviceId(const QxCameraList& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const std::shared_ptr<QxCamera>& cam) {
        return fieldText(cam->deviceInfo().id) == id;
    });
}

// Compares object identity: another object made for the same device does not count as held.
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
    // A failed layer does not stop construction: the other one can still serve cameras, and
    // updateDeviceList reads the stored status to skip the failed one.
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
    // Must come before stopStreamLayers, because releasing a camera can destroy its stream, which
    // belongs to a layer that has to be running still.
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

    // USB cameras come before network ones, so a lookup that returns the first match prefers the
    // USB camera.
    QxCameraList next = m_usbDevs;
    next.insert(next.end(), m_netDevs.begin(), m_netDevs.end());
    // A camera that only the device list holds (made by an open by IP) stays
    // while it is open, unless a camera of the same device id has taken its
    // place.
    for (const auto& cam : m_devs) {
        // With m_devs {A, B}, both open, and next {A}, A is skipped as already present and B is
        // appended. If next also held a new object with B's device id, B would be dropped in its
        // favour.
        if (!cameraIsOpen(*cam) || holdsCamera(next, cam)) continue;
        if (holdsDeviceId(next, fieldText(cam->deviceInfo().id))) continue;
        next.push_back(cam);
    }
    // After the swap, next owns the old list, so cameras that left it lose this reference when the
    // function returns, with m_devs already complete.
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
            // Both start at the recorded values, because refreshUsbLocation leaves them untouched
            // for a camera without a stream; such a camera then counts as not moved.
            int bus = info.usbInfo.bus;
            int addr = info.usbInfo.addr;
            refreshUsbLocation(**found, bus, addr);
            // A record with bus 1, address 5 and a stream now reporting bus 1, address 7 fails
            // this test, so a new camera is made for the same serial.
            if (bus == info.usbInfo.bus && addr == info.usbInfo.addr) {
                fresh.push_back(*found);
                continue;
            }
            // Plugged in again elsewhere: a new camera object takes over.
        }
        // When no camera can be made, the serial is left out of this round and the next update
        // tries it again.
        if (std::shared_ptr<QxCamera> made = makeUsbCamera(serial)) {
            fresh.push_back(std::move(made));
        }
    }

    // Walks the whole old list, including cameras already moved to fresh; the id check keeps those
    // from being added twice, and lets a replacement made above win over the old open object.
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
            // Unlike USB there is no location to compare: the same stream id is enough to keep the
            // object. An open camera whose id has gone leaves this list, but updateDeviceList
            // still finds it in m_devs and keeps it.
            fresh.push_back(*found);
        } else if (std::shared_ptr<QxCamera> made = makeTcpCamera(streamId)) {
            fresh.push_back(std::move(made));
        }
    }
    list.swap(fresh);
}

void QxInterfaceDpb::freeDeviceList() {
    // m_devs shares its camera objects with the two kind lists, so all three must be emptied
    // before the interface has given up its references.
    m_devs.clear();
    m_usbDevs.clear();
    m_netDevs.clear();
}

std::shared_ptr<QxCamera> QxInterfaceDpb::tryGetCameraByIP(const std::string& ip) {
    if (!isUsablePeerAddress(ip)) return {};
    return connectTcpCamera(ip);
}

std::shared_ptr<QxCamera> QxInterfaceDpb::getUsbDeviceByStreamID(const std::string& id) {
    // Searches the USB discovery list alone; a camera held just by m_devs is not found.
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
// The USB and TCP stream layers and the USB/TCP camera kind.

std::vector<std::string> QxInterfaceDpb::usbDeviceSerials() { return UsbCluster::GetDeviceList(); }

std::shared_ptr<QxCamera> QxInterfaceDpb::makeUsbCamera(const std::string& serial) {
    return cameraOver(this, UsbCluster::GetStream(serial));
}

std::string QxInterfaceDpb::cameraStreamId(QxCamera& camera) {
    QxCameraDpb* dpb = asDpb(camera);
    // The record's id stands in when there is no stream to ask, so matching by stream id works for
    // those cameras too.
    if (dpb != nullptr && dpb->stream() != nullptr) return dpb->stream()->GetStreamID();
    return fieldText(camera.deviceInfo().id);
}

void QxInterfaceDpb::refreshUsbLocation(QxCamera& camera, int& bus, int& addr) {
    QxCameraDpb* dpb = asDpb(camera);
    if (dpb == nullptr || dpb->stream() == nullptr) return;
    // The stream must refresh its location first; the two getters are read after that.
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

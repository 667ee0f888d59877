#include "interface/QxInterface.h"

#include <arpa/inet.h>

#include <algorithm>

#include "camera/QxCamera.h"

namespace orvantis {

bool cameraIsOpen(const QxCamera& camera) { return camera.isInUse(); }

bool isUsablePeerAddress(const std::string& ip) {
    in_addr addr{};
    if (ip.find('\0') != std::string::npos) return false;
    if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) return false;
    return addr.s_addr != htonl(INADDR_ANY);
}

QxInterface::~QxInterface() = default;

int QxInterface::ForceIP(uint64_t, const std::string&, const std::string&, const std::string&) {
    return QX_ERR_NOT_IMPLEMENTED;
}

std::string QxInterface::id() const { return fieldText(m_info.id); }

bool QxInterface::isNetworkAdapter() const {
    return m_info.type == QX_INTERFACE_TYPE_ETHERNET || m_info.type == QX_INTERFACE_TYPE_WIFI;
}

void QxInterface::UpdateDeviceList() { updateDeviceList(); }

int QxInterface::GetDeviceList(QX_DEVICE_BASE_INFO* out, int count) {
    if (out == nullptr || count <= 0) return 0;
    int written = 0;
    for (const auto& cam : devs()) {
        if (written >= count) break;
        out[written++] = cam->deviceInfo();
    }
    return written;
}

std::shared_ptr<QxCamera> QxInterface::GetDeviceByID(const std::string& id) {
    for (const auto& cam : devs()) {
        if (fieldText(cam->deviceInfo().id) == id) return cam;
    }
    return {};
}

std::shared_ptr<QxCamera> QxInterface::GetDeviceByHandle(const void* handle) {
    if (handle == nullptr) return {};
    for (const auto& cam : devs()) {
        if (static_cast<const void*>(cam.get()) == handle) return cam;
    }
    return {};
}

std::shared_ptr<QxCamera> QxInterface::GetDeviceByIP(const std::string& ip) {
    // Only a dotted IPv4 address of one peer names a device; an empty text
    // would otherwise match every camera without an address.
    if (!isUsablePeerAddress(ip)) return {};
    QxCameraList& list = devs();
    auto it = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<QxCamera>& cam) {
        return fieldText(cam->deviceInfo().netInfo.ip) == ip;
    });
    std::shared_ptr<QxCamera> placeholder;
    if (it != list.end()) {
        if ((*it)->isValid()) return *it;
        placeholder = *it;
    }

    std::shared_ptr<QxCamera> made = tryGetCameraByIP(ip);
    if (!made) return {};
    if (placeholder) {
        // The placeholder gives way to the camera made for its address.
        list.erase(std::remove(list.begin(), list.end(), placeholder), list.end());
    }
    list.push_back(made);
    return made;
}

}  // namespace orvantis

/*
 * Keeps the camera list of one interface and answers lookups by id, handle and address. Slow work
 * runs on a copy of the list taken with its generation number; m_listMutex is then taken again,
 * and the result is applied only if the generation, or the camera's place in the list, still
 * stands. Holds are entries in m_holds under the same mutex, which mark a camera as kept when a
 * rescan merges the list. Rescans take turns through a separate flag, so lookups go on meanwhile.
 */
#include "interface/QxInterface.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "camera/QxCamera.h"

namespace orvantis {

bool cameraIsOpen(const QxCamera& camera) { return camera.isInUse(); }

bool isUsablePeerAddress(const std::string& ip) {
    in_addr addr{};
    // inet_pton stops at the first NUL, so text with more bytes behind one would pass as the
    // address before it.
    if (ip.find('\0') != std::string::npos) return false;
    if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) return false;
    return addr.s_addr != htonl(INADDR_ANY);
}

std::string boundedText(const char* text, std::size_t width) {
    if (text == nullptr) return {};
    // A fixed-width field may be full and have no terminator: four characters in a width of 4 give
    // all four and read no fifth.
    return std::string(text, strnlen(text, width));
}

// ---------------------------------------------------------------------------
// Holds

QxCameraHold::QxCameraHold(QxInterface* iface, std::shared_ptr<QxCamera> camera)
    : m_interface(iface), m_camera(std::move(camera)) {}

QxCameraHold::~QxCameraHold() { release(); }

QxCameraHold::QxCameraHold(QxCameraHold&& other) noexcept
    : m_interface(std::exchange(other.m_interface, nullptr)), m_camera(std::move(other.m_camera)) {}

QxCameraHold& QxCameraHold::operator=(QxCameraHold&& other) noexcept {
    if (this != &other) {
        // The old hold ends before m_camera is overwritten, since endHold needs the old camera's
        // address.
        release();
        m_interface = std::exchange(other.m_interface, nullptr);
        m_camera = std::move(other.m_camera);
    }
    return *this;
}

void QxCameraHold::release() {
    if (m_interface != nullptr) {
        // m_camera still owns the camera here, so its address cannot pass to another camera before
        // the entry leaves m_holds. The interface is a raw pointer and must outlive its holds.
        m_interface->endHold(m_camera.get());
        m_interface = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Interface

QxInterface::~QxInterface() = default;

int QxInterface::ForceIP(uint64_t, const std::string&, const std::string&, const std::string&) {
    return QX_ERR_NOT_IMPLEMENTED;
}

std::string QxInterface::id() const { return fieldText(m_info.id); }

bool QxInterface::isNetworkAdapter() const {
    return m_info.type == QX_INTERFACE_TYPE_ETHERNET || m_info.type == QX_INTERFACE_TYPE_WIFI;
}

// The turn is a flag, so m_turnMutex is free while the turn lasts. It is not reentrant: a second
// Turn on the same thread would wait forever.
QxInterface::Turn::Turn(QxInterface& iface) : m_iface(iface) {
    std::unique_lock<std::mutex> lock(m_iface.m_turnMutex);
    m_iface.m_turnFree.wait(lock, [this] { return !m_iface.m_turnTaken; });
    m_iface.m_turnTaken = true;
}

QxInterface::Turn::~Turn() {
    {
        std::lock_guard<std::mutex> lock(m_iface.m_turnMutex);
        m_iface.m_turnTaken = false;
    }
    // Waking one waiter is enough, because that one wakes the next when its own turn ends.
    m_iface.m_turnFree.notify_one();
}

void QxInterface::UpdateDeviceList() {
    Turn turn(*this);
    updateDeviceList();
}

std::vector<QxInterface::ListedCamera> QxInterface::listedDevices(uint64_t& generation) {
    QxCameraList list;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        list = devs();
        generation = m_listGeneration;
    }
    std::vector<ListedCamera> listed;
    listed.reserve(list.size());
    for (std::shared_ptr<QxCamera>& cam : list) {
        // Read without the list mutex, and before the move below empties cam.
        QX_DEVICE_BASE_INFO info = cam->deviceInfoCopy();
        listed.push_back({std::move(cam), info, false});
    }
    return listed;
}

bool QxInterface::keepsLocked(const QxCamera& camera) const {
    return cameraIsOpen(camera) || std::find(m_holds.begin(), m_holds.end(), &camera) != m_holds.end();
}

QxCameraHold QxInterface::holdLocked(const std::shared_ptr<QxCamera>& camera) {
    // One entry per hold, duplicates included. The caller has m_listMutex, and the returned hold
    // must outlast that lock, as ending it takes the mutex again.
    m_holds.push_back(camera.get());
    return QxCameraHold(this, camera);
}

void QxInterface::endHold(const QxCamera* camera) {
    std::lock_guard<std::mutex> lock(m_listMutex);
    auto it = std::find(m_holds.begin(), m_holds.end(), camera);
    // Erases a single entry: with two holds on a camera, the first to end leaves it kept by the
    // second.
    if (it != m_holds.end()) m_holds.erase(it);
}

void QxInterface::reconcileDevices(const ListMerge& merge) {
    for (;;) {
        uint64_t generation = 0;
        std::vector<ListedCamera> listed = listedDevices(generation);
        QxCameraList retired;
        {
            std::lock_guard<std::mutex> lock(m_listMutex);
            if (generation != m_listGeneration) continue;  // the list changed meanwhile: copy again
            // Evaluated under the mutex that guards m_holds, so no hold can appear between this
            // answer and the swap below.
            for (ListedCamera& l : listed) l.kept = keepsLocked(*l.camera);
            // merge runs with m_listMutex taken and must not call a method that locks it.
            QxCameraList next = merge(listed);
            // A rescan that finds the same cameras leaves the generation alone, so it sends no
            // concurrent lookup round again. The old list moves to `retired`, which is destroyed
            // after the mutex is released.
            if (next != devs()) {
                retired.swap(devs());
                devs().swap(next);
                ++m_listGeneration;
            }
        }
        return;
    }
}

void QxInterface::releaseDevices(const std::function<void(QxCameraList& retired)>& alsoLocked) {
    QxCameraList retired;
    std::lock_guard<std::mutex> lock(m_listMutex);
    retired.swap(devs());
    // Cameras the callback adds to `retired` are also let go after the mutex; the callback itself
    // must not lock it.
    if (alsoLocked) alsoLocked(retired);
    ++m_listGeneration;
    // `retired` goes after the lock guard: the cameras are released without
    // the list mutex.
}

int QxInterface::GetDeviceList(QX_DEVICE_BASE_INFO* out, int count) {
    if (out == nullptr || count <= 0) return 0;
    uint64_t generation = 0;
    const std::vector<ListedCamera> listed = listedDevices(generation);
    int written = 0;
    for (const ListedCamera& l : listed) {
        if (written >= count) break;
        out[written++] = l.info;
    }
    return written;
}

std::size_t QxInterface::deviceCount() {
    std::lock_guard<std::mutex> lock(m_listMutex);
    return devs().size();
}

QxCameraList QxInterface::deviceListCopy() {
    std::lock_guard<std::mutex> lock(m_listMutex);
    return devs();
}

std::shared_ptr<QxCamera> QxInterface::GetDeviceByID(const std::string& id) {
    uint64_t generation = 0;
    const std::vector<ListedCamera> listed = listedDevices(generation);
    for (const ListedCamera& l : listed) {
        // The camera comes from the copy, so it may have left the list by now; HoldDeviceByID
        // checks that again.
        if (fieldText(l.info.id) == id) return l.camera;
    }
    return {};
}

std::shared_ptr<QxCamera> QxInterface::GetDeviceByHandle(const void* handle) {
    if (handle == nullptr) return {};
    std::lock_guard<std::mutex> lock(m_listMutex);
    for (const auto& cam : devs()) {
        // The handle is compared, not dereferenced, so a stale pointer does no harm here.
        if (static_cast<const void*>(cam.get()) == handle) return cam;
    }
    return {};
}

std::shared_ptr<QxCamera> QxInterface::GetDeviceByIP(const std::string& ip) {
    QxCameraHold hold = HoldDeviceByIP(ip);
    // The hold ends on return: the caller's pointer keeps the object alive, but a rescan no longer
    // counts the camera as kept unless it is open.
    return hold.camera();
}

bool QxInterface::listsLocked(const std::shared_ptr<QxCamera>& camera) {
    const QxCameraList& list = devs();
    return std::find(list.begin(), list.end(), camera) != list.end();
}

QxCameraHold QxInterface::HoldDeviceByID(const std::string& id) {
    for (;;) {
        uint64_t generation = 0;
        const std::vector<ListedCamera> listed = listedDevices(generation);
        auto found = std::find_if(listed.begin(), listed.end(),
                                  [&](const ListedCamera& l) { return fieldText(l.info.id) == id; });
        if (found == listed.end()) return {};
        std::lock_guard<std::mutex> lock(m_listMutex);
        // Check and hold share one lock, so a rescan sees the camera either before the check or
        // already held.
        if (listsLocked(found->camera)) return holdLocked(found->camera);
        // Dropped meanwhile: look again.
    }
}

QxCameraHold QxInterface::HoldDeviceByIP(const std::string& ip) {
    // Only a dotted IPv4 address of one peer names a device; an empty text
    // would otherwise match every camera without an address.
    if (!isUsablePeerAddress(ip)) return {};
    // A camera made for the address; released after the list mutex when it
    // is not placed.
    std::shared_ptr<QxCamera> made;
    // Without a usable camera the first pass makes one and the next places it: if that pass copies
    // the list at generation 7 and it is still 7 under the lock, the camera is added and the
    // generation becomes 8. If a valid camera for the address was listed meanwhile, that one is
    // held and `made` is dropped.
    for (;;) {
        uint64_t generation = 0;
        const std::vector<ListedCamera> listed = listedDevices(generation);
        auto first = std::find_if(listed.begin(), listed.end(),
                                  [&](const ListedCamera& l) { return fieldText(l.info.netInfo.ip) == ip; });
        if (first != listed.end() && first->camera->isValid()) {
            std::lock_guard<std::mutex> lock(m_listMutex);
            if (listsLocked(first->camera)) return holdLocked(first->camera);
            continue;  // dropped meanwhile: look again
        }
        // `made` survives the retries, so a successful attempt over the network is not repeated.
        if (!made) {
            // None listed, or a placeholder: make a camera for the address
            // (this may wait for the network), then look again, since the
            // list may have changed meanwhile.
            made = tryGetCameraByIP(ip);
            if (!made) return {};
            continue;
        }
        std::lock_guard<std::mutex> lock(m_listMutex);
        // A membership check would not do here, as it cannot show that another thread has just
        // added a camera for this address.
        if (generation != m_listGeneration) continue;  // the list changed since it was looked at
        QxCameraList& list = devs();
        if (first != listed.end()) {
            // The placeholder gives way to the camera made for its address.
            list.erase(std::remove(list.begin(), list.end(), first->camera), list.end());
        }
        list.push_back(made);
        ++m_listGeneration;
        return holdLocked(made);
    }
}

}  // namespace orvantis

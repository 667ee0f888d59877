/*
 * Keeps the list of camera interfaces and answers the calls that address them by id or handle. The
 * list starts with one built-in interface, and QXUpdateInterfaceList adds and drops network
 * interfaces to match the host's adapters. m_mutex guards the list; discovery, halting and closing
 * run on shared pointers copied out of it, so the mutex is free meanwhile. An interface handle is
 * the plain address of a listed object and resolves only while that object stays in the list.
 */
#include "context/QxContext.h"

#include <Poco/Net/NetworkInterface.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "camera/QxCamera.h"
#include "dpbcam/QxInterfaceDpb.h"
#include "interface/QxInterface.h"
#include "interface/QxInterfaceGev.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

using Poco::Net::NetworkInterface;

// Most discoveries QXUpdateAllDeviceList runs at the same time; longer lists
// are updated in rounds of this many.
constexpr std::size_t kMaxParallelUpdates = 30;

// A host adapter that gets a network interface: Ethernet or Wi-Fi, not a
// loopback, with IPv4 and broadcast, and an IPv4 address to name it by.
struct UsableAdapter {
    // Points into the adapter list given to usableAdapters, so that list must outlive this record.
    const NetworkInterface* adapter;
    std::string mac;
    std::string ip;
};

// Yields at most one entry per adapter, in the order of the given list; an adapter for which no
// IPv4 address is found is left out.
std::vector<UsableAdapter> usableAdapters(const NetworkInterface::List& adapters) {
    std::vector<UsableAdapter> usable;
    for (const NetworkInterface& a : adapters) {
        const NetworkInterface::Type kind = a.type();
        if (kind != NetworkInterface::NI_TYPE_ETHERNET_CSMACD && kind != NetworkInterface::NI_TYPE_IEEE80211) continue;
        if (a.isLoopback() || !a.supportsIPv4() || !a.supportsBroadcast()) continue;
        Poco::Net::IPAddress ip;
        unsigned index = 0;
        if (!firstIPv4Address(a, ip, index)) continue;
        usable.push_back({&a, macAddressText(a.macAddress()), ip.toString()});
    }
    return usable;
}

// Both values must match, because one MAC address can be listed with several IPv4 addresses.
// Interfaces that are not network adapters never match.
bool holdsNetworkInterface(const QxInterfaceList& list, const std::string& mac, const std::string& ip) {
    return std::any_of(list.begin(), list.end(), [&](const std::shared_ptr<QxInterface>& iface) {
        return iface->isNetworkAdapter() && fieldText(iface->info().netInfo.mac) == mac &&
               fieldText(iface->info().netInfo.ip) == ip;
    });
}

}  // namespace

const std::string QxContext::defaultLogPattern = "(%Y-%m-%d %T:%f) [%10t] [%^%10l%$] %v";

QxContext::QxContext() {
    QxSpdLogInit();
    QxSpdLogSetLogLevel(5);
    QXSetLogPrefix("");
    // The built-in interface is shared by both lists, not duplicated.
    m_baseInterfaces.push_back(std::make_shared<QxInterfaceDpb>());
    m_interfaces = m_baseInterfaces;
}

QxContext::~QxContext() {
    QxSpdLogPrint(2, "Unregistering all interfaces...");
    // Both lists hold a reference to the built-in interface, so both are cleared, and this happens
    // before logging is shut down.
    m_baseInterfaces.clear();
    m_interfaces.clear();
    QxSpdLogPrint(2, "Successfully unregistered interfaces");
    QxSpdLogDeinit();
}

// ---------------------------------------------------------------------------
// Interface list

QX_STATUS QxContext::QXUpdateInterfaceList() {
    // Interfaces that leave the list are released after the mutex (the last
    // reference may close cameras).
    QxInterfaceList removed;
    // Must stay below the declaration of removed: locals are destroyed in reverse order, so the
    // mutex is unlocked before the dropped interfaces are released.
    std::lock_guard<std::mutex> lock(m_mutex);

    // Poco leaves out adapters that are down or have no IP address, so the interface of an adapter
    // that goes down is dropped below. The entries of usable point into this list.
    const NetworkInterface::List adapters = NetworkInterface::list(true, true);
    const std::vector<UsableAdapter> usable = usableAdapters(adapters);

    // One network interface per pair of MAC address and IPv4 address. A pair
    // that is already listed (also by an earlier adapter of this pass) is not
    // added again.
    for (const UsableAdapter& u : usable) {
        unsigned char b[6] = {};
        const auto& mac = u.adapter->macAddress();
        // A MAC address shorter than six bytes leaves zeros at the end, and a longer one is cut,
        // so the log line below always has six bytes to print.
        std::copy_n(mac.begin(), std::min<std::size_t>(mac.size(), 6), b);
        QxSpdLogPrint(3, "Found network interface with MAC address %02x:%02x:%02x:%02x:%02x:%02x and IP address %s",
                      b[0], b[1], b[2], b[3], b[4], b[5], u.ip.c_str());
        if (holdsNetworkInterface(m_interfaces, u.mac, u.ip)) continue;
        QxSpdLogPrint(3, "Added a new network interface to the list: %s\n", u.mac.c_str());
        m_interfaces.push_back(std::make_shared<QxInterfaceGev>(*u.adapter));
    }

    // Drop every network interface whose MAC address and IPv4 address no
    // longer occur together; the others keep their order.
    for (auto it = m_interfaces.begin(); it != m_interfaces.end();) {
        const QxInterface& iface = **it;
        // Interfaces that are not network adapters have no host adapter to be compared with, so
        // they stay listed.
        if (!iface.isNetworkAdapter()) {
            ++it;
            continue;
        }
        const std::string mac = fieldText(iface.info().netInfo.mac);
        const std::string ip = fieldText(iface.info().netInfo.ip);
        // When an adapter changes its IPv4 address, the loop above has already added an interface
        // for the new pair and the old one is dropped here. The adapter therefore gets a new
        // handle, and the old handle no longer resolves.
        const bool seen = std::any_of(usable.begin(), usable.end(),
                                      [&](const UsableAdapter& u) { return u.mac == mac && u.ip == ip; });
        if (seen) {
            ++it;
            continue;
        }
        QxSpdLogPrint(3, "Erasing invalid network interface from m_interfaces: %s", mac.c_str());
        // The extra reference keeps the object alive through the erase, which would otherwise
        // possibly destroy it under the mutex.
        removed.push_back(*it);
        it = m_interfaces.erase(it);
    }
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXGetInterfaceNumber(uint32_t* pNumIfaces) {
    std::lock_guard<std::mutex> lock(m_mutex);
    *pNumIfaces = static_cast<uint32_t>(m_interfaces.size());
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXGetInterfaceList(QX_INTERFACE_INFO* pIfaceInfos, uint32_t bufferCount, uint32_t* filledCount) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A short buffer is no error: with five interfaces and room for three, the first three are
    // copied and the count ends at 3. The count is written along with each record, so it is
    // untouched when nothing is copied.
    for (std::size_t i = 0; i < m_interfaces.size() && i < bufferCount; ++i) {
        pIfaceInfos[i] = m_interfaces[i]->info();
        *filledCount = static_cast<uint32_t>(i + 1);
    }
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXHasInterface(const char* ifaceID, bool* value) {
    // An id is read no further than an interface record's id field.
    const std::string id = boundedText(ifaceID, kInterfaceIdBytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    *value = std::any_of(m_interfaces.begin(), m_interfaces.end(),
                         [&](const std::shared_ptr<QxInterface>& iface) { return iface->id() == id; });
    return QX_SUCCESS;
}

// The handle passes no ownership to the caller. No count of opens is kept here, so a single close
// ends any number of opens of the same interface.
QX_STATUS QxContext::QXOpenInterface(const char* ifaceID, QX_INTERFACE_HANDLE* outHandle) {
    const std::string id = boundedText(ifaceID, kInterfaceIdBytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& iface : m_interfaces) {
        if (iface->id() == id) {
            *outHandle = iface.get();
            iface->setOpened(true);
            return QX_SUCCESS;
        }
    }
    return QX_ERR_INVALID_INTERFACE;
}

QX_STATUS QxContext::QXCloseInterface(QX_INTERFACE_HANDLE ifaceHandle) {
    std::shared_ptr<QxInterface> iface = interfaceByHandle(ifaceHandle);
    if (!iface) return QX_ERR_INVALID_INTERFACE;
    iface->setOpened(false);
    return QX_SUCCESS;
}

// ---------------------------------------------------------------------------
// Device lists

QX_STATUS QxContext::QXUpdateDeviceList(QX_INTERFACE_HANDLE ifaceHandle) {
    std::shared_ptr<QxInterface> iface = interfaceByHandle(ifaceHandle);
    if (!iface) return QX_ERR_INVALID_INTERFACE;
    // Runs without the context mutex; the shared pointer keeps the interface alive even if another
    // thread drops it from the list meanwhile.
    iface->UpdateDeviceList();
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXUpdateAllDeviceList() {
    // The tasks work on a copy of the list, without the context mutex; each
    // task works on its own interface.
    const QxInterfaceList interfaces = interfacesCopy();

    // One slot per interface: each task writes only its own, and the slots are read after the
    // joins, so no lock is needed.
    std::vector<std::exception_ptr> failures(interfaces.size());
    // With 70 interfaces the rounds cover 0 to 29, 30 to 59 and 60 to 69; each round ends before
    // the next begins.
    for (std::size_t first = 0; first < interfaces.size(); first += kMaxParallelUpdates) {
        const std::size_t last = std::min(interfaces.size(), first + kMaxParallelUpdates);
        std::vector<std::thread> tasks;
        tasks.reserve(last - first);
        // Destroying a std::thread that is still joinable terminates the program, so both the
        // normal path and the failure path join through this.
        auto joinAll = [&tasks] {
            for (std::thread& t : tasks) {
                if (t.joinable()) t.join();
            }
        };
        try {
            for (std::size_t i = first; i < last; ++i) {
                // The index is captured by value because the loop goes on changing it; the two
                // vectors outlive the tasks and are captured by reference.
                tasks.emplace_back([&interfaces, &failures, i] {
                    try {
                        interfaces[i]->UpdateDeviceList();
                    } catch (...) {
                        failures[i] = std::current_exception();
                    }
                });
            }
        } catch (...) {
            // Reached when a thread cannot be started: the tasks already running are waited for,
            // and the later rounds do not run.
            joinAll();
            throw;
        }
        joinAll();
    }
    // A failure that escaped an interface's discovery (memory exhaustion)
    // reaches the caller once every task has ended.
    for (const std::exception_ptr& failure : failures) {
        // Only the first failure in list order is thrown; the others are dropped with the vector.
        if (failure) std::rethrow_exception(failure);
    }
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXGetDeviceNumber(QX_INTERFACE_HANDLE ifaceHandle, uint32_t* pDeviceNumber) {
    std::shared_ptr<QxInterface> iface = interfaceByHandle(ifaceHandle);
    if (!iface) return QX_ERR_INVALID_INTERFACE;
    *pDeviceNumber = static_cast<uint32_t>(iface->deviceCount());
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXGetDeviceList(QX_INTERFACE_HANDLE ifaceHandle, QX_DEVICE_BASE_INFO* pDeviceInfos,
                                     uint32_t bufferCount, uint32_t* pFilledDeviceCount) {
    std::shared_ptr<QxInterface> iface = interfaceByHandle(ifaceHandle);
    if (!iface) return QX_ERR_INVALID_INTERFACE;
    // GetDeviceList takes a signed count, so a buffer count such as 3000000000 is limited to
    // INT_MAX instead of turning negative.
    const int count = bufferCount > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(bufferCount);
    *pFilledDeviceCount = static_cast<uint32_t>(iface->GetDeviceList(pDeviceInfos, count));
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXHasDevice(QX_INTERFACE_HANDLE ifaceHandle, const char* deviceID, bool* value) {
    std::shared_ptr<QxInterface> iface = interfaceByHandle(ifaceHandle);
    if (!iface) return QX_ERR_INVALID_INTERFACE;
    *value = static_cast<bool>(iface->GetDeviceByID(boundedText(deviceID, kDeviceIdBytes)));
    return QX_SUCCESS;
}

// ---------------------------------------------------------------------------
// Lookups

std::shared_ptr<QxCamera> QxContext::GetCameraByHandle(QX_DEV_HANDLE handle) {
    // The mutex stays held while the interfaces search, so GetDeviceByHandle must not call back
    // into a method that locks it. The returned pointer keeps the camera alive after the unlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& iface : m_interfaces) {
        if (std::shared_ptr<QxCamera> cam = iface->GetDeviceByHandle(handle)) return cam;
    }
    return {};
}

// Passes the status to the frame buffer manager of every listed camera, open or not, working on
// copies of both lists.
void QxContext::wakeFetches(int status) {
    for (const auto& iface : interfacesCopy()) {
        for (const auto& cam : iface->deviceListCopy()) cam->frameBufferManager().halt(status);
    }
}

void QxContext::closeDevices() {
    for (const auto& iface : interfacesCopy()) {
        // The copied list holds a reference to each camera, so none disappears while it is being
        // closed.
        for (const auto& cam : iface->deviceListCopy()) {
            if (cam->isOpen()) cam->close(false);
        }
    }
}

// Takes no lock, so the caller passes a copy or holds the mutex. If the MAC address is listed with
// several IPv4 addresses, the first entry wins.
std::shared_ptr<QxInterface> QxContext::FindInterfaceByMAC(const QxInterfaceList& list,
                                                           const std::vector<unsigned char>& mac) {
    const std::string text = macAddressText(mac);
    for (const auto& iface : list) {
        if (iface->isNetworkAdapter() && fieldText(iface->info().netInfo.mac) == text) return iface;
    }
    return {};
}

std::shared_ptr<QxInterface> QxContext::FindInterfaceByIP(const QxInterfaceList& list, const Poco::Net::IPAddress& ip) {
    const std::string text = ip.toString();
    for (const auto& iface : list) {
        if (iface->isNetworkAdapter() && fieldText(iface->info().netInfo.ip) == text) return iface;
    }
    return {};
}

std::shared_ptr<QxInterface> QxContext::FindInterfaceByHandle(const QxInterfaceList& list, QX_INTERFACE_HANDLE handle) {
    if (handle == nullptr) return {};
    for (const auto& iface : list) {
        // The handle is only compared and never dereferenced, so a stale or foreign value simply
        // gives an empty result.
        if (static_cast<void*>(iface.get()) == handle) return iface;
    }
    return {};
}

// Not to be called with m_mutex already held, since a std::mutex cannot be locked twice by one
// thread.
std::shared_ptr<QxInterface> QxContext::interfaceByHandle(QX_INTERFACE_HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindInterfaceByHandle(m_interfaces, handle);
}

// Copies shared pointers, not interfaces: the caller gets a fixed snapshot whose objects stay
// alive even when a later update drops them.
QxInterfaceList QxContext::interfacesCopy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interfaces;
}

// A null pointer is ignored. An added network interface lasts only until the next
// QXUpdateInterfaceList unless its address pair matches a host adapter.
void QxContext::appendInterfaceForTest(std::shared_ptr<QxInterface> iface) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (iface) m_interfaces.push_back(std::move(iface));
}

}  // namespace orvantis

// One discovery cycle's SDK work: the enumeration of the USB and Ethernet
// interfaces (selectDevice), the per-interface list update run in parallel,
// and the probe pass that opens and closes every found camera, four at a
// time.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "QXApiAdapter.h"
#include "QXThread.h"
#include "device_detection.h"
#include "liborvantis.h"
#include "qx_device.h"

namespace orvantis {

using liborvantis::field_text;

namespace {

// At most this many devices are selected by one enumeration.
constexpr size_t kMaxSelectedDevices = 100;
// Probes running at once.
constexpr size_t kProbeBatch = 4;
// The work mode in which a camera opening with a firmware init error counts
// as opened.
constexpr int kDebugWorkMode = 1;

// The result decides whether the netInfo fields are logged, whether a device is listed without
// being opened, and which interfaces selectDevice hands back.
bool is_network_type(QX_INTERFACE_TYPE type) {
    return type == QX_INTERFACE_TYPE_ETHERNET || type == QX_INTERFACE_TYPE_WIFI;
}

// The addresses ORVANTIS_TCP_CAMERAS names; malformed entries are logged
// and left out.
std::vector<std::string> tcp_camera_addresses() {
    std::vector<std::string> addresses;
    const char* value = std::getenv(kTcpCamerasVariable);
    // An unset variable is not an error: the empty result makes list_tcp_cameras return at once.
    if (value == nullptr) return addresses;
    std::istringstream list(value);
    std::string entry;
    while (std::getline(list, entry, ',')) {
        // Blanks and tabs around an entry are cut off, and an entry made of nothing else is
        // skipped without a warning. For "  x " both first and last are 2, so substr(2, 1) gives
        // "x".
        const size_t first = entry.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const size_t last = entry.find_last_not_of(" \t");
        const std::string address = entry.substr(first, last - first + 1);
        in_addr parsed{};
        // inet_pton returns 1 just for a complete dotted IPv4 address. A host name or an address
        // with a port gives 0 and ends in the warning.
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
            addresses.push_back(address);
        } else {
            LOG_WARNING(kTcpCamerasVariable << ": ignoring \"" << address << "\", not a dotted IPv4 address");
        }
    }
    return addresses;
}

// The devices an interface lists now.
std::vector<QX_DEVICE_BASE_INFO> listed_devices(QX_INTERFACE_HANDLE iface) {
    // Starting at 0 makes a count call that leaves the variable untouched read as an empty list.
    uint32_t count = 0;
    QXAdapterGetDeviceNumber(iface, &count);
    if (count == 0) return {};
    std::vector<QX_DEVICE_BASE_INFO> devices(count);
    uint32_t filled = 0;
    QXAdapterGetDeviceList(iface, devices.data(), count, &filled);
    // The list may have changed between the two calls. With count 3 and filled 2 the unused third
    // record is dropped; a filled above count is capped, since the buffer holds no more than count
    // records.
    devices.resize(std::min(filled, count));
    return devices;
}

// Makes the USB/TCP interface list the TCP cameras of the environment that
// it does not list yet: each is opened by its address and closed again, and
// stays listed until the interface's next list update.
void list_tcp_cameras(QX_INTERFACE_HANDLE iface) {
    const std::vector<std::string> addresses = tcp_camera_addresses();
    if (addresses.empty()) return;
    // One snapshot serves the whole loop, so cameras opened below do not show up in it. The
    // comparison is between texts, the listed ip field against the trimmed entry.
    const std::vector<QX_DEVICE_BASE_INFO> listed = listed_devices(iface);
    for (const std::string& address : addresses) {
        const bool known = std::any_of(listed.begin(), listed.end(), [&](const QX_DEVICE_BASE_INFO& d) {
            return field_text(d.netInfo.ip) == address;
        });
        if (known) continue;
        QX_DEV_HANDLE device = nullptr;
        const QX_STATUS status = QXAdapterOpenDeviceWithIP(iface, address.c_str(), &device);
        LOG_DEBUG("TCP camera " << address << " opened by address, status " << status);
        // The open was needed just for its effect on the interface's list, so the handle goes back
        // at once. A camera that does not answer leaves a debug line and the loop moves on to the
        // next address.
        if (status == QX_SUCCESS) QXAdapterCloseDevice(device, false);
    }
}

void log_interface(uint32_t index, const QX_INTERFACE_INFO& iface) {
    LOG_INFO("Found interface " << index << ":");
    LOG_INFO("  name: " << field_text(iface.name));
    LOG_INFO("  id:   " << field_text(iface.id));
    char type[16];
    // The log takes streamed values, so the hexadecimal form is made here first. "0x", eight
    // digits and the terminator need 11 of the 16 bytes.
    std::snprintf(type, sizeof type, "0x%x", static_cast<unsigned>(iface.type));
    LOG_INFO("  type: " << type);
    if (is_network_type(iface.type)) {
        LOG_INFO("    MAC: " << field_text(iface.netInfo.mac));
        LOG_INFO("    ip: " << field_text(iface.netInfo.ip));
        LOG_INFO("    netmask: " << field_text(iface.netInfo.netmask));
        LOG_INFO("    gateway: " << field_text(iface.netInfo.gateway));
        LOG_INFO("    broadcast: " << field_text(iface.netInfo.broadcast));
    }
}

void log_vendor_and_model(const QX_DEVICE_BASE_INFO& device) {
    const std::string second = field_text(device.userDefinedName);
    // The vendor line shows userDefinedName when it has text and falls back to vendorName
    // otherwise.
    LOG_DEBUG("          vendor     : " << (second.empty() ? field_text(device.vendorName) : second));
    LOG_DEBUG("          model      : " << field_text(device.modelName));
}

// Logs one listed device; a USB device is opened to refresh its record.
void inspect_device(QX_INTERFACE_HANDLE iface, QX_DEVICE_BASE_INFO& device) {
    // Network devices are described from the list record alone; they are not opened in this step.
    if (is_network_type(device.iface.type)) {
        LOG_DEBUG("    - device " << field_text(device.id) << ":");
        log_vendor_and_model(device);
        LOG_DEBUG("          device MAC : " << field_text(device.netInfo.mac));
        LOG_DEBUG("          device IP  : " << field_text(device.netInfo.ip));
        return;
    }
    QX_DEV_HANDLE handle = nullptr;
    const QX_STATUS status = QXAdapterOpenDevice(iface, device.id, &handle, nullptr);
    // A firmware init error still counts as an open device here: the handle is used to read the
    // record and has to be closed just as after a success.
    if (status == QX_SUCCESS || status == QX_ERR_FIRMWARE_INIT) {
        // This overwrites the caller's record in place, so selectDevice filters and stores the
        // refreshed values. After a failed open the listed values stay.
        QXAdapterGetDeviceInfo(handle, &device);
        QXAdapterCloseDevice(handle, false);
        LOG_DEBUG("    - device " << field_text(device.id) << ":");
    } else {
        LOG_ERROR("    - device " << field_text(device.id) << "(open failed, error: " << status << ")");
    }
    log_vendor_and_model(device);
}

// With both filters empty each device passes; otherwise one match is enough. The empty() tests
// keep an unset ip filter from matching a USB device whose ip field is empty as well.
bool selected_by_filters(const QX_DEVICE_BASE_INFO& device, const std::string& id, const std::string& ip) {
    if (id.empty() && ip.empty()) return true;
    if (!id.empty() && id == field_text(device.id)) return true;
    return !ip.empty() && ip == field_text(device.netInfo.ip);
}

}  // namespace

// The void* signature is what QXThread::create expects; arg is the interface handle itself, not a
// pointer to it. The catch matters because an exception leaving a thread function would end the
// process. selectDevice also calls this directly when a thread cannot be created.
void* updateThreadFunc(void* arg) {
    try {
        QXAdapterUpdateDeviceList(static_cast<QX_INTERFACE_HANDLE>(arg));
    } catch (const std::exception& e) {
        LOG_ERROR("device list update failed: " << e.what());
    }
    return nullptr;
}

// Refreshes and reads the interface list, opens the interfaces, updates their device lists in
// parallel, then reads and filters the devices one interface at a time. `ifaces` is cleared at
// once but `found` not until the interface list has been read, so after an earlier error return it
// still holds what the caller passed in.
QX_STATUS selectDevice(std::vector<QX_INTERFACE_INFO>& ifaces, const std::string& id, const std::string& ip,
                       std::vector<QX_DEVICE_BASE_INFO>& found) {
    LOG_DEBUG("Update interface list");
    ifaces.clear();
    QX_STATUS status = QXAdapterUpdateInterfaceList();
    if (status != QX_SUCCESS) return status;
    uint32_t count = 0;
    status = QXAdapterGetInterfaceNumber(&count);
    if (status != QX_SUCCESS) return status;
    LOG_DEBUG("Got " << count << " interface list");
    if (count == 0) {
        LOG_ERROR("interface number incorrect");
        return QX_ERR_ERROR;
    }
    std::vector<QX_INTERFACE_INFO> all(count);
    uint32_t filled = 0;
    status = QXAdapterGetInterfaceList(all.data(), count, &filled);
    if (status != QX_SUCCESS) return status;
    // A count that differs from the list just fetched is treated as a broken assumption, not as a
    // runtime error: it is logged and the process ends.
    if (filled != all.size()) {
        // Nothing else changes the SDK's interface list during a cycle.
        LOG_ERROR("Assert failed at " << __FILE__ << ":" << __LINE__);
        LOG_ERROR("    : n == ifaces.size()");
        std::abort();
    }
    for (uint32_t i = 0; i < count; ++i) {
        log_interface(i, all[i]);
        // The caller receives the network interfaces alone; the others are logged and used below
        // but not returned.
        if (is_network_type(all[i].type)) ifaces.push_back(all[i]);
    }

    found.clear();
    // The type travels with the handle because the TCP camera step further down applies to USB
    // interfaces and the handle alone does not tell.
    struct Opened {
        QX_INTERFACE_HANDLE handle;
        QX_INTERFACE_TYPE type;
    };
    std::vector<Opened> opened;
    // The outer loop fixes the order: USB interfaces come first, so their devices also come first
    // in `found` and are first to count towards the limit. An interface that does not open is left
    // out and the others carry on.
    for (const QX_INTERFACE_TYPE type : {QX_INTERFACE_TYPE_USB, QX_INTERFACE_TYPE_ETHERNET}) {
        for (const QX_INTERFACE_INFO& iface : all) {
            if (iface.type != type) continue;
            QX_INTERFACE_HANDLE handle = nullptr;
            if (QXAdapterOpenInterface(iface.id, &handle) == QX_SUCCESS) opened.push_back({handle, type});
        }
    }

    // The list updates of all interfaces run side by side.
    std::vector<std::unique_ptr<QXThread>> updates;
    for (const Opened& iface : opened) {
        updates.push_back(std::make_unique<QXThread>());
        // When no thread can be started the update runs right here, which costs time but still
        // leaves this interface with a fresh list.
        if (updates.back()->create(updateThreadFunc, iface.handle) != 0) {
            updateThreadFunc(iface.handle);
        }
    }
    // destroy() waits for the thread to end. The device lists may not be read before this loop is
    // through.
    for (auto& update : updates) update->destroy();

    for (const Opened& iface : opened) {
        // This has to follow the updates, since a later list update would drop the cameras added
        // by address, and come before the list is read, so that they are included.
        if (iface.type == QX_INTERFACE_TYPE_USB) list_tcp_cameras(iface.handle);
        std::vector<QX_DEVICE_BASE_INFO> devices = listed_devices(iface.handle);
        for (QX_DEVICE_BASE_INFO& device : devices) {
            inspect_device(iface.handle, device);
            // inspect_device comes first because the filters look at the record it refreshes. Once
            // 100 devices are selected, further ones are still inspected and logged but no longer
            // stored.
            if (found.size() >= kMaxSelectedDevices || !selected_by_filters(device, id, ip)) continue;
            if (is_network_type(device.iface.type)) {
                LOG_INFO("*** Select " << field_text(device.id) << " on " << field_text(device.iface.id) << ", ip "
                                       << field_text(device.netInfo.ip));
            } else {
                LOG_INFO("*** Select " << field_text(device.id) << " on " << field_text(device.iface.id));
            }
            found.push_back(device);
        }
        QXAdapterCloseInterface(iface.handle);
    }

    // An empty selection is reported as an error even when each SDK call worked, for example when
    // the filters match nothing.
    if (found.empty()) {
        LOG_DEBUG("not found any device");
        return QX_ERR_ERROR;
    }
    return QX_SUCCESS;
}

namespace {

void probe_device(const QX_DEVICE_BASE_INFO& device) {
    QX_INTERFACE_HANDLE iface = nullptr;
    const QX_STATUS opened = QXAdapterOpenInterface(device.iface.id, &iface);
    // A device whose interface cannot be opened leaves no entry in idev_list, unlike one whose own
    // open fails: that one is recorded below with its error status.
    if (opened != QX_SUCCESS) {
        std::printf("QXOpenInterface fail : %d\n", opened);
        std::fflush(stdout);
        return;
    }
    QX_FW_ERRORCODE fw_error = 0;
    QX_DEV_HANDLE handle = nullptr;
    QX_STATUS status = QXAdapterOpenDevice(iface, device.id, &handle, &fw_error);
    if (status == QX_SUCCESS || status == QX_ERR_FIRMWARE_INIT) {
        QXAdapterCloseDevice(handle, false);
        // In this work mode a camera with a firmware init error is recorded with open_status
        // QX_SUCCESS, while fw_error_code keeps the code from the open call.
        if (status == QX_ERR_FIRMWARE_INIT && viewer_work_mode.load() == kDebugWorkMode) status = QX_SUCCESS;
    }
    QX_DEVICE_INFO result;
    result.base_info = device;
    result.open_status = status;
    result.fw_error_code = fw_error;
    // The lock covers just the append. Held during the open, it would make the probes of a batch
    // wait for each other.
    std::lock_guard<std::mutex> lock(update_device_mutex);
    idev_list.push_back(result);
}

}  // namespace

void* updateDeviceInfoThreadFunc(void* arg) {
    // arg points into the `records` vector of updateDevicesStatusParallel, which must neither be
    // resized nor destroyed until this thread has been joined.
    const QX_DEVICE_BASE_INFO& device = *static_cast<const QX_DEVICE_BASE_INFO*>(arg);
    try {
        probe_device(device);
    } catch (const std::exception& e) {
        LOG_ERROR("probe of " << field_text(device.id) << " failed: " << e.what());
    }
    return nullptr;
}

void device_detection::updateDevicesStatusParallel(const std::vector<QX_DEVICE_BASE_INFO>& found,
                                                   std::vector<QX_DEVICE_INFO>& current,
                                                   std::vector<QX_DEVICE_INFO>& added) {
    // Entries whose device was found again leave `current`, so what remains are the devices
    // missing from this enumeration. The found ones come back through `added` with a fresh status.
    current.erase(std::remove_if(current.begin(), current.end(),
                                 [&](const QX_DEVICE_INFO& entry) {
                                     return std::any_of(found.begin(), found.end(), [&](const QX_DEVICE_BASE_INFO& f) {
                                         return f == entry.base_info;
                                     });
                                 }),
                  current.end());
    {
        // Emptied before the first probe starts, so that results of an earlier pass are not merged
        // again below.
        std::lock_guard<std::mutex> lock(update_device_mutex);
        idev_list.clear();
    }
    // The probes take their own copies: a thread reads its record while the
    // next batch is prepared.
    std::vector<QX_DEVICE_BASE_INFO> records = found;
    // Ten records run as batches of 4, 4 and 2. A batch has to finish before the next begins, so
    // one slow camera holds up the following batch.
    for (size_t first = 0; first < records.size(); first += kProbeBatch) {
        QXThread probes[kProbeBatch];
        size_t started = 0;
        for (size_t i = first; i < records.size() && i < first + kProbeBatch; ++i) {
            // `started` advances just for threads that exist, which keeps the used slots
            // contiguous. If the second create fails, that device is probed inline and the third
            // takes slot 1, so the join loop can run from 0 to started.
            if (probes[started].create(updateDeviceInfoThreadFunc, &records[i]) != 0) {
                updateDeviceInfoThreadFunc(&records[i]);
                continue;
            }
            ++started;
        }
        for (size_t i = 0; i < started; ++i) probes[i].destroy();
    }
    std::vector<QX_DEVICE_INFO> results;
    {
        std::lock_guard<std::mutex> lock(update_device_mutex);
        // The results are copied under the lock and merged without it. Their order is the order in
        // which the probes finished, not that of `found`.
        results = idev_list;
    }
    for (const QX_DEVICE_INFO& result : results) {
        // Removing an equal record before appending keeps one entry per device, the newest, which
        // also moves it to the end. A device without a probe result keeps the entry it had.
        added.erase(std::remove_if(added.begin(), added.end(),
                                   [&](const QX_DEVICE_INFO& entry) { return entry.base_info == result.base_info; }),
                    added.end());
        added.push_back(result);
    }
}

}  // namespace orvantis

// The discovery thread and the lists it publishes. The enumeration and the
// probes it runs are in device_select.cpp.
#include "device_detection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "liborvantis.h"

namespace orvantis {

namespace {

// Every entry of the list that names the device is erased.
template <typename T, typename Key>
void erase_matching(std::vector<T>& list, const Key& key, const QX_DEVICE_BASE_INFO& (*base)(const T&)) {
    // remove_if only moves the kept entries forward and returns the new end; the outer erase then
    // drops the tail. The key must not refer into the list itself, since entries shift during the
    // scan. Both callers pass their by-value parameter, which meets this.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const T& entry) { return base(entry) == key; }),
               list.end());
}

// The two overloads let erase_matching work on both record types. Its callers name T explicitly,
// which is what picks the right overload for the function pointer.
const QX_DEVICE_BASE_INFO& base_of(const QX_DEVICE_INFO& info) { return info.base_info; }
const QX_DEVICE_BASE_INFO& base_of(const QX_DEVICE_BASE_INFO& info) { return info; }

// An empty `found` gives false for any device, so a cycle that finds nothing reports every current
// device as removed.
bool found_again(const std::vector<QX_DEVICE_BASE_INFO>& found, const QX_DEVICE_BASE_INFO& device) {
    return std::any_of(found.begin(), found.end(), [&](const QX_DEVICE_BASE_INFO& f) { return f == device; });
}

// The standard-output lines of a cycle's enumeration.
void print_found(const std::vector<QX_DEVICE_BASE_INFO>& found) {
    if (found.empty()) {
        std::fputs("No device found.\n", stdout);
    }
    for (const QX_DEVICE_BASE_INFO& device : found) {
        // Only USB records print the bus number; every other interface type takes the MAC branch.
        if (device.iface.type == QX_INTERFACE_TYPE_USB) {
            std::printf("Found: %s - %d\n", device.id, device.usbInfo.bus);
        } else {
            std::printf("Found: %s - %s\n", device.id, device.netInfo.mac);
        }
    }
    std::fflush(stdout);
}

}  // namespace

std::vector<QX_DEVICE_INFO> idev_list;
std::mutex update_device_mutex;

// Both ids must match, so one camera id seen on two interfaces counts as two devices. The size
// limit keeps strncmp inside the arrays even when an id fills its field without a terminator.
bool operator==(const QX_DEVICE_BASE_INFO& a, const QX_DEVICE_BASE_INFO& b) {
    return std::strncmp(a.id, b.id, sizeof(a.id)) == 0 && std::strncmp(a.iface.id, b.iface.id, sizeof(a.iface.id)) == 0;
}

device_detection::device_detection() : device_detection(discovery_timing{}) {}

// The thread starts in the body because detect_thread is declared ahead of delay_time, cycle_mutex
// and timing_. Started from the initializer list, it could run before those members exist.
device_detection::device_detection(discovery_timing timing) : timing_(timing) {
    // Every member is set: the thread may read any of them at once.
    detect_thread = std::thread(&device_detection::orvantis_cam_detect, this);
}

device_detection::~device_detection() {
    {
        // Setting the flag under the mutex closes the gap between the thread's test of it and its
        // wait, where a wake-up would be lost. The lock must be released before the join, because
        // the thread needs it to wake and leave.
        std::lock_guard<std::mutex> lock(lists_mutex);
        stop_requested = true;
    }
    refresh_condition.notify_all();
    // A cycle in progress is not interrupted, so this join can last as long as its SDK calls.
    if (detect_thread.joinable()) detect_thread.join();
}

// A positive configured step wins; otherwise delay_time counts in seconds. With the defaults, 0 ms
// and 1, the step is 1000 ms.
std::chrono::milliseconds device_detection::wait_step() {
    if (timing_.wait_step.count() > 0) return timing_.wait_step;
    return std::chrono::seconds(delay_time);
}

// Returns a copy and leaves the list filled; entries go away through remove_from_added_list or one
// of the clear methods.
std::vector<QX_DEVICE_INFO> device_detection::get_added_devices() {
    LOG_DEBUG("=== get_added_devices");
    std::lock_guard<std::mutex> lock(lists_mutex);
    return added_devices;
}

std::vector<QX_DEVICE_BASE_INFO> device_detection::get_removed_devices() {
    LOG_DEBUG("=== get_removed_devices");
    std::lock_guard<std::mutex> lock(lists_mutex);
    return removed_devices;
}

void device_detection::remove_from_added_list(QX_DEVICE_BASE_INFO info) {
    LOG_DEBUG("=== remove_from_added_list");
    std::lock_guard<std::mutex> lock(lists_mutex);
    for (auto it = added_devices.begin(); it != added_devices.end();) {
        if (it->base_info == info) {
            LOG_DEBUG("=== remove_from_added_list, id: " << it->base_info.id);
            // erase returns the entry after the erased one, so the iterator advances by hand only
            // when an entry is kept.
            it = added_devices.erase(it);
        } else {
            ++it;
        }
    }
}

void device_detection::remove_from_current_list(QX_DEVICE_BASE_INFO info) {
    LOG_DEBUG("=== remove_from_current_list, id: " << info.id);
    std::lock_guard<std::mutex> lock(lists_mutex);
    erase_matching<QX_DEVICE_INFO>(current_devices, info, base_of);
}

void device_detection::remove_from_removed_list(QX_DEVICE_BASE_INFO info) {
    LOG_DEBUG("=== remove_from_removed_list");
    std::lock_guard<std::mutex> lock(lists_mutex);
    erase_matching<QX_DEVICE_BASE_INFO>(removed_devices, info, base_of);
}

void device_detection::add_to_current_list(QX_DEVICE_INFO info) {
    LOG_DEBUG("=== add_to_current_list, id: " << info.base_info.id);
    std::lock_guard<std::mutex> lock(lists_mutex);
    // No duplicate check: a device added twice has two entries, and remove_from_current_list
    // erases both.
    current_devices.push_back(info);
}

void device_detection::clear_all_devices() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    found_devices.clear();
    removed_devices.clear();
    current_devices.clear();
    added_devices.clear();
    device_showing.clear();
}

// Reads what the last published cycle stored, so the result is empty before the first one. Wi-Fi
// interfaces are left out here, although orvantis_get_net_device_info accepts devices found on
// them.
std::vector<QX_INTERFACE_INFO> device_detection::orvantis_get_net_interface_info() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    std::vector<QX_INTERFACE_INFO> ethernet;
    for (const QX_INTERFACE_INFO& iface : interface_list) {
        if (iface.type == QX_INTERFACE_TYPE_ETHERNET) ethernet.push_back(iface);
    }
    return ethernet;
}

std::vector<QX_DEVICE_BASE_INFO> device_detection::orvantis_get_net_device_info() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    std::vector<QX_DEVICE_BASE_INFO> network;
    for (const QX_DEVICE_BASE_INFO& device : found_devices) {
        if (device.iface.type == QX_INTERFACE_TYPE_ETHERNET || device.iface.type == QX_INTERFACE_TYPE_WIFI) {
            network.push_back(device);
        }
    }
    return network;
}

// Has an effect only while run_cycle waits after publishing. A call during a cycle is not
// remembered, because run_cycle sets `waiting` again when it publishes.
void device_detection::orvantis_device_refresh_notify() {
    {
        std::lock_guard<std::mutex> lock(lists_mutex);
        waiting = false;
    }
    refresh_condition.notify_one();
}

int device_detection::get_device_detect_status() { return detect_status.load(); }

void device_detection::set_device_showing(const std::string& id) {
    std::lock_guard<std::mutex> lock(lists_mutex);
    device_showing = id;
}

void device_detection::set_last_remove_device(const std::string& id) {
    std::lock_guard<std::mutex> lock(lists_mutex);
    // Keeps one byte for the terminator: a 40-character id is stored as its first 31 characters.
    const size_t n = std::min(id.size(), sizeof(last_remove_device) - 1);
    std::memcpy(last_remove_device, id.data(), n);
    last_remove_device[n] = '\0';
}

std::string device_detection::get_last_remove_device() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    return last_remove_device;
}

bool device_detection::results_ready() { return b_device_already.load(); }

// Clearing the flag does not wake the thread. It notices at the end of its current wait step, up
// to one second with the default timing.
void device_detection::set_results_ready(bool ready) { b_device_already.store(ready); }

bool device_detection::is_waiting() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    return waiting;
}

// The caller owns the returned lock, and discovery stays blocked until it is released. Don't call
// this with lists_mutex held: run_cycle takes cycle_mutex first and lists_mutex second, and the
// opposite order could deadlock.
std::unique_lock<std::mutex> device_detection::hold_cycle() { return std::unique_lock<std::mutex>(cycle_mutex); }

void device_detection::set_delay_time(int seconds) {
    refresh_condition.notify_one();
    std::lock_guard<std::mutex> lock(lists_mutex);
    if (delay_time != seconds) delay_time = seconds;
}

void device_detection::clear_added_devices() {
    LOG_DEBUG("=== clear_added_devices");
    std::lock_guard<std::mutex> lock(lists_mutex);
    added_devices.clear();
}

void device_detection::clear_removed_devices() {
    LOG_DEBUG("=== clear_removed_devices");
    std::lock_guard<std::mutex> lock(lists_mutex);
    removed_devices.clear();
}

void device_detection::updateDevicesStatusParallel() {
    std::vector<QX_DEVICE_BASE_INFO> found;
    std::vector<QX_DEVICE_INFO> current;
    std::vector<QX_DEVICE_INFO> added;
    {
        std::lock_guard<std::mutex> lock(lists_mutex);
        found = found_devices;
        current = current_devices;
        added = added_devices;
    }
    // The probes run on the copies with lists_mutex free, so the getters do not block while
    // cameras are opened and closed.
    updateDevicesStatusParallel(found, current, added);
    std::lock_guard<std::mutex> lock(lists_mutex);
    current_devices = std::move(current);
    added_devices = std::move(added);
}

void device_detection::orvantis_cam_detect() {
    // Locked anew in each pass, so the catch block can ask owns_lock whether the exception came
    // with the mutex held.
    std::unique_lock<std::mutex> lists(lists_mutex, std::defer_lock);
    bool first = true;
    for (;;) {
        try {
            detect_status.store(1);
            lists.lock();
            if (stop_requested) break;
            if (first || device_showing.empty()) {
                LOG_DEBUG("Interface is less than 2, Update interface list again");
                // Taken on the first pass and whenever no device is showing. The predicate tests
                // only the stop flag, so a refresh request does not shorten this pause.
                refresh_condition.wait_for(lists, timing_.first_pause, [this] { return stop_requested; });
                if (stop_requested) break;
            }
            first = false;
            if (b_device_already.load()) {
                // The UI has not taken the last results yet: no cycle.
                refresh_condition.wait_for(lists, wait_step());
                lists.unlock();
                continue;
            }
            run_cycle(lists);
            // run_cycle returns with the lock held. It must be released here, since locking an
            // already owned unique_lock throws.
            lists.unlock();
        } catch (const std::exception& e) {
            // An exception from the SDK part arrives with the mutex free, and wait_for needs it
            // locked. The wait also keeps a lasting failure from spinning the loop.
            if (!lists.owns_lock()) lists.lock();
            LOG_ERROR("device discovery failed: " << e.what());
            refresh_condition.wait_for(lists, wait_step(), [this] { return stop_requested; });
            lists.unlock();
        }
    }
    // Left by a break with the lock held.
    if (lists.owns_lock()) lists.unlock();
}

// Entered and left with `lists` held; it is released for the SDK part.
void device_detection::run_cycle(std::unique_lock<std::mutex>& lists) {
    std::vector<QX_INTERFACE_INFO> ifaces;
    std::vector<QX_DEVICE_BASE_INFO> found;
    std::vector<QX_DEVICE_INFO> current;
    std::vector<QX_DEVICE_INFO> added;
    // Released before cycle_mutex is taken, to keep the lock order and to leave the lists readable
    // during the enumeration.
    lists.unlock();
    {
        std::lock_guard<std::mutex> cycle(cycle_mutex);
        selectDevice(ifaces, "", "", found);
        print_found(found);
        lists.lock();
        // Compares the previous current list with the new enumeration before the probe pass
        // receives the copies made below.
        for (const QX_DEVICE_INFO& device : current_devices) {
            if (!found_again(found, device.base_info)) removed_devices.push_back(device.base_info);
        }
        current = current_devices;
        added = added_devices;
        lists.unlock();
        // Still inside the cycle_mutex scope, because the probes are SDK calls that must not
        // overlap an SDK restart.
        updateDevicesStatusParallel(found, current, added);
    }
    lists.lock();
    found_devices = std::move(found);
    current_devices = std::move(current);
    added_devices = std::move(added);
    interface_list = std::move(ifaces);
    b_device_already.store(true);
    LOG_DEBUG("detect delay time: " << delay_time);
    detect_status.store(0);
    // Set under the same lock as the lists, so whoever sees `waiting` true also sees this cycle's
    // results.
    waiting = true;
    // A timeout only repeats the test. The wait ends when orvantis_device_refresh_notify clears
    // `waiting` or the destructor asks for a stop.
    while (waiting && !stop_requested) {
        refresh_condition.wait_for(lists, wait_step());
    }
    detect_status.store(1);
}

}  // namespace orvantis

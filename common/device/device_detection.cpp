// Placeholder bodies: the detector is being written.
#include "device_detection.h"

#include <cstring>

namespace orvantis {

std::vector<QX_DEVICE_INFO> idev_list;
std::mutex update_device_mutex;

bool operator==(const QX_DEVICE_BASE_INFO& a, const QX_DEVICE_BASE_INFO& b)
{
    return std::strncmp(a.id, b.id, sizeof(a.id)) == 0 &&
           std::strncmp(a.iface.id, b.iface.id, sizeof(a.iface.id)) == 0;
}

device_detection::device_detection() = default;
device_detection::~device_detection() = default;

std::vector<QX_DEVICE_INFO> device_detection::get_added_devices() { return {}; }
std::vector<QX_DEVICE_BASE_INFO> device_detection::get_removed_devices() { return {}; }
void device_detection::remove_from_added_list(QX_DEVICE_BASE_INFO) {}
void device_detection::remove_from_current_list(QX_DEVICE_BASE_INFO) {}
void device_detection::remove_from_removed_list(QX_DEVICE_BASE_INFO) {}
void device_detection::add_to_current_list(QX_DEVICE_INFO) {}
void device_detection::clear_all_devices() {}
std::vector<QX_INTERFACE_INFO> device_detection::orvantis_get_net_interface_info() { return {}; }
std::vector<QX_DEVICE_BASE_INFO> device_detection::orvantis_get_net_device_info() { return {}; }
void device_detection::orvantis_device_refresh_notify() {}
int device_detection::get_device_detect_status() { return detect_status.load(); }
void device_detection::set_device_showing(const std::string&) {}
void device_detection::set_last_remove_device(const std::string&) {}
std::string device_detection::get_last_remove_device() { return {}; }
bool device_detection::results_ready() { return b_device_already.load(); }
void device_detection::set_results_ready(bool ready) { b_device_already.store(ready); }
bool device_detection::is_waiting() { return waiting; }
std::unique_lock<std::mutex> device_detection::hold_cycle() { return std::unique_lock<std::mutex>(cycle_mutex); }
void device_detection::set_delay_time(int) {}
void device_detection::clear_added_devices() {}
void device_detection::clear_removed_devices() {}
void device_detection::updateDevicesStatusParallel() {}
void device_detection::updateDevicesStatusParallel(const std::vector<QX_DEVICE_BASE_INFO>&,
                                                   std::vector<QX_DEVICE_INFO>&, std::vector<QX_DEVICE_INFO>&)
{
}
void device_detection::orvantis_cam_detect() {}
void device_detection::run_cycle(std::unique_lock<std::mutex>&) {}

QX_STATUS selectDevice(std::vector<QX_INTERFACE_INFO>&, const std::string&, const std::string&,
                       std::vector<QX_DEVICE_BASE_INFO>&)
{
    return -1001;
}
void* updateThreadFunc(void*) { return nullptr; }
void* updateDeviceInfoThreadFunc(void*) { return nullptr; }

}  // namespace orvantis

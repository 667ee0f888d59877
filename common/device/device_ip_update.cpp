// Placeholder bodies: the IP updater is being written.
#include "device_ip_update.h"

namespace orvantis {

device_ip_update::device_ip_update() = default;
device_ip_update::~device_ip_update()
{
    if (update_thread.joinable()) update_thread.join();
}
void device_ip_update::orvantis_device_set_current_iface(QX_INTERFACE_INFO) {}
void device_ip_update::orvantis_device_set_current_iface_list(std::vector<QX_INTERFACE_INFO>) {}
bool device_ip_update::set_device_target_net_info(device_detector*, std::string, std::string, std::string,
                                                  std::string)
{
    return true;
}
int device_ip_update::get_device_ip_update_status() { return update_status.load(); }
void device_ip_update::reset_device_ip_update_status() { update_status.store(idle); }
int device_ip_update::orvantis_device_ip_update_result() { return update_result.load(); }
bool device_ip_update::compare_mac_address(std::string, std::string) { return false; }
uint32_t device_ip_update::pack_address(const std::string&) { return 0; }
void device_ip_update::orvantis_device_ip_update() {}

}  // namespace orvantis

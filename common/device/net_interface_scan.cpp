// Placeholder bodies: the host network scan is being written.
#include "device_ip_update.h"

namespace orvantis {

std::vector<NET_INTERFACE_INFO> net_interface_scan(const char*) { return {}; }
int GetIPV4Gateway(const char*, char*, int, const char*) { return 0; }
int set_if_flags(const char*, int, short, bool) { return -1; }
std::string sockaddrToString(const sockaddr*) { return {}; }
void port_status(unsigned) {}

}  // namespace orvantis

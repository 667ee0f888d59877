// Changing the IP configuration of one GigE Vision camera, found by its MAC
// address, on a worker thread: a temporary address by force IP, then the
// persistent address, netmask and gateway written into the camera, an SDK
// restart and one awaited discovery cycle. Also the host network scan the
// IP page uses to pre-fill a camera's gateway.
#pragma once

#include <QXApi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sockaddr;

namespace orvantis {

class device_detector;

// One host IPv4 adapter.
struct NET_INTERFACE_INFO {
    std::string if_name;
    std::string if_mac;      // "%02x:%02x:%02x:%02x:%02x:%02x"
    std::string if_ip;       // dotted decimal
    std::string if_gateway;  // of its first gateway route, or empty
};

// The kernel's IPv4 routing table.
inline constexpr const char* kRouteFile = "/proc/net/route";

// The host's IPv4 adapters (at most 16), in the reverse of the kernel's
// order; empty when the socket or the list request fails.
std::vector<NET_INTERFACE_INFO> net_interface_scan(const char* route_file = kRouteFile);
// Writes the gateway of the adapter's first gateway route into buffer;
// 0 when the route file cannot be opened, else 1.
int GetIPV4Gateway(const char* if_name, char* buffer, int size, const char* route_file = kRouteFile);
int set_if_flags(const char* if_name, int sock, short flags, bool set);
std::string sockaddrToString(const sockaddr* address);
void port_status(unsigned flags);

// The pauses of the IP update worker: after the SDK restart, between two
// looks at the detector's waiting flag, and the longest wait for the
// discovery cycle it asked for.
struct ip_update_timing {
    std::chrono::milliseconds restart_pause{1000};
    std::chrono::milliseconds poll_interval{10};
    std::chrono::milliseconds cycle_limit{10000};
};

class device_ip_update {
public:
    // Progress (update_status) and outcome (update_result).
    enum status { idle = 0, started = 1, forced = 2, opened = 3, written = 4, finished = 5 };
    enum result { success = 0, force_failed = 1, not_fixed = 2 };

    explicit device_ip_update(ip_update_timing timing = {});
    // Joins a running worker (which ends early when asked to).
    ~device_ip_update();
    device_ip_update(const device_ip_update&) = delete;
    device_ip_update& operator=(const device_ip_update&) = delete;

    void orvantis_device_set_current_iface(QX_INTERFACE_INFO iface);
    void orvantis_device_set_current_iface_list(std::vector<QX_INTERFACE_INFO> ifaces);
    // Stores the target and starts the worker; always true.
    bool set_device_target_net_info(device_detector* detector, std::string mac, std::string ip, std::string gateway,
                                    std::string netmask);
    // The progress; joins the worker once when it reads finished.
    int get_device_ip_update_status();
    void reset_device_ip_update_status();
    int orvantis_device_ip_update_result();
    static bool compare_mac_address(std::string a, std::string b);

    // Packs "a.b.c.d" as a << 24 | b << 16 | c << 8 | d (unparsed parts 0).
    static uint32_t pack_address(const std::string& dotted);

private:
    void orvantis_device_ip_update();

    std::atomic<int> update_status{idle};
    std::atomic<int> update_result{success};
    std::string target_mac;
    std::string target_ip;
    std::string target_gateway;
    std::string target_netmask;
    std::thread update_thread;
    QX_INTERFACE_INFO current_iface{};
    std::vector<QX_INTERFACE_INFO> iface_list;
    device_detector* detector = nullptr;
    std::atomic<bool> stop_requested{false};
    ip_update_timing timing;
    std::mutex stop_mutex;
    std::condition_variable stop_condition;

    // Waits for `span` or until the destructor asks the worker to stop;
    // true when asked.
    bool stop_within(std::chrono::milliseconds span);
};

}  // namespace orvantis

// The host network scan: the host's IPv4 adapters by socket requests, each
// with its MAC address and the gateway of its first gateway route.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "device_ip_update.h"

namespace orvantis {

namespace {

// SIOCGIFCONF answers at most this many adapters.
constexpr int kMaxAdapters = 16;
constexpr int kMacBytes = 6;
// A dotted IPv4 address takes at most 15 characters plus the terminator, so this leaves room to
// spare.
constexpr int kGatewayTextBytes = 32;
// Tied to the "%199s" in the sscanf of GetIPV4Gateway: that width plus the terminator fills a
// buffer of this size, so change both together.
constexpr int kRouteLineBytes = 200;
// The route table's flag of a route through a gateway.
constexpr unsigned kRouteGatewayFlag = 0x2;
// Fields skipped with "%*x" do not count towards sscanf's result.
constexpr int kRouteFields = 5;  // name, destination, gateway, flags, mask

struct FlagName {
    unsigned flag;
    const char* text;
};
constexpr FlagName kFlagNames[] = {
    {IFF_UP, "is up"},
    {IFF_BROADCAST, "is broadcast"},
    {IFF_LOOPBACK, "is loop back"},
    {IFF_POINTOPOINT, "is point to point"},
    {IFF_RUNNING, "is running"},
    {IFF_PROMISC, "is promisc"},
};

// Closes the scan's socket on every path.
class socket_guard {
public:
    explicit socket_guard(int fd) : fd(fd) {}
    ~socket_guard() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor a second time.
    socket_guard(const socket_guard&) = delete;
    socket_guard& operator=(const socket_guard&) = delete;
    int fd;
};

}  // namespace

// Answers the adapters in the reverse of the order the system lists them; one that fails any of
// the address requests is left out, and a failing socket or list request gives an empty result.
std::vector<NET_INTERFACE_INFO> net_interface_scan(const char* route_file) {
    std::vector<NET_INTERFACE_INFO> result;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd <= 0) {
        if (fd == 0) close(fd);
        return result;
    }
    socket_guard sock(fd);

    ifreq requests[kMaxAdapters]{};
    ifconf conf{};
    conf.ifc_len = sizeof(requests);
    conf.ifc_req = requests;
    if (ioctl(fd, SIOCGIFCONF, &conf) != 0) {
        std::printf("get if config info failed");
        std::fflush(stdout);
        return result;
    }

    // The request replaced ifc_len with the bytes it filled in: with 40-byte entries, 80 means two
    // adapters.
    const int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = count - 1; i >= 0; --i) {
        // The requests share one union inside ifreq, so each answer overwrites the last and must
        // be copied out before the next ioctl; the name lies outside it and keeps selecting the
        // adapter.
        ifreq request = requests[i];
        NET_INTERFACE_INFO info;
        info.if_name.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));

        if (ioctl(fd, SIOCGIFFLAGS, &request) != 0 || ioctl(fd, SIOCGIFADDR, &request) != 0) continue;
        info.if_ip = inet_ntoa(reinterpret_cast<const sockaddr_in*>(&request.ifr_addr)->sin_addr);

        if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) continue;
        const auto* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        char mac_text[3 * kMacBytes] = {};
        std::snprintf(mac_text, sizeof(mac_text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
        info.if_mac = mac_text;

        char gateway[kGatewayTextBytes] = {};
        // The result is not checked: without a gateway route the zeroed buffer stays empty, and so
        // does if_gateway.
        GetIPV4Gateway(info.if_name.c_str(), gateway, sizeof(gateway), route_file);
        info.if_gateway = gateway;

        // The broadcast address is not stored; the request only decides whether the adapter is
        // listed.
        if (ioctl(fd, SIOCGIFBRDADDR, &request) != 0) continue;
        result.push_back(std::move(info));
    }
    return result;
}

// Returns 0 only when the route file cannot be opened; 1 does not mean that a gateway was found.
// Without a match `buffer` is left untouched, so the caller has to clear it first.
int GetIPV4Gateway(const char* if_name, char* buffer, int size, const char* route_file) {
    FILE* file = std::fopen(route_file, "r");
    if (file == nullptr) return 0;

    char line[kRouteLineBytes] = {};
    char name[kRouteLineBytes] = {};
    unsigned gateway = 0;
    unsigned flags = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        // A line that does not parse (the heading) keeps the values of the
        // line before; destination and mask take no part.
        char line_name[kRouteLineBytes] = {};
        unsigned destination = 0;
        unsigned g = 0;
        unsigned f = 0;
        unsigned mask = 0;
        if (std::sscanf(line, "%199s %x %x %x %*x %*x %*x %x", line_name, &destination, &g, &f, &mask) ==
            kRouteFields) {
            std::memcpy(name, line_name, sizeof(name));
            gateway = g;
            flags = f;
        }
        std::memset(line, 0, sizeof(line));
        // The adapter's own routes only: eth1 is not eth10.
        if (std::strcmp(name, if_name) != 0 || (flags & kRouteGatewayFlag) == 0) continue;
        // The lowest byte is the first part of the address: 0x0101A8C0 gives 192.168.1.1.
        std::snprintf(buffer, static_cast<size_t>(size), "%u.%u.%u.%u", gateway & 0xFFu, (gateway >> 8) & 0xFFu,
                      (gateway >> 16) & 0xFFu, (gateway >> 24) & 0xFFu);
        break;
    }
    std::fclose(file);
    return 1;
}

// Reads the current flags first and changes only the given bits, so the adapter's others survive.
// Returns 0, or -1 when either request fails; the socket stays the caller's.
int set_if_flags(const char* if_name, int sock, short flags, bool set) {
    ifreq request{};
    // The zeroed request and the length of one less keep the name terminated; a longer name is
    // cut.
    std::strncpy(request.ifr_name, if_name, IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) return -1;
    if (set) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | flags);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags & ~flags);
    }
    if (ioctl(sock, SIOCSIFFLAGS, &request) != 0) return -1;
    return 0;
}

// Gives the address without its port; null, or a family other than IPv4 and IPv6, gives an empty
// string.
std::string sockaddrToString(const sockaddr* address) {
    if (address == nullptr) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)) == nullptr) return {};
        return text;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text)) == nullptr) return {};
        return text;
    }
    return {};
}

// Prints one line per set flag, in table order; bits missing from the table are passed over.
void port_status(unsigned flags) {
    for (const FlagName& f : kFlagNames) {
        if ((flags & f.flag) != 0) std::printf("%s\n", f.text);
    }
    std::fflush(stdout);
}

}  // namespace orvantis

// The host network scan: gateways read from crafted routing tables (an
// adapter's own lines only, the first gateway route, direct routes give
// none), and the scan of the namespace's adapters: loopback, and a veth
// adapter with a default route, in the reverse of the kernel's order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "VethLab.h"
#include "device_ip_update.h"

namespace {

using orvantis::GetIPV4Gateway;
using orvantis::NET_INTERFACE_INFO;
using orvantis::net_interface_scan;

constexpr const char* kHeading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
constexpr const char* kZeroMac = "00:00:00:00:00:00";
constexpr const char* kLabGateway = "10.77.0.254";

std::string routeLine(const char* name, const char* destination, const char* gateway, const char* flags,
                      const char* mask) {
    return std::string(name) + "\t" + destination + "\t" + gateway + "\t" + flags + "\t0\t0\t0\t" + mask +
           "\t0\t0\t0\n";
}

bool isMacText(const std::string& text) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2 ? c != ':' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

const NET_INTERFACE_INFO* find(const std::vector<NET_INTERFACE_INFO>& list, const std::string& name) {
    for (const NET_INTERFACE_INFO& info : list) {
        if (info.if_name == name) return &info;
    }
    return nullptr;
}

TEST(HostScanRoutes, EachAdapterTakesTheGatewayOfItsOwnFirstGatewayRoute) {
    vxtest::TempDir dir("route");
    // eth10's gateway route comes before any line of eth1: a name that is a
    // prefix of another must not take the other's gateway.
    dir.write("route", std::string(kHeading) +
                           routeLine("eth10", "00000000", "FE0A0A0A", "0003", "00000000") +
                           routeLine("eth1", "0001A8C0", "00000000", "0001", "00FFFFFF") +
                           routeLine("eth1", "00000000", "0101A8C0", "0003", "00000000") +
                           routeLine("eth1", "0000000A", "0200000A", "0003", "000000FF") +
                           routeLine("eth2", "0002A8C0", "00000000", "0001", "00FFFFFF") +
                           routeLine("eth3", "0000000A", "0100000A", "0003", "000000FF") + "not a route line\n");
    struct Case {
        const char* name;
        const char* gateway;
    };
    const Case cases[] = {
        {"eth1", "192.168.1.1"},  // default route 0101A8C0 with flags 0003, after a direct route
        {"eth10", "10.10.10.254"},
        {"eth2", ""},              // a direct route only (flags 0001)
        {"eth3", "10.0.0.1"},      // any gateway route counts, not only the default one
        {"eth", ""},               // a prefix of listed names, no line of its own
        {"Iface", ""},             // the heading is no route
        {"lo", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[32] = {};
        EXPECT_EQ(GetIPV4Gateway(c.name, buffer, sizeof(buffer), dir.file("route").c_str()), 1);
        EXPECT_STREQ(buffer, c.gateway);
    }
}

TEST(HostScanRoutes, MissingTableLeavesTheBufferAndSaysSo) {
    vxtest::TempDir dir("route");
    char buffer[32] = "untouched";
    EXPECT_EQ(GetIPV4Gateway("eth0", buffer, sizeof(buffer), dir.file("absent").c_str()), 0);
    EXPECT_STREQ(buffer, "untouched");
}

TEST(HostScanRoutes, GatewayTextIsCutToTheBuffer) {
    vxtest::TempDir dir("route");
    dir.write("route", std::string(kHeading) + routeLine("eth1", "00000000", "0101A8C0", "0003", "00000000"));
    char buffer[8] = {};
    EXPECT_EQ(GetIPV4Gateway("eth1", buffer, sizeof(buffer), dir.file("route").c_str()), 1);
    EXPECT_STREQ(buffer, "192.168");
}

TEST(HostScan, ListsLoopbackWithZeroMacAndNoGateway) {
    const auto adapters = net_interface_scan();
    const NET_INTERFACE_INFO* lo = find(adapters, "lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->if_ip, "127.0.0.1");
    EXPECT_EQ(lo->if_mac, kZeroMac);
    EXPECT_EQ(lo->if_gateway, "");
}

// The lab moves this (the main) thread into a namespace of its own; the
// routing table the scan reads shows the main thread's namespace.
TEST(HostScan, VethAdapterWithDefaultRouteInReverseKernelOrder) {
    vxtest::VethLab lab;
    if (!lab.ok()) GTEST_SKIP() << lab.why();
    ASSERT_TRUE(lab.addDefaultRoute(kLabGateway));

    const auto adapters = net_interface_scan();
    // vB has no IPv4 address: the kernel does not list it.
    std::vector<std::string> names;
    for (const NET_INTERFACE_INFO& info : adapters) names.push_back(info.if_name);
    const std::vector<std::string> expected = {vxtest::VethLab::kHostSide, "lo"};
    EXPECT_EQ(names, expected);

    const NET_INTERFACE_INFO* host = find(adapters, vxtest::VethLab::kHostSide);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->if_ip, vxtest::VethLab::kHostAddress);
    EXPECT_EQ(host->if_gateway, kLabGateway);
    EXPECT_TRUE(isMacText(host->if_mac)) << host->if_mac;
    EXPECT_NE(host->if_mac, kZeroMac);
    const NET_INTERFACE_INFO* lo = find(adapters, "lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->if_gateway, "");
}

}  // namespace

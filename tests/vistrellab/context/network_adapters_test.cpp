// Network interfaces follow the host's adapters. Each test moves its thread
// into a network namespace of its own and builds veth adapters there with
// `ip`, so it sees no other adapter (and never the host's). Skipped where a
// namespace cannot be made.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "QXApi.h"

namespace {

// Runs `ip` with the arguments; its exit status, or -1 when it cannot run.
int runIp(const std::vector<std::string>& args) {
    static const char* const kPaths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    const char* path = nullptr;
    for (const char* p : kPaths) {
        if (access(p, X_OK) == 0) {
            path = p;
            break;
        }
    }
    if (path == nullptr) return -1;
    std::vector<std::string> command{path};
    command.insert(command.end(), args.begin(), args.end());
    constexpr int kIpTimeoutMs = 30000;
    std::string output;
    return vxtest::runProgram(command, kIpTimeoutMs, output, vxtest::ChildProcess::Stderr::Inherit);
}

// The id a network interface gets: "eth-", the MAC text, then the address as
// eight hexadecimal digits, last octet first.
std::string ethId(const std::string& mac, unsigned a, unsigned b, unsigned c, unsigned d) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", d, c, b, a);
    return "eth-" + mac + hex;
}

bool hasInterface(const std::string& id) {
    bool has = false;
    EXPECT_EQ(QXHasInterface(id.c_str(), &has), QX_SUCCESS);
    return has;
}

uint32_t interfaceCount() {
    uint32_t n = 0;
    EXPECT_EQ(QXGetInterfaceNumber(&n), QX_SUCCESS);
    return n;
}

std::vector<QX_INTERFACE_INFO> interfaces() {
    std::vector<QX_INTERFACE_INFO> list(interfaceCount() + 1);
    uint32_t filled = 0;
    EXPECT_EQ(QXGetInterfaceList(list.data(), static_cast<uint32_t>(list.size()), &filled), QX_SUCCESS);
    list.resize(filled);
    return list;
}

class NetworkAdapters : public ::testing::Test {
protected:
    void SetUp() override {
        if (unshare(CLONE_NEWNET) != 0) {
            GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(errno);
        }
        // A fresh namespace holds only its own loopback adapter.
        if (if_nametoindex("eth0") != 0) GTEST_SKIP() << "not in a private namespace";
        if (runIp({"link", "set", "lo", "up"}) != 0) GTEST_SKIP() << "ip is not usable here";
        ASSERT_EQ(QXInitLib(), QX_SUCCESS);
        m_started = true;
        QXSetLogLevel(7);  // the help lines of the refused calls stay off the console
    }
    void TearDown() override {
        if (m_started) QXDeinitLib();
    }

    // A veth pair whose first end gets the MAC address; both ends up.
    void addAdapter(const std::string& name, const std::string& mac) {
        ASSERT_EQ(runIp({"link", "add", name, "address", mac, "type", "veth", "peer", "name", name + "p"}), 0);
        ASSERT_EQ(runIp({"link", "set", name + "p", "up"}), 0);
        ASSERT_EQ(runIp({"link", "set", name, "up"}), 0);
    }
    void addAddress(const std::string& name, const std::string& cidr) {
        ASSERT_EQ(runIp({"addr", "add", cidr, "brd", "+", "dev", name}), 0);
    }
    void delAddress(const std::string& name, const std::string& cidr) {
        ASSERT_EQ(runIp({"addr", "del", cidr, "dev", name}), 0);
    }

    bool m_started = false;
};

TEST_F(NetworkAdapters, LoopbackAndAdaptersWithoutIpv4AddNothing) {
    addAdapter("vxa", "02:56:58:00:00:01");  // up, but no IPv4 address
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);
    EXPECT_EQ(interfaceCount(), 1u);
}

TEST_F(NetworkAdapters, AdapterAppearsAndAnAddressChangeGivesANewInterface) {
    const std::string mac = "02:56:58:00:00:01";
    addAdapter("vxa", mac);
    addAddress("vxa", "10.77.1.2/24");
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);

    const std::string firstId = ethId(mac, 10, 77, 1, 2);
    EXPECT_EQ(firstId, "eth-02:56:58:00:00:0102014d0a");
    const std::vector<QX_INTERFACE_INFO> list = interfaces();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].id, "usb-dpb") << "the USB/TCP interface stays first";
    const QX_INTERFACE_INFO& eth = list[1];
    EXPECT_EQ(eth.id, firstId);
    EXPECT_STREQ(eth.name, "eth-02:56:58:00:00:01");
    EXPECT_EQ(eth.type, QX_INTERFACE_TYPE_ETHERNET);
    EXPECT_STREQ(eth.netInfo.mac, mac.c_str());
    EXPECT_STREQ(eth.netInfo.ip, "10.77.1.2");
    EXPECT_STREQ(eth.netInfo.netmask, "255.255.255.0");
    EXPECT_STREQ(eth.netInfo.broadcast, "10.77.1.255");
    EXPECT_STREQ(eth.netInfo.gateway, "");

    QX_INTERFACE_HANDLE oldHandle = nullptr;
    ASSERT_EQ(QXOpenInterface(firstId.c_str(), &oldHandle), QX_SUCCESS);

    // Nothing changed: nothing added or removed, the handle stays valid.
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);
    EXPECT_EQ(interfaceCount(), 2u);
    QX_INTERFACE_HANDLE again = nullptr;
    ASSERT_EQ(QXOpenInterface(firstId.c_str(), &again), QX_SUCCESS);
    EXPECT_EQ(again, oldHandle);
    // Until the GigE Vision client arrives a network interface finds no
    // camera.
    uint32_t n = 9;
    ASSERT_EQ(QXUpdateDeviceList(oldHandle), QX_SUCCESS);
    ASSERT_EQ(QXGetDeviceNumber(oldHandle, &n), QX_SUCCESS);
    EXPECT_EQ(n, 0u);

    delAddress("vxa", "10.77.1.2/24");
    addAddress("vxa", "10.77.2.7/24");
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);

    const std::string newId = ethId(mac, 10, 77, 2, 7);
    EXPECT_FALSE(hasInterface(firstId));
    EXPECT_TRUE(hasInterface(newId));
    EXPECT_EQ(interfaceCount(), 2u);

    n = 9;
    EXPECT_EQ(QXGetDeviceNumber(oldHandle, &n), QX_ERR_INVALID_INTERFACE);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(QXUpdateDeviceList(oldHandle), QX_ERR_INVALID_INTERFACE);
    EXPECT_EQ(QXCloseInterface(oldHandle), QX_ERR_INVALID_INTERFACE);

    QX_INTERFACE_HANDLE newHandle = nullptr;
    ASSERT_EQ(QXOpenInterface(newId.c_str(), &newHandle), QX_SUCCESS);
    EXPECT_NE(newHandle, oldHandle);
    EXPECT_EQ(QXGetDeviceNumber(newHandle, &n), QX_SUCCESS);
}

TEST_F(NetworkAdapters, AdapterDownOrGoneLosesItsInterface) {
    addAdapter("vxa", "02:56:58:00:00:01");
    addAddress("vxa", "10.77.1.2/24");
    addAdapter("vxb", "02:56:58:00:00:02");
    addAddress("vxb", "10.77.3.2/24");
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);
    ASSERT_EQ(interfaceCount(), 3u);

    ASSERT_EQ(runIp({"link", "set", "vxa", "down"}), 0);
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);
    EXPECT_FALSE(hasInterface(ethId("02:56:58:00:00:01", 10, 77, 1, 2)));
    EXPECT_TRUE(hasInterface(ethId("02:56:58:00:00:02", 10, 77, 3, 2)));

    ASSERT_EQ(runIp({"link", "del", "vxb"}), 0);
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);
    EXPECT_EQ(interfaceCount(), 1u);
}

TEST_F(NetworkAdapters, OneInterfacePerMacAndAddressPair) {
    const std::string macA = "02:56:58:00:00:01";
    const std::string macB = "02:56:58:00:00:02";
    addAdapter("vxa", macA);
    addAddress("vxa", "10.77.1.2/24");
    addAddress("vxa", "10.88.1.2/16");
    addAdapter("vxb", macB);
    addAddress("vxb", "10.77.3.2/24");
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);
    EXPECT_EQ(interfaceCount(), 4u);
    EXPECT_TRUE(hasInterface(ethId(macA, 10, 77, 1, 2)));
    EXPECT_TRUE(hasInterface(ethId(macA, 10, 88, 1, 2)));

    // The two adapters swap addresses: both pairs are new.
    delAddress("vxa", "10.88.1.2/16");
    delAddress("vxa", "10.77.1.2/24");
    delAddress("vxb", "10.77.3.2/24");
    addAddress("vxa", "10.77.3.2/24");
    addAddress("vxb", "10.77.1.2/24");
    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);
    EXPECT_EQ(interfaceCount(), 3u);
    EXPECT_TRUE(hasInterface(ethId(macA, 10, 77, 3, 2)));
    EXPECT_TRUE(hasInterface(ethId(macB, 10, 77, 1, 2)));
    EXPECT_FALSE(hasInterface(ethId(macA, 10, 77, 1, 2)));
    EXPECT_FALSE(hasInterface(ethId(macB, 10, 77, 3, 2)));

    ASSERT_EQ(QXUpdateInterfaceList(), QX_SUCCESS);
    EXPECT_EQ(interfaceCount(), 3u) << "no duplicates on the next pass";
}

}  // namespace

// Interface records of network adapters, MAC texts and the peer-address check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestKinds.h"
#include "dpbcam/QxInterfaceDpb.h"
#include "interface/QxInterfaceGev.h"

using orvantis::fieldText;
using orvantis::QxInterfaceGev;
using Poco::Net::IPAddress;
using Poco::Net::NetworkInterface;

namespace {

// Checks the texts and type codes that describe an interface, and which peer addresses are
// accepted. Each table row is one network adapter: the first fields are copied into a
// QxNetAdapterInfo, fillRecord turns that into a QX_INTERFACE_INFO, and the remaining fields are
// the expected result. The MAC text, the USB record and the address check are tested directly,
// without an adapter. No test here opens an interface or needs a network.
struct RecordCase {
    NetworkInterface::Type kind;
    std::vector<unsigned char> mac;
    const char* ip;
    const char* mask;
    const char* broadcast;
    const char* name;
    const char* id;
    QX_INTERFACE_TYPE type;
    const char* macText;
};

TEST(InterfaceRecord, NetworkAdapterRecordsByKind) {
    const RecordCase cases[] = {
        {NetworkInterface::NI_TYPE_ETHERNET_CSMACD,
         {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
         "192.168.1.10",
         "255.255.255.0",
         "192.168.1.255",
         "eth-00:1a:2b:3c:4d:5e",
         "eth-00:1a:2b:3c:4d:5e0a01a8c0",
         QX_INTERFACE_TYPE_ETHERNET,
         "00:1a:2b:3c:4d:5e"},
        // Longest id: 30 characters, still terminated in its 32-byte field.
        {NetworkInterface::NI_TYPE_IEEE80211,
         {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03},
         "10.0.0.255",
         "255.0.0.0",
         "10.255.255.255",
         "wifi-ab:cd:ef:01:02:03",
         "wifi-ab:cd:ef:01:02:03ff00000a",
         QX_INTERFACE_TYPE_WIFI,
         "ab:cd:ef:01:02:03"},
        {NetworkInterface::NI_TYPE_PPP,
         {0x02, 0, 0, 0, 0, 0x01},
         "172.16.5.4",
         "255.255.0.0",
         "172.16.255.255",
         "net-02:00:00:00:00:01",
         "net-02:00:00:00:00:01040510ac",
         QX_INTERFACE_TYPE_OTHER_NET,
         "02:00:00:00:00:01"},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.id);
        orvantis::QxNetAdapterInfo a;
        a.kind = c.kind;
        a.mac = c.mac;
        a.ip = IPAddress(c.ip);
        a.netmask = IPAddress(c.mask);
        a.broadcast = IPAddress(c.broadcast);
        QX_INTERFACE_INFO info;
        // Fills the record with a non-zero byte first, so that a field fillRecord leaves alone
        // shows up as leftover 0x5A bytes instead of passing by luck.
        std::memset(&info, 0x5A, sizeof info);
        QxInterfaceGev::fillRecord(info, a);

        const std::string id = c.id;
        EXPECT_EQ(fieldText(info.name), c.name);
        EXPECT_EQ(fieldText(info.id), id);
        // Strictly less, because the terminator needs a byte too: the longest id has 5 + 17 + 8 =
        // 30 characters.
        EXPECT_LT(id.size(), sizeof info.id);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(fieldText(info.netInfo.mac), c.macText);
        EXPECT_EQ(fieldText(info.netInfo.ip), c.ip);
        EXPECT_EQ(fieldText(info.netInfo.netmask), c.mask);
        EXPECT_EQ(fieldText(info.netInfo.broadcast), c.broadcast);
        EXPECT_EQ(fieldText(info.netInfo.gateway), "");
        // Nothing of the old content survives.
        for (char ch : info.netInfo.reserved) ASSERT_EQ(ch, '\0');
    }
}

TEST(InterfaceRecord, MacTextIsLowerCaseZeroFilledPairs) {
    EXPECT_EQ(orvantis::macAddressText({}), "");
    EXPECT_EQ(orvantis::macAddressText({0x0F}), "0f");
    // The value 0x1 must come out as "01"; without zero filling the pairs would lose their fixed
    // width.
    EXPECT_EQ(orvantis::macAddressText({0x00, 0xA0, 0xFF, 0x1, 0x10, 0xBC}), "00:a0:ff:01:10:bc");
}

TEST(InterfaceRecord, UsbTcpInterfaceRecord) {
    orvantis::QxInterfaceDpb dpb;
    const QX_INTERFACE_INFO& info = dpb.info();
    EXPECT_EQ(fieldText(info.name), "Dpb");
    EXPECT_EQ(fieldText(info.id), "usb-dpb");
    EXPECT_EQ(info.type, QX_INTERFACE_TYPE_USB);
    const QX_DEVICE_NET_INFO zero{};
    // Compares the whole structure bytewise, so no network field of the USB record may be set.
    EXPECT_EQ(std::memcmp(&info.netInfo, &zero, sizeof zero), 0);
    EXPECT_FALSE(dpb.opened());
    EXPECT_FALSE(dpb.isNetworkAdapter());
}

TEST(InterfaceRecord, PeerAddressCheck) {
    const struct {
        std::string text;
        bool usable;
    } cases[] = {
        {"10.0.0.1", true},
        {"255.255.255.255", true},
        {"127.0.0.1", true},
        {"0.0.0.0", false},
        {"", false},
        {"1.2.3", false},
        {"256.1.1.1", false},
        {"10.0.0.1 ", false},
        {"::1", false},
        {"localhost", false},
        {std::string("10.0.0.1\0x", 10), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvantis::isUsablePeerAddress(c.text), c.usable) << '"' << c.text << '"';
    }
}

}  // namespace

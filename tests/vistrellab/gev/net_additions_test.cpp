/*
 * Checks the address helpers and the socket drain of Orvantis::Net. The address tests run tables
 * of values through the conversions, the IPv4 ones in both directions. The drain tests use two
 * real UDP sockets on loopback: one sends datagrams to the other, clearRecvBuffer empties the
 * receiving side, and the test then looks at what is still waiting and whether the blocking mode
 * survived.
 */
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include <string>
#include <vector>

#include "gev/NetAdditions.h"

namespace {

using Orvantis::Net::fromInt;
using Orvantis::Net::macAddress2string;
using Orvantis::Net::toInt;

// Colons stand between pairs only, so one byte has none and an empty address gives an empty text.
TEST(NetAdditionsMacText, LowerCaseHexPairs) {
    const struct {
        std::vector<unsigned char> mac;
        const char* text;
    } cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00:1a:2b:3c:4d:5e"},
        {{0x0F}, "0f"},
        {{0xFF, 0xAB}, "ff:ab"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(macAddress2string(c.mac), c.text);
}

TEST(NetAdditionsIPv4, NumberAndTextBothWays) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0.0.0.0", 0u},           {"255.255.255.255", 0xFFFFFFFFu}, {"192.168.1.10", 0xC0A8010Au},
        {"10.0.0.1", 0x0A000001u}, {"127.1.2.3", 0x7F010203u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toInt(Poco::Net::IPAddress(c.text)), c.value) << c.text;
        const Poco::Net::IPAddress back = fromInt(c.value);
        EXPECT_EQ(back.family(), Poco::Net::IPAddress::IPv4);
        EXPECT_EQ(back.toString(), c.text);
    }
}

TEST(NetAdditionsIPv4, OtherFamilyRefused) {
    // Caught by hand because the message is checked too; FAIL covers a call that returns.
    try {
        toInt(Poco::Net::IPAddress("::1"));
        FAIL() << "IPv6 accepted";
    } catch (const Poco::InvalidArgumentException& e) {
        EXPECT_EQ(e.message(), "toInt only support IPv4");
    }
}

// A receiving socket on loopback and a sender that queues datagrams on it.
class NetAdditionsDrain : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which queue() then learns from
        // receiver.address().
        receiver.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
        sender.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
    }
    void queue(const std::string& bytes) {
        sender.sendTo(bytes.data(), static_cast<int>(bytes.size()), receiver.address());
    }
    // Whether a datagram is waiting, after all sent ones arrived (loopback
    // delivers synchronously).
    bool pending() {
        // available() counts bytes and is 0 for a waiting datagram of no bytes, so poll with no
        // waiting time covers that one.
        return receiver.available() > 0 || receiver.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ);
    }

    Poco::Net::DatagramSocket receiver{Poco::Net::SocketAddress::IPv4};
    Poco::Net::DatagramSocket sender{Poco::Net::SocketAddress::IPv4};
};

TEST_F(NetAdditionsDrain, EmptiesQueueAndKeepsBlockingMode) {
    for (bool blocking : {true, false}) {
        receiver.setBlocking(blocking);
        queue("one");
        queue(std::string(3000, 'x'));  // longer than the drain buffer
        queue("three");
        Orvantis::Net::clearRecvBuffer(receiver);
        EXPECT_FALSE(pending()) << "blocking " << blocking;
        EXPECT_EQ(receiver.getBlocking(), blocking);
    }
    // An empty queue is no error.
    Orvantis::Net::clearRecvBuffer(receiver);
    EXPECT_FALSE(pending());
}

TEST_F(NetAdditionsDrain, ZeroByteDatagramEndsDraining) {
    // Receiving the empty datagram yields 0 bytes, at which the drain stops. It has consumed
    // "before" and the empty one by then, and "behind" stays queued.
    queue("before");
    queue("");
    queue("behind");
    Orvantis::Net::clearRecvBuffer(receiver);
    ASSERT_TRUE(pending());
    char buffer[16];
    Poco::Net::SocketAddress from;
    const int n = receiver.receiveFrom(buffer, sizeof buffer, from);
    EXPECT_EQ(std::string(buffer, n), "behind");
    EXPECT_TRUE(receiver.getBlocking());
}

}  // namespace

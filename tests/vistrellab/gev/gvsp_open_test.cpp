// Opening and closing a stream: where its socket listens, the ping, and
// what an open forgets.
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdint>
#include <vector>

#include "GvspHarness.h"
#include "LogCapture.h"
#include "gev/GevDevice.h"
#include "gev/GvspCodes.h"

namespace {

using gvsptest::GvspRig;
namespace Gvsp = OrvantisStream::Gvsp;
namespace DeviceReg = OrvantisStream::Gev::DeviceReg;

// The socket takes datagrams only from the channel's source port; a device
// that reports source port 0 leaves it open to any sender. The ping goes to
// the source port.
TEST(GvspOpen, TheSocketListensToTheChannelsSourcePort) {
    struct Case {
        const char* name;
        bool sourcePortZero;
    };
    const Case cases[] = {{"source port given", false}, {"source port 0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture log;
        GvspRig rig;
        if (c.sourcePortZero) rig.standIn.set(GvspRig::channelRegister(DeviceReg::kChannelSourcePort), 0);
        rig.open(false);
        EXPECT_TRUE(log.contains("[0]socket receive buffer ")) << log.text();
        EXPECT_GT(rig.stream->receiveBufferBytes(), 0);

        Poco::Net::DatagramSocket stranger(Poco::Net::SocketAddress("127.0.0.1", 0));
        const auto leader = gvsptest::leaderPacket(3);
        stranger.sendTo(leader.data(), static_cast<int>(leader.size()), rig.stream->socket().address());
        EXPECT_EQ(rig.stream->ReceiveImage(GvspRig::kPayloadSize), 0);
        EXPECT_EQ(rig.stream->heldBlocks(), c.sourcePortZero ? 1u : 0u);

        EXPECT_NO_THROW(rig.stream->PingRemote());
        if (!c.sourcePortZero) {
            uint8_t ping[8] = {};
            ASSERT_TRUE(rig.sender.poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ));
            ASSERT_EQ(rig.sender.receiveBytes(ping, sizeof ping), 4);
            EXPECT_EQ(std::vector<uint8_t>(ping, ping + 4), std::vector<uint8_t>(Gvsp::kPing, Gvsp::kPing + 4));
        }
    }
}

// A closed stream returns at once; an open forgets held blocks, datagrams
// still queued, the announced size and the sync id.
TEST(GvspOpen, CloseStopsReceptionAndOpenStartsAfresh) {
    GvspRig rig;
    rig.open(false);
    EXPECT_THROW(rig.stream->GetPayloadSize(), Poco::NotImplementedException);
    rig.send(gvsptest::leaderPacket(3));
    EXPECT_EQ(rig.stream->ReceiveImage(4 * GvspRig::kPayloadSize), 0);
    ASSERT_EQ(rig.stream->heldBlocks(), 1u);
    rig.stream->MarkCheckLastFrame(9);

    rig.stream->Close();
    EXPECT_FALSE(rig.stream->isOpen());
    EXPECT_EQ(rig.standIn.get(GvspRig::channelRegister(DeviceReg::kChannelPort)), 0u);
    rig.send(gvsptest::leaderPacket(4));
    const int quiet = rig.clock->quietWaits();
    EXPECT_EQ(rig.stream->ReceiveImage(4 * GvspRig::kPayloadSize), 0);
    EXPECT_EQ(rig.clock->quietWaits(), quiet);
    EXPECT_EQ(rig.stream->heldBlocks(), 1u);  // kept until the next open

    rig.open(false);
    EXPECT_EQ(rig.stream->heldBlocks(), 0u);
    EXPECT_EQ(rig.stream->expectedPayloadSize(), 0u);
    EXPECT_EQ(rig.stream->GetLastSyncId(), -1);
    EXPECT_EQ(rig.standIn.get(GvspRig::channelRegister(DeviceReg::kChannelPort)),
              rig.stream->socket().address().port());
    EXPECT_EQ(rig.stream->ReceiveImage(GvspRig::kPayloadSize), 0);
    EXPECT_EQ(rig.stream->heldBlocks(), 0u);  // block 4's leader was still queued at the open
    rig.send(gvsptest::leaderPacket(20));
    EXPECT_EQ(rig.stream->ReceiveImage(GvspRig::kPayloadSize), 0);
    EXPECT_EQ(rig.stream->nextExpectedId(), 20);
}

}  // namespace

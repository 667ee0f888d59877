// Giving up a packet that has begun: at its deadline (on an injected clock)
// wherever it stalls, on request from another thread, and when the frame
// buffer it is written into is taken back between two reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "dpb/data_packet_parser.h"
#include "dpb/device_receive_controller.h"
#include "dpb/image_receiver_processor.h"
#include "support/dpb_test_support.h"

using namespace dpbtest;
using orvantis::DataPacketHeader;
using orvantis::DataPacketImageHeader;
using orvantis::DataPacketParser;
using orvantis::DeviceReceiveController;
using orvantis::PacketData;

namespace {

constexpr uint8_t kNoDestinationType = 0x7E;

// Stands in for the receive controller: a destination of the payload's size
// for every type but kNoDestinationType; records what the parser reports.
struct Recorder {
    Bytes destination;
    int headers = 0;
    struct Packet {
        uint8_t id;
        int status;
    };
    std::vector<Packet> packets;

    DeviceReceiveController* asController() { return reinterpret_cast<DeviceReceiveController*>(this); }
    static Recorder* of(DeviceReceiveController* c) { return reinterpret_cast<Recorder*>(c); }
    static void onHeader(const DataPacketHeader* h, const DataPacketImageHeader*, char** dest, int* len,
                         DeviceReceiveController* c) {
        Recorder* r = of(c);
        ++r->headers;
        if (h->type == kNoDestinationType || h->length == 0) return;
        r->destination.assign(h->length, 0);
        *dest = reinterpret_cast<char*>(r->destination.data());
        *len = static_cast<int>(h->length);
    }
    static void onPacket(const DataPacketHeader* h, const PacketData& d, DeviceReceiveController* c) {
        of(c)->packets.push_back({h->packetId, d.status});
    }
};

// Serves its bytes in reads as large as asked, except those in
// [trickleFrom, trickleTo): one byte per read, each moving the test clock on
// by stepMs and calling onTrickle with the count of trickled bytes served.
// After the last byte every read is a transport error.
class TrickleStream : public vxtest::TestStream {
public:
    Bytes bytes;
    size_t trickleFrom = 0;
    size_t trickleTo = 0;
    int64_t* clockMs = nullptr;
    int stepMs = 0;
    std::function<void(size_t)> onTrickle;

    bool used() const { return m_at >= bytes.size(); }

    std::string GetStreamID() override { return "trickle"; }
    int Open() override { return 0; }
    int Send(const char*, int len) override { return len; }
    int Receive(char* buf, int len) override {
        if (m_at >= bytes.size()) return -1;
        if (m_at >= trickleFrom && m_at < trickleTo) {
            buf[0] = static_cast<char>(bytes[m_at++]);
            *clockMs += stepMs;
            if (onTrickle) onTrickle(m_at - trickleFrom);
            return 1;
        }
        const size_t end = m_at < trickleFrom ? trickleFrom : bytes.size();
        const size_t n = std::min(static_cast<size_t>(len), end - m_at);
        std::memcpy(buf, bytes.data() + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }

private:
    size_t m_at = 0;
};

class PacketAbandonTest : public ::testing::Test {
protected:
    void SetUp() override {
        stream.clockMs = &clockMs;
        parser.set_receive_stream(&stream);
        parser.set_header_received_callback(&Recorder::onHeader, rec.asController());
        parser.set_packet_received_callback(&Recorder::onPacket, rec.asController());
        parser.set_clock([this] { return clockMs; });
        // Only the deadline may end a packet: reads never come back empty.
        parser.set_timeout(std::numeric_limits<int>::max() / 2);
    }
    // The bytes, then a good packet with id 9; the range is trickled.
    void script(const Bytes& bytes, size_t trickleFrom, size_t trickleTo) {
        stream.bytes = cat({bytes, kGood});
        stream.trickleFrom = trickleFrom;
        stream.trickleTo = trickleTo;
    }
    void drain() {
        for (int i = 0; i < 100 && !stream.used(); ++i) parser.ReceiveOnePacket();
    }

    static inline const Bytes kGood = packet(0, 9, {1, 2, 3, 4, 5});
    int64_t clockMs = 1000;
    TrickleStream stream;
    DataPacketParser parser;
    Recorder rec;
};

struct StallCase {
    const char* name;
    Bytes bytes;
    size_t trickleFrom, trickleTo;
    int stepMs;
    std::vector<int> statuses;  // of the packets reported, the good one last
    int abandoned;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class PacketDeadlineTest : public PacketAbandonTest, public ::testing::WithParamInterface<StallCase> {};

// A packet whose bytes stop coming in time is given up at its deadline
// wherever it stalls, and the stream finds the next packet; a slow packet
// within its deadline is read whole.
TEST_P(PacketDeadlineTest, StalledPacketIsGivenUpAndTheStreamResyncs) {
    const StallCase& c = GetParam();
    stream.stepMs = c.stepMs;
    script(c.bytes, c.trickleFrom, c.trickleTo);
    drain();
    std::vector<int> statuses;
    for (const auto& p : rec.packets) statuses.push_back(p.status);
    EXPECT_EQ(statuses, c.statuses);
    ASSERT_FALSE(rec.packets.empty());
    EXPECT_EQ(rec.packets.back().id, 9);
    EXPECT_EQ(parser.abandonedPackets(), c.abandoned);
    EXPECT_FALSE(parser.AbandonPacket()) << "in step again";
}

const Bytes kLong = packet(0, 1, Bytes(40, 0x11));
const Bytes kNoDestination = packet(kNoDestinationType, 1, Bytes(40, 0x11));
constexpr int kPastDeadline = DataPacketParser::kDefaultPacketDeadlineMs / 4;  // the fifth byte is late
constexpr int kWithinDeadline = DataPacketParser::kDefaultPacketDeadlineMs / 40;

INSTANTIATE_TEST_SUITE_P(Cases, PacketDeadlineTest,
                         ::testing::Values(StallCase{"InThePayload", kLong, 20, 56, kPastDeadline, {-1, 0}, 1},
                                           StallCase{"InTheHeader", kLong, 6, 56, kPastDeadline, {0}, 1},
                                           StallCase{
                                               "InADiscardedPayload", kNoDestination, 20, 56, kPastDeadline, {0}, 1},
                                           StallCase{"SlowButInTime", kLong, 20, 56, kWithinDeadline, {0, 0}, 0}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// A request between two reads gives the packet up at once, with no time
// passing; a request while no packet is being read leaves the next packet
// alone.
TEST_F(PacketAbandonTest, RequestGivesUpOnlyThePacketBeingRead) {
    EXPECT_FALSE(parser.AbandonPacket()) << "nothing being read";
    bool outOfStep = false;
    stream.onTrickle = [&](size_t n) {
        if (n == 3) outOfStep = parser.AbandonPacket();
    };
    script(cat({kGood, kLong}), kGood.size() + 20, kGood.size() + kLong.size());
    drain();
    EXPECT_TRUE(outOfStep);
    ASSERT_EQ(rec.packets.size(), 3u);
    EXPECT_EQ(rec.packets[0].status, 0) << "the packet before the request";
    EXPECT_EQ(rec.packets[1].status, -1);
    EXPECT_EQ(rec.packets[2].status, 0);
    EXPECT_EQ(parser.abandonedPackets(), 1);
    EXPECT_EQ(clockMs, 1000);
}

// From another thread, while the parser waits inside a payload whose bytes
// stopped coming.
TEST(PacketAbandonThreaded, RequestFromAnotherThreadEndsTheWait) {
    ScriptedStream stream;
    stream.setWhenEmpty(ScriptedStream::WhenEmpty::WaitThenZero, 2);
    DataPacketParser parser;
    Recorder rec;
    parser.set_receive_stream(&stream);
    parser.set_header_received_callback(&Recorder::onHeader, rec.asController());
    parser.set_packet_received_callback(&Recorder::onPacket, rec.asController());
    parser.set_timeout(std::numeric_limits<int>::max() / 2);
    parser.set_packet_deadline(std::numeric_limits<int>::max() / 2);
    const Bytes started(kLong.begin(), kLong.begin() + 20);
    stream.push(started);
    std::thread reader([&] { parser.ReceiveOnePacket(); });
    ASSERT_TRUE(waitUntil([&] { return stream.pending() == 0; }, 10000));
    EXPECT_TRUE(parser.AbandonPacket());
    reader.join();
    ASSERT_EQ(rec.packets.size(), 1u);
    EXPECT_EQ(rec.packets[0].status, -1);
}

// Takes packets of type 0 (their first byte) and counts them.
class Marker : public orvantis::IPacketProcessor {
public:
    bool AcceptPacket(const DataPacketHeader* h, const DataPacketImageHeader*, char** dest, int* len) override {
        if (h->type != 0) return false;
        *dest = &m_byte;
        *len = 1;
        return true;
    }
    void ProcessPacketOverride(const DataPacketHeader*, const PacketData&) override { ++delivered; }
    std::atomic<int> delivered{0};

private:
    char m_byte = 0;
};

// The receive thread writes an image into a lent buffer while its bytes
// trickle in. Taking the buffers back does not wait for the image: the write
// guard is held for one read at a time, and the bytes that come later never
// reach the buffer's memory.
TEST(ImageWriteThreaded, TakingBuffersBackDoesNotWaitForATrickledImage) {
    orvantis::QxFrameBufferManager buffers;
    orvantis::QxBufferLayoutPtr layout;
    ASSERT_EQ(0,
              orvantis::QxBufferLayout::build({{static_cast<int32_t>(QX_COMPONENT_DEPTH), 0x20000000u, 4, 2}}, layout));
    Bytes memory(layout->volume(), 0);
    ASSERT_EQ(0, buffers.emptyEnq(
                     std::make_shared<orvantis::QxFrameBuffer>(memory.data(), static_cast<int32_t>(memory.size()))));
    ASSERT_EQ(0, buffers.setBufferLayout(layout));

    ScriptedStream stream;
    stream.setWhenEmpty(ScriptedStream::WhenEmpty::WaitThenZero, 2);
    DeviceReceiveController controller;
    orvantis::ImageReceiverProcessor image(buffers);
    Marker marker;
    controller.set_underlay_stream(&stream);
    controller.AddProcessor(&image);
    controller.AddProcessor(&marker);
    controller.SetKeepAliveOnoff(false);
    controller.parser().set_timeout(std::numeric_limits<int>::max() / 2);
    controller.parser().set_packet_deadline(std::numeric_limits<int>::max() / 2);

    ImageSpec shape;  // 4 x 2 depth: 16 pixel bytes
    Bytes px(16, 0x22);
    std::fill(px.begin() + 4, px.end(), 0xAB);
    const Bytes whole = packet(2, 0, imagePayload(shape, px));
    const size_t firstFour = whole.size() - 12;
    stream.push(Bytes(whole.begin(), whole.begin() + static_cast<long>(firstFour)));
    ASSERT_EQ(0, controller.StartReceive());
    ASSERT_TRUE(waitUntil([&] { return stream.pending() == 0; }, 10000));

    buffers.setAllEmpty();  // returns while the image still waits for its bytes

    stream.push(Bytes(whole.begin() + static_cast<long>(firstFour), whole.end()));
    stream.push(packet(0, 5, {1}));
    ASSERT_TRUE(waitUntil([&] { return marker.delivered.load() == 1; }, 10000));
    EXPECT_EQ(std::count(memory.begin(), memory.end(), 0xAB), 0) << "written after the buffer was taken back";
    EXPECT_EQ(buffers.fullCount(), 0u);
    EXPECT_EQ(controller.StopReceive(), 0);
}

}  // namespace

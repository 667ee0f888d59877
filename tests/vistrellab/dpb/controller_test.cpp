// Receive controller: which processor gets a packet, delivery against the
// pending packet id, keep-alive settings, the receive thread's end on a
// stream error or a silent device (and a controller destroyed by its own
// device-offline callback), and sending.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "dpb/device_receive_controller.h"
#include "dpb/dpb_commands.h"
#include "dpb/mgmt_processor.h"
#include "support/dpb_test_support.h"

using namespace dpbtest;
using orvantis::DataPacketHeader;
using orvantis::DataPacketImageHeader;
using orvantis::DeviceReceiveController;
using orvantis::IPacketProcessor;
using orvantis::PacketData;

namespace {

// Takes packets of one type into its own buffer (or without a destination).
class TypeProcessor : public IPacketProcessor {
public:
    // With giveDestination false the processor still takes its packets, but leaves the controller
    // without a place to put the payload.
    TypeProcessor(uint8_t type, bool giveDestination) : m_type(type), m_give(giveDestination) {}
    // Returning false leaves the packet to another processor. For a packet it takes, the buffer is
    // sized to exactly h->length, so a test can compare it whole with the payload sent. An empty
    // payload gets no destination even when m_give is set.
    bool AcceptPacket(const DataPacketHeader* h, const DataPacketImageHeader*, char** dest, int* len) override {
        if (h->type != m_type) return false;
        ++accepted;
        if (m_give && h->length > 0) {
            buffer.assign(h->length, 0);
            *dest = reinterpret_cast<char*>(buffer.data());
            *len = static_cast<int>(buffer.size());
        }
        return true;
    }
    // Keeps just the packet id, as the payload already lies in the buffer handed out by
    // AcceptPacket.
    void ProcessPacketOverride(const DataPacketHeader* h, const PacketData&) override {
        delivered.push_back(h->packetId);
    }
    void ClearPacket() override { ++cleared; }

    std::atomic<int> accepted{0};
    std::atomic<int> cleared{0};
    // Not atomic, unlike the counters: the tests that read it call DoReceiveEvents on their own
    // thread and start no receive thread.
    std::vector<int> delivered;
    Bytes buffer;

private:
    uint8_t m_type;
    bool m_give;
};

class ControllerThreadedTest : public ::testing::Test {
protected:
    // Wires everything up but starts no thread. A test either drives the controller itself with
    // DoReceiveEvents, one call for each packet, or calls StartReceive.
    void SetUp() override {
        controller.set_underlay_stream(&stream);
        controller.AddProcessor(&params);
        controller.AddProcessor(&registers);
        controller.SetEventCallback(&EventRecorder::callback, &events);
    }
    // The processors and the recorder are declared after the controller and so are destroyed
    // before it. The thread has to be stopped here, while they still exist.
    void TearDown() override { controller.StopReceive(); }

    ScriptedStream stream;
    DeviceReceiveController controller;
    // Type 0 gets a buffer, type 1 is taken without a destination, so both answers of AcceptPacket
    // are covered.
    TypeProcessor params{0, true};
    TypeProcessor registers{1, false};
    EventRecorder events;
};

// One packet against one pending id. A pending value of -1 stands for no request waiting.
struct DeliveryCase {
    const char* name;
    int pending;
    uint8_t packetId;
    uint8_t async;
    bool delivered;
};

// Lets gtest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class DeliveryTest : public ControllerThreadedTest, public ::testing::WithParamInterface<DeliveryCase> {};

// The packet is accepted in all four cases; what differs is whether it goes on to
// ProcessPacketOverride and counts as the reply. With 4 pending, a packet with id 5 is read into
// the buffer but not delivered, unless its async flag is set.
TEST_P(DeliveryTest, DeliversRepliesToTheirRequestOnly) {
    const DeliveryCase& c = GetParam();
    params.setPendingPacketId(c.pending);
    PacketSpec shape;
    shape.packetId = c.packetId;
    shape.async = c.async;
    stream.push(packet(shape, {1, 2, 3, 4}));
    controller.DoReceiveEvents();
    EXPECT_EQ(params.accepted.load(), 1);
    EXPECT_EQ(params.replyArrived(), c.delivered);
    EXPECT_EQ(params.delivered.size(), c.delivered ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeliveryTest,
                         ::testing::Values(DeliveryCase{"NothingPending", -1, 5, 0, true},
                                           DeliveryCase{"SameId", 5, 5, 0, true},
                                           DeliveryCase{"OtherId", 4, 5, 0, false},
                                           DeliveryCase{"OtherIdAsync", 4, 5, 1, true}),
                         [](const auto& info) { return info.param.name; });

// Each DoReceiveEvents call consumes one packet. Params gets its packet only if the payloads of
// the two before it were read off the stream in full; otherwise the third call would look for a
// header in leftover bytes.
TEST_F(ControllerThreadedTest, PacketNobodyTakesIsDiscardedAndTheNextOneArrives) {
    // Neither processor has type 0x33, so 100 payload bytes have to be skipped without a
    // destination.
    stream.push(packet(0x33, 1, Bytes(100, 0xFE)));
    stream.push(packet(orvantis::kPacketTypeRegister, 2, Bytes(10, 0)));  // taken without a destination: discarded
    stream.push(packet(orvantis::kPacketTypeParam, 3, {9}));
    controller.DoReceiveEvents();
    controller.DoReceiveEvents();
    controller.DoReceiveEvents();
    EXPECT_EQ(registers.accepted.load(), 1);
    // Accepting a packet is not enough to count as a reply: without a destination nothing was
    // delivered.
    EXPECT_FALSE(registers.replyArrived());
    ASSERT_EQ(params.delivered.size(), 1u);
    EXPECT_EQ(params.delivered[0], 3);
    EXPECT_EQ(params.buffer, Bytes{9});
}

// The interval is a fifth of the given value in whole milliseconds and the time-out is the value
// plus 1000. So 15000 gives 3000 and 16000, while 4 gives 4 / 5 = 0 and 1004.
TEST_F(ControllerThreadedTest, KeepAliveTimeoutSetsTimeoutAndInterval) {
    struct Case {
        int t, interval, timeout;
    };
    for (const Case& c : {Case{15000, 3000, 16000}, Case{5000, 1000, 6000}, Case{4, 0, 1004}}) {
        controller.SetKeepAliveTimeout(c.t);
        EXPECT_EQ(controller.GetKeepAliveInterval(), c.interval) << c.t;
        EXPECT_EQ(controller.GetKeepAliveTimeout(), c.timeout) << c.t;
    }
}

// TearDown depends on this, since several tests never start the thread.
TEST_F(ControllerThreadedTest, StopWithoutThreadReturnsAtOnce) { EXPECT_EQ(controller.StopReceive(), 0); }

TEST_F(ControllerThreadedTest, StreamErrorEndsTheThreadWithOneOfflineEvent) {
    ASSERT_EQ(controller.StartReceive(), 0);
    ASSERT_TRUE(waitUntil([&] { return controller.IsReceiving(); }, 5000));
    // A good packet goes first, so the thread meets the error after normal work and not on its
    // first read.
    stream.push(packet(0, 1, {1}));
    stream.pushError(-4);
    ASSERT_TRUE(events.waitFor(1, 10000));
    EXPECT_EQ(events.lastId(), QX_EVENT_DEVICE_OFFLINE);
    EXPECT_TRUE(waitUntil([&] { return stream.closes() == 1; }, 5000));
    EXPECT_FALSE(controller.IsReceiving());
    // Each processor is told to clear exactly once when the thread ends, and these counters are
    // polled because the thread sets them in its own time.
    EXPECT_TRUE(waitUntil([&] { return params.cleared.load() == 1 && registers.cleared.load() == 1; }, 5000));
    EXPECT_EQ(controller.StopReceive(), 0);
    // Stopping a thread that has already ended by itself must not raise a second event.
    EXPECT_EQ(events.count(), 1);
    // A requester without the thread now sees the transfer error, without
    // reading the stream: it belonged to the thread.
    const int reads = stream.receiveCalls();
    EXPECT_THROW(controller.DoReceiveEvents(), std::runtime_error);
    EXPECT_EQ(stream.receiveCalls(), reads);
}

// The device-offline callback runs once the stream is closed and the
// thread reads as gone: a requester that sees it gone never finds the stream
// in use.
TEST_F(ControllerThreadedTest, OfflineEventComesOnceTheStreamIsClosed) {
    // Records what a requester would see at the moment of the callback. The start values differ
    // from the expected ones, so a callback that never ran cannot pass for a good one.
    struct Seen {
        ScriptedStream* stream = nullptr;
        DeviceReceiveController* controller = nullptr;
        TypeProcessor* params = nullptr;
        std::atomic<int> closes{-1};
        std::atomic<bool> receiving{true};
        std::atomic<int> cleared{-1};
        static void callback(QX_EVENT_INFO*, void* user) {
            auto* self = static_cast<Seen*>(user);
            self->receiving = self->controller->IsReceiving();
            self->cleared = self->params->cleared.load();
            // Stored last because the test waits on closes: once it is no longer -1, receiving and
            // cleared have been written too.
            self->closes = self->stream->closes();
        }
    } seen;
    seen.stream = &stream;
    seen.controller = &controller;
    seen.params = &params;
    controller.SetEventCallback(&Seen::callback, &seen);
    ASSERT_EQ(controller.StartReceive(), 0);
    stream.pushError(-4);
    ASSERT_TRUE(waitUntil([&] { return seen.closes.load() >= 0; }, 10000));
    EXPECT_EQ(seen.closes.load(), 1);
    EXPECT_FALSE(seen.receiving.load());
    EXPECT_EQ(seen.cleared.load(), 1);
}

// The callback lets go of the last reference to the controller, on the
// receive thread itself: the thread touches nothing of it afterwards and is
// joined elsewhere.
TEST(ControllerTeardownThreaded, ControllerDestroyedByItsOwnOfflineCallback) {
    // Holds the controller by unique_ptr so that the callback can destroy it, which the fixture's
    // plain member would not allow. The stream and the processor stay alive in Owner, so they can
    // still be used after the controller is gone.
    struct Owner {
        ScriptedStream stream;
        std::unique_ptr<DeviceReceiveController> controller = std::make_unique<DeviceReceiveController>();
        TypeProcessor params{0, true};
        std::atomic<bool> released{false};
        static void callback(QX_EVENT_INFO*, void* user) {
            auto* self = static_cast<Owner*>(user);
            self->controller.reset();
            // Set only after reset() has returned, so the wait below also proves that the
            // destructor does not hang waiting for the thread it runs on.
            self->released = true;
        }
    } owner;
    owner.controller->set_underlay_stream(&owner.stream);
    owner.controller->AddProcessor(&owner.params);
    owner.controller->SetEventCallback(&Owner::callback, &owner);
    ASSERT_EQ(owner.controller->StartReceive(), 0);
    owner.stream.push(packet(0, 1, {1}));
    owner.stream.pushError(-4);
    ASSERT_TRUE(waitUntil([&] { return owner.released.load(); }, 10000));
    EXPECT_EQ(owner.stream.closes(), 1);
}

TEST_F(ControllerThreadedTest, SilentDeviceIsLostOnceAfterTheKeepAliveTimeout) {
    orvantis::MgmtProcessor mgmt;
    controller.AddProcessor(&mgmt);
    controller.SetKeepAliveSender(&mgmt);
    // The interval is 200 / 5 = 40 ms, so many keep-alives fit in before the loss and the written
    // bytes cannot be empty for lack of time.
    controller.SetKeepAliveTimeout(200);  // lost after 1200 ms, keep-alive every 40 ms
    ASSERT_EQ(controller.StartReceive(), 0);
    // Lost within the time-out plus one parser budget.
    ASSERT_TRUE(events.waitFor(1, 1200 + 5000 + 3000));
    EXPECT_EQ(events.lastId(), QX_EVENT_DEVICE_OFFLINE);
    const auto sent = parseHostBytes(stream.written());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].header.type, orvantis::kPacketTypeMgmt);
    EXPECT_EQ(sent[0].word(), orvantis::dpb::mgmt::kKeepAlive);
    EXPECT_EQ(sent[0].payload.size(), 8u);
    // mgmt is local to this test and goes away before TearDown runs, so the thread that uses it
    // must be stopped here.
    controller.StopReceive();
    EXPECT_EQ(events.count(), 1);
}

TEST_F(ControllerThreadedTest, WithKeepAliveOffASilentDeviceIsNotLost) {
    // The time-out would be 100 + 1000 = 1100 ms. The wait of 6600 ms goes past it and a full
    // parser pass, so a loss would have shown by then.
    controller.SetKeepAliveTimeout(100);
    controller.SetKeepAliveOnoff(false);
    ASSERT_EQ(controller.StartReceive(), 0);
    // Longer than the time-out plus one parser budget.
    EXPECT_FALSE(events.waitFor(1, 1100 + 5000 + 500));
    EXPECT_TRUE(controller.IsReceiving());
    // Switching keep-alive off stops the sending as well as the loss check.
    EXPECT_TRUE(stream.written().empty());
}

// SendData gives a status and not a byte count: 0 for success, 1 for failure. An empty send
// succeeds even while the stream refuses data, as there is nothing to pass on.
TEST_F(ControllerThreadedTest, SendDataFailsWhenTheStreamTakesNothing) {
    EXPECT_EQ(controller.SendData("abc", 3), 0);
    EXPECT_EQ(stream.written(), (Bytes{'a', 'b', 'c'}));
    stream.failSends(true);
    EXPECT_EQ(controller.SendData("abc", 3), 1);
    EXPECT_EQ(controller.SendData("", 0), 0);
}

// An end that was asked for closes the stream like an error does, but is not reported as a lost
// device.
TEST_F(ControllerThreadedTest, StopEndsTheThreadAndClosesTheStreamWithoutEvent) {
    ASSERT_EQ(controller.StartReceive(), 0);
    ASSERT_TRUE(waitUntil([&] { return controller.IsReceiving(); }, 5000));
    EXPECT_EQ(controller.StopReceive(), 0);
    EXPECT_FALSE(controller.IsReceiving());
    EXPECT_EQ(stream.closes(), 1);
    EXPECT_EQ(events.count(), 0);
    // Start and stop again right away: no hang, no event.
    ASSERT_EQ(controller.StartReceive(), 0);
    EXPECT_EQ(controller.StopReceive(), 0);
    EXPECT_EQ(events.count(), 0);
}

}  // namespace

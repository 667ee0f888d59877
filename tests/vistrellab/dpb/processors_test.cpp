// Management, register, IMU and image processors behind a receive controller
// that reads scripted packets on the test's thread.
#include <gtest/gtest.h>

#include <cstring>

#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "dpb/cam_control_processor.h"
#include "dpb/device_receive_controller.h"
#include "dpb/dpb_commands.h"
#include "dpb/image_receiver_processor.h"
#include "dpb/imu_processor.h"
#include "dpb/mgmt_processor.h"
#include "support/dpb_test_support.h"

using namespace dpbtest;
using namespace orvantis;
namespace mgmt = orvantis::dpb::mgmt;

namespace {

// Base of the fixtures here: tests add processors to the controller by pointer and feed it
// packets. The processors live in a derived fixture or in the test body and are destroyed before
// the controller, so nothing may be fed once they are out of scope.
class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { controller.set_underlay_stream(&stream); }
    // Works on the calling thread: when it returns, the pushed bytes have been taken from the
    // stream, so tests check results without waiting. The loop has no limit on calls; it relies on
    // the controller using up the script.
    void feed(const Bytes& bytes) {
        stream.push(bytes);
        while (stream.pending() > 0) controller.DoReceiveEvents();
    }

    ScriptedStream stream;
    DeviceReceiveController controller;
};

// ---- management ---------------------------------------------------------------

class MgmtTest : public ProcessorTest {
protected:
    void SetUp() override {
        // Connects the stream; an override that leaves this out gives feed() a controller with
        // nothing to read from.
        ProcessorTest::SetUp();
        controller.AddProcessor(&mgmt);
    }
    // Shares its name with the namespace alias. This works because a name before :: is looked up
    // among namespaces and types only: mgmt::kTimeSyncDiff reaches the namespace, mgmt.errorCode()
    // this object.
    MgmtProcessor mgmt;
};

TEST_F(MgmtTest, ThreeBytePayloadChangesNothingEvenAsFailure) {
    PacketSpec shape;
    shape.type = kPacketTypeMgmt;
    shape.failure = 1;
    // The command word takes 4 bytes, so 3 bytes cannot hold one, even though the first byte
    // matches the low byte of a known command. The failure mark in the header is ignored along
    // with it.
    feed(packet(shape, {static_cast<uint8_t>(mgmt::kFirmwareInitError), 0, 0}));
    EXPECT_FALSE(controller.HasFirmwareInitError());
    EXPECT_FALSE(mgmt.failureFlag());
}

TEST_F(MgmtTest, TimeSyncRequestIsAnsweredWithTheDifference) {
    // Layout of the 16 bytes: command word at 0, a second word at 4, and the 64-bit device time at
    // 8, filled in below.
    Bytes payload = cat({le32(mgmt::kTimeSyncRequest), le32(0), Bytes(8, 0)});
    const int64_t deviceTime = getWallMicros() - 500;
    writeI64(payload.data() + 8, deviceTime);
    feed(packet(kPacketTypeMgmt, 3, payload));
    const auto sent = parseHostBytes(stream.written());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.type, kPacketTypeMgmt);
    EXPECT_EQ(sent[0].word(), mgmt::kTimeSyncDiff);
    ASSERT_EQ(sent[0].payload.size(), 16u);
    const int64_t diff = readI64(sent[0].payload.data() + 8);
    // The reply is host time minus device time. The device clock was set 500 microseconds back,
    // and the time spent until the answer adds to that. The upper bound leaves a slow machine 60
    // seconds, yet still catches a wrong sign or unit.
    EXPECT_GE(diff, 500);
    EXPECT_LT(diff, 500 + 60 * 1000000LL);
}

TEST_F(MgmtTest, FirmwareInitErrorIsRecordedUnlessZero) {
    // The zero codes come first, while no error is recorded yet; after the 0x21 below, this check
    // could no longer tell whether a zero had been ignored.
    for (uint32_t code : {mgmt::kFirmwareInitError, mgmt::kFirmwareInitErrorOld}) {
        feed(packet(kPacketTypeMgmt, 0, cat({le32(code), le32(0)})));
        EXPECT_FALSE(controller.HasFirmwareInitError()) << code;
    }
    feed(packet(kPacketTypeMgmt, 0, cat({le32(mgmt::kFirmwareInitError), le32(0x21)})));
    EXPECT_TRUE(controller.HasFirmwareInitError());
    EXPECT_EQ(controller.FirmwareInitErrorCode(), 0x21);
}

TEST_F(MgmtTest, FailureOnTheManagementChannelIsRecorded) {
    PacketSpec shape;
    shape.type = kPacketTypeMgmt;
    shape.failure = 1;
    // The second word, 0x44, becomes the error code. The failure mark in the header is what makes
    // the processor record it.
    feed(packet(shape, cat({le32(7), le32(0x44)})));
    EXPECT_TRUE(mgmt.failureFlag());
    EXPECT_EQ(mgmt.errorCode(), 0x44);
}

TEST_F(MgmtTest, KeepAliveRequestOnTheWire) {
    // The packet id comes from a counter outside the fixture, so it is set here to make the
    // expected bytes independent of the tests run before.
    kPacketIdCounter.store(0x2A);
    ASSERT_EQ(mgmt.SendKeepAliveReq(), 0);
    // After the 4 sync bytes, 0x2A from the counter is at offset 5 and the length 8 at offsets 12
    // to 15, low byte first. The payload is the word 0xE0 followed by a zero word, 24 bytes in
    // all.
    EXPECT_EQ(stream.written(),
              (Bytes{0xFE, 0x01, 0xFE, 0x01, 0x04, 0x2A, 0xF0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0}));
    stream.failSends(true);
    // A failed send is reported as 1, not as the stream's own result.
    EXPECT_EQ(mgmt.SendKeepAliveReq(), 1);
}

// ---- register access -------------------------------------------------------------

TEST_F(ProcessorTest, RegisterWriteOnTheWire) {
    CamControlProcessor reg;
    controller.AddProcessor(&reg);
    kPacketIdCounter.store(9);
    ASSERT_EQ(reg.WriteRegister(0x102, 0x3004, 7), 0);
    // The payload has 10 bytes: address 0x3004 as 04 30 00 00, value 7 as 07 00 00 00, then 02 00.
    // Of the first argument, 0x102, just the low byte is sent. The id at offset 5 is 0 although
    // the counter holds 9, so register packets do not take their id from it.
    EXPECT_EQ(stream.written(), (Bytes{0xFE, 0x01, 0xFE, 0x01, 4,    0, 1, 0, 0, 0, 0, 0,    10,
                                       0,    0,    0,    0x04, 0x30, 0, 0, 7, 0, 0, 0, 0x02, 0}));
    stream.failSends(true);
    EXPECT_EQ(reg.WriteRegister(0, 0, 0), 1);
}

TEST_F(ProcessorTest, DeviceRegisterPacketsAreReadAndDropped) {
    CamControlProcessor reg;
    MgmtProcessor mgmt;
    controller.AddProcessor(&reg);
    controller.AddProcessor(&mgmt);
    feed(packet(kPacketTypeRegister, 0, Bytes(10, 0xFE)));
    feed(packet(kPacketTypeRegister, 0, Bytes(9, 0xFE)));  // no processor takes it
    // The management packet serves as a probe: it is understood only if both register payloads,
    // full of sync-like FE bytes, were taken off the stream completely.
    feed(packet(kPacketTypeMgmt, 0, cat({le32(mgmt::kFirmwareInitError), le32(3)})));
    EXPECT_FALSE(reg.replyArrived());
    EXPECT_TRUE(controller.HasFirmwareInitError());
}

// ---- IMU ----------------------------------------------------------------------------

struct ImuSink {
    std::vector<Bytes> samples;
    static void callback(QX_IMU_DATA* data, void* user) {
        // Copies the 40 bytes, so that samples can be compared after the callback has returned,
        // whatever happens to the data it was given.
        static_cast<ImuSink*>(user)->samples.emplace_back(data->data, data->data + 40);
    }
};

TEST_F(ProcessorTest, ImuSamplesGoToTheCallbackOneByOne) {
    ImuProcessor imu;
    controller.AddProcessor(&imu);
    Bytes payload(100);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    // These samples are lost, not kept for later: the count below is 2, not 4.
    feed(packet(kPacketTypeImu, 0, payload));  // no callback: nothing happens
    ImuSink sink;
    imu.SetImuCallback(&ImuSink::callback, &sink);
    feed(packet(kPacketTypeImu, 0, payload));
    // 100 bytes hold two samples of 40; the 20 bytes left over are too few for a third and are not
    // reported.
    ASSERT_EQ(sink.samples.size(), 2u);
    EXPECT_EQ(sink.samples[0], Bytes(payload.begin(), payload.begin() + 40));
    EXPECT_EQ(sink.samples[1], Bytes(payload.begin() + 40, payload.begin() + 80));
}

// ---- images -------------------------------------------------------------------------

constexpr uint8_t kCamDepth = 3;
constexpr uint8_t kCamColor = 2;
// Format indices as sent in the image header. The processor turns 1 into QX_PIXEL_FORMAT_DEPTH16
// and 5 into QX_PIXEL_FORMAT_YUYV.
constexpr uint8_t kFmtDepth = 1;
constexpr uint8_t kFmtYuyv = 5;

// Joins both ends of the image path: packets go in through feed(), the processor fills buffers
// borrowed from the manager, and the finished frames are fetched from that manager. Each frame
// needs one depth and one colour image with the same counter.
class ImageTest : public ProcessorTest {
protected:
    static constexpr int kBuffers = 4;
    static constexpr uint16_t kW = 4;
    static constexpr uint16_t kH = 2;

    void SetUp() override {
        ProcessorTest::SetUp();
        controller.AddProcessor(&image);
        ASSERT_EQ(QxBufferLayout::build({{static_cast<int32_t>(QX_COMPONENT_DEPTH), 0x20000000u, kW, kH},
                                         {static_cast<int32_t>(QX_COMPONENT_COLOR), 0x22000000u, kW, kH}},
                                        layout),
                  0);
        volume = static_cast<int32_t>(layout->volume());
        // Each block is kGuard bytes longer than the size told to the frame buffer, so a write
        // past the end changes 0xEE bytes that a test can check. The frame buffers point into
        // these blocks, which must therefore keep their size.
        memory.assign(kBuffers, Bytes(static_cast<size_t>(volume) + kGuard, 0xEE));
        for (Bytes& m : memory) manager.emptyEnq(std::make_shared<QxFrameBuffer>(m.data(), volume));
        ASSERT_EQ(manager.setBufferLayout(layout), 0);
    }

    // Builds a whole image packet. dropBytes shortens the pixels while the image header still
    // states the full width and height; it must not exceed the pixel size, or the unsigned
    // subtraction wraps. Cameras other than depth, unknown ones included, get the YUYV format.
    Bytes img(uint8_t cam, uint8_t counter, uint8_t seed, int dropBytes = 0, uint16_t w = kW, uint16_t h = kH) {
        ImageSpec s;
        s.cameraIndex = cam;
        s.formatIndex = cam == kCamDepth ? kFmtDepth : kFmtYuyv;
        s.frameCounter = counter;
        s.width = w;
        s.height = h;
        s.timestampLow = 10;
        s.timestampHigh = 2;
        Bytes px = pixels(s, seed);
        px.resize(px.size() - static_cast<size_t>(dropBytes));
        return packet(kPacketTypeImage, 0, imagePayload(s, px));
    }
    // The pixels that img() sends for the same camera and seed at the default size. Counter and
    // timestamps are left out, so the comparisons hold only while pixels() does not depend on
    // them.
    Bytes px(uint8_t cam, uint8_t seed) {
        ImageSpec s;
        s.cameraIndex = cam;
        s.formatIndex = cam == kCamDepth ? kFmtDepth : kFmtYuyv;
        s.width = kW;
        s.height = kH;
        return pixels(s, seed);
    }
    // The result of fullDeq() is ignored, so tests assert fullCount() before they use the pointer.
    QxFrameBufferPtr fetch() {
        QxFrameBufferPtr out;
        manager.fullDeq(out, 0);
        return out;
    }
    static Bytes bytesOf(const QX_IMAGE_DATA& d) { return Bytes(d.buffer, d.buffer + d.size); }

    static constexpr size_t kGuard = 64;
    QxFrameBufferManager manager;
    // Takes the manager in its initialiser, so it has to be declared after it.
    ImageReceiverProcessor image{manager};
    QxBufferLayoutPtr layout;
    int32_t volume = 0;
    std::vector<Bytes> memory;
};

TEST_F(ImageTest, DepthAndColourCompleteOneFrame) {
    feed(img(kCamDepth, 7, 1));
    EXPECT_EQ(manager.fullCount(), 0u);
    feed(img(kCamColor, 7, 2));
    ASSERT_EQ(manager.fullCount(), 1u);
    QxFrameBufferPtr fb = fetch();
    const QX_FRAME_DATA& f = fb->frame();
    EXPECT_EQ(f.userBuffer, fb->address());
    EXPECT_EQ(f.bufferSize, volume);
    ASSERT_EQ(f.validCount, 2);
    const QX_IMAGE_DATA& d = f.image[0];
    EXPECT_EQ(d.componentID, QX_COMPONENT_DEPTH);
    EXPECT_EQ(d.pixelFormat, QX_PIXEL_FORMAT_DEPTH16);
    EXPECT_EQ(d.buffer, fb->getSubBuffer(static_cast<int32_t>(QX_COMPONENT_DEPTH)));
    EXPECT_EQ(d.width, kW);
    EXPECT_EQ(d.height, kH);
    EXPECT_EQ(d.imageIndex, 7);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.timestamp, (uint64_t{2} << 32) | 10u);
    EXPECT_EQ(bytesOf(d), px(kCamDepth, 1));
    const QX_IMAGE_DATA& c = f.image[1];
    EXPECT_EQ(c.componentID, QX_COMPONENT_COLOR);
    EXPECT_EQ(c.pixelFormat, QX_PIXEL_FORMAT_YUYV);
    EXPECT_EQ(c.buffer, fb->getSubBuffer(static_cast<int32_t>(QX_COMPONENT_COLOR)));
    EXPECT_EQ(bytesOf(c), px(kCamColor, 2));
    // A late image of the handed-over frame is discarded without a buffer.
    feed(img(kCamDepth, 7, 3));
    // The test still holds the fetched buffer, which leaves 3 of 4. A late image that started a
    // new frame would have brought this down to 2.
    EXPECT_EQ(manager.emptyCount(), kBuffers - 1u);
    EXPECT_EQ(manager.fillingCount(), 0u);
}

TEST_F(ImageTest, TwoDepthImagesDoNotCompleteADepthAndColourFrame) {
    feed(img(kCamDepth, 7, 1));
    feed(img(kCamDepth, 7, 50));
    // A frame is complete when both components are there, not when two images have arrived.
    EXPECT_EQ(manager.fullCount(), 0u);
    feed(img(kCamColor, 7, 2));
    ASSERT_EQ(manager.fullCount(), 1u);
    QxFrameBufferPtr fb = fetch();
    ASSERT_EQ(fb->frame().validCount, 2);
    // The second depth image did not overwrite the first.
    EXPECT_EQ(bytesOf(fb->frame().image[0]), px(kCamDepth, 1));
}

TEST_F(ImageTest, FrameCounterWrapAdvancesTheImageIndexByOne) {
    // The counter has 8 bits, the image index more: from 255 to 0 is a step of 1 modulo 256, so
    // the index goes on to 256 instead of falling back to 0.
    for (uint8_t counter : {uint8_t{255}, uint8_t{0}}) {
        feed(img(kCamDepth, counter, 1));
        feed(img(kCamColor, counter, 2));
    }
    ASSERT_EQ(manager.fullCount(), 2u);
    // The pointer returned by fetch() lives to the end of the full expression, which keeps the
    // frame valid while it is read.
    EXPECT_EQ(fetch()->frame().image[0].imageIndex, 255);
    EXPECT_EQ(fetch()->frame().image[0].imageIndex, 256);
}

TEST_F(ImageTest, FirstFrameWithCounterZeroIsDiscarded) {
    feed(img(kCamDepth, 0, 1));
    feed(img(kCamColor, 0, 2));
    // With no frame seen yet, lastFrameCounter() is 0, so counter 0 does not count as new. After
    // 255, as in the test above, the same value starts a frame.
    EXPECT_EQ(manager.fullCount(), 0u);
    EXPECT_EQ(manager.emptyCount(), static_cast<size_t>(kBuffers));
}

TEST_F(ImageTest, NewCounterRestartsTheHalfFilledBuffer) {
    feed(img(kCamDepth, 7, 1));
    feed(img(kCamDepth, 8, 3));
    // Frame 7 can no longer be completed. Its buffer is used for frame 8, so one buffer is filling
    // and 3 are free; a second one in use would mean that frame 7 still held its own.
    EXPECT_EQ(manager.fillingCount(), 1u);
    EXPECT_EQ(manager.emptyCount(), kBuffers - 1u);
    feed(img(kCamColor, 8, 4));
    ASSERT_EQ(manager.fullCount(), 1u);
    QxFrameBufferPtr fb = fetch();
    ASSERT_EQ(fb->frame().validCount, 2);
    EXPECT_EQ(fb->frame().image[0].imageIndex, 8);
    EXPECT_EQ(bytesOf(fb->frame().image[0]), px(kCamDepth, 3));
}

TEST_F(ImageTest, ImagesThatDoNotFitAreLeftOutAndTheStreamStaysInStep) {
    struct Case {
        const char* name;
        Bytes bad;
    };
    const Case cases[] = {
        {"unknown camera", img(5, 7, 9)},
        {"size mismatch", img(kCamColor, 7, 9, 1)},
        // Width x height x bytes per pixel matches the payload, but the
        // image is twice the size of its part of the buffer.
        {"larger than its part", img(kCamDepth, 7, 9, 0, kW * 2, kH)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts afresh: the buffers are free, the processor has forgotten counter 7,
        // which would otherwise be a late image, and the memory is back to 0xEE.
        manager.setAllEmpty();
        image.ResetFrame();
        for (Bytes& m : memory) std::fill(m.begin(), m.end(), 0xEE);
        // The bad image arrives between the two good ones, so it meets a half-filled frame that it
        // must neither complete nor damage. The oversized one has 8 x 2 x 2 = 32 bytes for a part
        // of 16.
        feed(img(kCamDepth, 7, 1));
        feed(c.bad);
        EXPECT_EQ(manager.fullCount(), 0u);
        feed(img(kCamColor, 7, 2));
        ASSERT_EQ(manager.fullCount(), 1u);
        QxFrameBufferPtr fb = fetch();
        ASSERT_EQ(fb->frame().validCount, 2);
        EXPECT_EQ(bytesOf(fb->frame().image[0]), px(kCamDepth, 1));
        EXPECT_EQ(bytesOf(fb->frame().image[1]), px(kCamColor, 2));
        // Nothing was written beyond the buffer.
        const uint8_t* end = fb->address() + volume;
        EXPECT_EQ(Bytes(end, end + kGuard), Bytes(kGuard, 0xEE));
        // The test owns the fetched buffer until it is returned here; the next case then has all
        // four again.
        manager.emptyEnq(fb);
    }
}

TEST_F(ImageTest, WithoutFreeBuffersImagesAreDroppedUntilOneIsLent) {
    // The fixture's manager already has buffers, so this test sets up its own manager, processor,
    // controller and stream and borrows just the layout and the image helpers.
    QxFrameBufferManager empty;
    ImageReceiverProcessor lonely(empty);
    DeviceReceiveController c2;
    ScriptedStream s2;
    c2.set_underlay_stream(&s2);
    c2.AddProcessor(&lonely);
    s2.push(img(kCamDepth, 7, 1));
    c2.DoReceiveEvents();
    // The dropped image leaves the counter untouched. Had 7 been noted as seen, the two images
    // below would be taken for late ones and no frame would be completed.
    EXPECT_EQ(lonely.lastFrameCounter(), 0);
    Bytes m(static_cast<size_t>(volume));
    empty.emptyEnq(std::make_shared<QxFrameBuffer>(m.data(), volume));
    ASSERT_EQ(empty.setBufferLayout(layout), 0);
    // Colour comes first this time: a frame can be started by either component.
    s2.push(img(kCamColor, 7, 2));
    s2.push(img(kCamDepth, 7, 1));
    c2.DoReceiveEvents();
    c2.DoReceiveEvents();
    EXPECT_EQ(empty.fullCount(), 1u);
}

TEST_F(ImageTest, ResetFrameGivesTheHalfFilledBufferBack) {
    feed(img(kCamDepth, 7, 1));
    EXPECT_TRUE(image.holdsBuffer());
    image.ResetFrame();
    EXPECT_FALSE(image.holdsBuffer());
    // Clearing the counter matters as much as returning the buffer, since counter 7 would
    // otherwise not count as new below.
    EXPECT_EQ(image.lastFrameCounter(), 0);
    EXPECT_EQ(manager.emptyCount(), static_cast<size_t>(kBuffers));
    // Counter 7 is new again: a frame starts in a fresh buffer.
    feed(img(kCamColor, 7, 2));
    feed(img(kCamDepth, 7, 1));
    EXPECT_EQ(manager.fullCount(), 1u);
}

TEST_F(ImageTest, BufferTakenBackByStopIsNotFilledFurther) {
    feed(img(kCamDepth, 7, 1));
    manager.setAllEmpty();  // stop: the filling buffer is revoked
    // The processor was not told of the stop and still has frame 7 half done. It must notice that
    // the buffer is no longer its own; the next counter then gets a buffer in the usual way.
    feed(img(kCamColor, 7, 2));
    EXPECT_EQ(manager.fullCount(), 0u);
    feed(img(kCamDepth, 8, 3));
    feed(img(kCamColor, 8, 4));
    ASSERT_EQ(manager.fullCount(), 1u);
    EXPECT_EQ(bytesOf(fetch()->frame().image[0]), px(kCamDepth, 3));
}

TEST_F(ImageTest, ClearPacketReturnsTheBuffer) {
    feed(img(kCamDepth, 7, 1));
    image.ClearPacket();
    // Both counts are needed: 4 free and none filling shows that the buffer went back to the
    // manager and was not merely let go by the processor.
    EXPECT_EQ(manager.emptyCount(), static_cast<size_t>(kBuffers));
    EXPECT_EQ(manager.fillingCount(), 0u);
}

}  // namespace

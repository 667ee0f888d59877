// USB stream and USB cluster against a stand-in for libusb: device list and
// serial numbers, ids by serial and by position, interface choice, write
// pieces, read chunks, unusable packet sizes, and the whole facade over the
// emulator core behind the stand-in's bulk endpoints.
#include <gtest/gtest.h>

#include "buffer/QxBufferLayout.h"
#include "dpb/dpb_cam_video_source.h"
#include "dpb/libusb_stream.h"
#include "dpb/usb_cluster.h"
#include "support/dpb_test_support.h"
#include "transport/FakeUsb.h"

using namespace dpbtest;
using namespace vxtest;
using orvantis::libusb_stream;
using orvantis::UsbCluster;

namespace {

// The cast is unchecked: call this only for devices whose backend is a RecordingBackend, not for
// the emulator-backed one in the facade test.
std::shared_ptr<RecordingBackend> recorder(FakeUsbDevice& d) {
    return std::static_pointer_cast<RecordingBackend>(d.backend);
}

// Two of the four devices are listed: one drops out by its vendor id, one because its serial
// number cannot be read. Neither ends the search, since the camera after them is still found.
TEST(UsbClusterTest, ListsTheSerialsOfReadableCameras) {
    FakeUsbDevice other = usbCamera("SN9999999999", 2);
    other.vendor = 0x1234;
    FakeUsbDevice unreadable = usbCamera("", 3);
    unreadable.serialReadable = false;
    FakeUsb usb({usbCamera("SN0000000001", 1), other, unreadable, usbCamera("SN0000000002", 4)});
    EXPECT_EQ(UsbCluster::InitUsbLib(), 0);
    EXPECT_EQ(UsbCluster::GetDeviceList(), (std::vector<std::string>{"SN0000000001", "SN0000000002"}));
    EXPECT_EQ(usb.openHandles(), 0);
    UsbCluster::DeinitUsbLib();
}

TEST(UsbStreamTest, PositionIdsCountCamerasInListOrder) {
    FakeUsbDevice other = usbCamera("SN9999999999", 2);
    other.product = 0x1004;
    FakeUsb usb({other, usbCamera("SN0000000001", 7), usbCamera("SN0000000002", 8)});
    libusb_stream second("2");
    EXPECT_EQ(second.get_addr(), 8);
    EXPECT_EQ(second.Open(), 0);
    EXPECT_EQ(usb.device(2).claimed, std::vector<int>{0});
    EXPECT_EQ(second.Open(), 0);  // already open: the same handle
    EXPECT_EQ(usb.device(2).opens, 1);
    second.Close();
    second.Close();
    EXPECT_EQ(usb.openHandles(), 0);
    // Below the first position, past the last of two cameras, and text that is neither a position
    // nor a listed serial. Construction accepts them all; the bus of 0 and the failing Open tell.
    for (const char* bad : {"0", "3", "x"}) {
        libusb_stream s(bad);
        EXPECT_EQ(s.get_bus(), 0) << bad;
        EXPECT_EQ(s.Open(), 1) << bad;
    }
}

TEST(UsbStreamTest, SerialIdsFindTheirCamera) {
    FakeUsb usb({usbCamera("SN0000000001", 5), usbCamera("SN0000000002", 6)});
    libusb_stream s("SN0000000002");
    EXPECT_EQ(s.GetStreamID(), "SN0000000002");
    EXPECT_EQ(s.get_addr(), 6);
    EXPECT_EQ(s.Open(), 0);
    EXPECT_EQ(usb.device(1).claimed.back(), 0);
    s.Close();
    libusb_stream missing("SN0000000003");
    EXPECT_EQ(missing.get_bus(), 0);
    EXPECT_EQ(missing.get_addr(), 0);
    EXPECT_EQ(missing.Open(), 1);
    EXPECT_EQ(usb.openHandles(), 0);
    // The device moved: update_bus_addr finds it again.
    usb.device(1).address = 9;
    EXPECT_EQ(s.update_bus_addr(), 0);
    EXPECT_EQ(s.get_addr(), 9);
}

TEST(UsbStreamTest, TheFirstInterfaceWithTwoBulkEndpointsIsUsed) {
    FakeUsbDevice d = usbCamera("SN0000000001", 1);
    FakeInterface interrupt;
    interrupt.number = 0;
    // Transfer type 3 is interrupt in USB, and the top bit of 0x82 marks the IN direction. The
    // interface has an endpoint each way, so only their type rules it out and moves the claim to
    // number 1.
    interrupt.endpoints = {{0x82, 3, 64}, {0x02, 3, 64}};
    d.interfaces.front().number = 1;
    d.interfaces.insert(d.interfaces.begin(), interrupt);
    FakeUsb usb({d});
    libusb_stream s("1");
    ASSERT_EQ(s.Open(), 0);
    EXPECT_EQ(usb.device(0).claimed.back(), 1);
    s.Close();
}

TEST(UsbStreamTest, UnusablePacketSizesRefuseTheDevice) {
    // Reads are made in multiples of the packet size, so 0 would leave no unit to read in. The
    // refused Open gives its handle back, and Receive then yields 0, unlike Send on a closed
    // stream, which returns -1.
    for (uint16_t size : {uint16_t{0}, uint16_t{2048}}) {
        FakeUsb usb({usbCamera("SN0000000001", 1, size)});
        libusb_stream s("1");
        EXPECT_EQ(s.Open(), 1) << size;
        char c;
        EXPECT_EQ(s.Receive(&c, 1), 0) << size;
        EXPECT_EQ(usb.openHandles(), 0) << size;
    }
}

TEST(UsbStreamTest, WritesGoOutInPiecesOfAtMost4096Bytes) {
    FakeUsb usb({usbCamera("SN0000000001", 1)});
    libusb_stream s("1");
    EXPECT_EQ(s.Send("abc", 3), -1);  // not open
    EXPECT_EQ(s.Send("", 0), 0);
    ASSERT_EQ(s.Open(), 0);
    std::vector<char> data(10000, 'x');
    EXPECT_EQ(s.Send(data.data(), 10000), 10000);
    EXPECT_EQ(usb.device(0).outTransfers, (std::vector<int>{4096, 4096, 1808}));
    EXPECT_EQ(recorder(usb.device(0))->written().size(), 10000u);
    s.Close();
}

TEST(UsbStreamTest, ProtocolOneInterfacesEndWholePacketWritesWithAZeroLengthPacket) {
    FakeUsbDevice d = usbCamera("SN0000000001", 1, 512);
    d.interfaces.front().protocol = 1;
    FakeUsb usb({d});
    libusb_stream s("1");
    ASSERT_EQ(s.Open(), 0);
    // 1024 bytes fill two packets of 512 exactly, so no short packet marks the end and an empty
    // transfer has to follow. 1000 bytes end in a packet of 488, which marks it. The empty
    // transfer adds nothing to the returned count.
    EXPECT_EQ(s.Send(std::vector<char>(1024).data(), 1024), 1024);
    EXPECT_EQ(s.Send(std::vector<char>(1000).data(), 1000), 1000);
    EXPECT_EQ(usb.device(0).outTransfers, (std::vector<int>{1024, 0, 1000}));
    s.Close();
}

TEST(UsbStreamTest, ReadsComeInWholeBulkPackets) {
    FakeUsb usb({usbCamera("SN0000000001", 1, 512)});
    libusb_stream s("1");
    ASSERT_EQ(s.Open(), 0);
    s.set_timeout(10);
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    recorder(usb.device(0))->queue(data);
    char c;
    Bytes got;
    // The first one-byte Receive fetches a packet of 512 and the other 511 calls are served from
    // what it left over, which is why a single transfer is recorded after the loop.
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(s.Receive(&c, 1), 1);
        got.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(usb.device(0).inTransfers, std::vector<int>{512});
    std::vector<char> buf(1300);
    // 1300 is rounded down to two packets, 1024, because a bulk read that is not a whole number of
    // packets can overflow when the device sends a full one.
    EXPECT_EQ(s.Receive(buf.data(), 1300), 1024);
    EXPECT_EQ(usb.device(0).inTransfers.back(), 1024);
    got.insert(got.end(), buf.begin(), buf.begin() + 1024);
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 1536));
    // 1464 of the 3000 bytes remain. These reads take 1300 and 164 straight from the backend, so
    // the Receive below finds nothing and runs into the short time-out.
    recorder(usb.device(0))->read(reinterpret_cast<uint8_t*>(buf.data()), 1300, 0);  // drain
    recorder(usb.device(0))->read(reinterpret_cast<uint8_t*>(buf.data()), 1300, 0);
    EXPECT_EQ(s.Receive(&c, 1), 0);  // time-out: nothing, never negative
    s.Close();
}

// Both streams are open at once: were the packet size shared, the second Open would change how the
// first one reads. With room for 1000 bytes, small asks for 15 x 64 = 960 and gets the 200 queued,
// large asks for 1 x 512.
TEST(UsbStreamTest, ChunkSizeBelongsToEachDevice) {
    FakeUsb usb({usbCamera("SN0000000001", 1, 64), usbCamera("SN0000000002", 2, 512)});
    libusb_stream small("1");
    libusb_stream large("2");
    ASSERT_EQ(small.Open(), 0);
    ASSERT_EQ(large.Open(), 0);
    EXPECT_EQ(small.chunk_size(), 64);
    EXPECT_EQ(large.chunk_size(), 512);
    recorder(usb.device(0))->queue(Bytes(200, 1));
    recorder(usb.device(1))->queue(Bytes(2000, 2));
    std::vector<char> buf(1000);
    EXPECT_EQ(small.Receive(buf.data(), 1000), 200);
    EXPECT_EQ(usb.device(0).inTransfers.back(), 960);
    EXPECT_EQ(large.Receive(buf.data(), 1000), 512);
    EXPECT_EQ(usb.device(1).inTransfers.back(), 512);
    small.Close();
    large.Close();
}

TEST(UsbEmulatorTest, FacadeOverTheUsbStreamOpensReadsAndStreams) {
    dpbemu::EmulatorConfig config = emulatorConfig();
    config.fps = 200;
    auto backend = std::make_shared<EmulatorUsbBackend>(config);
    FakeUsb usb({usbCamera("SN0000000001", 1, 512, backend)});
    libusb_stream stream("SN0000000001");
    orvantis::QxFrameBufferManager buffers;
    orvantis::DPBCamVideoSource source(buffers);
    source.SetStream(&stream);
    ASSERT_EQ(source.OpenDevice(), 0);
    EXPECT_EQ(stream.get_timeout(), 2000);

    std::vector<char> text(102400);
    const int size = source.GetDeviceDescriptor(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(size, static_cast<int>(config.descriptor.size()) + 1);
    EXPECT_EQ(std::string(text.data()), config.descriptor);

    orvantis::QxBufferLayoutPtr layout;
    ASSERT_EQ(orvantis::QxBufferLayout::build({{static_cast<int32_t>(QX_COMPONENT_DEPTH), 0x20000000u, 640, 400},
                                               {static_cast<int32_t>(QX_COMPONENT_COLOR), 0x22000000u, 640, 480}},
                                              layout),
              0);
    std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(layout->volume()));
    for (auto& m : memory)
        buffers.emptyEnq(std::make_shared<orvantis::QxFrameBuffer>(m.data(), static_cast<int32_t>(m.size())));
    ASSERT_EQ(buffers.setBufferLayout(layout), 0);
    // Bits 0x02 and 0x04 ask for depth and colour, the two images of the layout, so each frame
    // below has to hold both.
    const int32_t mode = 0x06;
    ASSERT_EQ(source.SetWorkMode(&mode, 4), 4);
    int frames = 0;
    int32_t lastIndex = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames < 30 && std::chrono::steady_clock::now() < deadline) {
        orvantis::QxFrameBufferPtr fb;
        if (buffers.fullDeq(fb, 500) != 0) continue;
        ASSERT_EQ(fb->frame().validCount, 2);
        // Rising is enough: gaps in the index are allowed. The index also stands in the first four
        // bytes of the image, so the next check ties the pixel data to its frame information.
        EXPECT_GT(fb->frame().image[0].imageIndex, lastIndex);
        lastIndex = fb->frame().image[0].imageIndex;
        EXPECT_EQ(orvantis::readU32(fb->frame().image[0].buffer), static_cast<uint32_t>(lastIndex));
        ++frames;
        // Only four buffers exist, so unless each one is given back the stream runs dry long
        // before 30 frames.
        buffers.emptyEnq(fb);
    }
    EXPECT_EQ(frames, 30);
    const int32_t idle = 0;
    source.SetWorkMode(&idle, 4);
    source.CloseDevice();
    EXPECT_EQ(usb.openHandles(), 0);
}

}  // namespace

// The USB/TCP camera end to end through the C API against the emulator:
// open by IP, device information, streaming all four image sources into lent
// buffers, the work mode each set of enabled components puts on the wire,
// and repeated capture starts and stops.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "DpbCamFixture.h"
#include "dpb/dpb_commands.h"

using namespace vxtest;
namespace cmd = orvantis::dpb::cmd;

namespace {

class DpbCamStreamThreaded : public DpbCamFixture {};

TEST_F(DpbCamStreamThreaded, OpensByIpAndReportsTheDevice) {
    ASSERT_NO_FATAL_FAILURE(openCamera({"--serial", "OD1-TEST-0042"}));

    QX_DEVICE_BASE_INFO info;
    std::memset(&info, 0x7E, sizeof info);
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceInfo(dev, &info));
    EXPECT_STREQ(info.id, "OD1-TEST-0042");
    EXPECT_STREQ(info.vendorName, "Orvantis");
    EXPECT_STREQ(info.modelName, "Orvantis D1");
    EXPECT_EQ(info.firmwareVersion.major, 3);
    EXPECT_EQ(info.firmwareVersion.minor, 1);
    EXPECT_EQ(info.firmwareVersion.patch, 0);
    EXPECT_EQ(info.usbInfo.bus, 0) << "a TCP camera has no USB location";
    EXPECT_EQ(info.usbInfo.addr, 0);
    EXPECT_STREQ(info.netInfo.ip, emulator.address().c_str());
    EXPECT_STREQ(info.iface.id, "usb-dpb");
    EXPECT_STREQ(info.configVersion, "d1-cfg-2.4");

    QX_COMPONENT_ID ids = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetComponentIDs(dev, &ids));
    EXPECT_EQ(ids, kDevice | kImageComponents | kLaser | kImu);

    // The device list holds the camera under its serial number now, and a
    // second open by IP finds this camera instead of connecting again.
    uint32_t n = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceNumber(iface, &n));
    EXPECT_EQ(n, 1u);
    bool has = false;
    ASSERT_EQ(QX_SUCCESS, QXHasDevice(iface, "OD1-TEST-0042", &has));
    EXPECT_TRUE(has);
    QX_DEV_HANDLE again = nullptr;
    EXPECT_EQ(QX_ERR_BUSY, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &again));
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceNumber(iface, &n));
    EXPECT_EQ(n, 1u);

    // An update keeps the open camera.
    ASSERT_EQ(QX_SUCCESS, QXUpdateDeviceList(iface));
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceInfo(dev, &info));
}

TEST_F(DpbCamStreamThreaded, StreamsDepthColourAndBothIrIntoLentBuffers) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kImageComponents));
    // 640x400 depth (16 bit) + 640x480 YUYV + two 640x400 mono.
    EXPECT_EQ(frameSize, 640u * 400 * 2 + 640u * 480 * 2 + 2u * 640 * 400);

    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    int lastIndex = -1;
    uint32_t lastStamp = 0;
    for (int i = 0; i < 20; ++i) {
        QX_FRAME_DATA frame;
        ASSERT_EQ(QX_SUCCESS, fetchFrame(frame)) << "frame " << i;
        ASSERT_EQ(frame.validCount, 4);
        EXPECT_EQ(componentsOf(frame), kImageComponents);
        EXPECT_EQ(frame.bufferSize, static_cast<int32_t>(frameSize));

        const struct {
            uint32_t component;
            int width, height, format, bytes;
        } expected[] = {
            {kDepth, 640, 400, QX_PIXEL_FORMAT_DEPTH16, 2},
            {kColor, 640, 480, QX_PIXEL_FORMAT_YUYV, 2},
            {kLeftIR, 640, 400, QX_PIXEL_FORMAT_MONO, 1},
            {kRightIR, 640, 400, QX_PIXEL_FORMAT_MONO, 1},
        };
        const uint8_t* base = static_cast<const uint8_t*>(frame.userBuffer);
        std::set<int> indices;
        std::set<uint32_t> stamps;
        for (const auto& e : expected) {
            const QX_IMAGE_DATA* im = imageOf(frame, e.component);
            ASSERT_NE(im, nullptr) << std::hex << e.component;
            EXPECT_EQ(im->width, e.width);
            EXPECT_EQ(im->height, e.height);
            EXPECT_EQ(im->pixelFormat, e.format);
            EXPECT_EQ(im->size, e.width * e.height * e.bytes);
            EXPECT_EQ(im->status, 0);
            ASSERT_GE(im->buffer, base);
            ASSERT_LE(im->buffer + im->size, base + frame.bufferSize) << "image inside the lent buffer";
            indices.insert(im->imageIndex);
            // The default post-process clears the depth image's stamp (its
            // pixels are isolated from the plane).
            if (e.component != kDepth) stamps.insert(stampOf(*im));
        }
        EXPECT_EQ(indices.size(), 1u) << "one frame number for all four images";
        EXPECT_EQ(stamps.size(), 1u) << "all images of one device frame";
        EXPECT_GT(*indices.begin(), lastIndex);
        EXPECT_GT(*stamps.begin(), lastStamp);
        lastIndex = *indices.begin();
        lastStamp = *stamps.begin();

        // The depth plane after the 8-byte stamp: 1000 + x + 2y.
        const QX_IMAGE_DATA* depth = imageOf(frame, kDepth);
        uint16_t px;
        std::memcpy(&px, depth->buffer + 2 * (5 * 640 + 7), sizeof px);
        EXPECT_EQ(px, 1000 + 7 + 2 * 5);
        relend(frame);
    }
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
}

// Work mode sent for each set of enabled components, the images that come,
// and work mode 0 at stop.
TEST_F(DpbCamStreamThreaded, WorkModeOnTheWireFollowsTheEnabledComponents) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    const struct {
        uint32_t components;
        uint32_t mode;
    } cases[] = {
        {kDepth, 0x02},           {kColor, 0x04},   {kDepth | kColor, 0x06},
        {kLeftIR, 0x11},          {kRightIR, 0x21}, {kLeftIR | kRightIR, 0x31},
        {kImageComponents, 0x37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "components 0x" << std::hex << c.components);
        ASSERT_NO_FATAL_FAILURE(lendBuffers(c.components));
        emulator.markLog();
        ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
        LoggedPacket start;
        ASSERT_TRUE(emulator.waitFor([](const LoggedPacket& p) { return p.type == 0 && p.word == cmd::kWorkMode; },
                                     2000, &start));
        ASSERT_FALSE(start.args.empty());
        EXPECT_EQ(start.args[0] & 0xFFFF, c.mode);

        QX_FRAME_DATA frame;
        ASSERT_EQ(QX_SUCCESS, fetchAndRelend(frame));
        EXPECT_EQ(componentsOf(frame), c.components);

        emulator.markLog();
        ASSERT_EQ(QX_SUCCESS, QXStopCapture(dev));
        LoggedPacket stop;
        ASSERT_TRUE(emulator.waitFor([](const LoggedPacket& p) { return p.type == 0 && p.word == cmd::kWorkMode; },
                                     2000, &stop));
        EXPECT_EQ(stop.args.at(0) & 0xFFFF, 0u);
        ASSERT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));
    }
}

// Run under AddressSanitizer, its leak check covers the cycles.
TEST_F(DpbCamStreamThreaded, TwentyStartStopCyclesEachDeliverFrames) {
    ASSERT_NO_FATAL_FAILURE(openCamera());
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        // The set of streams changes every cycle: a frame of the previous
        // capture would show the other set.
        const uint32_t components = cycle % 2 == 0 ? kImageComponents : (kDepth | kColor);
        ASSERT_NO_FATAL_FAILURE(lendBuffers(components));
        ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
        for (int i = 0; i < 2; ++i) {
            QX_FRAME_DATA frame;
            ASSERT_EQ(QX_SUCCESS, fetchAndRelend(frame));
            EXPECT_EQ(componentsOf(frame), components);
            EXPECT_EQ(frame.bufferSize, static_cast<int32_t>(frameSize));
        }
        ASSERT_EQ(QX_SUCCESS, QXStopCapture(dev));
        ASSERT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));
    }
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    dev = nullptr;
}

// The example program against the emulator: what scripts/run shows.
TEST_F(DpbCamStreamThreaded, QxCaptureStreamsFromTheEmulator) {
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    const std::string program = std::string(VX_TOOLS_BIN_DIR) + "/../examples/qx-capture";
    std::string out;
    ASSERT_EQ(0, runProgram({program, "--ip", emulator.address(), "--frames", "20"}, 60000, out)) << out;
    EXPECT_NE(out.find("OD1-EMU-000001"), std::string::npos) << out;
    EXPECT_NE(out.find("DEPTH16_640x400"), std::string::npos) << "the feature list with enumeration entries";
    EXPECT_NE(out.find("Fetched 20 frames"), std::string::npos) << out;
    const struct {
        const char* prefix;
        const char* size;
        const char* format;
    } lines[] = {{"  depth ", "640x400", "DEPTH16"},
                 {"  colour ", "640x480", "YUYV"},
                 {"  left IR ", "640x400", "MONO8"},
                 {"  right IR ", "640x400", "MONO8"}};
    // Every frame holds all four images. A program that falls behind (a
    // loaded machine) finds no free buffer for some frames, which the device
    // then drops: the indices start at 1 and may end beyond 20.
    std::string firstRange;
    for (const auto& l : lines) {
        const size_t at = out.find(std::string("\n") + l.prefix, out.find("Fetched"));
        ASSERT_NE(at, std::string::npos) << l.prefix << "\n" << out;
        const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(" 20 images"), std::string::npos) << line;
        EXPECT_NE(line.find(l.size), std::string::npos) << line;
        EXPECT_NE(line.find(l.format), std::string::npos) << line;
        const size_t range = line.find("image index ");
        ASSERT_NE(range, std::string::npos) << line;
        int first = 0;
        int last = 0;
        ASSERT_EQ(2, std::sscanf(line.c_str() + range, "image index %d..%d", &first, &last)) << line;
        EXPECT_EQ(first, 1) << line;
        EXPECT_GE(last, 20) << line;
        if (firstRange.empty()) firstRange = line.substr(range);
        EXPECT_EQ(line.substr(range), firstRange) << "the images of one frame share its index";
    }
    // The exposure and gain writes reached the device.
    EXPECT_FALSE(emulator.commands(cmd::kExposure).empty());
    EXPECT_FALSE(emulator.commands(cmd::kSensorGain).empty());

    // A failed call ends the program with status 1 and its status text.
    emulator.stop();
    EXPECT_EQ(1, runProgram({program, "--ip", emulator.address()}, 60000, out)) << out;
    EXPECT_NE(out.find("QXOpenDeviceWithIP"), std::string::npos) << out;
    EXPECT_NE(out.find("invalid parameter"), std::string::npos) << out;
    EXPECT_EQ(2, runProgram({program, "--frames", "3"}, 60000, out)) << "--ip is required";
}

}  // namespace

// Image and IMU streaming: which cameras the work mode enables, image
// sizes and formats per resolution index, frame counters, the pixel
// patterns, software trigger and IMU samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "support/emu_fixture.h"
#include "synthetic.h"

using namespace emutest;

namespace {

// Streams from the emulator core and checks the images and IMU samples a host receives. A test
// sets resolution, format or trigger options first, then sends a work mode, which starts the
// stream, and reads it back through frames(), which groups images into frames by their counter.
// Pixel checks compare those images with the expected patterns and avoid the first eight bytes,
// where a stamp replaces the pattern. A frames() call stops at the last image it needs, so later
// ones are left for the next call or for a silence check.
class StreamingThreadedTest : public EmulatorFixture {
protected:
    void setWorkMode(uint16_t mode) { ok(Payload().u32(3).u16(mode).u16(0)); }

    // Collects whole frames: images grouped by frame counter, in order.
    std::vector<std::vector<Image>> frames(size_t count, size_t imagesPerFrame) {
        // imagesPerFrame must match the number of cameras the work mode enables and be at least 1,
        // since the size is tested after an image is added. For 3 frames of 5 images the loop
        // reads 15 packets.
        std::vector<std::vector<Image>> out;
        std::vector<Image> current;
        while (out.size() < count) {
            Packet p;
            Image img;
            // A timeout or an unparsable image ends the loop early, so the result can be shorter
            // than asked; callers check its size before indexing into it.
            if (!host().nextOfType(2, p, 3000) || !parseImage(p, img)) {
                ADD_FAILURE() << "stream ended after " << out.size() << " frames";
                break;
            }
            // A new counter before the frame is full means an image was lost. The partial frame is
            // reported and dropped, and this image starts the next one.
            if (!current.empty() && current.front().counter != img.counter) {
                ADD_FAILURE() << "frame " << int(current.front().counter) << " has " << current.size() << " images";
                current.clear();
            }
            current.push_back(std::move(img));
            if (current.size() == imagesPerFrame) {
                out.push_back(std::move(current));
                // A moved-from vector is valid but its contents are unspecified, so it is cleared
                // before reuse.
                current.clear();
            }
        }
        return out;
    }
};

// Reads the frame number from the first four pixel bytes. memcpy avoids an unaligned access, and
// the image must hold at least four bytes.
uint32_t stampFrame(const Image& img) {
    uint32_t v;
    std::memcpy(&v, img.pixels.data(), 4);
    return v;
}

// The eight bars as the pattern promises them (white, yellow, cyan, green,
// magenta, red, blue, black) and their BT.601 luma.
const uint8_t kBarRgb[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                               {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
// Limited-range values, 16 + 219 * (0.299 R + 0.587 G + 0.114 B) with channels of 0 or 1. Red
// gives 16 + 65.5, stored as 81, and white gives 235.
const int kBarLuma[8] = {235, 210, 170, 145, 106, 81, 41, 16};

TEST_F(StreamingThreadedTest, AllFiveSourcesStreamWholeFramesWithStampedPatterns) {
    start();
    setWorkMode(0x3F);
    const auto got = frames(3, 5);
    ASSERT_EQ(got.size(), 3u);
    struct Expect {
        int width, height, format, bytesPerPixel;
    };
    // Keyed by camera number: 0 and 1 are the left and right IR images, 2 is colour, 3 is depth,
    // and 4 is a 4 x 512 image with one byte per pixel.
    const std::map<int, Expect> expect = {
        {0, {64, 40, 0, 1}}, {1, {64, 40, 0, 1}}, {2, {160, 120, 5, 2}}, {3, {160, 120, 1, 2}}, {4, {4, 512, 0, 1}}};
    for (size_t f = 0; f < got.size(); ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f + 1);
        std::map<int, const Image*> byCamera;
        for (const Image& img : got[f]) {
            byCamera[img.camera] = &img;
            ASSERT_EQ(expect.count(img.camera), 1u) << "camera " << int(img.camera);
            const Expect& e = expect.at(img.camera);
            EXPECT_EQ(img.width, e.width);
            EXPECT_EQ(img.height, e.height);
            EXPECT_EQ(img.format, e.format);
            ASSERT_EQ(img.pixels.size(), size_t(e.width) * e.height * e.bytesPerPixel);
            EXPECT_EQ(img.counter, f + 1);
            EXPECT_EQ(stampFrame(img), f + 1);
            // The stamp goes on after the frame number with camera, format and the two marker
            // bytes, eight bytes in all. That covers four depth pixels or eight IR pixels of row
            // 0.
            EXPECT_EQ(img.pixels[4], img.camera);
            EXPECT_EQ(img.pixels[5], img.format);
            EXPECT_EQ(img.pixels[6], 0xA5);
            EXPECT_EQ(img.pixels[7], 0x5A);
        }
        // Five images with five distinct cameras rule out a duplicate, which would have
        // overwritten its map entry. It also ensures that the lookups below don't insert null
        // pointers.
        ASSERT_EQ(byCamera.size(), 5u);

        // Depth: the plane 1000 + x + 2y (past the stamp's four pixels).
        const Image& depth = *byCamera[3];
        for (int y = 0; y < depth.height; ++y)
            for (int x = (y == 0 ? 4 : 0); x < depth.width; ++x) {
                // Two bytes per pixel, low byte first. At x = 5, y = 2 the offset is 2 * (2 * 160
                // + 5) = 650 and the expected depth is 1009.
                const size_t at = 2 * (size_t(y) * depth.width + x);
                const int d = depth.pixels[at] | depth.pixels[at + 1] << 8;
                ASSERT_EQ(d, 1000 + x + 2 * y) << "at " << x << "," << y;
            }

        // IR: the left texture, and the right one shifted by eight pixels.
        const Image& left = *byCamera[0];
        const Image& right = *byCamera[1];
        for (int y = 1; y < left.height; ++y)
            for (int x = 0; x < left.width; ++x) {
                ASSERT_EQ(left.pixels[size_t(y) * left.width + x], dpbemu::irTexture(x, y));
                // The last kRightIRShift columns of the right image have no counterpart inside the
                // left one, so they aren't compared.
                if (x + dpbemu::kRightIRShift < left.width) {
                    ASSERT_EQ(right.pixels[size_t(y) * right.width + x],
                              left.pixels[size_t(y) * left.width + x + dpbemu::kRightIRShift]);
                }
            }

        // Colour, YUYV: luma of each bar (row 1, away from the stamp).
        const Image& color = *byCamera[2];
        for (int bar = 0; bar < 8; ++bar) {
            // Two pixels into the bar, clear of its edge. Bar 3 gives x = 62, and in YUYV the luma
            // of each pixel is its even byte, here 2 * (160 + 62) = 444.
            const int x = bar * color.width / 8 + 2;
            const int luma = color.pixels[2 * (size_t(color.width) + x)];
            EXPECT_NEAR(luma, kBarLuma[bar], 1) << "bar " << bar;
        }
    }
}

TEST_F(StreamingThreadedTest, WorkModeBitsChooseTheCameras) {
    struct Case {
        uint16_t mode;
        std::vector<int> cameras;
    };
    // Bit 0x02 enables depth, 0x04 colour and 0x08 camera 4. Bit 0x01 enables IR, which 0x10
    // narrows to the left camera and 0x20 to the right; with both or neither set, both stream.
    const Case cases[] = {
        {0x06, {2, 3}}, {0x31, {0, 1}}, {0x11, {0}}, {0x21, {1}}, {0x01, {0, 1}}, {0x02, {3}}, {0x08, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "work mode 0x" << std::hex << c.mode);
        start();
        setWorkMode(c.mode);
        const auto got = frames(2, c.cameras.size());
        ASSERT_EQ(got.size(), 2u);
        for (const auto& frame : got) {
            std::vector<int> cams;
            for (const Image& img : frame) cams.push_back(img.camera);
            // Comparing vectors also fixes the order within a frame: images arrive by ascending
            // camera number.
            EXPECT_EQ(cams, c.cameras);
        }
    }
}

TEST_F(StreamingThreadedTest, ResolutionIndexChoosesSizeAndColourFormat) {
    struct Case {
        const char* name;
        uint32_t code;
        uint16_t index;
        uint16_t mode;
        int width, height, format;
    };
    const Case cases[] = {
        {"depth 320x200", 7, 8, 0x02, 320, 200, 1},          {"depth 640x480", 7, 2, 0x02, 640, 480, 1},
        {"colour YUYV 320x240", 15, 1, 0x04, 320, 240, 5},   {"colour Bayer 320x240", 15, 16, 0x04, 320, 240, 4},
        {"colour Bayer 640x480", 15, 14, 0x04, 640, 480, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // Sent before the work mode, so the very first frame must already have the new size and
        // format.
        host().send(0, Payload().u32(c.code).u16(c.index).u16(0).bytes);
        setWorkMode(c.mode);
        const auto got = frames(1, 1);
        ASSERT_EQ(got.size(), 1u);
        const Image& img = got[0][0];
        EXPECT_EQ(img.width, c.width);
        EXPECT_EQ(img.height, c.height);
        EXPECT_EQ(img.format, c.format);
        EXPECT_EQ(img.pixels.size(), size_t(c.width) * c.height * (c.format == 4 ? 1 : 2));
    }
}

TEST_F(StreamingThreadedTest, BayerMosaicAndRgbBars) {
    start();
    host().send(0, Payload().u32(15).u16(16).u16(0).bytes);  // Bayer 320x240
    setWorkMode(0x04);
    const auto bayer = frames(1, 1);
    ASSERT_EQ(bayer.size(), 1u);
    const Image& b = bayer[0][0];
    for (int bar = 0; bar < 8; ++bar) {
        // Each bar is 40 pixels wide here, so bar 1 gives x = 42. The mosaic repeats G B over R G,
        // so an odd column would swap the colours checked below.
        const int x = bar * b.width / 8 + 2;  // even column inside the bar
        const uint8_t* rgb = kBarRgb[bar];
        EXPECT_EQ(b.pixels[2 * size_t(b.width) + x], rgb[1]) << "G on even rows";
        EXPECT_EQ(b.pixels[2 * size_t(b.width) + x + 1], rgb[2]) << "B on even rows";
        EXPECT_EQ(b.pixels[3 * size_t(b.width) + x], rgb[0]) << "R on odd rows";
    }

    auto cfg = smallConfig();
    cfg.colorFormat = dpbemu::kFmtRGB;
    start(cfg);
    setWorkMode(0x04);
    const auto rgb = frames(1, 1);
    ASSERT_EQ(rgb.size(), 1u);
    const Image& c = rgb[0][0];
    ASSERT_EQ(c.format, 3);
    ASSERT_EQ(c.pixels.size(), 160u * 120 * 3);
    // Samples rows 1, 38, 75 and 112, leaving out the stamped row 0. Each bar is 20 pixels wide,
    // so x = 19 is still white and x = 20 is yellow.
    for (int y = 1; y < c.height; y += 37)
        for (int x = 0; x < c.width; ++x) {
            const uint8_t* want = kBarRgb[x * 8 / c.width];
            ASSERT_EQ(0, std::memcmp(&c.pixels[3 * (size_t(y) * c.width + x)], want, 3)) << x << "," << y;
        }
}

TEST_F(StreamingThreadedTest, WorkModeZeroStopsAndRestartCountsFromOne) {
    start();
    setWorkMode(0x02);
    ASSERT_EQ(frames(3, 1).size(), 3u);
    setWorkMode(0);
    // Images queued before the stop reply are drained by the command itself.
    EXPECT_TRUE(host().silentFor(2, 200));
    setWorkMode(0x02);
    const auto again = frames(1, 1);
    ASSERT_EQ(again.size(), 1u);
    // The header counter and the stamp in the pixels must both restart; continuing the earlier
    // stream would give at least 4.
    EXPECT_EQ(again[0][0].counter, 1);
    EXPECT_EQ(stampFrame(again[0][0]), 1u);
}

TEST_F(StreamingThreadedTest, ResolutionChangeWhileStreamingTakesEffect) {
    start();
    setWorkMode(0x02);
    ASSERT_EQ(frames(1, 1)[0][0].width, 160);
    host().send(0, Payload().u32(7).u16(1).u16(0).bytes);  // 320 x 240
    bool changed = false;
    // Frames made before the command took effect may still arrive in the old size, so up to 50 are
    // read.
    for (int i = 0; i < 50 && !changed; ++i) {
        const auto f = frames(1, 1);
        ASSERT_EQ(f.size(), 1u);
        // All three must hold for the same image, so a new header on a buffer of the old size
        // doesn't count as the change.
        changed = f[0][0].width == 320 && f[0][0].height == 240 && f[0][0].pixels.size() == 320u * 240 * 2;
    }
    EXPECT_TRUE(changed);
}

TEST_F(StreamingThreadedTest, SoftwareTriggerSendsFramesPerTrigger) {
    start();
    // Trigger mode is switched on before the work mode; otherwise free-running frames would break
    // the silence check that follows.
    ok(Payload().u32(9).u16(1).u16(0));   // trigger mode on
    ok(Payload().u32(19).u16(2).u16(0));  // two frames per trigger
    setWorkMode(0x02);
    EXPECT_TRUE(host().silentFor(2, 200)) << "no frames without a trigger";
    ok(Payload().u32(10));
    const auto got = frames(2, 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][0].counter, 1);
    EXPECT_EQ(got[1][0].counter, 2);
    EXPECT_TRUE(host().silentFor(2, 200)) << "exactly two frames per trigger";
    ok(Payload().u32(10));
    EXPECT_EQ(frames(2, 1).size(), 2u);
}

TEST_F(StreamingThreadedTest, ImuSamplesFollowTheSwitchAndRate) {
    start();
    // Setting the rate must not start the samples by itself, which the silence check confirms
    // before the switch is turned on.
    ok(Payload().u32(34).u16(400).u16(0));
    EXPECT_TRUE(host().silentFor(3, 100)) << "IMU off by default";
    ok(Payload().u32(32).u16(1).u16(0));
    std::vector<dpbemu::ImuSample> samples;
    while (samples.size() < 40) {
        Packet p;
        ASSERT_TRUE(host().nextOfType(3, p));
        // A packet carries one or more 40-byte samples. An empty one would pass the remainder
        // check below while adding nothing.
        ASSERT_GT(p.length, 0u);
        ASSERT_EQ(p.length % 40, 0u);
        for (size_t at = 0; at < p.payload.size(); at += 40) samples.push_back(dpbemu::decodeImuSample(&p.payload[at]));
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].sequence, i);
        EXPECT_EQ(samples[i].flags, 3u);
        EXPECT_NEAR(samples[i].accel[2], 9.80665f, 1e-4);
        if (i > 0) {
            // At 400 samples per second the spacing is 1000000 / 400 = 2500 microseconds. The
            // exact match means timestamps follow the nominal rate rather than the sending time.
            EXPECT_EQ(samples[i].timestampUs - samples[i - 1].timestampUs, 2500u) << "400 Hz";
        }
    }
    ok(Payload().u32(32).u16(0).u16(0));
    EXPECT_TRUE(host().silentFor(3, 150));
}

}  // namespace

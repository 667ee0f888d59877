// The four stream parse functions on a device of the fake camera: what
// reaches each source queue, what the caller's cache receives, and what is
// dropped when a queue is full or an image is short.
#include <easylogging++.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ParseDevice.h"
#include "liborvantis.h"

namespace {

using parsetest::cacheBytes;
using parsetest::imageOver;
using parsetest::ramp;
using parsetest::words;

// Adds nothing to the fixture but a suite name; each test still gets a freshly reset fake camera
// and a new device, so no queue or cache carries over between tests.
class ParseFunctions : public parsetest::ParseDevice {};

// The limit is checked against the frames already waiting: with 0 or 1 held the image goes in, and
// with 2 held the call leaves both the queue and the caller's cache as they were.
TEST_F(ParseFunctions, ColourIsQueuedWhileFewerThanTwoFramesWait) {
    struct Case {
        int held;
        bool queued;
    };
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.held);
        clearSources();
        fill(QUEUE_COLOR_SOURCE, c.held);
        // The ramp starts at 0, 16 or 32 depending on the case, so bytes left from an earlier case
        // cannot pass for this one's.
        std::vector<uint8_t> bytes = ramp(2 * 2 * 3, static_cast<uint8_t>(c.held * 16));
        QX_IMAGE_DATA image = imageOver(bytes, QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, 2, 2);
        QX_IMAGE_CACHE out;
        // The marker shows whether a dropped image touches the cache: it must still be 5 after the
        // call that finds the queue full.
        out.reserved = 5;  // the caller's earlier frame
        ColorImageParse(data(), image, out);
        if (c.queued) {
            EXPECT_EQ(queue(QUEUE_COLOR_SOURCE).length(), c.held + 1);
            EXPECT_EQ(cacheBytes(out), bytes);
            EXPECT_EQ(out.pixelFormat, QX_PIXEL_FORMAT_RGB);
        } else {
            EXPECT_EQ(queue(QUEUE_COLOR_SOURCE).length(), 2);
            EXPECT_EQ(out.reserved, 5);
            EXPECT_EQ(out.size, 0);
            EXPECT_TRUE(out.data.empty());
        }
    }
}

// Runs the same two steps for both sides. The full queue has to come first, because the device's
// own cache is empty only until the first accepted image.
TEST_F(ParseFunctions, InfraredIsDroppedBeforeTheCopyWhenItsQueueHoldsTwo) {
    struct Case {
        const char* name;
        int slot;
        ImageParseFn parse;
        uint32_t component;
        // A pointer to member lets one loop look into the left or the right cache of whichever
        // device the fixture made.
        QX_IMAGE_CACHE OrvantisDevice::*cache;
    };
    const Case cases[] = {
        {"left", QUEUE_IR_LEFT_SOURCE, IRLeftImageParse, QX_COMPONENT_LEFT_IR, &OrvantisDevice::left_ir_cache},
        {"right", QUEUE_IR_RIGHT_SOURCE, IRRightImageParse, QX_COMPONENT_RIGHT_IR, &OrvantisDevice::right_ir_cache},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = ramp(4 * 2);
        QX_IMAGE_DATA image = imageOver(bytes, c.component, QX_PIXEL_FORMAT_MONO, 4, 2);
        QX_IMAGE_CACHE out;

        fill(c.slot, 2);
        c.parse(data(), image, out);
        EXPECT_EQ(queue(c.slot).length(), 2);
        // An empty device cache proves that the queue check comes before the copy, so a dropped
        // frame costs no copying.
        EXPECT_TRUE(((*device).*c.cache).data.empty()) << "nothing was copied";
        EXPECT_EQ(out.size, 0);

        // Back to one waiting frame, the highest count that still lets an image in; the same image
        // must now reach the queue, the caller and the device's cache.
        queue(c.slot).clear();
        fill(c.slot, 1);
        c.parse(data(), image, out);
        EXPECT_EQ(queue(c.slot).length(), 2);
        EXPECT_EQ(cacheBytes(out), bytes);
        EXPECT_EQ(cacheBytes((*device).*c.cache), bytes);
    }
}

// Modes 0 and 4 turn 16-bit input into 8-bit output. Mode 5 is unknown, yet the frame is still
// queued, with its format and bytes unchanged.
TEST_F(ParseFunctions, InfraredEnhancementStretchesToEightBitOrLeavesTheImageForAnUnknownMode) {
    // A dim 16-bit image whose values a stretch spreads.
    const std::vector<uint16_t> values = {100, 200, 300, 400, 500, 600, 700, 800};
    device->enhancement_process = true;
    struct Case {
        int mode;
        bool stretched;
    };
    for (const Case c : {Case{0, true}, Case{4, true}, Case{5, false}}) {
        SCOPED_TRACE(c.mode);
        clearSources();
        device->enhance_mode = c.mode;
        std::vector<uint8_t> bytes = words(values);
        QX_IMAGE_DATA image = imageOver(bytes, QX_COMPONENT_LEFT_IR, QX_PIXEL_FORMAT_MONO16, 4, 2);
        QX_IMAGE_CACHE out;
        IRLeftImageParse(data(), image, out);
        ASSERT_EQ(queue(QUEUE_IR_LEFT_SOURCE).length(), 1);
        if (c.stretched) {
            EXPECT_EQ(out.pixelFormat, QX_PIXEL_FORMAT_MONO);
            // 4 x 2 pixels at one byte each, half of the 16 bytes that came in.
            EXPECT_EQ(out.size, 8);
            // The input rises from 100 to 800, so the first pixel must end up darker than the
            // last. Only the order is checked, since the exact levels depend on the mode.
            EXPECT_LT(out.data.front(), out.data[7]);
        } else {
            EXPECT_EQ(out.pixelFormat, QX_PIXEL_FORMAT_MONO16);
            EXPECT_EQ(cacheBytes(out), bytes);
        }
        EXPECT_EQ(bytes, words(values)) << "the image itself is left as it came";
    }
}

// Four pixels of three 16-bit values are 24 bytes in; the z values alone are 8 bytes out. The full
// points travel beside them in the cache's points.
TEST_F(ParseFunctions, XyzDepthIsQueuedAsItsSixteenBitDepthPart) {
    // x, y, z per pixel; z becomes the depth value.
    const std::vector<int16_t> xyz = {-5, 7, 1000, 1, 2, 0, 30, -40, 1234, 0, 0, 4000};
    std::vector<uint8_t> bytes(xyz.size() * sizeof(int16_t));
    std::memcpy(bytes.data(), xyz.data(), bytes.size());
    QX_IMAGE_DATA image = imageOver(bytes, QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_XYZ48, 2, 2);
    QX_IMAGE_CACHE out;
    DepthImageParse(data(), image, out);
    ASSERT_EQ(queue(QUEUE_DEPTH_SOURCE).length(), 1);
    EXPECT_EQ(out.size, 8);
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.componentID, static_cast<int32_t>(QX_COMPONENT_DEPTH));
    EXPECT_EQ(out.pixelFormat, QX_PIXEL_FORMAT_XYZ48) << "the format keeps its XYZ48 code";
    EXPECT_EQ(cacheBytes(out), words({1000, 0, 1234, 4000}));
    ASSERT_GE(out.points.size(), 4 * sizeof(QX_VECT_3F));
    const auto* points = reinterpret_cast<const QX_VECT_3F*>(out.points.data());
    // Each coordinate is the integer plus 0.5, also below zero: 30 gives 30.5 and -40 gives -39.5,
    // not -40.5.
    EXPECT_FLOAT_EQ(points[2].x, 30.5f);
    EXPECT_FLOAT_EQ(points[2].y, -39.5f);
    EXPECT_FLOAT_EQ(points[2].z, 1234.5f);
    // The parse function rewrites the caller's record, here from 24 bytes to 8, so code that runs
    // after it must not read the record as full XYZ data.
    EXPECT_EQ(image.size, 8) << "the record now describes the depth part";
}

TEST_F(ParseFunctions, TimeDomainGroupFollowsTheFrameCountAndEmptiesWhenSwitchedOff) {
    device->time_domain_process = true;
    {
        std::lock_guard<std::mutex> lock(feature_mutex);
        device->time_domain_frames = 5;
    }
    // All four pixels carry the same value, so a frame can be recognised later by its first pixel.
    // The depth queue is not cleared between feeds, so the group must keep collecting even once
    // two frames wait there.
    auto feed = [&](uint16_t value) {
        std::vector<uint8_t> bytes = words({value, value, value, value});
        QX_IMAGE_DATA image = imageOver(bytes, QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_DEPTH16, 2, 2);
        QX_IMAGE_CACHE out;
        DepthImageParse(data(), image, out);
    };
    for (uint16_t value = 1; value <= 5; ++value) feed(value);
    // Takes feature_mutex itself, and that mutex is not recursive, so the blocks that set the
    // frame count must release it before this is called.
    auto groupValues = [&] {
        std::lock_guard<std::mutex> lock(feature_mutex);
        std::vector<uint16_t> first;
        for (const QX_IMAGE_CACHE& entry : device->time_domain_group) {
            uint16_t value = 0;
            std::memcpy(&value, entry.data.data(), sizeof value);
            first.push_back(value);
        }
        return first;
    };
    EXPECT_EQ(groupValues(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    {
        std::lock_guard<std::mutex> lock(feature_mutex);
        device->time_domain_frames = 3;
    }
    // One frame after the limit falls from 5 to 3 must drop several entries at once: 1 to 5 plus
    // the new 6 leaves the newest three, oldest first.
    feed(6);
    EXPECT_EQ(groupValues(), (std::vector<uint16_t>{4, 5, 6}));

    device->time_domain_process = false;
    // Changing the flag does not touch the group; the next parsed frame empties it, and that frame
    // is not kept either.
    feed(7);
    EXPECT_TRUE(groupValues().empty());
}

TEST_F(ParseFunctions, TimeDomainFilterQueuesTheMeanOfTheGroupsNonZeroValues) {
    device->time_domain_process = true;
    {
        std::lock_guard<std::mutex> lock(feature_mutex);
        device->time_domain_frames = 3;
    }
    // Pixel by pixel over three frames: 10, 20, 0 -> 15; 0, 0, 30 -> 30;
    // 0, 0, 0 -> 0; 7, 8, 9 -> 8.
    const std::vector<std::vector<uint16_t>> frames = {{10, 0, 0, 7}, {20, 0, 0, 8}, {0, 30, 0, 9}};
    // Declared outside the loop so that it holds the result of the third frame, the first one
    // averaged over a full group.
    QX_IMAGE_CACHE out;
    for (const std::vector<uint16_t>& values : frames) {
        // Without this the third frame would meet a queue of two and its result would not reach
        // the cache.
        clearSources();
        std::vector<uint8_t> bytes = words(values);
        QX_IMAGE_DATA image = imageOver(bytes, QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_DEPTH16, 2, 2);
        DepthImageParse(data(), image, out);
    }
    // Zero means no depth and is left out of the divisor: 10, 20, 0 gives 30 / 2 = 15, where
    // counting the zero would give 10. A pixel that is zero in all frames stays 0.
    EXPECT_EQ(cacheBytes(out), words({15, 30, 0, 8}));
}

TEST_F(ParseFunctions, PackedBayerReachesTheIspAsItsHighBytesAndAMissingIspQueuesNothing) {
    device->color_isp = true;
    // Four packed pixels take five bytes: one high byte each, then a shared byte that the 8-bit
    // copy leaves out.
    std::vector<uint8_t> bytes = {11, 22, 33, 44, 0x5A};
    QX_IMAGE_DATA image = imageOver(bytes, QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_BAYER10BG, 4, 1);
    QX_IMAGE_CACHE out;
    ColorImageParse(data(), image, out);
    EXPECT_EQ(device->bayer_cache.pixelFormat, QX_PIXEL_FORMAT_BAYER8BG);
    EXPECT_EQ(cacheBytes(device->bayer_cache), (std::vector<uint8_t>{11, 22, 33, 44}));
    // Room for three bytes per pixel is made before the handle is needed, so the buffer has its
    // size although no ISP runs.
    EXPECT_GE(device->isp_buffer.size(), 4u * 3u);
    EXPECT_EQ(queue(QUEUE_COLOR_SOURCE).length(), 0) << "no ISP handle: nothing is queued";
    EXPECT_EQ(out.size, 0);
}

// A refusal by the ISP must not lose the frame: both cases queue one image, and only its format
// and bytes tell which way it went.
TEST_F(ParseFunctions, RawBayerGoesThroughTheSdkIspIntoBgrOrQueuesRawWhenTheIspRefuses) {
    device->color_isp = true;
    ASSERT_EQ(QXISPCreate(&device->isp_handle), QX_SUCCESS);
    constexpr int kSide = 16;
    struct Case {
        const char* name;
        int isp_side;  // the image size the ISP is set up for
        bool processed;
    };
    const Case cases[] = {
        {"ISP set up for the image", kSide, true},
        {"ISP set up for another size", 2 * kSide, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSources();
        // The second case sets the ISP up for 32 x 32 while the image stays 16 x 16, which makes
        // the SDK refuse it.
        const int size[2] = {c.isp_side, c.isp_side};
        ASSERT_EQ(QXISPSetFeature(device->isp_handle, QX_ISP_FEATURE_IMAGE_SIZE, size, sizeof size), QX_SUCCESS);
        std::vector<uint8_t> bytes = ramp(kSide * kSide, 40);
        QX_IMAGE_DATA image = imageOver(bytes, QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_BAYER8GB, kSide, kSide);
        QX_IMAGE_CACHE out;
        ColorImageParse(data(), image, out);
        EXPECT_EQ(queue(QUEUE_COLOR_SOURCE).length(), 1);
        EXPECT_EQ(out.width, kSide);
        EXPECT_EQ(out.componentID, static_cast<int32_t>(QX_COMPONENT_COLOR));
        if (c.processed) {
            EXPECT_EQ(out.pixelFormat, QX_PIXEL_FORMAT_BGR);
            EXPECT_EQ(out.size, kSide * kSide * 3);
        } else {
            EXPECT_EQ(out.pixelFormat, QX_PIXEL_FORMAT_BAYER8GB);
            EXPECT_EQ(cacheBytes(out), bytes);
        }
    }
    QXISPRelease(&device->isp_handle);
}

// Collects the viewer log's warnings while installed.
class WarningLines : public el::LogDispatchCallback {
public:
    // The logging library creates the callback object itself, so the lines live in a static that
    // the test can reach, also after the callback is uninstalled.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }

protected:
    void handle(const el::LogDispatchData* data) override {
        const el::LogMessage* m = data->logMessage();
        // Other loggers and levels pass through here too; counting them would upset the exact
        // number of lines the test expects.
        if (m->logger()->id() == liborvantis::log_name && m->level() == el::Level::Warning) {
            lines().push_back(m->message());
        }
    }
};

// Five cases with two short images and one empty image each make 15 dropped calls, but only four
// lines: the two depth formats share one stream, and repeats stay silent.
TEST_F(ParseFunctions, AShortImageIsDroppedWithOneLogLinePerStream) {
    const char* kCapture = "parse-short-images";
    el::Helpers::installLogDispatchCallback<WarningLines>(kCapture);
    WarningLines::lines().clear();
    struct Case {
        const char* word;
        ImageParseFn parse;
        uint32_t component;
        int32_t format;
        int slot;
    };
    const Case cases[] = {
        {"depth", DepthImageParse, QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_DEPTH16, QUEUE_DEPTH_SOURCE},
        {"depth", DepthImageParse, QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_XYZ48, QUEUE_DEPTH_SOURCE},
        {"colour", ColorImageParse, QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_YUYV, QUEUE_COLOR_SOURCE},
        {"left IR", IRLeftImageParse, QX_COMPONENT_LEFT_IR, QX_PIXEL_FORMAT_MONO16, QUEUE_IR_LEFT_SOURCE},
        {"right IR", IRRightImageParse, QX_COMPONENT_RIGHT_IR, QX_PIXEL_FORMAT_MONO, QUEUE_IR_RIGHT_SOURCE},
    };
    // Filters that would read and write the whole image are on.
    device->fill_hole = true;
    device->remove_outlier = true;
    device->time_domain_process = true;
    device->median_process = true;
    device->enhancement_process = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        for (int copy = 0; copy < 2; ++copy) {
            // 64 x 64 named, one row held: the rest lies beyond the buffer.
            std::vector<uint8_t> bytes(64);
            // 64 x 64 needs 4096 bytes even at one byte per pixel, and 8192 for DEPTH16, but only
            // 64 are held. The size must be checked before a filter or copy touches the pixels.
            QX_IMAGE_DATA image = imageOver(bytes, c.component, c.format, 64, 64);
            QX_IMAGE_CACHE out;
            c.parse(data(), image, out);
            EXPECT_EQ(queue(c.slot).length(), 0);
            EXPECT_EQ(out.size, 0);
        }
        // Nothing and a null pixel pointer are dropped alike.
        std::vector<uint8_t> none;
        QX_IMAGE_DATA empty = imageOver(none, c.component, c.format, 0, 0);
        empty.buffer = nullptr;
        QX_IMAGE_CACHE out;
        c.parse(data(), empty, out);
        EXPECT_EQ(queue(c.slot).length(), 0);
    }
    // Done before the assertions below, so that a failing one, which leaves the test at once,
    // cannot leave the callback installed for later tests.
    el::Helpers::uninstallLogDispatchCallback<WarningLines>(kCapture);

    const std::vector<std::string> lines = WarningLines::lines();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    for (const char* word : {"depth", "colour", "left IR", "right IR"}) {
        int holding = 0;
        for (const std::string& line : lines)
            holding += line.rfind(std::string("Dropped a ") + word + " image", 0) == 0;
        // With four lines in total, exactly one per stream name also rules out any unexpected
        // warning.
        EXPECT_EQ(holding, 1) << word;
    }
}

}  // namespace

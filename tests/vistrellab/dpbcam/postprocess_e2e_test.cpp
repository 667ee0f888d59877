// The camera's post-process chain end to end through the C API: the emulator
// sends its depth plane with speckles (--depth-speckles), and the frame that
// QXFetchFrame hands out holds the plane with exactly the speckles the
// descriptor's chain removes cleared, at every depth mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DpbCamFixture.h"
#include "SpeckledDepth.h"
#include "depth_speckles.h"

using namespace vxtest;

namespace {

constexpr uint32_t kImageModeFeature = 0x3109;
// The speckle size of the chain a camera runs when its descriptor declares
// none of its own (the emulator's descriptor declares that chain).
constexpr int kDefaultSpeckleSize = 100;
constexpr int kFramesPerCase = 3;
constexpr int kFetchWaitMs = 10000;

class DpbCamPostProcessThreaded : public DpbCamFixture {
protected:
    // Captures depth and left IR (whose stamp tells the frame number, as the
    // depth stamp is itself filtered) and checks the depth image of a few
    // frames against the plane after a filter of maxSpeckleSize. A buffer is
    // lent again only after its check: the camera may refill it at once.
    void expectFilteredFrames(int width, int height, int maxSpeckleSize) {
        ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth | kLeftIR));
        ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
        for (int i = 0; i < kFramesPerCase; ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            QX_FRAME_DATA frame{};
            ASSERT_EQ(QX_SUCCESS, QXFetchFrame(dev, &frame, kFetchWaitMs));
            const QX_IMAGE_DATA* depth = imageOf(frame, kDepth);
            const QX_IMAGE_DATA* ir = imageOf(frame, kLeftIR);
            ASSERT_NE(depth, nullptr);
            ASSERT_NE(ir, nullptr);
            EXPECT_EQ(depth->width, width);
            EXPECT_EQ(depth->height, height);
            EXPECT_EQ(depth->pixelFormat, QX_PIXEL_FORMAT_DEPTH16);
            EXPECT_EQ(depth->size, width * height * 2);
            EXPECT_TRUE(isSpeckledDepth(*depth, stampOf(*ir), maxSpeckleSize));
            ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize)));
        }
        ASSERT_EQ(QX_SUCCESS, QXStopCapture(dev));
        ASSERT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));
    }
};

TEST_F(DpbCamPostProcessThreaded, DefaultChainClearsExactlyTheIslandsAtEveryDepthMode) {
    ASSERT_NO_FATAL_FAILURE(openCamera({"--depth-speckles"}));
    const struct {
        uint32_t mode;
        int width, height;
    } cases[] = {
        {0x20280190, 640, 400},  // the mode the camera opens in
        {0x201400C8, 320, 200},
        {0x20500320, 1280, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Every island and the blob lie in the image, the edge ones included.
        for (const dpbemu::DepthPatch& island : dpbemu::kDepthSpeckleIslands)
            ASSERT_TRUE(dpbemu::patchFits(island, c.width, c.height));
        ASSERT_TRUE(dpbemu::patchFits(dpbemu::kDepthSpeckleBlob, c.width, c.height));

        ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, kImageModeFeature, c.mode));
        ASSERT_NO_FATAL_FAILURE(expectFilteredFrames(c.width, c.height, kDefaultSpeckleSize));
    }
}

// The chain comes from the descriptor's "intpf" element: a smaller speckle
// size keeps the three-pixel islands, and a declaration that empties the
// chain lets the speckles (and the stamp) through as sent.
TEST_F(DpbCamPostProcessThreaded, DescriptorDeclaredChainDecidesWhatIsCleared) {
    const std::string shippedChain = "<intpf>AWQAUAA=</intpf>";
    ASSERT_NE(EmulatorProcess::shippedDescriptor().find(shippedChain), std::string::npos);
    const struct {
        const char* name;
        const char* declaration;  // base64 of the stage records
        int maxSpeckleSize;
    } cases[] = {
        {"speckle size 2, difference 80", "AQIAUAA=", 2},  // 01 02 00 50 00
        {"an empty chain", "AA==", kNoSpeckleFilter},      // 00: ends and empties the chain
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (dev != nullptr) {
            ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
            dev = nullptr;
        }
        emulator.stop();
        TempFile descriptor(replaced(EmulatorProcess::shippedDescriptor(), shippedChain,
                                     std::string("<intpf>") + c.declaration + "</intpf>"));
        ASSERT_NO_FATAL_FAILURE(openCamera(
            {"--depth-speckles", "--descriptor", descriptor.path(), "--serial", "OD1-PP-" + std::to_string(++serial)}));
        ASSERT_NO_FATAL_FAILURE(expectFilteredFrames(640, 400, c.maxSpeckleSize));
    }
}

}  // namespace

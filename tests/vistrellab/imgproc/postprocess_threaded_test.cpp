// One post-process chain used by two fetching threads at once: each thread's
// frames come out as they do when one thread is alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "Components.h"
#include "QXApi.h"
#include "buffer/QxFrameBufferManager.h"
#include "camera/QxCamera.h"
#include "imgproc/ImageFramePostProcess.h"

namespace {

using Pixels = std::vector<uint16_t>;

// Noisy depth with plateaus: plenty of regions below and above the default
// speckle size.
Pixels depthImage(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(1, 60000);
    std::uniform_int_distribution<int> side(1, 24);
    Pixels pixels(static_cast<size_t>(width) * height);
    for (uint16_t& p : pixels) p = static_cast<uint16_t>(value(rng));
    for (int block = 0; block < width * height / 100; ++block) {
        const int x0 = static_cast<int>(rng() % width);
        const int y0 = static_cast<int>(rng() % height);
        const int w = side(rng);
        const int h = side(rng);
        const auto base = static_cast<uint16_t>(value(rng));
        for (int y = y0; y < std::min(height, y0 + h); ++y) {
            for (int x = x0; x < std::min(width, x0 + w); ++x) pixels[static_cast<size_t>(y) * width + x] = base;
        }
    }
    return pixels;
}

// One fetching thread's frame: a depth image in its own memory.
struct DepthFrame {
    DepthFrame(int width, int height, const Pixels& source) : pixels(source) {
        QX_FRAME_DATA& frame = buffer.frame();
        frame.validCount = 1;
        QX_IMAGE_DATA& image = frame.image[0];
        image.componentID = vxtest::kDepth;
        image.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
        image.width = width;
        image.height = height;
        image.size = static_cast<int32_t>(pixels.size() * sizeof(uint16_t));
        image.buffer = reinterpret_cast<uint8_t*>(pixels.data());
    }
    Pixels pixels;
    orvantis::QxFrameBuffer buffer{nullptr, 0};
};

Pixels processedAlone(int width, int height, const Pixels& source) {
    orvantis::ImageFramePostProcess chain;
    chain.Init(orvantis::QxCamera::kDefaultPostProcess);
    DepthFrame frame(width, height, source);
    chain.Process(&frame.buffer);
    return frame.pixels;
}

}  // namespace

TEST(PostProcessThreaded, TwoFetchingThreadsShareOneChain) {
    struct Source {
        int width;
        int height;
        Pixels input;
        Pixels expected;
    };
    // Different sizes, so the shared work buffer would be resized under the
    // other thread's flood fill.
    Source sources[] = {{320, 240, {}, {}}, {200, 300, {}, {}}};
    uint32_t seed = 11;
    for (Source& s : sources) {
        s.input = depthImage(s.width, s.height, seed++);
        s.expected = processedAlone(s.width, s.height, s.input);
        ASSERT_NE(s.input, s.expected);
    }

    orvantis::ImageFramePostProcess chain;
    ASSERT_EQ(0, chain.Init(orvantis::QxCamera::kDefaultPostProcess));
    constexpr int kFrames = 20;
    std::latch start(2);
    int wrongFrames[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const Source& s = sources[t];
            start.arrive_and_wait();
            for (int i = 0; i < kFrames; ++i) {
                DepthFrame frame(s.width, s.height, s.input);
                chain.Process(&frame.buffer);
                if (frame.pixels != s.expected) ++wrongFrames[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrongFrames[0]);
    EXPECT_EQ(0, wrongFrames[1]);
}

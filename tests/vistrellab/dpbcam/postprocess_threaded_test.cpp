// Two application threads fetching one camera at the same time while its
// post-process chain filters speckles: the chain's work memory is shared by
// the camera's fetches, yet every image either thread receives is filtered
// exactly as one thread alone would see it, and every frame reaches one
// thread only.
#include <gtest/gtest.h>

#include <exception>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DpbCamFixture.h"
#include "SpeckledDepth.h"

using namespace vxtest;

namespace {

constexpr uint32_t kImageModeFeature = 0x3109;
constexpr uint32_t kDepth320x200 = 0x201400C8;
// The speckle size of the emulator descriptor's chain.
constexpr int kDefaultSpeckleSize = 100;
constexpr int kFramesPerThread = 200;
constexpr int kBuffers = 8;
constexpr int kFetchWaitMs = 2000;
// A fetch waits once: when two wait, a frame wakes both and one of them ends
// without it (time-out). That many in a row mean the frames stopped.
constexpr int kTimeoutsInARow = 50;

// What one fetching thread saw.
struct FetcherResult {
    int fetched = 0;
    int wrongImages = 0;
    std::string firstWrong;  // the first wrong image, or why the thread ended early
    std::vector<uint32_t> frameNumbers;
};

class DpbCamConcurrentFetchThreaded : public DpbCamFixture {
protected:
    // Fetches kFramesPerThread frames, checks each depth image and lends its
    // buffer again.
    void fetchAndCheck(FetcherResult& out) {
        try {
            int timeouts = 0;
            while (out.fetched < kFramesPerThread) {
                QX_FRAME_DATA frame{};
                const QX_STATUS st = QXFetchFrame(dev, &frame, kFetchWaitMs);
                if (st == QX_ERR_TIMEOUT && ++timeouts < kTimeoutsInARow) continue;
                if (st != QX_SUCCESS) {
                    out.firstWrong = "fetch " + std::to_string(out.fetched) + " ended with " + std::to_string(st);
                    return;
                }
                timeouts = 0;
                ++out.fetched;
                const QX_IMAGE_DATA* depth = imageOf(frame, kDepth);
                const QX_IMAGE_DATA* ir = imageOf(frame, kLeftIR);
                ::testing::AssertionResult ok = ::testing::AssertionFailure() << "an image is missing";
                if (depth != nullptr && ir != nullptr) {
                    out.frameNumbers.push_back(stampOf(*ir));
                    ok = isSpeckledDepth(*depth, stampOf(*ir), kDefaultSpeckleSize);
                }
                if (!ok && out.wrongImages++ == 0) out.firstWrong = ok.message();
                const QX_STATUS back = QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
                if (back != QX_SUCCESS) {
                    out.firstWrong = "lending again ended with " + std::to_string(back);
                    return;
                }
            }
        } catch (const std::exception& e) {
            out.firstWrong = std::string("exception: ") + e.what();
        } catch (...) {
            out.firstWrong = "unknown exception";
        }
    }
};

TEST_F(DpbCamConcurrentFetchThreaded, TwoThreadsFetchingOneCameraEachGetFilteredImages) {
    // A fast small depth mode, so that filtered frames queue up and both
    // threads run the chain at once most of the time.
    ASSERT_NO_FATAL_FAILURE(openCamera({"--depth-speckles", "--fps", "1000"}));
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, kImageModeFeature, kDepth320x200));
    ASSERT_NO_FATAL_FAILURE(lendBuffers(kDepth | kLeftIR, kBuffers));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));

    FetcherResult results[2];
    std::thread first([&] { fetchAndCheck(results[0]); });
    std::thread second([&] { fetchAndCheck(results[1]); });
    first.join();
    second.join();
    EXPECT_EQ(QX_SUCCESS, QXStopCapture(dev));

    std::set<uint32_t> seen;
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(testing::Message() << "thread " << t);
        const FetcherResult& r = results[t];
        EXPECT_EQ(r.fetched, kFramesPerThread) << r.firstWrong;
        EXPECT_EQ(r.wrongImages, 0) << r.firstWrong;
        for (uint32_t n : r.frameNumbers) EXPECT_TRUE(seen.insert(n).second) << "frame " << n << " handed out twice";
    }
}

}  // namespace

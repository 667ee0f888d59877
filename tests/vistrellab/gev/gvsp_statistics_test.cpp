// The stream's counters are read by another thread (the device sums them
// for the statistics feature) while the stream task receives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "GvspHarness.h"

namespace {

using gvsptest::GvspRig;
using OrvantisStream::FrameInfo;

// The task thread sends one block at a time and takes it out before sending the next, while the
// test's thread keeps summing the counters until the task is done.
TEST(GvspStatisticsThreaded, TheDeviceSumsTheCountersWhileTheStreamReceives) {
    constexpr int kBlocks = 20;
    constexpr uint32_t kPayloads = 2;
    GvspRig rig;
    rig.open(false);
    std::atomic<bool> done{false};
    std::thread task([&] {
        std::vector<uint8_t> image(kPayloads * GvspRig::kPayloadSize);
        for (int b = 1; b <= kBlocks; ++b) {
            rig.sendBlock(static_cast<uint16_t>(b), kPayloads);
            int r = 0;
            // ReceiveImage gives 0 as long as no block is ready, so the task spins here until the
            // one just sent is judged.
            while ((r = rig.stream->ReceiveImage(static_cast<uint32_t>(image.size()))) == 0) {
            }
            EXPECT_EQ(r, 1);
            FrameInfo info;
            rig.stream->GetNextImage(image.data(), static_cast<uint32_t>(image.size()), info);
        }
        done = true;
    });
    uint64_t lastDelivered = 0;
    uint64_t lastReceived = 0;
    while (!done) {
        rig.device->updateStatics();
        // A sum taken mid-block may lag behind, but it must not fall below the one before.
        EXPECT_GE(rig.device->framesDelivered, lastDelivered);
        EXPECT_GE(rig.device->packetsReceived, lastReceived);
        lastDelivered = rig.device->framesDelivered;
        lastReceived = rig.device->packetsReceived;
        std::this_thread::yield();
    }
    task.join();
    // Summed again after the join, because the loop's last sum may predate the final block.
    rig.device->updateStatics();
    EXPECT_EQ(rig.device->framesDelivered, static_cast<uint64_t>(kBlocks));
    // Leader, two payload packets and trailer make 4 packets a block, so 20 blocks give 80.
    EXPECT_EQ(rig.device->packetsReceived, static_cast<uint64_t>(kBlocks * (kPayloads + 2)));
    EXPECT_EQ(rig.device->packetsLost, 0u);
    EXPECT_EQ(rig.device->framesDropped, 0u);
}

}  // namespace

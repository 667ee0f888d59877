// Appending on a fetch-like thread while the UI thread stops or finalises the
// recording, directly and through the record writer's queue: a finished file
// holds whole frames only (a frame's records are never split by a stop),
// every frame handed over before the stop, in order, and nothing is written
// once the file is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "WaitUntil.h"
#include "qx_device.h"
#include "record_file.h"

namespace rec = orvantis::record;

namespace {

struct StartedSdk {
    StartedSdk() { EXPECT_EQ(QXInitLib(), QX_SUCCESS); }
    ~StartedSdk() { QXDeinitLib(); }
    StartedSdk(const StartedSdk&) = delete;
    StartedSdk& operator=(const StartedSdk&) = delete;
};

int32_t i32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
    return static_cast<int32_t>(value);
}

constexpr int kDepthBytes = 64;
constexpr int kColorBytes = 48;

// Appends frames of a depth and a colour image, each image filled with its
// frame number, until told to end; through the record writer when `queued`.
void appendFrames(OrvantisDevice& device, bool queued, std::atomic<int>& appended, std::atomic<bool>& done) {
    std::vector<uint8_t> depth(kDepthBytes);
    std::vector<uint8_t> color(kColorBytes);
    for (int n = 0; !done; ++n) {
        std::memset(depth.data(), n & 0xFF, depth.size());
        std::memset(color.data(), n & 0xFF, color.size());
        QX_FRAME_DATA frame{};
        frame.validCount = 2;
        frame.image[0].componentID = QX_COMPONENT_DEPTH;
        frame.image[0].size = kDepthBytes;
        frame.image[0].buffer = depth.data();
        frame.image[1].componentID = QX_COMPONENT_COLOR;
        frame.image[1].size = kColorBytes;
        frame.image[1].buffer = color.data();
        if (queued) {
            device.queue_frame_records(frame);
        } else {
            device.append_frame_records(frame);
        }
        ++appended;
    }
}

class RecordAppendThreaded : public ::testing::TestWithParam<bool> {};

TEST_P(RecordAppendThreaded, StopsBetweenWholeFrames) {
    StartedSdk sdk;
    vxtest::TempDir dir("vx-record");
    OrvantisDevice device(dir.file("missing.bag"));
    device.depth_streaming = true;
    device.color_streaming = true;

    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dir.file("take" + std::to_string(round) + ".bag");
        device.start_record_bag(path);
        ASSERT_TRUE(device.recording);
        std::atomic<int> appended{0};
        std::atomic<bool> done{false};
        std::thread fetch(appendFrames, std::ref(device), GetParam(), std::ref(appended), std::ref(done));
        const int wanted = 3 + round;
        EXPECT_TRUE(vxtest::waitUntil([&] { return appended >= wanted; }, 10000));
        if (round % 2 == 0) {
            device.stop_record();
        } else {
            EXPECT_EQ(device.finalise_record_file(), path);
        }
        const int at_stop = appended;
        EXPECT_TRUE(vxtest::waitUntil([&] { return appended >= at_stop + 3; }, 10000)) << "appending goes on";
        done = true;
        fetch.join();
        EXPECT_FALSE(device.record_write_failed);

        const std::string bytes = vxtest::readFile(path);
        ASSERT_GE(bytes.size(), rec::kImageRecordsOffset);
        EXPECT_NE(i32At(bytes, rec::kStopTimeOffset), 0);
        size_t at = rec::kImageRecordsOffset;
        int records = 0;
        while (at < bytes.size()) {
            ASSERT_LE(at + rec::kImageHeaderBytes, bytes.size()) << "a cut record header";
            const bool depth = records % 2 == 0;
            EXPECT_EQ(i32At(bytes, at), depth ? rec::kComponentDepth : rec::kComponentColor) << "record " << records;
            const int32_t size = i32At(bytes, at + 16);
            ASSERT_EQ(size, depth ? kDepthBytes : kColorBytes);
            ASSERT_LE(at + rec::kImageHeaderBytes + size, bytes.size()) << "a cut record";
            const char fill = static_cast<char>((records / 2) & 0xFF);
            EXPECT_EQ(bytes.substr(at + rec::kImageHeaderBytes, size), std::string(size, fill));
            at += rec::kImageHeaderBytes + size;
            ++records;
        }
        EXPECT_EQ(records % 2, 0) << "whole frames only";
        EXPECT_GE(records / 2, wanted);
        // The frame being appended when the stop came may be in the file
        // without being counted yet.
        EXPECT_LE(records / 2, at_stop + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, RecordAppendThreaded, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "through_the_writer" : "direct";
                         });

}  // namespace

// The player on its device: framePlayback hands each image to the device's
// parse function for its component, and a registration with the device
// plays the file's records into those functions byte for byte.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "FakePlaybackClock.h"
#include "PlayerFiles.h"
#include "StartedSdk.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "qx_device.h"

namespace {

using namespace playertest;

// What the stand-in parse functions were handed.
struct Parsed {
    int parser;  // 0 depth, 1 colour, 2 left IR, 3 right IR
    CallbackData* data;
    int32_t component;
    uint64_t hash;
    bool fresh_cache;
};
std::mutex parsed_mutex;
std::vector<Parsed> parsed;
RecFileWrapper* pause_player_after_six = nullptr;

template <int Parser>
void parseStandIn(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(parsed_mutex);
        parsed.push_back({Parser, data, static_cast<int32_t>(image.componentID),
                          hashBytes(image.buffer, static_cast<size_t>(image.size)), out.size == 0 && out.data.empty()});
        count = parsed.size();
    }
    // Leaves the cache used, as a real parse function does.
    out.size = image.size;
    out.data.assign(image.buffer, image.buffer + image.size);
    if (count == 6 && pause_player_after_six != nullptr) pause_player_after_six->QXPaused();
}

std::vector<Parsed> takeParsed() {
    std::lock_guard<std::mutex> lock(parsed_mutex);
    std::vector<Parsed> out;
    out.swap(parsed);
    return out;
}

// A record-file device whose file is missing: no playback of its own, the
// stand-ins in place of its parse functions.
class PlayerOnDevice : public ::testing::Test {
protected:
    void SetUp() override {
        takeParsed();
        CallbackData& data = device.callback_data;
        data.parse_depth = parseStandIn<0>;
        data.parse_color = parseStandIn<1>;
        data.parse_ir_left = parseStandIn<2>;
        data.parse_ir_right = parseStandIn<3>;
    }

    vxtest::TempDir dir{"player-device"};
    vxtest::StartedSdk sdk;
    OrvantisDevice device{dir.file("missing.bag")};
};

TEST_F(PlayerOnDevice, FramePlaybackCallsTheParseFunctionOfTheComponent) {
    struct Row {
        Record record;
        int parser;  // -1: none
    };
    Record other = depth(5);
    other.header.component = 0x200000;
    const std::vector<Row> rows = {{depth(1), 0},
                                   {colour(2), 1},
                                   {leftIr(3), 2},
                                   {record(QX_COMPONENT_RIGHT_IR, QX_PIXEL_FORMAT_MONO, 8, 4), 3},
                                   {other, -1}};
    // Twice each: the second time the cache used by the first is fresh again.
    for (int round = 0; round < 2; ++round) {
        for (const Row& row : rows) {
            Record r = row.record;
            QX_IMAGE_DATA image{};
            image.componentID = static_cast<QX_COMPONENT_ID>(r.header.component);
            image.width = r.header.width;
            image.height = r.header.height;
            image.pixelFormat = r.header.pixel_format;
            image.size = r.header.size;
            image.buffer = r.bytes.data();
            framePlayback(&image, &device);
            const std::vector<Parsed> got = takeParsed();
            if (row.parser < 0) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_EQ(got.size(), 1u) << row.parser;
            EXPECT_EQ(got[0].parser, row.parser);
            EXPECT_EQ(got[0].data, &device.callback_data);
            EXPECT_EQ(got[0].component, r.header.component);
            EXPECT_EQ(got[0].hash, r.hash());
            EXPECT_TRUE(got[0].fresh_cache) << row.parser << " round " << round;
        }
    }

    // A component without a parse function is skipped.
    device.callback_data.parse_color = nullptr;
    Record c = colour(9);
    QX_IMAGE_DATA image{};
    image.componentID = QX_COMPONENT_COLOR;
    image.size = c.header.size;
    image.buffer = c.bytes.data();
    framePlayback(&image, &device);
    framePlayback(nullptr, &device);
    framePlayback(&image, nullptr);
    EXPECT_TRUE(takeParsed().empty());
}

// Registered with the device as the record-file device does, the player
// reads the device's records per frame and duration from its callback block
// and plays every record into the parse function of its stream.
TEST_F(PlayerOnDevice, RegisteredPlaybackReachesTheParseFunctions) {
    const std::string path = dir.file("two.bag");
    const std::vector<Record> written = frames(3, 2);
    writeFile(path, 2, 3000, written);
    device.callback_data.stream_count = 2;
    device.callback_data.duration_ms = 3000;
    vxtest::FakePlaybackClock clock;
    device.rec_file_wrapper.clock = &clock;
    pause_player_after_six = &device.rec_file_wrapper;

    ASSERT_EQ(device.rec_file_wrapper.QXRegisterPlayback(framePlayback, &device, path), 0);
    EXPECT_EQ(device.get_playback_duration(), 3000u * 1000000u);
    ASSERT_TRUE(
        vxtest::waitUntil([&] { return device.get_playback_status() == RecFileWrapper::kStatusPaused; }, 20000));
    device.rec_file_wrapper.QXUnregisterPlayback();
    pause_player_after_six = nullptr;

    const std::vector<Parsed> got = takeParsed();
    ASSERT_EQ(got.size(), written.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].parser, i % 2 == 0 ? 0 : 1) << i;
        EXPECT_EQ(got[i].data, &device.callback_data) << i;
        EXPECT_EQ(got[i].hash, written[i].hash()) << i;
    }
    EXPECT_EQ(device.callback_data.latency_ms.load(), 0);
}

}  // namespace

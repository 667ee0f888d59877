// The record-file player's reader and processing threads on synthetic files
// and a fake clock that moves only when the reader sleeps: registration's
// answers, the due time of every image at each speed, the position, the end
// of a pass with and without repeat, damaged records, pause and resume,
// unregistering within one slice, and register/unregister cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallbackData.h"
#include "FakePlaybackClock.h"
#include "PlayerFiles.h"
#include "RecFileWrapper.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using namespace playertest;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr uint64_t kMs = 1000000;
constexpr int kWaitMs = 20000;

// One player on the fake clock with a recorder as its image callback. The
// player is declared last: its threads end before what they use goes.
struct Player {
    explicit Player(int streams, int64_t recorded_ms) {
        data.stream_count = streams;
        data.duration_ms = recorded_ms;
        wrapper.clock = &clock;
        recorder.wrapper = &wrapper;
        recorder.clock = &clock;
    }
    ~Player() { wrapper.QXUnregisterPlayback(); }
    int start(const std::string& path) {
        return wrapper.QXRegisterPlayback(&Recorder::callback, &recorder, path, &data);
    }
    // Waits until the player paused itself (end of pass or a recorder hook)
    // having delivered `images` images in all.
    bool waitPaused(size_t images) {
        return vxtest::waitUntil(
            [&] { return wrapper.QXStatus() == RecFileWrapper::kStatusPaused && recorder.count() >= images; }, kWaitMs);
    }

    vxtest::FakePlaybackClock clock;
    CallbackData data;
    Recorder recorder;
    RecFileWrapper wrapper;
};

// Plays once at `speed` and without repeat, both set at the first image;
// each image then takes `work` of the clock's time in the callback.
void playOnceAt(Player& player, float speed, nanoseconds work = nanoseconds(0)) {
    vxtest::FakePlaybackClock& clock = player.clock;
    player.recorder.on_image = [speed, work, &clock](size_t n, RecFileWrapper& p) {
        if (n == 1) {
            p.QXSetSpeed(speed);
            p.QXSetRepeat(false);
        }
        clock.advance(work);
    };
}

TEST(PlayerThreaded, RegistrationNeedsImageDataAndAPassWithoutImagesPauses) {
    struct Row {
        const char* name;
        std::vector<Record> records;
        size_t extra_bytes;  // zeros appended after the records
        bool make_file;
        int answer;
    };
    Record damaged = depth(1);
    damaged.header.size = -1;
    const std::vector<Row> rows = {
        {"missing_file", {}, 0, false, RecFileWrapper::kNoImageData},
        {"head_only", {}, 0, true, RecFileWrapper::kNoImageData},
        {"one_byte_of_data", {}, 1, true, 0},
        {"first_record_damaged", {damaged, depth(2)}, 0, true, 0},
    };
    vxtest::TempDir dir("player-register");
    for (const Row& row : rows) {
        const std::string path = dir.file(std::string(row.name) + ".bag");
        if (row.make_file) writeFile(path, 1, 2000, row.records);
        if (row.extra_bytes > 0)
            std::ofstream(path, std::ios::binary | std::ios::app) << std::string(row.extra_bytes, '\0');

        Player player(1, 2000);
        EXPECT_EQ(player.start(path), row.answer) << row.name;
        if (row.answer != 0) {
            EXPECT_TRUE(player.wrapper.quit.load()) << row.name;
            continue;
        }
        EXPECT_EQ(player.wrapper.QXGetDuration(), 2000 * kMs) << row.name;
        // Repeat is on, yet nothing was delivered: the player pauses instead
        // of starting the pass over and over.
        EXPECT_TRUE(player.waitPaused(0)) << row.name;
        EXPECT_EQ(player.recorder.count(), 0u) << row.name;
        EXPECT_EQ(player.clock.sleepCount(), 0u) << row.name;
    }
}

// Image i is due at i x period / (streams x speed) from the start of the
// pass, on the fake clock to the nanosecond, also when every image takes
// time of its own (the work does not add up); the last image has its time
// before the pass ends. The position at image i is its frames' periods plus
// the time slept within the frame x speed, never past the duration; at the
// end without repeat it falls back to 0.
TEST(PlayerThreaded, ImagesAreDueOnAbsoluteDeadlinesAtEachSpeed) {
    struct Row {
        const char* name;
        int streams;
        int frames;
        int64_t recorded_ms;
        bool interrupted;
        float speed;
        uint64_t interval_ns;  // between two images
        uint64_t period_ns;    // one frame
        int64_t work_ms = 0;   // taken by each image in the callback
    };
    const std::vector<Row> rows = {
        {"speed_1", 1, 4, 2000, false, 1.0f, 500 * kMs, 500 * kMs},
        {"speed_2", 1, 4, 2000, false, 2.0f, 250 * kMs, 500 * kMs},
        {"speed_quarter", 1, 4, 2000, false, 0.25f, 2000 * kMs, 500 * kMs},
        {"two_streams", 2, 4, 2000, false, 1.0f, 250 * kMs, 500 * kMs},
        {"two_streams_speed_2", 2, 4, 2000, false, 2.0f, 125 * kMs, 500 * kMs},
        {"interrupted_33_ms", 1, 3, 0, true, 1.0f, 33 * kMs, 33 * kMs},
        {"short_recording_one_frame", 1, 4, 1000, false, 1.0f, 1000 * kMs, 1000 * kMs},
        {"speed_1_with_work", 1, 4, 2000, false, 1.0f, 500 * kMs, 500 * kMs, 1},
        {"two_streams_speed_2_with_work", 2, 4, 2000, false, 2.0f, 125 * kMs, 500 * kMs, 1},
    };
    vxtest::TempDir dir("player-pacing");
    for (const Row& row : rows) {
        const std::string path = dir.file(std::string(row.name) + ".bag");
        writeFile(path, row.streams, row.recorded_ms, frames(row.frames, row.streams), 0, row.interrupted);
        Player player(row.streams, row.interrupted ? -kStartMs : row.recorded_ms);
        playOnceAt(player, row.speed, milliseconds(row.work_ms));
        ASSERT_EQ(player.start(path), 0) << row.name;
        const size_t count = static_cast<size_t>(row.frames * row.streams);
        ASSERT_TRUE(player.waitPaused(count)) << row.name;

        const std::vector<Recorder::Image> images = player.recorder.images();
        ASSERT_EQ(images.size(), count) << row.name;
        const uint64_t duration = player.wrapper.QXGetDuration();
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(images[i].at_ns, static_cast<int64_t>(i * row.interval_ns)) << row.name << " image " << i;
            // The position grows by the slept time only: work shows at the
            // frame's end.
            if (row.work_ms != 0) continue;
            const uint64_t within = (i % row.streams) * row.period_ns / row.streams;
            const uint64_t position = std::min<uint64_t>(i / row.streams * row.period_ns + within, duration);
            EXPECT_EQ(images[i].position_ns, position) << row.name << " image " << i;
        }
        EXPECT_EQ(player.clock.ns(), static_cast<int64_t>(count * row.interval_ns)) << row.name;
        for (nanoseconds slept : player.clock.sleeps()) EXPECT_LE(slept, RecFileWrapper::kSleepSlice) << row.name;
        EXPECT_EQ(player.wrapper.QXGetCurrent(), 0u) << row.name;
    }
}

// A speed change re-bases the schedule at the image before: images already
// due keep their times, the rest follow at the new speed.
TEST(PlayerThreaded, SpeedChangeKeepsTheImagesAlreadyDue) {
    vxtest::TempDir dir("player-speed");
    const std::string path = dir.file("speed.bag");
    writeFile(path, 1, 2000, frames(4, 1));
    Player player(1, 2000);
    player.recorder.on_image = [](size_t n, RecFileWrapper& p) {
        if (n == 1) p.QXSetRepeat(false);
        if (n == 2) p.QXSetSpeed(2.0f);
    };
    ASSERT_EQ(player.start(path), 0);
    ASSERT_TRUE(player.waitPaused(4));
    std::vector<int64_t> at;
    for (const Recorder::Image& image : player.recorder.images()) at.push_back(image.at_ns);
    EXPECT_EQ(at, (std::vector<int64_t>{0, 500 * kMs, 750 * kMs, 1000 * kMs}));
}

// Every record reaches the callback once per pass, in file order, byte for
// byte. Without repeat the end of the file pauses (status 2); a resume plays
// the file again from its first record.
TEST(PlayerThreaded, CallbackGetsTheRecordsInOrderAndResumePlaysFromTheStart) {
    vxtest::TempDir dir("player-bytes");
    const std::string path = dir.file("bytes.bag");
    std::vector<Record> written = frames(3, 2);
    written.push_back(leftIr(7));
    written.push_back(jpeg(333, 8));
    writeFile(path, 2, 3000, written);
    Player player(2, 3000);
    playOnceAt(player, 1.0f);
    ASSERT_EQ(player.start(path), 0);
    ASSERT_TRUE(player.waitPaused(written.size()));
    EXPECT_FALSE(player.wrapper._repeat.load());

    player.wrapper.QXResume();
    ASSERT_TRUE(player.waitPaused(2 * written.size()));
    const std::vector<Recorder::Image> images = player.recorder.images();
    ASSERT_EQ(images.size(), 2 * written.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const Record& want = written[i % written.size()];
        EXPECT_EQ(images[i].component, want.header.component) << i;
        EXPECT_EQ(images[i].width, want.header.width) << i;
        EXPECT_EQ(images[i].height, want.header.height) << i;
        EXPECT_EQ(images[i].format, want.header.pixel_format) << i;
        EXPECT_EQ(images[i].size, want.header.size) << i;
        EXPECT_EQ(images[i].hash, want.hash()) << i;
    }
}

// A damaged record ends the pass as the end of the file does: with repeat
// the file starts over from its first record, and no record behind the
// damaged one is ever delivered.
TEST(PlayerThreaded, DamagedRecordEndsThePass) {
    struct Row {
        const char* name;
        rec::ImageHeader header;  // of the damaged record
        size_t cut;               // bytes taken off the file's end
    };
    const std::vector<Row> rows = {
        {"negative_size", {rec::kComponentDepth, 4, 2, QX_PIXEL_FORMAT_DEPTH16, -16}, 0},
        {"size_beyond_data", {rec::kComponentDepth, 4, 2, QX_PIXEL_FORMAT_DEPTH16, 100000}, 0},
        {"unknown_component", {0x200000, 4, 2, QX_PIXEL_FORMAT_DEPTH16, 16}, 0},
        {"zero_width", {rec::kComponentDepth, 0, 2, QX_PIXEL_FORMAT_DEPTH16, 16}, 0},
        {"size_below_image", {rec::kComponentDepth, 4, 2, QX_PIXEL_FORMAT_DEPTH16, 15}, 0},
        // The last record cut inside its header.
        {"short_header", {rec::kComponentDepth, 4, 2, QX_PIXEL_FORMAT_DEPTH16, 16}, 16 + 10},
    };
    vxtest::TempDir dir("player-damaged");
    for (const Row& row : rows) {
        const std::string path = dir.file(std::string(row.name) + ".bag");
        Record bad = depth(50);
        bad.header = row.header;
        std::vector<Record> records = {depth(0), depth(1), bad};
        if (row.cut == 0) records.push_back(depth(3));
        writeFile(path, 1, 2000, records, row.cut);

        Player player(1, 2000);
        player.recorder.on_image = [](size_t n, RecFileWrapper& p) {
            if (n == 5) p.QXPaused();
        };
        ASSERT_EQ(player.start(path), 0) << row.name;
        ASSERT_TRUE(player.waitPaused(5)) << row.name;
        std::vector<uint64_t> hashes;
        for (const Recorder::Image& image : player.recorder.images()) hashes.push_back(image.hash);
        const uint64_t h0 = records[0].hash(), h1 = records[1].hash();
        EXPECT_EQ(hashes, (std::vector<uint64_t>{h0, h1, h0, h1, h0})) << row.name;
    }
}

// Each way to pause, applied while the reader waits for image 1, stops the
// reader before its next sleep; each way to resume continues that wait
// where it was cut, so the schedule is unchanged.
TEST(PlayerThreaded, PauseStopsTheReaderAndResumeKeepsTheSchedule) {
    struct Row {
        const char* name;
        void (*pause)(RecFileWrapper&);
        void (*resume)(RecFileWrapper&);
        int paused_status;
    };
    const std::vector<Row> rows = {
        {"paused_resume", [](RecFileWrapper& p) { p.QXPaused(); }, [](RecFileWrapper& p) { p.QXResume(); }, 2},
        {"status_0_status_1", [](RecFileWrapper& p) { p.QXStatus(0); }, [](RecFileWrapper& p) { p.QXStatus(1); }, 0},
        {"status_2_resume", [](RecFileWrapper& p) { p.QXStatus(2); }, [](RecFileWrapper& p) { p.QXResume(); }, 2},
    };
    vxtest::TempDir dir("player-pause");
    const std::string path = dir.file("pause.bag");
    writeFile(path, 1, 2000, frames(4, 1));
    for (const Row& row : rows) {
        Player player(1, 2000);
        player.clock.on_sleep = [&player, &row](size_t n) {
            if (n == 1) row.pause(player.wrapper);
        };
        ASSERT_EQ(player.start(path), 0) << row.name;
        ASSERT_TRUE(vxtest::waitUntil([&] { return player.clock.sleepCount() >= 1; }, kWaitMs)) << row.name;
        EXPECT_TRUE(player.wrapper.paused.load()) << row.name;
        EXPECT_EQ(player.wrapper.QXStatus(), row.paused_status) << row.name;
        EXPECT_EQ(player.recorder.count(), 1u) << row.name;
        EXPECT_EQ(player.clock.sleepCount(), 1u) << row.name;

        row.resume(player.wrapper);
        EXPECT_EQ(player.wrapper.QXStatus(), RecFileWrapper::kStatusPlaying) << row.name;
        ASSERT_TRUE(vxtest::waitUntil([&] { return player.recorder.count() >= 3; }, kWaitMs)) << row.name;
        const std::vector<Recorder::Image> images = player.recorder.images();
        EXPECT_EQ(images[1].at_ns, static_cast<int64_t>(500 * kMs)) << row.name;
        EXPECT_EQ(images[2].at_ns, static_cast<int64_t>(1000 * kMs)) << row.name;
    }
}

// Unregistering ends a paused reader and a sleeping one within one slice:
// no sleep after the one in progress, none longer than a slice.
TEST(PlayerThreaded, UnregisterEndsTheReaderWithinOneSlice) {
    vxtest::TempDir dir("player-quit");
    const std::string path = dir.file("quit.bag");
    writeFile(path, 1, 1000, frames(1, 1));  // one frame of a whole second
    for (const bool paused : {true, false}) {
        Player player(1, 1000);
        player.clock.on_sleep = [&player, paused](size_t n) {
            if (n != 1) return;
            if (paused) {
                player.wrapper.QXPaused();
            } else {
                while (!player.wrapper.quit.load()) std::this_thread::yield();
            }
        };
        ASSERT_EQ(player.start(path), 0);
        ASSERT_TRUE(vxtest::waitUntil([&] { return player.clock.sleepCount() >= 1; }, kWaitMs));
        player.wrapper.QXUnregisterPlayback();
        EXPECT_TRUE(player.wrapper.quit.load());
        const std::vector<nanoseconds> sleeps = player.clock.sleeps();
        ASSERT_EQ(sleeps.size(), 1u) << (paused ? "paused" : "sleeping");
        EXPECT_EQ(sleeps[0], RecFileWrapper::kSleepSlice);
        EXPECT_EQ(player.recorder.count(), 1u);
    }
}

// The images a callback queues travel through the processing thread while
// the UI thread pauses, resumes, changes speed and reads the position;
// every registration's threads are joined by its unregistration.
TEST(PlayerThreaded, RegisterUnregisterCycles) {
    constexpr int kCycles = 1000;
    vxtest::TempDir dir("player-cycles");
    const std::string path = dir.file("cycles.bag");
    writeFile(path, 2, 3000, frames(3, 2));

    std::unique_ptr<Queue<QX_IMAGE_CACHE>> queues[QUEUE_SLOT_COUNT];
    vxtest::FakePlaybackClock clock;
    CallbackData data;
    data.stream_count = 2;
    data.duration_ms = 3000;
    for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) {
        queues[slot] = std::make_unique<Queue<QX_IMAGE_CACHE>>(kFrameQueueCapacity);
        data.queues[slot] = queues[slot].get();
    }
    // Queues each image into its source queue, as the parse functions do.
    auto queueImage = [](QX_IMAGE_DATA* image, void* user) {
        auto* block = static_cast<CallbackData*>(user);
        QX_IMAGE_CACHE cache;
        map_image_to_cache(*image, cache);
        const int slot = image->componentID == QX_COMPONENT_DEPTH ? QUEUE_DEPTH_SOURCE : QUEUE_COLOR_SOURCE;
        block->queues[slot]->push(cache);
    };

    RecFileWrapper wrapper;
    wrapper.clock = &clock;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_EQ(wrapper.QXRegisterPlayback(queueImage, &data, path, &data), 0);
        switch (cycle % 4) {
        case 1:
            wrapper.QXPaused();
            break;
        case 2:
            wrapper.QXSetSpeed(2.0f);
            wrapper.QXResume();
            break;
        case 3:
            wrapper.QXStatus(0);
            wrapper.QXStatus(1);
            break;
        default:
            break;
        }
        EXPECT_LE(wrapper.QXGetCurrent(), wrapper.QXGetDuration());
        wrapper.QXUnregisterPlayback();
        EXPECT_TRUE(wrapper.quit.load());
    }
}

}  // namespace

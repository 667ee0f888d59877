// A live camera on the data-packet emulator (depth and colour streaming) with
// the panel model that records it, for image sequences shot from real
// frames: the fetch thread's shot step, the post-processing thread and the
// panel's end of the sequence all run as in the viewer, without a window.
#pragma once

#include <gtest/gtest.h>

#include <QXApi.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CallbackData.h"
#include "EmulatedOrvantisDevice.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "device_model.h"
#include "qx_device.h"
#include "viewer_model.h"

namespace seqlive {

// A generous bound on every wait for frames or threads; nothing is timed.
inline constexpr int kWaitMs = 30000;
// Five frames a second keeps a sequence of many shots going long enough to be
// stopped half-way, and gives the device's depth processing time for every
// frame on a busy machine: a depth image that finds its queue still full is
// dropped, and its shot then writes no depth files (the shot still counts).
inline constexpr const char* kFps = "5";
inline constexpr const char* kSerial = "OD1-SEQLIVE-1";

// Data-type bits of the recording form.
inline constexpr int kDepth = orvantis::kSaveDepth;
inline constexpr int kColor = orvantis::kSaveColor;
inline constexpr int kPoint3d = orvantis::kSavePoint3d;
inline constexpr int kD2rgb = orvantis::kSaveDepthToColor;
inline constexpr int kColor3d = orvantis::kSaveColor3d;

// Counts the depth images the fetch thread hands to the parse function, so a
// test can wait for frames to pass. Installed before the streams start; the
// device keeps the counting parse function to its end. One at a time.
class DepthCounter {
public:
    explicit DepthCounter(CallbackData& data) {
        s_next = data.parse_depth;
        s_count = 0;
        data.parse_depth = &parse;
    }

    int count() const { return s_count.load(); }

private:
    static void parse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& cache) {
        ++s_count;
        if (s_next != nullptr) s_next(data, image, cache);
    }

    static inline std::atomic<int> s_count{0};
    static inline ImageParseFn s_next = nullptr;
};

// Holds the first caller until the test opens it.
class Gate {
public:
    // Blocks the first caller until open(); later callers pass.
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_entered) return;
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_entered; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

class SequenceLiveFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(rig.start({"--serial", kSerial, "--fps", kFps}, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
        b_load_parameters = false;
        model = std::make_unique<orvantis::device_model>(device.get(), error, viewer, true);
        b_load_parameters = true;
        counter = std::make_unique<DepthCounter>(device->callback_data);
        ASSERT_EQ(0, device->device_start(QX_COMPONENT_DEPTH, true));
        ASSERT_EQ(0, device->device_start(QX_COMPONENT_COLOR, true));
        ASSERT_TRUE(framesPass(2)) << "no frames came";
    }
    void TearDown() override {
        if (device) device->try_images_post_processing_exit();
        model.reset();
        device.reset();
        counter.reset();
    }

    // Waits until `frames` more depth images reached the parse function.
    bool framesPass(int frames) {
        const int from = counter->count();
        return vxtest::waitUntil([&] { return counter->count() >= from + frames; }, kWaitMs);
    }

    // A fresh folder for one sequence, as the form hands it over (no
    // trailing separator: the device adds it).
    std::string newFolder(const std::string& name) {
        const std::filesystem::path path = dir.path() / name;
        std::filesystem::create_directory(path);
        return path.string();
    }

    // Starts a sequence as the form's Save does, "Images" chosen.
    void startSequence(const std::string& folder, int types, int count) {
        model->record_type = STREAM_SAVE_IMAGES;
        model->start_recording(folder, STREAM_SAVE_IMAGES, types, count, error);
        ASSERT_TRUE(model->is_recording.load());
    }

    int shotsTaken() {
        std::lock_guard<std::mutex> lock(record_mutex);
        return device->image_index;
    }

    bool threadHandleWaiting() {
        std::lock_guard<std::mutex> lock(device->post_mutex);
        return device->post_joinable;
    }

    std::vector<std::string> toastTexts() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        std::vector<std::string> texts;
        for (const auto& toast : viewer.notifications.toasts) texts.push_back(toast.text);
        return texts;
    }
    std::vector<std::string> eventLog() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }
    bool logHas(const std::string& line) {
        for (const std::string& logged : eventLog()) {
            if (logged == line + "\n") return true;
        }
        return false;
    }

    vxtest::EmulatedOrvantisDevice rig;
    vxtest::TempDir dir{"vx-seqlive"};
    orvantis::viewer_model viewer;
    std::string error;
    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<orvantis::device_model> model;
    std::unique_ptr<DepthCounter> counter;
};

// The folder's file names with the shot time stamp taken out
// ("depth_0.png", "Color3D(map_to_color)_1.xyz"); a name that does not carry
// a well-formed stamp and index is kept whole, so it shows as a stranger.
inline std::set<std::string> shotNames(const std::string& folder) {
    static const std::regex kShot(R"(^(.+)_\d{8}_\d{6}_\d{1,3}_(\d+)(\.[a-z]+)$)");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::smatch part;
        names.insert(std::regex_match(name, part, kShot) ? part[1].str() + "_" + part[2].str() + part[3].str() : name);
    }
    return names;
}

// "word_N.ext" for each of `words` ("word.ext") and N = 0 .. count - 1.
inline std::set<std::string> numbered(const std::vector<std::string>& words, int count) {
    std::set<std::string> names;
    for (const std::string& word : words) {
        const size_t dot = word.rfind('.');
        for (int i = 0; i < count; ++i) names.insert(word.substr(0, dot) + "_" + std::to_string(i) + word.substr(dot));
    }
    return names;
}

}  // namespace seqlive

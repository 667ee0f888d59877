// A device (made from a missing record file: no camera needed) with
// synthetic calibrations, a stand-in for its panel model behind the
// recording hooks, and shots written as real image files in a temporary
// folder, for the image-sequence post-processing tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "StartedSdk.h"
#include "SyntheticCalib.h"
#include "TempDir.h"
#include "qx_device.h"
#include "recording_hooks.h"
#include "shot_files.h"

namespace seqtest {

inline constexpr char kStamp[] = "20250101_120000_7";

// What the panel model does at the end of a sequence, recorded.
struct FakePanel {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    int stops = 0;
    std::atomic<bool> is_recording{true};
    std::atomic<bool> undistorted{false};

    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(line);
        changed.notify_all();
    }
    // Waits (without a time limit: a hang is the fault) until the panel's
    // stop ran `count` times.
    void waitForStops(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stops >= count; });
    }
    // Waits (likewise) for an event-log line starting with `prefix`.
    void waitForLine(const std::string& prefix) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
            for (const std::string& line : log) {
                if (line.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
};

class SequenceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        device = std::make_unique<OrvantisDevice>(folder.file("no-such-record.bag"));
        device->depth_calib = SyntheticCalib::pinhole(kDepthWidth, kDepthHeight, kDepthFocal);
        device->color_calib = SyntheticCalib::pinhole(kColorWidth, kColorHeight, kDepthFocal * 2);
        for (orvantis::post_processing_filters_v2* pipeline :
             {&device->cam_wrapper.filters, &device->rec_file_wrapper.filters}) {
            pipeline->depth_calib = &device->depth_calib;
            pipeline->color_calib = &device->color_calib;
        }
        installPanel();
    }
    void TearDown() override { device.reset(); }

    // Hooks that act as the panel model does: its stop ends the device's
    // recording, posts the toast and asks the post-processing to end.
    void installPanel() {
        device->owner_model = &panel;
        orvantis::recording_hooks& hooks = device->record_hooks;
        hooks.panel_ready = [](void*) { return true; };
        hooks.color_undistorted = [](void* owner) { return static_cast<FakePanel*>(owner)->undistorted.load(); };
        hooks.add_log = [](void* owner, const std::string& line) { static_cast<FakePanel*>(owner)->add(line); };
        hooks.clear_recording = [](void* owner) { static_cast<FakePanel*>(owner)->is_recording = false; };
        OrvantisDevice* dev = device.get();
        hooks.stop_recording = [dev](void* owner) {
            auto* fake = static_cast<FakePanel*>(owner);
            dev->stop_record();
            fake->add("Saved recording to: " + dev->image_folder);
            fake->is_recording = false;
            dev->try_images_post_processing_exit();
            std::lock_guard<std::mutex> lock(fake->mutex);
            ++fake->stops;
            fake->changed.notify_all();
        };
    }

    std::string folderText() const { return folder.path().string() + "/"; }

    // Starts a sequence of `count` shots and writes them as the shot step
    // would: a 16-bit depth .png and its rendering as .jpg when the mask
    // needs depth, a colour .png when it needs colour (only the first
    // `colorShots` of them when given).
    void shoot(int types, int count, int colorShots = -1) {
        device->start_record_images(folder.path().string(), types, count);
        for (int i = 0; i < count; ++i) {
            if ((types & 0xF1) != 0) {
                const std::string png = orvantis::shot_file_name(device->image_folder, "depth_", kStamp, i, ".png");
                const std::string jpg = orvantis::shot_file_name(device->image_folder, "depth_", kStamp, i, ".jpg");
                ASSERT_TRUE(cv::imwrite(png, depth));
                ASSERT_TRUE(cv::imwrite(jpg, cv::Mat(depth.size(), CV_8UC3, cv::Scalar(40, 80, 120))));
                device->depth_png_files.push_back(png);
                device->depth_jpg_files.push_back(jpg);
            }
            if ((types & 0xE2) != 0 && (colorShots < 0 || i < colorShots)) {
                const std::string png = orvantis::shot_file_name(device->image_folder, "color_", kStamp, i, ".png");
                ASSERT_TRUE(cv::imwrite(png, color));
                device->color_png_files.push_back(png);
            }
        }
        device->image_index = count;
    }

    // Runs the post-processing to its own end and joins it.
    void runToEnd() {
        device->start_post_thread();
        panel.waitForStops(1);
        device->try_images_post_processing_exit();
    }

    // The folder's file names with the shot time stamp taken out:
    // "depth_0.png", "Point3D_2.xyz", ...
    std::set<std::string> files() const {
        std::set<std::string> names;
        const std::string stamp = std::string("_") + kStamp + "_";
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            std::string name = entry.path().filename().string();
            const size_t at = name.find(stamp);
            if (at != std::string::npos) name.replace(at, stamp.size(), "_");
            names.insert(name);
        }
        return names;
    }

    // The file of shot `index` whose name starts with `word` + "_" and ends
    // with `extension`.
    std::string derived(const std::string& word, int index, const std::string& extension) const {
        return folder.file(word + "_" + kStamp + "_" + std::to_string(index) + extension);
    }

    static constexpr int kDepthWidth = 8;
    static constexpr int kDepthHeight = 6;
    static constexpr int kColorWidth = 16;
    static constexpr int kColorHeight = 12;
    static constexpr float kDepthFocal = 10.0f;
    static constexpr uint16_t kDepthValue = 1000;

    vxtest::StartedSdk sdk;
    vxtest::TempDir folder{"vx-sequence"};
    std::unique_ptr<OrvantisDevice> device;
    FakePanel panel;
    cv::Mat depth = cv::Mat(kDepthHeight, kDepthWidth, CV_16UC1, cv::Scalar(kDepthValue));
    // Blue 30, green 60, red 90.
    cv::Mat color = cv::Mat(kColorHeight, kColorWidth, CV_8UC3, cv::Scalar(30, 60, 90));
};

// The names of `words` (each "word_N.ext" for N = 0 .. count - 1).
inline std::set<std::string> numbered(const std::vector<std::string>& words, int count) {
    std::set<std::string> names;
    for (const std::string& word : words) {
        const size_t dot = word.rfind('.');
        for (int i = 0; i < count; ++i) {
            names.insert(word.substr(0, dot) + "_" + std::to_string(i) + word.substr(dot));
        }
    }
    return names;
}

}  // namespace seqtest

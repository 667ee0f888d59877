// Recordings that meet a fault: the camera lost while it records (the
// shell's tear-down keeps a finished file and says so), a path that cannot be
// created, and a write that fails part-way through a frame (the file is cut
// back to its last whole frame). Every file left behind opens as a
// record-file device and plays.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "StartedSdk.h"
#include "TempDir.h"
#include "ViewerLogLines.h"
#include "WaitUntil.h"
#include "device_list.h"
#include "device_model.h"
#include "qx_device.h"
#include "record_file.h"
#include "viewer_model.h"

namespace rec = orvantis::record;

namespace {

using orvantis::device_model;
using orvantis::viewer_model;

// Generous bounds for the camera and the player; nothing is timed.
constexpr int kDeviceWaitMs = 30000;
constexpr int kPlayWaitMs = 15000;

// The toast of a finished recording.
constexpr int kToastSeverity = 1;
constexpr int kToastCategory = 6;

// What the records of a file say: the records read, whether they end
// cleanly at the end of the file, and where the data ends.
struct RecordScan {
    bool opened = false;
    int records = 0;
    rec::RecordFault fault = rec::RecordFault::none;
    rec::RecordHead head;
};

RecordScan scanRecords(const std::string& path) {
    RecordScan scan;
    rec::RecordReader reader;
    scan.opened = reader.open(path);
    if (!scan.opened) return scan;
    scan.head = reader.head();
    rec::ImageHeader header;
    std::vector<uint8_t> bytes;
    while (reader.next(header, bytes)) ++scan.records;
    scan.fault = reader.fault();
    return scan;
}

// Opens the file as the shell does and waits until its player has handed a
// depth image to the device's queues.
bool playsDepth(const std::string& path) {
    if (!OrvantisDevice::IsValidOrvantisFileDevice(path)) return false;
    OrvantisDevice file(path);
    return vxtest::waitUntil(
        [&] {
            return file.frame_queues[QUEUE_DEPTH_SOURCE]->length() > 0 ||
                   file.frame_queues[QUEUE_DEPTH_OUTPUT]->length() > 0;
        },
        kPlayWaitMs);
}

std::vector<orvantis::notification_model> toasts(viewer_model& viewer) {
    std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
    return viewer.notifications.toasts;
}

std::vector<std::string> eventLog(viewer_model& viewer) {
    std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
    return viewer.notifications.log_lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line + "\n") != lines.end();
}

// ---- the camera lost while recording ----------------------------------------

TEST(RecordingFaults, ACameraLostWhileRecordingLeavesAFinishedFileThatPlays) {
    // Ten depth frames a second; the camera drops its connection after two
    // seconds of them.
    vxtest::EmulatedOrvantisDevice rig;
    std::string why;
    ASSERT_TRUE(rig.start({"--serial", "RF-LOST-1", "--fps", "10", "--drop-after", "20f"}, why)) << why;
    vxtest::TempDir dir("vx-recfaults-lost");
    const std::string path = dir.file("lost.bag");
    viewer_model viewer;
    std::string error;
    auto device = std::make_unique<OrvantisDevice>(rig.info());
    b_load_parameters = false;
    auto model = std::make_unique<device_model>(device.get(), error, viewer, true);
    b_load_parameters = true;

    ASSERT_EQ(0, device->device_start(QX_COMPONENT_DEPTH, true));
    model->start_recording(path, STREAM_SAVE_BAG, 0, 0, error);
    ASSERT_TRUE(model->is_recording);
    ASSERT_TRUE(device->recording);
    ASSERT_TRUE(vxtest::waitUntil([&] { return device->device_offline.load(); }, kDeviceWaitMs))
        << "the camera never dropped its connection";
    ASSERT_TRUE(rig.emulator().waitForLogLine("dropped by fault", kDeviceWaitMs));

    // The shell's tear-down of a vanished camera: no two-second rule holds
    // it back, whatever the clock says.
    stop_device_model(*model, viewer);
    EXPECT_FALSE(model->is_recording);
    EXPECT_FALSE(device->recording);
    const std::string said = "Recording stopped (device removed); saved to " + path;
    const auto shown = toasts(viewer);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, said);
    EXPECT_EQ(shown[0].severity, kToastSeverity);
    EXPECT_EQ(shown[0].category, kToastCategory);
    EXPECT_TRUE(hasLine(eventLog(viewer), said)) << "the toast enters the event log";
    model->remove_recording_file();  // a second tear-down finds nothing to end
    EXPECT_EQ(toasts(viewer).size(), 1u);
    model.reset();
    device.reset();

    ASSERT_TRUE(std::filesystem::exists(path)) << "the recording was deleted";
    const RecordScan scan = scanRecords(path);
    ASSERT_TRUE(scan.opened);
    EXPECT_STREQ(scan.head.base_info.id, "RF-LOST-1");
    EXPECT_EQ(scan.head.depth_streaming, 1);
    EXPECT_NE(scan.head.stop_ms, 0) << "the stop time was not written";
    EXPECT_GE(scan.head.stop_ms, scan.head.start_ms);
    EXPECT_GT(scan.records, 0);
    EXPECT_EQ(scan.fault, rec::RecordFault::none) << "the file ends inside a record";
    EXPECT_TRUE(playsDepth(path));
}

// ---- a path that cannot be created ------------------------------------------

// A device made from a missing file stands in for an open depth-and-colour
// camera; its model is the panel that records it.
class RecordingPanel : public ::testing::Test {
protected:
    RecordingPanel() {
        std::strcpy(device->base_info.id, "RF-PANEL-1");
        device->component_ids = QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR;
        device->depth_streaming = true;
        device->color_streaming = true;
        device->depth_mode = static_cast<uint32_t>(QX_PIXEL_FORMAT_DEPTH16) | (kDepthWidth << 12) | kDepthHeight;
        device->color_mode = static_cast<uint32_t>(QX_PIXEL_FORMAT_RGB) | (kColorWidth << 12) | kColorHeight;
        model = std::make_unique<device_model>(device.get(), error, viewer, false);
    }
    ~RecordingPanel() override {
        model.reset();
        device.reset();
    }

    // One frame of both streams; its pixels live in the fixture.
    QX_FRAME_DATA frame() {
        QX_FRAME_DATA data{};
        data.validCount = 2;
        data.image[0] = image(QX_COMPONENT_DEPTH, kDepthWidth, kDepthHeight, QX_PIXEL_FORMAT_DEPTH16, depth);
        data.image[1] = image(QX_COMPONENT_COLOR, kColorWidth, kColorHeight, QX_PIXEL_FORMAT_RGB, color);
        return data;
    }
    static QX_IMAGE_DATA image(QX_COMPONENT_ID component, uint32_t width, uint32_t height, int32_t format,
                               std::vector<uint8_t>& pixels) {
        QX_IMAGE_DATA data{};
        data.componentID = component;
        data.width = static_cast<int32_t>(width);
        data.height = static_cast<int32_t>(height);
        data.pixelFormat = format;
        data.size = static_cast<int32_t>(pixels.size());
        data.buffer = pixels.data();
        return data;
    }

    static constexpr uint32_t kDepthWidth = 64;
    static constexpr uint32_t kDepthHeight = 32;
    static constexpr uint32_t kColorWidth = 32;
    static constexpr uint32_t kColorHeight = 32;
    static constexpr size_t kDepthBytes = kDepthWidth * kDepthHeight * 2;
    static constexpr size_t kColorBytes = kColorWidth * kColorHeight * 3;
    static constexpr size_t kFrameBytes = 2 * rec::kImageHeaderBytes + kDepthBytes + kColorBytes;

    vxtest::StartedSdk sdk;
    vxtest::TempDir dir{"vx-recfaults"};
    viewer_model viewer;
    std::string error;
    std::unique_ptr<OrvantisDevice> device = std::make_unique<OrvantisDevice>(dir.file("missing.bag"));
    std::unique_ptr<device_model> model;
    std::vector<uint8_t> depth = std::vector<uint8_t>(kDepthBytes, 0x21);
    std::vector<uint8_t> color = std::vector<uint8_t>(kColorBytes, 0x42);
};

TEST_F(RecordingPanel, APathUnderARegularFileIsRefusedAndThePanelStaysIdle) {
    const std::string blocker = dir.file("file");
    std::FILE* file = std::fopen(blocker.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const std::string path = blocker + "/x.bag";

    model->start_recording(path, STREAM_SAVE_BAG, 0, 0, error);
    EXPECT_FALSE(model->is_recording);
    EXPECT_FALSE(device->recording);
    EXPECT_EQ(device->record_file, nullptr);
    const auto lines = eventLog(viewer);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Failed to create record file " + path + ": " + std::strerror(ENOTDIR) + "\n");
    device->append_frame_records(frame());  // frames go nowhere
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(toasts(viewer).empty());
}

// ---- a write that fails part-way --------------------------------------------

// The child records two whole frames, then a third meets the file-size
// limit at `cut` bytes into it; more frames follow after the limit is gone.
// The camera is then torn down. Exit codes tell which check failed.
enum ChildFailure {
    kNoLimit = 10,
    kNotRecording,
    kFailedEarly,
    kFailureMissed,
    kNotLoggedOnce,
    kStillRecording,
    kNoEarlyEndLine,
    kNoToast,
};

TEST_F(RecordingPanel, AWriteFailureCutsTheFileBackToItsLastWholeFrame) {
    constexpr size_t kWholeFrames = 2;
    constexpr size_t kWhole = rec::kImageRecordsOffset + kWholeFrames * kFrameBytes;
    struct Cut {
        const char* where;
        size_t into_frame;  // bytes of the failing frame the limit lets through
    };
    const Cut cuts[] = {
        {"at the frame's start", 0},
        {"in the first record's header", rec::kImageHeaderBytes / 2},
        {"in the depth image", rec::kImageHeaderBytes + 100},
        {"between the frame's two records", rec::kImageHeaderBytes + kDepthBytes},
        {"in the second record's header", rec::kImageHeaderBytes + kDepthBytes + 7},
        {"in the colour image", kFrameBytes - 1},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        const std::string path = dir.file("cut.bag");
        const auto child = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            if (getrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(kNoLimit);
            const rlim_t hard = limit.rlim_max;
            vxtest::ViewerLogLines logged;
            model->start_recording(path, STREAM_SAVE_BAG, 0, 0, error);
            if (!model->is_recording || !device->recording) std::_Exit(kNotRecording);
            for (size_t i = 0; i < kWholeFrames; ++i) device->append_frame_records(frame());
            if (device->record_write_failed) std::_Exit(kFailedEarly);

            limit.rlim_cur = static_cast<rlim_t>(kWhole + cut.into_frame);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(kNoLimit);
            device->append_frame_records(frame());
            if (!device->record_write_failed) std::_Exit(kFailureMissed);
            limit.rlim_cur = hard;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(kNoLimit);
            device->append_frame_records(frame());
            device->append_frame_records(frame());
            const std::string stopped = "Recording to " + path + " stopped: " + std::strerror(EFBIG);
            if (vxtest::ViewerLogLines::count(stopped) != 1) std::_Exit(kNotLoggedOnce);

            model->remove_recording_file();
            if (model->is_recording || device->recording) std::_Exit(kStillRecording);
            const auto lines = eventLog(viewer);
            if (!hasLine(lines, "Recording to " + path + " ended early: writing it failed.")) {
                std::_Exit(kNoEarlyEndLine);
            }
            if (!hasLine(lines, "Recording stopped (device removed); saved to " + path)) std::_Exit(kNoToast);
            std::_Exit(0);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");

        EXPECT_EQ(std::filesystem::file_size(path), kWhole) << "a partial frame remains, or one came after";
        const RecordScan scan = scanRecords(path);
        ASSERT_TRUE(scan.opened);
        EXPECT_EQ(scan.records, static_cast<int>(2 * kWholeFrames));
        EXPECT_EQ(scan.fault, rec::RecordFault::none);
        EXPECT_NE(scan.head.stop_ms, 0) << "the stop time was not written";
        EXPECT_EQ(scan.head.depth_streaming, 1);
        EXPECT_EQ(scan.head.color_streaming, 1);
    }
    // The last file plays as any other.
    EXPECT_TRUE(playsDepth(dir.file("cut.bag")));
}

}  // namespace

// Point-cloud exports of the 3D view: each export writes its own copy of the
// frame on a thread of its own and posts one toast whose text follows the
// writer's result; a frame without data writes nothing; the export threads
// run side by side, are counted, and the view model waits for them before
// its notifications go away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "notifications.h"
#include "point_cloud_export.h"
#include "viewer_model.h"

namespace {

using orvantis::export_file_path;
using orvantis::export_to_ply;
using orvantis::export_to_xyz;
using orvantis::notifications_model;
using orvantis::point_cloud_exports;

constexpr int kExportCategory = 4;
constexpr int kExportSeverity = 1;

// A width x height grid at z = 2000 mm: x = 1000 + column, y = row; the
// colour of point k is (k, 2k, 3k) modulo 256.
QX_IMAGE_CACHE gridFrame(int width, int height) {
    QX_IMAGE_CACHE frame;
    frame.width = width;
    frame.height = height;
    std::vector<QX_VECT_3F> points;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) points.push_back({1000.0f + c, static_cast<float>(r), 2000.0f});
    }
    frame.points.resize(points.size() * sizeof(QX_VECT_3F));
    std::memcpy(frame.points.data(), points.data(), frame.points.size());
    for (size_t k = 0; k < points.size(); ++k) {
        for (size_t ch = 1; ch <= 3; ++ch) frame.data.push_back(static_cast<uint8_t>(k * ch));
    }
    frame.size = static_cast<int32_t>(frame.data.size());
    return frame;
}

struct Toast {
    std::string text;
    int severity;
    int category;
};

std::vector<Toast> toasts(notifications_model& notifications) {
    std::lock_guard<std::mutex> lock(notifications.mutex);
    std::vector<Toast> out;
    for (const auto& t : notifications.toasts) out.push_back({t.text, t.severity, t.category});
    return out;
}

using export_function = void (*)(point_cloud_exports&, const std::string&, notifications_model&, const QX_IMAGE_CACHE&,
                                 bool, int, int);

TEST(PointCloudExportPath, TheExtensionIsAppendedUnlessItAppearsAnywhere) {
    struct Case {
        const char* chosen;
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/cloud", ".ply", "/tmp/cloud.ply"},
        {"/tmp/cloud.ply", ".ply", "/tmp/cloud.ply"},
        {"/tmp/a.ply.d/cloud", ".ply", "/tmp/a.ply.d/cloud"},  // in the middle: used unchanged
        {"/tmp/cloud.PLY", ".ply", "/tmp/cloud.PLY.ply"},      // the test is case-sensitive
        {"/tmp/cloud.xyz", ".ply", "/tmp/cloud.xyz.ply"},
        {"/tmp/cloud", ".xyz", "/tmp/cloud.xyz"},
        {"/tmp/cloud.xyz", ".xyz", "/tmp/cloud.xyz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(export_file_path(c.chosen, c.extension), c.expected) << c.chosen << " with " << c.extension;
    }
}

// Each format into a folder that exists and one that does not: the file and
// the toast's text follow what the writer reports.
TEST(PointCloudExport, TheToastSaysWhetherTheWriterSucceeded) {
    struct Case {
        const char* name;
        export_function start;
        const char* file;  // relative to the test folder
        bool written;
    };
    const Case cases[] = {
        {"ply", &export_to_ply, "cloud.ply", true},
        {"xyz", &export_to_xyz, "cloud.xyz", true},
        {"ply into a missing folder", &export_to_ply, "missing/cloud.ply", false},
        {"xyz into a missing folder", &export_to_xyz, "missing/cloud.xyz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir("vx-export");
        notifications_model notifications;
        point_cloud_exports exports;
        const std::string path = dir.file(c.file);
        c.start(exports, path, notifications, gridFrame(4, 3), true, 4, 3);
        exports.wait_all();

        EXPECT_EQ(std::filesystem::exists(path), c.written);
        const std::vector<Toast> posted = toasts(notifications);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].text, (c.written ? "Finished saving 3D view to " : "Failed to save 3D view to ") + path);
        EXPECT_EQ(posted[0].severity, kExportSeverity);
        EXPECT_EQ(posted[0].category, kExportCategory);
    }
}

// The thread writes its own copy: the caller's frame is gone before the
// file is read back.
TEST(PointCloudExport, TheFileHoldsTheFrameAsItWasWhenTheExportStarted) {
    vxtest::TempDir dir("vx-export");
    notifications_model notifications;
    point_cloud_exports exports;
    {
        auto frame = std::make_unique<QX_IMAGE_CACHE>(gridFrame(2, 1));
        export_to_xyz(exports, dir.file("cloud.xyz"), notifications, *frame, true, 2, 1);
        std::fill(frame->points.begin(), frame->points.end(), uint8_t{0});
        frame.reset();
    }
    exports.wait_all();
    EXPECT_EQ(dir.read("cloud.xyz"), "1000 0 2000 0 0 0\n1001 0 2000 1 2 3\n");
}

TEST(PointCloudExport, WithoutNotifyTheFileIsWrittenAndNothingIsPosted) {
    vxtest::TempDir dir("vx-export");
    notifications_model notifications;
    point_cloud_exports exports;
    export_to_ply(exports, dir.file("quiet.ply"), notifications, gridFrame(2, 2), false, 2, 2);
    exports.wait_all();
    EXPECT_TRUE(dir.exists("quiet.ply"));
    EXPECT_TRUE(toasts(notifications).empty());
}

// A frame without data: the PLY export says so on standard output, the XYZ
// export says nothing; neither writes a file or posts a toast.
TEST(PointCloudExport, AFrameWithoutDataWritesNothing) {
    struct Case {
        const char* name;
        export_function start;
        const char* printed;
    };
    const Case cases[] = {{"ply", &export_to_ply, "p is empty!\n"}, {"xyz", &export_to_xyz, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir("vx-export");
        notifications_model notifications;
        point_cloud_exports exports;
        QX_IMAGE_CACHE empty = gridFrame(2, 2);
        empty.size = 0;
        testing::internal::CaptureStdout();
        c.start(exports, dir.file("empty"), notifications, empty, true, 2, 2);
        exports.wait_all();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_FALSE(dir.exists("empty"));
        EXPECT_TRUE(toasts(notifications).empty());
    }
}

// ---- threads -----------------------------------------------------------------

// Two jobs that each wait for the other finish only when they run at the
// same time.
TEST(PointCloudExportsThreaded, TwoExportsRunSideBySide) {
    point_cloud_exports exports;
    std::latch both(2);
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) {
        exports.start([&] {
            both.arrive_and_wait();
            ++done;
        });
    }
    exports.wait_all();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(exports.running(), 0);
}

TEST(PointCloudExportsThreaded, RunningCountsStartedExportsUntilTheyFinish) {
    point_cloud_exports exports;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::latch started(3);
    for (int i = 0; i < 3; ++i) {
        exports.start([gate, &started] {
            started.count_down();
            gate.wait();
        });
    }
    started.wait();
    EXPECT_EQ(exports.running(), 3);
    release.set_value();
    exports.wait_all();
    EXPECT_EQ(exports.running(), 0);
    // A job after wait_all starts and is waited for like the first ones.
    std::atomic<bool> ran{false};
    exports.start([&] { ran = true; });
    exports.wait_all();
    EXPECT_TRUE(ran.load());
}

// Finished threads are joined as the next export starts; a job that throws
// ends its thread quietly.
TEST(PointCloudExportsThreaded, ManyShortAndThrowingJobsEndCleanly) {
    constexpr int kJobs = 40;
    std::atomic<int> ran{0};
    {
        point_cloud_exports exports;
        for (int i = 0; i < kJobs; ++i) {
            exports.start([&ran, i] {
                ++ran;
                if (i % 2 == 0) throw std::runtime_error("export failed");
            });
        }
    }  // the destructor waits for all of them
    EXPECT_EQ(ran.load(), kJobs);
}

TEST(PointCloudExportsThreaded, TwoExportsAtOnceEachPostTheirToast) {
    vxtest::TempDir dir("vx-export");
    notifications_model notifications;
    point_cloud_exports exports;
    const QX_IMAGE_CACHE frame = gridFrame(64, 48);
    export_to_ply(exports, dir.file("a.ply"), notifications, frame, true, 64, 48);
    export_to_xyz(exports, dir.file("b.xyz"), notifications, frame, true, 64, 48);
    exports.wait_all();

    std::vector<std::string> texts;
    for (const Toast& t : toasts(notifications)) texts.push_back(t.text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Finished saving 3D view to " + dir.file("a.ply"),
                                               "Finished saving 3D view to " + dir.file("b.xyz")}));
}

// The view model goes while its exports still write: it waits for them, and
// they post into notifications that are still there.
TEST(PointCloudExportsThreaded, TheViewModelWaitsForRunningExports) {
    vxtest::TempDir dir("vx-export");
    std::atomic<bool> posted{false};
    const QX_IMAGE_CACHE frame = gridFrame(640, 480);
    {
        orvantis::viewer_model viewer;
        for (int i = 0; i < 2; ++i) {
            export_to_xyz(viewer.exports, dir.file("big" + std::to_string(i) + ".xyz"), viewer.notifications, frame,
                          true, 640, 480);
        }
        viewer.exports.start([&viewer, &posted] {
            viewer.notifications.add_log("export done");
            posted = true;
        });
    }
    EXPECT_TRUE(posted.load());
    EXPECT_TRUE(dir.exists("big0.xyz"));
    EXPECT_TRUE(dir.exists("big1.xyz"));
}

}  // namespace

// Image-sequence post-processing over shots written as real files: which
// files each data-type mask leaves, the point-file lines, the registered
// images, a stop from the panel, and the derived names.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <regex>
#include <sstream>

#include "SequenceFixture.h"

namespace {

using seqtest::numbered;

// Runs the device's image post-processing over shots in the fixture's folder and compares what is
// left on disk with what the data-type mask asked for. A test sets up device, panel and images,
// lets shoot() lay down the shots, runs the post-processing thread to its end and then reads the
// folder and the panel's log. Calibration, hooks and owner belong to state the thread shares, so
// they are changed before it starts. The last test needs no device and checks how derived names
// are made from a shot's path.
class Sequence : public seqtest::SequenceFixture {};

struct FileSetCase {
    const char* name;
    // Bits as the cases use them: 0x01 depth, 0x02 colour, 0x10 Point3D, 0x20 D2RGB, 0x40 RGB2D,
    // 0x80 Color3D. For example, 0xC2 is 0x80 + 0x40 + 0x02.
    int types;
    int colorShots;  // -1: every shot has a colour image
    // Names without a shot number; numbered() expands them for the shots, as in Point3D_0.xyz.
    std::vector<std::string> left;
};

TEST_F(Sequence, EachMaskLeavesItsFileSetAndTheSequenceEndsThroughThePanel) {
    constexpr int kShots = 3;
    // The Color3D file depends on the registration asked for with it: D2RGB (0xA0) gives the
    // map_to_color cloud, RGB2D (0xC2) the plain one. In the last case 2 of 3 shots have colour,
    // and even those two must yield no registered image.
    const FileSetCase cases[] = {
        {"depth only", 0x01, -1, {"depth.png", "depth.jpg"}},
        {"Point3D only: the depth shots go", 0x10, -1, {"Point3D.xyz"}},
        {"D2RGB and Color3D without Depth or Color",
         0xA0,
         -1,
         {"undistort_color.png", "D2RGB.png", "D2RGB.jpg", "Color3D(map_to_color).xyz"}},
        {"Color, RGB2D and Color3D", 0xC2, -1, {"color.png", "RGB2D.png", "Color3D.xyz"}},
        {"a frame without colour: no registered images at all",
         0x01 | 0x10 | 0x20 | 0x40 | 0x80,
         2,
         {"depth.png", "depth.jpg", "Point3D.xyz"}},
    };
    for (const FileSetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so files or log lines of the case before would count
        // against this one. The recording flag has to be raised again because each run ends by
        // clearing it.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directory(folder.path());
        panel.log.clear();
        panel.stops = 0;
        panel.is_recording = true;

        shoot(c.types, kShots, c.colorShots);
        runToEnd();

        EXPECT_EQ(files(), numbered(c.left, kShots));
        EXPECT_EQ(panel.stops, 1);
        EXPECT_EQ(panel.lines(), std::vector<std::string>{"Saved recording to: " + folderText()});
        EXPECT_FALSE(panel.is_recording.load());
        EXPECT_FALSE(device->recording.load());
        // post_mutex guards post_joinable. The lock ends with the loop body, before the next case
        // starts its thread.
        std::lock_guard<std::mutex> lock(device->post_mutex);
        EXPECT_FALSE(device->post_joinable);
    }
}

TEST_F(Sequence, PointLinesHoldEveryPixelWithDepthScaledAndColouredFromTheRendering) {
    // Principal point (1, 0), focal 100: x = (u - 1) z / 100, y = v z / 100.
    device->depth_calib = SyntheticCalib::pinhole(4, 2, 100.0f, 1.0f, 0.0f);
    device->depth_scale = 2.0f;
    // Four of the eight pixels are 0, meaning no depth, and must give no line at all. The others
    // keep row order, so the file has exactly four lines.
    depth = (cv::Mat_<uint16_t>(2, 4) << 0, 100, 0, 200, 300, 0, 0, 400);
    shoot(0x10, 1);
    // The rendering stored losslessly under its .jpg name: pixel i is blue i,
    // green 10 + i, red 20 + i.
    cv::Mat rendering(2, 4, CV_8UC3);
    for (int i = 0; i < 8; ++i) rendering.at<cv::Vec3b>(i / 4, i % 4) = cv::Vec3b(i, 10 + i, 20 + i);
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", rendering, png));
    // This has to come after shoot(), which fills depth_jpg_files, and before the run reads the
    // picture. OpenCV chooses its decoder by a file's content, so PNG bytes are read under a .jpg
    // name; JPEG loss would upset the exact colours expected below.
    folder.write(std::filesystem::path(device->depth_jpg_files[0]).filename().string(),
                 std::string(png.begin(), png.end()));

    runToEnd();

    // Last line traced: pixel 7 is u = 3, v = 1 with raw depth 400, so z = 400 * 2 = 800, x = (3 -
    // 1) * 800 / 100 = 16 and y = 1 * 800 / 100 = 8. Its colour is 20 + 7, 10 + 7, 7, written red
    // first although OpenCV stores blue first.
    EXPECT_EQ(vxtest::readFile(derived("Point3D", 0, ".xyz")),
              "0.000000 0.000000 200.000000 21 11 1\n"
              "8.000000 0.000000 400.000000 23 13 3\n"
              "-6.000000 6.000000 600.000000 24 14 4\n"
              "16.000000 8.000000 800.000000 27 17 7\n");
}

// The lines of a point file as (z, "r g b").
std::vector<std::pair<double, std::string>> pointLines(const std::string& text) {
    std::vector<std::pair<double, std::string>> lines;
    // The iterator searches rather than matches the whole text, so anything not in this form is
    // passed over. Callers therefore check that the result is not empty.
    const std::regex line(R"((-?\d+\.\d{6}) (-?\d+\.\d{6}) (-?\d+\.\d{6}) (\d+ \d+ \d+)\n)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        lines.emplace_back(std::stod((*it)[3].str()), (*it)[4].str());
    }
    return lines;
}

TEST_F(Sequence, RegisteredImagesCarryTheShotsDepthAndColourAtTheirSizes) {
    // Both cameras see the same view (identity extrinsic, same field of
    // view), the colour camera at twice the size.
    for (const bool undistorted : {false, true}) {
        SCOPED_TRACE(undistorted ? "the pipeline undistorted the colour" : "undistorted here");
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directory(folder.path());
        panel.stops = 0;
        panel.undistorted = undistorted;
        shoot(0x20 | 0x40 | 0x80, 1);
        runToEnd();

        // IMREAD_UNCHANGED keeps the 16-bit depth values; a colour read would convert them to 8
        // bits. The type is asserted first because at<uint16_t>() relies on it.
        const cv::Mat toColor = cv::imread(derived("D2RGB", 0, ".png"), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(toColor.type(), CV_16UC1);
        EXPECT_EQ(toColor.size(), color.size());
        // With both views coinciding, the centre of one image falls on the centre of the other, so
        // the depth there must survive the change of size unaltered.
        EXPECT_EQ(toColor.at<uint16_t>(kColorHeight / 2, kColorWidth / 2), kDepthValue);
        const cv::Mat rendered = cv::imread(derived("D2RGB", 0, ".jpg"), cv::IMREAD_COLOR);
        EXPECT_EQ(rendered.size(), color.size());

        const cv::Mat toDepth = cv::imread(derived("RGB2D", 0, ".png"), cv::IMREAD_COLOR);
        ASSERT_EQ(toDepth.size(), depth.size());
        EXPECT_EQ(toDepth.at<cv::Vec3b>(kDepthHeight / 2, kDepthWidth / 2), cv::Vec3b(30, 60, 90));

        // Both point clouds: every point at the depth, coloured red 90,
        // green 60, blue 30 (black only where no colour pixel was seen).
        for (const char* word : {"Color3D", "Color3D(map_to_color)"}) {
            SCOPED_TRACE(word);
            const auto lines = pointLines(vxtest::readFile(derived(word, 0, ".xyz")));
            ASSERT_FALSE(lines.empty());
            int coloured = 0;
            for (const auto& [z, rgb] : lines) {
                EXPECT_DOUBLE_EQ(z, kDepthValue);
                EXPECT_TRUE(rgb == "90 60 30" || rgb == "0 0 0") << rgb;
                coloured += rgb == "90 60 30" ? 1 : 0;
            }
            // Black points are allowed singly, so this bound keeps an all-black cloud from
            // passing. The half rounds down: 9 points need at least 4 coloured ones.
            EXPECT_GE(coloured, static_cast<int>(lines.size()) / 2);
        }
    }
}

TEST_F(Sequence, AFailingMappingStillWritesAZeroDepthAndABlackColourImage) {
    // A singular colour extrinsic cannot be inverted.
    device->color_calib.extrinsic = QX_CAMERA_EXTRINSIC{};
    shoot(0x20 | 0x40, 1);
    runToEnd();

    const cv::Mat toColor = cv::imread(derived("D2RGB", 0, ".png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(toColor.size(), color.size());
    EXPECT_EQ(cv::countNonZero(toColor), 0);
    // countNonZero() takes a single channel only, hence the greyscale read; a black colour image
    // stays 0 in it.
    const cv::Mat toDepth = cv::imread(derived("RGB2D", 0, ".png"), cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(toDepth.size(), depth.size());
    EXPECT_EQ(cv::countNonZero(toDepth), 0);
}

TEST_F(Sequence, AStopFromThePanelEndsAtThePoint3dStepWithoutCleanUp) {
    shoot(0x10, 3);
    // The panel's stop came before the thread's first Point3D check.
    device->stop_record();
    device->start_post_thread();
    // Waiting for the line first makes the stopped recording end the thread, not the exit request
    // that follows.
    panel.waitForLine("Continuous shooting completed: ");
    device->try_images_post_processing_exit();

    EXPECT_EQ(panel.lines(), std::vector<std::string>{"Continuous shooting completed: " + folderText()});
    EXPECT_EQ(panel.stops, 0) << "no clean-up and no second stop";
    EXPECT_FALSE(panel.is_recording.load());
    EXPECT_FALSE(device->recording.load());
    // The first shot's point file is written before the stop takes effect, the other two are not.
    // The depth files stay although mask 0x10 would normally have them removed, which shows that
    // clean-up was skipped.
    std::set<std::string> left = numbered({"depth.png", "depth.jpg"}, 3);
    left.insert("Point3D_0.xyz");
    EXPECT_EQ(files(), left) << "the shots stay";
}

TEST_F(Sequence, AnExitRequestWithoutPoint3dFinishesTheShotThenCleansUp) {
    shoot(0x20, 3);
    // The exit request arrives while the first shot is worked on.
    device->record_hooks.color_undistorted = [this](void*) {
        device->request_post_exit();
        return false;
    };
    runToEnd();

    // Three shots were taken but only the first has results. Clean-up still covers all three, so
    // no source image of the unprocessed shots remains either.
    EXPECT_EQ(files(), numbered({"undistort_color.png", "D2RGB.png", "D2RGB.jpg"}, 1));
    EXPECT_EQ(panel.stops, 1);
}

TEST_F(Sequence, WithoutAPanelTheSequenceEndsAndNothingIsDerived) {
    device->owner_model = nullptr;
    shoot(0x10, 2);
    // With no panel attached there is no line or stop to wait for, so the thread is joined
    // directly.
    device->start_post_thread();
    device->try_images_post_processing_exit();

    EXPECT_FALSE(device->recording.load());
    EXPECT_EQ(files(), numbered({"depth.png", "depth.jpg"}, 2));
}

TEST(RenameFileName, RewritesOnlyTheFileNamePart) {
    struct Case {
        std::string path, pattern, replacement, expected;
    };
    // Every match after the last separator is replaced, and both slash kinds separate: in
    // /png/color_png_0.png the folder stays while both later "png" become "xyz". A path ending in
    // a separator has an empty file name and comes back unchanged.
    const Case cases[] = {
        {"/data/depth/depth_20250101_120000_7_3.png", "depth", "Point3D",
         "/data/depth/Point3D_20250101_120000_7_3.png"},
        {"/data/depth_20250101_120000_7_3.png", "png", "xyz", "/data/depth_20250101_120000_7_3.xyz"},
        {"C:\\shots\\depth\\depth_1_0.png", "depth", "D2RGB", "C:\\shots\\depth\\D2RGB_1_0.png"},
        {"/png/color_png_0.png", "png", "xyz", "/png/color_xyz_0.xyz"},
        {"depth_0.png", "depth", "Color3D(map_to_color)", "Color3D(map_to_color)_0.png"},
        {"/data/color/", "color", "RGB2D", "/data/color/"},
    };
    for (const Case& c : cases) {
        // The function edits its argument in place, so it gets a copy and the case keeps the
        // original for the failure message.
        std::string path = c.path;
        rename_file_name(path, c.pattern, c.replacement);
        EXPECT_EQ(path, c.expected) << c.path;
    }
}

}  // namespace

// Snapshot files read back as written: colour in true colours, the depth
// BMP in B, G, R order, the 16-bit depth values, IR in 8 and 16 bits; the
// exact metadata lines; unsupported formats, writes that fail and arrays
// shorter than the frame's size.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageFrame.h"
#include "TempDir.h"
#include "snapshot_files.h"

namespace {

using orvantis::save_color_snapshot;
using orvantis::save_depth_snapshot;
using orvantis::save_ir_snapshot;
using orvantis::snapshot_outcome;

// A 3 x 2 frame: small enough to check every pixel, wide enough that a
// row or channel mix-up shows.
constexpr int kWidth = 3;
constexpr int kHeight = 2;
// Six pixels: an 8-bit mono frame needs 6 bytes, a 16-bit one 12 and an RGB one 18. The
// short-array cases below are counted against these sizes.
constexpr int kPixels = kWidth * kHeight;

// R, G, B bytes of the six pixels, row by row.
const std::vector<uint8_t> kRgb = {
    255, 0,  0,  0,  255, 0,  0,   0,   255,  //
    10,  20, 30, 40, 50,  60, 200, 100, 1,
};
// Apart from 0 and 65535, swapped bytes would change each value: 1000 is 0x03E8 and would read
// back as 59395. Values above 255 also show a cut to 8 bits, and those from 32768 up a signed
// conversion.
const std::vector<uint16_t> kDepth = {0, 1, 1000, 4095, 32768, 65535};

// Copies the values in the machine's own byte order, low and high byte side by side, so six values
// become 12 bytes. The tests rely on the writer reading them back in that same order.
std::vector<uint8_t> bytes_of(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(uint16_t));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Takes the format first and the component second, while imageFrame takes them the other way
// round. Both are int32_t, so the compiler does not notice a swap at a call.
QX_IMAGE_CACHE make_frame(int32_t format, int32_t component, std::vector<uint8_t> data) {
    return vxtest::imageFrame(component, format, kWidth, kHeight, std::move(data));
}

// A depth frame carries two pictures of different sizes: the rendered colours in data (18 bytes)
// and the 16-bit depth values in depth_raw (12 bytes). The BMP is checked against the first and
// the PNG against the second.
QX_IMAGE_CACHE depth_frame() {
    QX_IMAGE_CACHE frame = make_frame(QX_PIXEL_FORMAT_RGB, QX_COMPONENT_DEPTH, kRgb);
    frame.depth_raw = bytes_of(kDepth);
    return frame;
}

QX_CAMERA_CALIB_INFO known_calibration() {
    QX_CAMERA_CALIB_INFO calib{};
    calib.intrinsicWidth = 640;
    calib.intrinsicHeight = 480;
    const float matrix[9] = {500.0f, 0.0f, 320.5f, 0.0f, 501.25f, 240.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(calib.intrinsic.data, matrix, sizeof(matrix));
    return calib;
}

// Each pixel of an 8-bit three-channel image read back equals the frame's
// R, G, B bytes stored as B, G, R.
void expect_bgr_of_rgb(const cv::Mat& image) {
    // A file that could not be read comes back as an empty image, whose type is not CV_8UC3, so it
    // stops here before a pixel is touched. ASSERT leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(image.type(), CV_8UC3);
    ASSERT_EQ(image.rows, kHeight);
    ASSERT_EQ(image.cols, kWidth);
    for (int i = 0; i < kPixels; ++i) {
        // The index runs row by row: pixel 4 is row 1, column 1, with the frame bytes 12 to 14
        // (40, 50, 60), and must read back as 60, 50, 40.
        const cv::Vec3b px = image.at<cv::Vec3b>(i / kWidth, i % kWidth);
        EXPECT_EQ(px[0], kRgb[i * 3 + 2]) << "blue of pixel " << i;
        EXPECT_EQ(px[1], kRgb[i * 3 + 1]) << "green of pixel " << i;
        EXPECT_EQ(px[2], kRgb[i * 3 + 0]) << "red of pixel " << i;
    }
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// through the next one's dir member. Within one test, files stay until they are overwritten or
// removed.
class SnapshotFiles : public ::testing::Test {
protected:
    vxtest::TempDir dir{"snapshot"};
    // Not a file itself: the suffix is joined straight on, so it has to bring its own underscore,
    // as in "_color.png".
    std::string prefix() const { return (dir.path() / "shot").string(); }
    std::string file(const std::string& suffix) const { return prefix() + suffix; }
    bool exists(const std::string& suffix) const { return std::filesystem::exists(file(suffix)); }
};

TEST(SnapshotNames, KindWordsAndFileNames) {
    // The numbers 0 and 6 lie outside the four named kinds and must give a word too, not a null
    // pointer, since EXPECT_STREQ compares the text.
    const struct {
        int stream_type;
        const char* kind;
    } cases[] = {{2, "depth"}, {3, "color"}, {4, "ir_left"}, {5, "ir_right"}, {0, "unknown"}, {6, "unknown"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(orvantis::snapshot_kind_word(c.stream_type), c.kind) << c.stream_type;
    }
    const auto names = orvantis::make_snapshot_file_names("/tmp/shot", "depth");
    EXPECT_EQ(names.png, "/tmp/shot_depth.png");
    EXPECT_EQ(names.bmp, "/tmp/shot_depth.bmp");
    EXPECT_EQ(names.csv, "/tmp/shot_depth_metadata.csv");
}

TEST_F(SnapshotFiles, ColourPngKeepsTrueColoursAndMonoItsBytes) {
    const snapshot_outcome rgb =
        save_color_snapshot(prefix(), make_frame(QX_PIXEL_FORMAT_RGB, QX_COMPONENT_COLOR, kRgb));
    EXPECT_TRUE(rgb.attempted);
    EXPECT_EQ(rgb.summary, "PNG snapshot was saved to " + file("_color.png") + "\n");
    expect_bgr_of_rgb(cv::imread(file("_color.png"), cv::IMREAD_UNCHANGED));

    const std::vector<uint8_t> mono = {0, 1, 127, 128, 254, 255};
    // Goes to the same path as the RGB picture, so this also covers overwriting. Had the old file
    // stayed, the one-channel type check below would fail on its three channels.
    const snapshot_outcome gray =
        save_color_snapshot(prefix(), make_frame(QX_PIXEL_FORMAT_MONO, QX_COMPONENT_COLOR, mono));
    EXPECT_EQ(gray.summary, "PNG snapshot was saved to " + file("_color.png") + "\n");
    // IMREAD_UNCHANGED matters: the default mode would turn the gray file into three channels, and
    // 16-bit files into 8 bits.
    const cv::Mat image = cv::imread(file("_color.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.type(), CV_8UC1);
    EXPECT_EQ(std::vector<uint8_t>(image.begin<uint8_t>(), image.end<uint8_t>()), mono);
}

TEST_F(SnapshotFiles, DepthWritesRawPngRenderedBmpAndMetadata) {
    const QX_CAMERA_CALIB_INFO calib = known_calibration();
    const snapshot_outcome out = save_depth_snapshot(prefix(), depth_frame(), 1.0f, &calib);
    EXPECT_TRUE(out.attempted);
    EXPECT_EQ(out.error, "");
    // The image lines end in a newline but the metadata line does not, and the comparison is
    // exact, so moving or adding a line break fails here.
    EXPECT_EQ(out.summary, "PNG snapshot was saved to " + file("_depth.png") + "\n" + "BMP snapshot was saved to " +
                               file("_depth.bmp") + "\n" + "The frame attributes are saved into " +
                               file("_depth_metadata.csv"));

    const cv::Mat depth = cv::imread(file("_depth.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(depth.type(), CV_16UC1);
    ASSERT_EQ(depth.total(), static_cast<size_t>(kPixels));
    EXPECT_EQ(std::vector<uint16_t>(depth.begin<uint16_t>(), depth.end<uint16_t>()), kDepth);

    expect_bgr_of_rgb(cv::imread(file("_depth.bmp"), cv::IMREAD_UNCHANGED));
    // Only checks that the file holds what depth_metadata_text returns for the same arguments; the
    // wording itself is fixed by the ExactLines test.
    EXPECT_EQ(vxtest::readFile(file("_depth_metadata.csv")),
              orvantis::depth_metadata_text(depth_frame(), 1.0f, &calib));
}

TEST(SnapshotMetadata, ExactLines) {
    const QX_CAMERA_CALIB_INFO calib = known_calibration();
    // The frame's data is RGB with three bytes a pixel, yet the line expects 2, the size of one
    // value in depth_raw.
    const std::string frame_lines_head =
        "Frame Info: \nType,Depth\nFormat,RGB\nResolution x,3\nResolution y,2\nBytes per pixel,2\n";
    // The block starts with an empty line, which sets it apart from the frame lines. Without a
    // calibration the whole block goes, that empty line included.
    const std::string intrinsic_lines =
        "\nIntrinsicWidth,640\nIntrinsicHeight,480\nIntrinsic:,\n"
        "500.000000 0.000000 320.500000\n"
        "0.000000 501.250000 240.000000\n"
        "0.000000 0.000000 1.000000\n";
    // The scale is printed in short form, "1" and "0.125", unlike the matrix with its fixed six
    // decimals. 0.125 is exact in binary, so no rounding digits can appear.
    const struct {
        const char* name;
        float scale;
        const QX_CAMERA_CALIB_INFO* calib;
        std::string expected;
    } cases[] = {
        {"scale 1", 1.0f, &calib, frame_lines_head + "scale unit,1\n" + intrinsic_lines},
        {"scale 0.125", 0.125f, &calib, frame_lines_head + "scale unit,0.125\n" + intrinsic_lines},
        {"no calibration", 1.0f, nullptr, frame_lines_head + "scale unit,1\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvantis::depth_metadata_text(depth_frame(), c.scale, c.calib), c.expected) << c.name;
    }
}

TEST(SnapshotMetadata, UnnamedTypeAndFormat) {
    QX_IMAGE_CACHE frame = depth_frame();
    frame.componentID = static_cast<int32_t>(QX_COMPONENT_COLOR2);
    frame.pixelFormat = QX_PIXEL_FORMAT_MONO16;
    const std::string text = orvantis::depth_metadata_text(frame, 1.0f, nullptr);
    // Both lines are searched as one string, so their order and adjacency are checked as well as
    // their words.
    EXPECT_NE(text.find("Type,unkown\nFormat,unkown\n"), std::string::npos) << text;
}

TEST_F(SnapshotFiles, IrPngInEightAndSixteenBitsAndOtherFormatsRefused) {
    const std::vector<uint8_t> mono = {0, 1, 127, 128, 254, 255};
    // 256 has only its high byte set and 40000 is above the signed 16-bit range, so a writer that
    // keeps one byte or treats values as signed changes them.
    const std::vector<uint16_t> mono16 = {0, 1, 256, 1023, 40000, 65535};

    // The kind word passed in becomes part of the file name, so it has to match the suffix looked
    // for below.
    const snapshot_outcome left = save_ir_snapshot(
        prefix(), "ir_left", make_frame(QX_PIXEL_FORMAT_MONO16, QX_COMPONENT_LEFT_IR, bytes_of(mono16)));
    EXPECT_EQ(left.summary, "PNG snapshot was saved to " + file("_ir_left.png") + "\n");
    const cv::Mat wide = cv::imread(file("_ir_left.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(wide.type(), CV_16UC1);
    EXPECT_EQ(std::vector<uint16_t>(wide.begin<uint16_t>(), wide.end<uint16_t>()), mono16);

    const snapshot_outcome right =
        save_ir_snapshot(prefix(), "ir_right", make_frame(QX_PIXEL_FORMAT_MONO, QX_COMPONENT_RIGHT_IR, mono));
    EXPECT_EQ(right.summary, "PNG snapshot was saved to " + file("_ir_right.png") + "\n");
    const cv::Mat narrow = cv::imread(file("_ir_right.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(narrow.type(), CV_8UC1);
    EXPECT_EQ(std::vector<uint8_t>(narrow.begin<uint8_t>(), narrow.end<uint8_t>()), mono);

    // The file from the accepted frame must go first, or the check at the end would find it and
    // could not tell whether the refused frame wrote anything.
    std::filesystem::remove(file("_ir_right.png"));
    const snapshot_outcome other = save_ir_snapshot(
        prefix(), "ir_right", make_frame(QX_PIXEL_FORMAT_DEPTH16, QX_COMPONENT_RIGHT_IR, bytes_of(mono16)));
    // A refused IR format still counts as attempted, whereas a refused colour format does not; the
    // message is the sign that nothing was written.
    EXPECT_TRUE(other.attempted);
    EXPECT_EQ(other.summary, "Illegal IR image format.\n");
    EXPECT_FALSE(exists("_ir_right.png"));
}

TEST_F(SnapshotFiles, UnsupportedColourFormatWritesNothing) {
    // YUYV takes two bytes a pixel, so 12 bytes are a complete frame and the refusal comes from
    // the format, not from a short array.
    const snapshot_outcome out = save_color_snapshot(
        prefix(), make_frame(QX_PIXEL_FORMAT_YUYV, QX_COMPONENT_COLOR, std::vector<uint8_t>(kPixels * 2, 0x80)));
    EXPECT_FALSE(out.attempted);
    // The message ends in the frame's format value in decimal.
    EXPECT_EQ(out.summary, "This format color image is not support:  570425344\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SnapshotFiles, WriteIntoMissingFolderIsReportedAsFailed) {
    // The parent folder is never created, so every open for writing under this prefix fails.
    const std::string missing = (dir.path() / "missing" / "shot").string();
    const QX_CAMERA_CALIB_INFO calib = known_calibration();

    const snapshot_outcome colour =
        save_color_snapshot(missing, make_frame(QX_PIXEL_FORMAT_RGB, QX_COMPONENT_COLOR, kRgb));
    EXPECT_EQ(colour.summary, "Failed to save PNG snapshot to " + missing + "_color.png\n");

    const snapshot_outcome depth = save_depth_snapshot(missing, depth_frame(), 1.0f, &calib);
    // A failed PNG does not stop the later files: each of the three is tried and gets its own
    // line.
    EXPECT_EQ(depth.summary, "Failed to save PNG snapshot to " + missing + "_depth.png\n" +
                                 "Failed to save BMP snapshot to " + missing + "_depth.bmp\n" +
                                 "Failed to save the frame attributes to " + missing + "_depth_metadata.csv");
    EXPECT_EQ(depth.summary.find("was saved"), std::string::npos);
    EXPECT_EQ(depth.summary.find("are saved"), std::string::npos);
    // The folder would itself count as an entry, so this also shows that the writers did not
    // create it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SnapshotFiles, ShortArraysWriteNothingForTheirFile) {
    QX_IMAGE_CACHE depth = depth_frame();
    // Each picture is cut short in its own way: depth_raw falls from 12 to 11 bytes, which stops
    // the PNG, and size drops by one while data keeps its 18 bytes, which stops the BMP.
    depth.depth_raw.pop_back();
    depth.size -= 1;
    const snapshot_outcome d = save_depth_snapshot(prefix(), depth, 1.0f, nullptr);
    // The metadata needs neither array in full, so it is still written. The skipped images leave
    // no line at all, not even a failure line.
    EXPECT_EQ(d.summary, "The frame attributes are saved into " + file("_depth_metadata.csv"));
    EXPECT_FALSE(exists("_depth.png"));
    EXPECT_FALSE(exists("_depth.bmp"));
    EXPECT_TRUE(exists("_depth_metadata.csv"));

    // A size that claims more than the array holds, and a short size.
    QX_IMAGE_CACHE claims_more = make_frame(QX_PIXEL_FORMAT_RGB, QX_COMPONENT_COLOR, kRgb);
    // Data shrinks from 18 to 15 bytes, one pixel short, while size stays as it was; trusting size
    // alone would read past the end.
    claims_more.data.resize(kRgb.size() - 3);
    QX_IMAGE_CACHE short_mono = make_frame(QX_PIXEL_FORMAT_MONO, QX_COMPONENT_COLOR, std::vector<uint8_t>(kPixels - 1));
    // 11 bytes hold five whole 16-bit values and half of the sixth, one byte less than the 12
    // needed.
    QX_IMAGE_CACHE short_ir16 =
        make_frame(QX_PIXEL_FORMAT_MONO16, QX_COMPONENT_LEFT_IR, std::vector<uint8_t>(kPixels * 2 - 1));
    QX_IMAGE_CACHE short_ir8 = make_frame(QX_PIXEL_FORMAT_MONO, QX_COMPONENT_LEFT_IR, {});

    // An empty summary sets a short array apart from a failed write, which reports a "Failed to
    // save" line.
    EXPECT_EQ(save_color_snapshot(prefix(), claims_more).summary, "");
    EXPECT_EQ(save_color_snapshot(prefix(), short_mono).summary, "");
    EXPECT_EQ(save_ir_snapshot(prefix(), "ir_left", short_ir16).summary, "");
    EXPECT_EQ(save_ir_snapshot(prefix(), "ir_left", short_ir8).summary, "");
    // Nothing earlier in this test writes these two names, so one check after all four calls
    // covers them.
    EXPECT_FALSE(exists("_color.png"));
    EXPECT_FALSE(exists("_ir_left.png"));
}

}  // namespace

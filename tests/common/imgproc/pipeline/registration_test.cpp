// Registration and Color3D on synthetic frames: the intake (what is queued
// for pairing), the four registration results and the one Color3D image,
// occlusion and field of view of the colour-to-depth mapping, and the depth
// scale of the registered depth.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ImgProc.h"
#include "SyntheticCalib.h"
#include "post_processing_filters_v2.h"

namespace {

using orvantis::post_processing_filters_v2;

constexpr uint8_t kRed = 10;
constexpr uint8_t kGreen = 200;
constexpr uint8_t kBlue = 30;

QX_IMAGE_CACHE image(int width, int height, int format, size_t bytes, uint8_t fill) {
    QX_IMAGE_CACHE cache;
    cache.width = width;
    cache.height = height;
    cache.pixelFormat = format;
    cache.size = static_cast<int32_t>(bytes);
    cache.data.assign(bytes, fill);
    return cache;
}

// A DEPTH16 frame at one depth everywhere.
QX_IMAGE_CACHE depthPlane(int width, int height, uint16_t value) {
    QX_IMAGE_CACHE cache = image(width, height, QX_PIXEL_FORMAT_DEPTH16, size_t(width) * height * 2, 0);
    auto* pixels = reinterpret_cast<uint16_t*>(cache.data.data());
    std::fill(pixels, pixels + width * height, value);
    return cache;
}

uint16_t& depthAt(QX_IMAGE_CACHE& frame, int x, int y) {
    return reinterpret_cast<uint16_t*>(frame.data.data())[y * frame.width + x];
}

// An RGB colour frame of one colour.
QX_IMAGE_CACHE colourFrame(int width, int height) {
    QX_IMAGE_CACHE cache = image(width, height, QX_PIXEL_FORMAT_RGB, size_t(width) * height * 3, 0);
    for (size_t i = 0; i < cache.data.size(); i += 3) {
        cache.data[i] = kRed;
        cache.data[i + 1] = kGreen;
        cache.data[i + 2] = kBlue;
    }
    return cache;
}

std::vector<uint8_t> pixelAt(const QX_IMAGE_CACHE& rgb, int x, int y) {
    const auto* p = rgb.data.data() + (size_t(y) * rgb.width + x) * 3;
    return {p[0], p[1], p[2]};
}

const QX_VECT_3F& pointAt(const QX_IMAGE_CACHE& result, int x, int y) {
    return reinterpret_cast<const QX_VECT_3F*>(result.points.data())[y * result.width + x];
}

uint16_t rawAt(const QX_IMAGE_CACHE& result, int x, int y) {
    return reinterpret_cast<const uint16_t*>(result.depth_raw.data())[y * result.width + x];
}

const std::vector<uint8_t> kColour = {kRed, kGreen, kBlue};
const std::vector<uint8_t> kBlack = {0, 0, 0};

// A 640 x 480 depth camera and a colour camera with the same field of view.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        pipe.depth_calib = &depth;
        pipe.color_calib = &color;
    }

    QX_CAMERA_CALIB_INFO depth = SyntheticCalib::pinhole(640, 480, 500.0f);
    QX_CAMERA_CALIB_INFO color = SyntheticCalib::pinhole(1280, 960, 1000.0f);
    post_processing_filters_v2 pipe;
};

// Results in their order with their sizes, components and arrays. Result 0
// is the depth projected at the depth image's width and the colour image's
// aspect ratio (480 rows for 4:3 colour, 360 for 16:9), enlarged by nearest
// neighbour: at twice the size every 2 x 2 block is one value while the
// projected rows differ.
TEST_F(Registration, FourResultsFromOnePair) {
    struct Case {
        int colourWidth, colourHeight;
    } const cases[] = {{1280, 960}, {1280, 720}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colourHeight);
        color = SyntheticCalib::pinhole(c.colourWidth, c.colourHeight, 1000.0f);
        pipe.release_data();
        QX_IMAGE_CACHE colour = colourFrame(c.colourWidth, c.colourHeight);
        // Depth grows by row, so each projected row has its own value.
        QX_IMAGE_CACHE ramp = depthPlane(640, 480, 0);
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) depthAt(ramp, x, y) = static_cast<uint16_t>(1000 + 4 * y);
        }
        ASSERT_TRUE(pipe.orvantis_image_registration(colour, 0, 1.0f).empty());
        const std::vector<QX_IMAGE_CACHE> results = pipe.orvantis_image_registration(ramp, 0, 1.0f);
        ASSERT_EQ(results.size(), 4u);

        const int widths[4] = {c.colourWidth, c.colourWidth, 640, 640};
        const int heights[4] = {c.colourHeight, c.colourHeight, 480, 480};
        const int components[4] = {QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR, QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const QX_IMAGE_CACHE& r = results[i];
            EXPECT_EQ(r.width, widths[i]);
            EXPECT_EQ(r.height, heights[i]);
            EXPECT_EQ(r.componentID, components[i]);
            EXPECT_EQ(r.pixelFormat, QX_PIXEL_FORMAT_RGB);
            EXPECT_EQ(r.size, widths[i] * heights[i] * 3);
            EXPECT_EQ(r.data.size(), size_t(r.size));
            const bool hasPoints = i == 0 || i == 2;
            EXPECT_EQ(r.points.size(), hasPoints ? size_t(widths[i]) * heights[i] * sizeof(QX_VECT_3F) : 0u);
        }
        const QX_IMAGE_CACHE& r0 = results[0];
        ASSERT_EQ(r0.depth_raw.size(), size_t(c.colourWidth) * c.colourHeight * 2);
        // Result 1 is the colour (no tables: taken as it is); result 3 sees it
        // from the depth camera.
        EXPECT_EQ(results[1].data, colour.data);
        EXPECT_EQ(pixelAt(results[3], 320, 240), kColour);
        EXPECT_NEAR(pointAt(results[2], 320, 240).z, 1000.0f + 4 * 240, 0.5f);

        int distinctRows = 0;
        for (int y = 0; y + 1 < c.colourHeight; y += 2) {
            for (int x = 0; x + 1 < c.colourWidth; x += 2) {
                const uint16_t v = rawAt(r0, x, y);
                ASSERT_EQ(rawAt(r0, x + 1, y), v) << x << "," << y;
                ASSERT_EQ(rawAt(r0, x, y + 1), v) << x << "," << y;
            }
            if (y >= 2 && rawAt(r0, c.colourWidth / 2, y) != rawAt(r0, c.colourWidth / 2, y - 1)) ++distinctRows;
        }
        // Nearly every projected row (the border rows are empty) differs
        // from its neighbour.
        EXPECT_GT(distinctRows, c.colourHeight / 2 - 4);
    }
}

// Colour alone never completes a pair; the first depth frame after it does,
// and the next pair needs a new frame of each kind.
TEST_F(Registration, PairsOnlyWhenBothKindsArrived) {
    QX_IMAGE_CACHE colour = colourFrame(1280, 960);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pipe.orvantis_image_registration(colour, 0, 1.0f).empty());
    QX_IMAGE_CACHE plane = depthPlane(640, 480, 1000);
    EXPECT_EQ(pipe.orvantis_image_registration(plane, 0, 1.0f).size(), 4u);
    EXPECT_FALSE(pipe.new_depth_frame || pipe.new_color_frame);
    EXPECT_TRUE(pipe.orvantis_image_registration(plane, 0, 1.0f).empty());
    EXPECT_EQ(pipe.orvantis_image_registration(colour, 0, 1.0f).size(), 4u);
}

// Result 0's points come from the registered depth values taken as they are:
// a surface at 1000 mm with a depth unit of 0.25 mm is registered as 4000.
TEST_F(Registration, RegisteredDepthIsInDepthUnits) {
    color = SyntheticCalib::pinhole(1280, 960, 1000.0f);
    QX_IMAGE_CACHE colour = colourFrame(1280, 960);
    QX_IMAGE_CACHE plane = depthPlane(640, 480, 4000);
    pipe.orvantis_image_registration(colour, 0, 0.25f);
    const std::vector<QX_IMAGE_CACHE> results = pipe.orvantis_image_registration(plane, 0, 0.25f);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_NEAR(pointAt(results[2], 320, 240).z, 1000.0f, 1.0f);
    EXPECT_NEAR(rawAt(results[0], 640, 480), 4000, 4);
    EXPECT_NEAR(pointAt(results[0], 640, 480).z, 4000.0f, 4.0f);
}

// The depth camera beside the colour camera: the colour camera sees the
// scene 199.5 mm to the side, so a pixel at 1000 mm moves 99.75 columns and
// one further away a little less. A foreground block at 1000 mm starting at
// column 200 lands on the same colour column as the background pixel at
// column 199: that pixel is hidden when it lies more than 10 units behind.
// Pixels moved out of the colour image are black.
class Colour3D : public ::testing::Test {
protected:
    void SetUp() override {
        pipe.depth_calib = &depth;
        pipe.color_calib = &color;
    }

    QX_CAMERA_CALIB_INFO depth = SyntheticCalib::pinhole(640, 480, 500.0f);
    QX_CAMERA_CALIB_INFO color = SyntheticCalib::shifted(SyntheticCalib::pinhole(640, 480, 500.0f), 199.5f, 0, 0);
    post_processing_filters_v2 pipe;
};

TEST_F(Colour3D, HiddenAndOutOfViewPixelsAreBlack) {
    struct Case {
        uint16_t background;
        int x;
        bool black;
    } const cases[] = {
        {1011, 199, true},   // 11 behind the foreground at its position
        {1010, 199, false},  // exactly 10 behind
        {1011, 200, false},  // the foreground itself
        {1010, 210, false},  // foreground inside the block
        {1010, 50, true},    // moved left of the colour image
        {1010, 99, true},    // just left of it
        {1010, 120, false},  // background in view, nothing in front
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.background) + " at " + std::to_string(c.x));
        pipe.release_data();
        QX_IMAGE_CACHE scene = depthPlane(640, 480, c.background);
        for (int y = 0; y < 480; ++y) {
            for (int x = 200; x < 240; ++x) depthAt(scene, x, y) = 1000;
        }
        QX_IMAGE_CACHE colour = colourFrame(640, 480);
        ASSERT_TRUE(pipe.orvantis_map_color3D(colour, 0, 1.0f).empty());
        const std::vector<QX_IMAGE_CACHE> results = pipe.orvantis_map_color3D(scene, 0, 1.0f);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(pixelAt(results[0], c.x, 240), c.black ? kBlack : kColour);
    }
}

// The result has the depth frame's size whatever the colour size; a pixel
// without depth has a NaN point and is black.
TEST_F(Colour3D, ZeroDepthIsBlackWithNanPoint) {
    color = SyntheticCalib::pinhole(1280, 960, 1000.0f);
    QX_IMAGE_CACHE colour = colourFrame(1280, 960);
    QX_IMAGE_CACHE plane = depthPlane(640, 480, 1000);
    depthAt(plane, 320, 240) = 0;
    pipe.orvantis_map_color3D(colour, 0, 1.0f);
    const std::vector<QX_IMAGE_CACHE> results = pipe.orvantis_map_color3D(plane, 0, 1.0f);
    ASSERT_EQ(results.size(), 1u);
    const QX_IMAGE_CACHE& r = results[0];
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.componentID, QX_COMPONENT_DEPTH);
    EXPECT_EQ(r.pixelFormat, QX_PIXEL_FORMAT_RGB);
    EXPECT_EQ(r.size, 640 * 480 * 3);
    ASSERT_EQ(r.points.size(), 640u * 480u * sizeof(QX_VECT_3F));
    EXPECT_EQ(pixelAt(r, 320, 240), kBlack);
    EXPECT_TRUE(std::isnan(pointAt(r, 320, 240).z));
    EXPECT_EQ(pixelAt(r, 100, 100), kColour);
    EXPECT_NEAR(pointAt(r, 100, 100).z, 1000.0f, 0.5f);
}

TEST_F(Colour3D, EmptyInputIsReportedAndQueuesNothing) {
    QX_IMAGE_CACHE empty;
    empty.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pipe.orvantis_map_color3D(empty, 0, 1.0f).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "#####orvantis_map_color3D input image err.\n");
    EXPECT_TRUE(pipe.orvantis_image_registration(empty, 0, 1.0f).empty());
    EXPECT_FALSE(pipe.new_depth_frame || pipe.new_color_frame);
}

// With the ToF switch on, a DEPTH16 frame is undistorted in place before it
// is queued, exactly as the pipeline's ToF step does it.
TEST_F(Colour3D, TofDepthIsUndistortedBeforeQueuing) {
    depth = SyntheticCalib::standardLens(640, 480, 500.0f);
    pipe.tof_undistort = true;
    QX_IMAGE_CACHE ramp = depthPlane(640, 480, 0);
    for (int i = 0; i < 640 * 480; ++i) reinterpret_cast<uint16_t*>(ramp.data.data())[i] = uint16_t(500 + i % 4000);
    QX_IMAGE_CACHE expected = ramp;
    post_processing_filters_v2 reference;
    reference.depth_calib = &depth;
    reference.tof_undistort = true;
    ASSERT_TRUE(reference.doTofDepthImageUndistort(expected));
    ASSERT_NE(expected.data, ramp.data);

    EXPECT_TRUE(pipe.orvantis_map_color3D(ramp, 0, 1.0f).empty());
    EXPECT_EQ(ramp.data, expected.data);
    EXPECT_TRUE(pipe.new_depth_frame);
    EXPECT_EQ(pipe.depth_slot.data, expected.data);
}

// An image holding fewer bytes than its width, height and packing need is
// not converted (nothing queued); one holding exactly that many is.
TEST_F(Registration, IntakeRefusesShortImages) {
    struct Case {
        int format;
        size_t bytes;  // for 64 x 48
        bool depth;
    } const cases[] = {
        {QX_PIXEL_FORMAT_MONO, 64 * 48, false},
        {QX_PIXEL_FORMAT_BAYER8RG, 64 * 48, false},
        {QX_PIXEL_FORMAT_DEPTH16, 64 * 48 * 2, true},
        {QX_PIXEL_FORMAT_YUYV, 64 * 48 * 2, false},
        {QX_PIXEL_FORMAT_RGB, 64 * 48 * 3, false},
        {QX_PIXEL_FORMAT_BGR, 64 * 48 * 3, false},
        {QX_PIXEL_FORMAT_MONO10P, 64 * 48 * 5 / 4, false},
        {QX_PIXEL_FORMAT_BAYER10GB, 64 * 48 * 5 / 4, false},
        {QX_PIXEL_FORMAT_MONO12P, 64 * 48 * 3 / 2, false},
        {QX_PIXEL_FORMAT_BAYER12BG, 64 * 48 * 3 / 2, false},
    };
    for (const Case& c : cases) {
        for (const size_t bytes : {c.bytes - 1, c.bytes}) {
            SCOPED_TRACE(std::to_string(c.format) + " with " + std::to_string(bytes) + " bytes");
            pipe.release_data();
            QX_IMAGE_CACHE frame = image(64, 48, c.format, bytes, 0x40);
            pipe.orvantis_image_registration(frame, 0, 1.0f);
            const bool queued = bytes == c.bytes;
            EXPECT_EQ(pipe.new_depth_frame, c.depth && queued);
            EXPECT_EQ(pipe.new_color_frame, !c.depth && queued);
            const QX_IMAGE_CACHE& slot = c.depth ? pipe.depth_slot : pipe.color_slot;
            if (queued) {
                EXPECT_EQ(slot.pixelFormat, c.depth ? QX_PIXEL_FORMAT_DEPTH16 : QX_PIXEL_FORMAT_RGB);
                EXPECT_EQ(slot.size, 64 * 48 * (c.depth ? 2 : 3));
            }
        }
    }
    // Formats outside the intake, and XYZ48 depth without its regenerated
    // calibration, queue nothing.
    for (const int format : {QX_PIXEL_FORMAT_MONO16, QX_PIXEL_FORMAT_TOF_IR_MONO16, QX_PIXEL_FORMAT_YVYU,
                             QX_PIXEL_FORMAT_MJPG, QX_PIXEL_FORMAT_XYZ48}) {
        SCOPED_TRACE(format);
        pipe.release_data();
        QX_IMAGE_CACHE frame = image(64, 48, format, 64 * 48 * 6, 0x40);
        pipe.orvantis_image_registration(frame, 0, 1.0f);
        EXPECT_FALSE(pipe.new_depth_frame || pipe.new_color_frame);
    }
}

std::vector<uint8_t> compressJpeg(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 90, 0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

// A JPEG is queued at its decoded size; one whose header claims more than
// 8192 in either direction, or that is corrupt, is not.
TEST_F(Registration, JpegIntake) {
    const std::vector<uint8_t> jpeg = compressJpeg(64, 48);
    // The frame header's height and width follow its marker, length and
    // precision.
    size_t sof = 0;
    while (sof + 1 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, jpeg.size());
    struct Case {
        const char* name;
        int height, width;  // 0: as compressed
        bool truncate;
        bool queued;
    } const cases[] = {
        {"as made", 0, 0, false, true},
        {"8193 wide", 0, 8193, false, false},
        {"60000 high", 60000, 0, false, false},
        {"truncated header", 0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = jpeg;
        if (c.height != 0) {
            bytes[sof + 5] = uint8_t(c.height >> 8);
            bytes[sof + 6] = uint8_t(c.height);
        }
        if (c.width != 0) {
            bytes[sof + 7] = uint8_t(c.width >> 8);
            bytes[sof + 8] = uint8_t(c.width);
        }
        if (c.truncate) bytes.resize(sof);
        pipe.release_data();
        QX_IMAGE_CACHE frame = image(640, 480, QX_PIXEL_FORMAT_JPEG, bytes.size(), 0);
        frame.data = bytes;
        frame.componentID = QX_COMPONENT_COLOR;
        pipe.orvantis_image_registration(frame, 0, 1.0f);
        if (c.queued) {
            ASSERT_TRUE(pipe.new_color_frame);
            EXPECT_EQ(pipe.color_slot.width, 64);
            EXPECT_EQ(pipe.color_slot.height, 48);
            EXPECT_EQ(pipe.color_slot.size, 64 * 48 * 3);
            EXPECT_EQ(pipe.color_slot.pixelFormat, QX_PIXEL_FORMAT_RGB);
        }
        if (!c.queued) {
            EXPECT_FALSE(pipe.new_color_frame);
        }
    }
}

}  // namespace

namespace {

// The colour-to-depth mapping alone: each depth pixel takes the colour at
// its position scaled to the colour image, rounded half up (column 1 of 640
// is 1.5625 of 1000, so column 2); a colour extrinsic that cannot be
// inverted fails the mapping with the output untouched.
TEST(ColourToDepthMapping, ScalesPositionsAndLeavesOutputOnFailure) {
    const QX_CAMERA_CALIB_INFO depth = SyntheticCalib::pinhole(640, 480, 500.0f);
    QX_CAMERA_CALIB_INFO colour = SyntheticCalib::pinhole(1000, 750, 781.25f);
    // Every colour pixel names its column (red, green) and row (blue).
    std::vector<uint8_t> rgb(size_t(1000) * 750 * 3);
    for (int y = 0; y < 750; ++y) {
        for (int x = 0; x < 1000; ++x) {
            uint8_t* p = rgb.data() + (size_t(y) * 1000 + x) * 3;
            p[0] = uint8_t(x & 0xFF);
            p[1] = uint8_t(x >> 8);
            p[2] = uint8_t(y & 0xFF);
        }
    }
    const std::vector<uint16_t> plane(size_t(640) * 480, 1000);
    std::vector<uint8_t> out(size_t(640) * 480 * 3, 0x77);
    ASSERT_EQ(orvantis::ImgProc::qx_map_color_to_depth_coordinate(&depth, 640, 480, plane.data(), &colour, 1000, 750,
                                                                  rgb.data(), out.data(), 0, 1.0f),
              QX_SUCCESS);
    // Where the SDK projects each depth pixel (the extrinsic is the
    // identity); the mapping scales those positions.
    std::vector<QX_VECT_3F> points(plane.size());
    std::vector<QX_DEPTH_PIXEL> pixels(plane.size());
    ASSERT_EQ(QXMapDepthImageToPoint3d(&depth, 640, 480, plane.data(), points.data(), 1.0f), QX_SUCCESS);
    ASSERT_EQ(QXMapPoint3dToDepth(&colour, points.data(), uint32_t(points.size()), 640, 480, pixels.data(), 1.0f),
              QX_SUCCESS);
    const int row = 240;
    int checked = 0;
    for (int x = 0; x < 640; ++x) {
        SCOPED_TRACE(x);
        const QX_DEPTH_PIXEL& pixel = pixels[size_t(row) * 640 + x];
        // The filled z-buffer's border is empty: pixels landing there are hidden.
        if (pixel.x <= 0 || pixel.x >= 639 || pixel.y <= 0 || pixel.y >= 479) continue;
        const int u = static_cast<int>(pixel.x * 1000.0 / 640.0 + 0.5);
        const int v = static_cast<int>(pixel.y * 750.0 / 480.0 + 0.5);
        const uint8_t* p = out.data() + (size_t(row) * 640 + x) * 3;
        ASSERT_EQ(p[0] | (p[1] << 8), u);
        ASSERT_EQ(p[2], v & 0xFF);
        ++checked;
    }
    EXPECT_GT(checked, 600);

    for (float& value : colour.extrinsic.data) value = 0.0f;
    std::vector<uint8_t> untouched(size_t(640) * 480 * 3, 0x77);
    EXPECT_NE(orvantis::ImgProc::qx_map_color_to_depth_coordinate(&depth, 640, 480, plane.data(), &colour, 1000, 750,
                                                                  rgb.data(), untouched.data(), 0, 1.0f),
              QX_SUCCESS);
    EXPECT_EQ(untouched, std::vector<uint8_t>(size_t(640) * 480 * 3, 0x77));
}

}  // namespace

// Depth and point mapping: depth pixels and images to points, points to depth
// pixels and depth images, hole filling, transforms of points and their
// inverse; points that cannot be projected; null pointers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "QXApi.h"

namespace {

// As an expected x it marks a point without depth, which expectPointNear then checks with isnan,
// because NaN compares unequal even to itself. As an input it is a coordinate that cannot be
// projected.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The calibration is made for 1280 x 960 and used at 640 x 480, where its
// focal lengths and principal point halve: fx' 500, cx' 320, fy' 400, cy' 240.
constexpr int32_t kCalibWidth = 1280;
constexpr int32_t kCalibHeight = 960;
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
// 307200 pixels. One factor is widened to size_t first, so the product is not formed in 32 bits.
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// The memset clears every field that is not set below, so the calls see zeros there instead of
// stack contents.
QX_CAMERA_CALIB_INFO calibration() {
    QX_CAMERA_CALIB_INFO c;
    std::memset(&c, 0, sizeof c);
    c.intrinsicWidth = kCalibWidth;
    c.intrinsicHeight = kCalibHeight;
    // Row by row: fx 1000 and cx 640, then fy 800 and cy 480. The two axes have different focal
    // lengths and centres, so code that swapped them would give other numbers.
    const float k[9] = {1000, 0, 640, 0, 800, 480, 0, 0, 1};
    std::memcpy(c.intrinsic.data, k, sizeof k);
    return c;
}

// Fills the 4 x 4 matrix row by row in the order of the list. A shorter list leaves the remaining
// elements 0, so matrix({}) is the all-zero matrix. The list must hold at most 16 values, since
// the index is not checked.
QX_CAMERA_EXTRINSIC matrix(std::initializer_list<float> values) {
    QX_CAMERA_EXTRINSIC m{};
    int i = 0;
    for (float v : values) m.data[i++] = v;
    return m;
}

QX_CAMERA_EXTRINSIC identity() { return matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }

// A point without depth has all three coordinates NaN. A point with only one or two NaN
// coordinates does not count as one, so a half-written result fails the tests.
bool isNaNPoint(const QX_VECT_3F& p) { return std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z); }

// The x of the expected point selects the check: NaN there demands a full NaN point, otherwise
// each coordinate is compared by itself. If the actual value is NaN where a number is expected,
// EXPECT_NEAR fails too. A tolerance of 0 demands equal values.
void expectPointNear(const QX_VECT_3F& actual, const QX_VECT_3F& expected, float tolerance) {
    if (std::isnan(expected.x)) {
        EXPECT_TRUE(isNaNPoint(actual)) << actual.x << " " << actual.y << " " << actual.z;
        return;
    }
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// ---- depth to points ----------------------------------------------------------

struct DepthPixelCase {
    const char* name;
    // Size of the image the pixel belongs to. The calibration is scaled by this size over the
    // calibrated size, so the same pixel maps to different points in a 640 x 480 and a 1280 x 960
    // image.
    uint32_t width, height;
    QX_DEPTH_PIXEL pixel;
    // Multiplies the raw depth to give z: 2000 with scale 0.5 is z 1000.
    float scale;
    QX_VECT_3F expected;
};

TEST(MappingDepthToPoint, MapsPixelsWithTheCalibrationScaledToTheImage) {
    const QX_CAMERA_CALIB_INFO calib = calibration();
    // x = (column - cx) / fx * z, and y likewise. For (420, 140) at 640 x 480 with z 1000: (420 -
    // 320) / 500 * 1000 = 200 and (140 - 240) / 400 * 1000 = -250. At the calibrated size the same
    // pixel gives (420 - 640) / 1000 * 1000 = -220 and (140 - 480) / 800 * 1000 = -425. Pixels
    // outside the image follow the same formula.
    const DepthPixelCase cases[] = {
        {"principal point at half size", kWidth, kHeight, {320, 240, 1000, 0}, 1.0f, {0, 0, 1000}},
        {"principal point at the calibrated size", 1280, 960, {640, 480, 1000, 0}, 1.0f, {0, 0, 1000}},
        {"off centre with a scale unit", kWidth, kHeight, {420, 140, 2000, 0}, 0.5f, {200, -250, 1000}},
        {"same pixel at the calibrated size", 1280, 960, {420, 140, 2000, 0}, 0.5f, {-220, -425, 1000}},
        {"negative coordinates", kWidth, kHeight, {-10, -20, 1000, 0}, 1.0f, {-660, -650, 1000}},
        {"no depth", kWidth, kHeight, {320, 240, 0, 0}, 1.0f, {kNaN, kNaN, kNaN}},
    };
    for (const DepthPixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -7, so an output the call did not write fails.
        QX_VECT_3F out{-7, -7, -7};
        ASSERT_EQ(QX_SUCCESS, QXMapDepthToPoint3d(&calib, c.width, c.height, &c.pixel, 1, &out, c.scale));
        expectPointNear(out, c.expected, 1e-3f);
    }
}

// Every pixel of an image maps as that pixel alone does, row by row, and
// nothing is written past width x height points.
TEST(MappingDepthToPoint, ImageMapsEveryPixelLikeTheListedPixel) {
    const QX_CAMERA_CALIB_INFO calib = calibration();
    const float scale = 0.25f;
    std::vector<uint16_t> depth(kPixels, 0);
    // Five pixels get a depth, among them the first and the last of the image and the extreme
    // values 1 and 65535. This one lies on the principal point: 4000 * 0.25 = 1000, hence the
    // point (0, 0, 1000) checked below.
    depth[240 * kWidth + 320] = 4000;
    depth[0] = 500;
    depth[kPixels - 1] = 65535;
    depth[400 * kWidth + 100] = 1234;
    depth[10 * kWidth + 600] = 1;

    // One point more than the image has; it must still hold -7 after the call.
    std::vector<QX_VECT_3F> points(kPixels + 1, QX_VECT_3F{-7, -7, -7});
    ASSERT_EQ(QX_SUCCESS, QXMapDepthImageToPoint3d(&calib, kWidth, kHeight, depth.data(), points.data(), scale));
    EXPECT_EQ(points[kPixels].x, -7) << "written past the image";
    expectPointNear(points[240 * kWidth + 320], {0, 0, 1000}, 1e-3f);

    // Listed row by row, so that entry i of the list and point i of the image call belong to the
    // same pixel.
    std::vector<QX_DEPTH_PIXEL> pixels;
    for (uint32_t v = 0; v < kHeight; ++v) {
        for (uint32_t u = 0; u < kWidth; ++u) {
            pixels.push_back({static_cast<int16_t>(u), static_cast<int16_t>(v), depth[v * kWidth + u], 0});
        }
    }
    std::vector<QX_VECT_3F> single(kPixels);
    ASSERT_EQ(QX_SUCCESS, QXMapDepthToPoint3d(&calib, kWidth, kHeight, pixels.data(), static_cast<uint32_t>(kPixels),
                                              single.data(), scale));
    // Counted so that the comparison cannot pass on NaN alone: exactly the five pixels with a
    // depth must give numbers.
    size_t nanPoints = 0;
    for (size_t i = 0; i < kPixels; ++i) {
        if (isNaNPoint(single[i])) {
            ++nanPoints;
            ASSERT_TRUE(isNaNPoint(points[i])) << "pixel " << i;
        } else {
            // Compares bytes, so a difference in the last bit fails, and so would 0 against -0.
            ASSERT_EQ(0, std::memcmp(&points[i], &single[i], sizeof(QX_VECT_3F))) << "pixel " << i;
        }
    }
    EXPECT_EQ(nanPoints, kPixels - 5);
}

// Images of any width (whole groups of four columns, a remainder, fewer
// than four columns) with depth values over the whole range and many empty
// pixels: every point is bit for bit the one the listed pixel gives,
// including the NaN of an empty pixel, and nothing lands past the image.
TEST(MappingDepthToPoint, ImageEqualsTheListedPixelsBitForBit) {
    const QX_CAMERA_CALIB_INFO calib = calibration();
    struct Case {
        uint32_t width, height;
        // 640 is 160 groups of four columns, 13 is three groups and one column over, 3 is less
        // than one group, and 1281 leaves one column over in an image wider than the calibrated
        // size.
        float scale;
    } const cases[] = {{640, 480, 0.25f}, {13, 7, 0.3f}, {3, 2, 0.7f}, {1281, 3, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const size_t count = static_cast<size_t>(c.width) * c.height;
        std::vector<uint16_t> depth(count);
        std::vector<QX_DEPTH_PIXEL> pixels;
        for (size_t i = 0; i < count; ++i) {
            // Every fifth pixel is empty. The others step by 7919 modulo 65536, for example 63352
            // for i = 8 and, after wrapping, 14 * 7919 - 65536 = 45330 for i = 14. As 7919 is odd,
            // a value recurs only 65536 pixels later.
            depth[i] = i % 5 == 0 ? 0 : static_cast<uint16_t>(i * 7919 % 65536);
            pixels.push_back({static_cast<int16_t>(i % c.width), static_cast<int16_t>(i / c.width), depth[i], 0});
        }
        std::vector<QX_VECT_3F> points(count + 1, QX_VECT_3F{-7, -7, -7});
        ASSERT_EQ(QX_SUCCESS,
                  QXMapDepthImageToPoint3d(&calib, static_cast<int32_t>(c.width), static_cast<int32_t>(c.height),
                                           depth.data(), points.data(), c.scale));
        std::vector<QX_VECT_3F> listed(count);
        ASSERT_EQ(QX_SUCCESS, QXMapDepthToPoint3d(&calib, c.width, c.height, pixels.data(),
                                                  static_cast<uint32_t>(count), listed.data(), c.scale));
        for (size_t i = 0; i < count; ++i) {
            // memcmp also compares the bits of NaN points, which == would report as different even
            // when they are identical.
            ASSERT_EQ(0, std::memcmp(&points[i], &listed[i], sizeof(QX_VECT_3F)))
                << "pixel " << i << ": " << points[i].x << " " << points[i].y << " " << points[i].z;
        }
        EXPECT_EQ(points[count].x, -7) << "written past the image";
    }
}

// ---- points to depth pixels -----------------------------------------------------

struct PointPixelCase {
    const char* name;
    QX_VECT_3F point;
    // Divides z on the way back to a raw depth: z 250 with scale 0.25 gives 1000. A zero or
    // negative scale makes the point one that cannot be projected.
    float scale;
    int16_t x, y;
    // 0 is what marks a point that cannot be projected. The position (-1, -1) alone does not,
    // since a valid point at column and row -1.5 truncates to it as well and keeps its depth of
    // 1000.
    uint16_t depth;
};

TEST(MappingPointToDepth, ProjectsTruncatesAndRoundsTheDepth) {
    const QX_CAMERA_CALIB_INFO calib = calibration();
    // Projections: column = x / z * 500 + 320, row = y / z * 400 + 240.
    const PointPixelCase cases[] = {
        {"on the axis", {0, 0, 1000}, 1.0f, 320, 240, 1000},
        {"depth rounded up", {0, 0, 999.7f}, 1.0f, 320, 240, 1000},
        {"depth rounded down", {0, 0, 999.4f}, 1.0f, 320, 240, 999},
        {"scale unit", {0, 0, 250}, 0.25f, 320, 240, 1000},
        {"coordinates truncated, not rounded", {1.8f, 2.25f, 1000}, 1.0f, 320, 240, 1000},  // 320.9, 240.9
        {"column -0.7 truncated toward zero", {-641.4f, 0, 1000}, 1.0f, 0, 240, 1000},
        {"column and row -1.5", {-643, -603.75f, 1000}, 1.0f, -1, -1, 1000},
        {"outside the image, not checked", {1360.4f, 0, 1000}, 1.0f, 1000, 240, 1000},  // 1000.2
        {"largest column", {64.895f, 0, 1}, 1.0f, 32767, 240, 1},                       // 32767.5
        {"smallest column", {-66.177f, 0, 1}, 1.0f, -32768, 240, 1},                    // -32768.5
        {"largest depth", {0, 0, 65535.4f}, 1.0f, 320, 240, 65535},
        // Points that cannot be projected.
        {"x not a number", {kNaN, 0, 1000}, 1.0f, -1, -1, 0},
        {"y not a number", {0, kNaN, 1000}, 1.0f, -1, -1, 0},
        {"z not a number", {0, 0, kNaN}, 1.0f, -1, -1, 0},
        {"x infinite", {kInf, 0, 1000}, 1.0f, -1, -1, 0},
        {"y infinite", {0, -kInf, 1000}, 1.0f, -1, -1, 0},
        {"z infinite", {0, 0, kInf}, 1.0f, -1, -1, 0},
        {"z zero", {0, 0, 0}, 1.0f, -1, -1, 0},
        {"z negative", {10, 10, -1000}, 1.0f, -1, -1, 0},
        {"z barely negative", {0, 0, -0.3f}, 1.0f, -1, -1, 0},
        {"depth 65536", {0, 0, 65535.6f}, 1.0f, -1, -1, 0},
        {"far point", {0, 0, 1e9f}, 1.0f, -1, -1, 0},
        {"negative scale unit", {0, 0, 1000}, -1.0f, -1, -1, 0},
        {"zero scale unit", {0, 0, 1000}, 0.0f, -1, -1, 0},
        {"column past 16 bits", {64.897f, 0, 1}, 1.0f, -1, -1, 0},    // 32768.5
        {"column below 16 bits", {-66.179f, 0, 1}, 1.0f, -1, -1, 0},  // -32769.5
        {"row past 16 bits", {0, 1e30f, 1}, 1.0f, -1, -1, 0},
        {"huge x / z", {1, 0, 1e-30f}, 1.0f, -1, -1, 0},
        {"huge negative x", {-1e30f, 0, 1}, 1.0f, -1, -1, 0},
    };
    for (const PointPixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Values no case expects, so a field that the call leaves unwritten shows up, also for
        // points that cannot be projected.
        QX_DEPTH_PIXEL out{77, 77, 77, 0xBEEF};
        // The image size only scales the calibration here. It does not clip, so a caller must test
        // the returned position before using it as an index.
        ASSERT_EQ(QX_SUCCESS, QXMapPoint3dToDepth(&calib, &c.point, 1, kWidth, kHeight, &out, c.scale));
        EXPECT_EQ(out.x, c.x);
        EXPECT_EQ(out.y, c.y);
        EXPECT_EQ(out.depth, c.depth);
        EXPECT_EQ(out.reserved, 0xBEEF) << "the reserved field is not written";
    }
}

// ---- points to a depth image ------------------------------------------------------

struct Placed {
    // Column first, then row, as in the pixel coordinates; both must lie inside the image, because
    // imageWith does not check them.
    uint32_t col, row;
    uint16_t value;
};

// Pixels that are not listed are 0, which means empty. If a pixel is listed twice, the later entry
// stands.
std::vector<uint16_t> imageWith(const std::vector<Placed>& placed) {
    std::vector<uint16_t> image(kPixels, 0);
    for (const Placed& p : placed) image[p.row * kWidth + p.col] = p.value;
    return image;
}

// The first pixel where two images differ, or "" when they are equal.
std::string firstDifference(const std::vector<uint16_t>& actual, const std::vector<uint16_t>& expected) {
    // Stops at the first mismatch, so a failure prints one position instead of 307200 values. The
    // length comes from the expected image, and the actual one must be at least as long.
    for (size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            std::ostringstream s;
            // The position is worked out with kWidth, so this helper suits only images of that
            // width.
            s << "pixel (" << i % kWidth << ", " << i / kWidth << "): " << actual[i] << ", expected " << expected[i];
            return s.str();
        }
    }
    return "";
}

// The destination image is both input and output: depths already in it compete with the points,
// and the smaller non-zero depth stays.
struct DepthImageCase {
    const char* name;
    std::vector<Placed> before;  // the image's values before the call
    std::vector<QX_VECT_3F> points;
    float scale;
    std::vector<Placed> landed;  // the values the points leave before the holes are filled
};

// The result equals the image with the landed values, holes filled.
TEST(MappingPointsToDepthImage, LandsPointsNearestFirstThenFillsHoles) {
    const QX_CAMERA_CALIB_INFO calib = calibration();
    // The border cases fit a position that gets 0.5 added and is then truncated toward zero: -1.2
    // becomes -0.7 and lands in 0, -1.6 becomes -1.1 and is outside, 639.49 becomes 639.99 and
    // lands in 639, 639.6 becomes 640.1 and is outside. The call for single pixels truncates
    // without adding 0.5. The depth 65546 would be 10 if cut to 16 bits and would then beat the
    // nearer 1000.
    const DepthImageCase cases[] = {
        {"on the axis", {}, {{0, 0, 1000}}, 1.0f, {{320, 240, 1000}}},
        {"depth rounded", {}, {{0, 0, 999.7f}}, 1.0f, {{320, 240, 1000}}},
        {"scale unit", {}, {{0, 0, 250}}, 0.25f, {{320, 240, 1000}}},
        {"column -1.2 lands in column 0", {}, {{-642.4f, 0, 1000}}, 1.0f, {{0, 240, 1000}}},
        {"column -1.6 is skipped", {}, {{-643.2f, 0, 1000}}, 1.0f, {}},
        {"row -1.2 lands in row 0", {}, {{0, -603, 1000}}, 1.0f, {{320, 0, 1000}}},
        {"column 639.49 lands in the last column", {}, {{638.98f, 0, 1000}}, 1.0f, {{639, 240, 1000}}},
        {"column 639.6 is past the image", {}, {{639.2f, 0, 1000}}, 1.0f, {}},
        {"row 479.6 is past the image", {}, {{0, 599, 1000}}, 1.0f, {}},
        {"nearest wins, far first", {}, {{0, 0, 1500}, {0, 0, 1000}}, 1.0f, {{320, 240, 1000}}},
        {"nearest wins, near first", {}, {{0, 0, 1000}, {0, 0, 1500}}, 1.0f, {{320, 240, 1000}}},
        {"the image's nearer value stays", {{320, 240, 800}}, {{0, 0, 1000}}, 1.0f, {{320, 240, 800}}},
        {"the image's farther value goes", {{320, 240, 1200}}, {{0, 0, 1000}}, 1.0f, {{320, 240, 1000}}},
        {"largest depth", {}, {{0, 0, 65535.4f}}, 1.0f, {{320, 240, 65535}}},
        // Points that cannot be projected are skipped.
        {"z zero", {}, {{0, 0, 0}}, 1.0f, {}},
        {"z negative", {}, {{10, 10, -1000}}, 1.0f, {}},
        {"z barely negative does not empty a pixel", {{320, 240, 1000}}, {{0, 0, -0.3f}}, 1.0f, {{320, 240, 1000}}},
        {"x not a number", {}, {{kNaN, 0, 1000}}, 1.0f, {}},
        {"z not a number", {}, {{0, 0, kNaN}}, 1.0f, {}},
        {"y infinite", {}, {{0, kInf, 1000}}, 1.0f, {}},
        {"z infinite", {}, {{0, 0, kInf}}, 1.0f, {}},
        {"depth 65536", {}, {{0, 0, 65535.6f}}, 1.0f, {}},
        {"a far point does not wrap into a near one", {}, {{0, 0, 1000}, {0, 0, 65546}}, 1.0f, {{320, 240, 1000}}},
        {"negative scale unit", {}, {{0, 0, 1000}}, -1.0f, {}},
        {"huge x / z", {}, {{1e30f, 0, 1}}, 1.0f, {}},
        {"huge negative x / z", {}, {{-1e30f, 0, 1}}, 1.0f, {}},
        {"huge y / z", {}, {{0, 1, 1e-30f}}, 1.0f, {}},
    };
    for (const DepthImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> image = imageWith(c.before);
        ASSERT_EQ(QX_SUCCESS, QXMapPoint3dToDepthImage(&calib, c.points.data(), static_cast<uint32_t>(c.points.size()),
                                                       kWidth, kHeight, image.data(), c.scale));
        std::vector<uint16_t> expected = imageWith(c.landed);
        // The expected image goes through the same filling as the result, so this test covers
        // where points land, and MappingFill covers the filling itself. A value landed on the
        // border is emptied but first passes to its inner neighbour: 1000 at (0, 240) remains
        // visible at (1, 240), so it still differs from a skipped point.
        ASSERT_EQ(QX_SUCCESS, QXDepthImageFillEmptyRegion(expected.data(), kWidth, kHeight));
        EXPECT_EQ(firstDifference(image, expected), "");
    }
}

// ---- filling empty pixels -------------------------------------------------------

struct FillCase {
    const char* name;
    // The four direct neighbours and the pixel itself, in the order the case lists give them.
    uint16_t left, right, above, below, centre;
    uint16_t expected;
};

// One interior pixel between its four neighbours (3 x 3).
TEST(MappingFill, FillsFromLeftAndRightElseAboveAndBelow) {
    // A pair that is not both empty gives its truncated mean when the two differ by less than 20,
    // otherwise its first value, or the second when the first is empty. So 1000 and 1019 give
    // 1009, 1000 and 1020 give 1000. An empty neighbour takes part in the difference as 0, which
    // is why 0 and 15 give 7. Above and below are consulted only when left and right are both
    // empty.
    const FillCase cases[] = {
        {"close left and right: mean", 1000, 1010, 0, 0, 0, 1005},
        {"difference 19: mean rounded down", 1000, 1019, 0, 0, 0, 1009},
        {"difference 20: left", 1000, 1020, 0, 0, 0, 1000},
        {"far apart: left", 1000, 1500, 0, 0, 0, 1000},
        {"left empty: right", 0, 1500, 0, 0, 0, 1500},
        {"right empty: left", 1500, 0, 0, 0, 0, 1500},
        {"empty and close to empty: mean", 0, 15, 0, 0, 0, 7},
        {"left and right set the value, above and below unused", 1000, 1500, 3000, 3000, 0, 1000},
        {"both empty: mean of above and below", 0, 0, 1000, 1010, 0, 1005},
        {"both empty, above empty: below", 0, 0, 0, 1500, 0, 1500},
        {"both empty, far apart: above", 0, 0, 1500, 1000, 0, 1500},
        {"nothing around: stays empty", 0, 0, 0, 0, 0, 0},
        {"a depth is kept", 1000, 1010, 1000, 1010, 777, 777},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The centre is the only interior pixel of a 3 x 3 image; the corners stay 0 in every
        // case.
        std::vector<uint16_t> image = {0, c.above, 0, c.left, c.centre, c.right, 0, c.below, 0};
        ASSERT_EQ(QX_SUCCESS, QXDepthImageFillEmptyRegion(image.data(), 3, 3));
        const std::vector<uint16_t> expected = {0, 0, 0, 0, c.expected, 0, 0, 0, 0};
        EXPECT_EQ(image, expected) << "the border is emptied";
    }
}

// Fill values come from the image as given, never from pixels filled in the
// same call; border values feed their neighbours and are then emptied.
TEST(MappingFill, UsesOnlyTheGivenValuesAndEmptiesTheBorder) {
    // At row 2, column 2 the left neighbour 1000 fills the pixel. Column 3 of that row stays
    // empty, because its left neighbour was empty when the call began; a fill that read its own
    // results would carry 1000 on. At row 3, column 1 the values above and below, 1000 and 7000,
    // are far apart, so the one above is taken.
    std::vector<uint16_t> image = {
        0,    0,    0,    0,    0,     //
        0,    0,    0,    0,    0,     //
        0,    1000, 0,    0,    0,     //
        0,    0,    0,    0,    0,     //
        7000, 7000, 7000, 7000, 7000,  //
    };
    const std::vector<uint16_t> expected = {
        0, 0,    0,    0,    0,  //
        0, 1000, 0,    0,    0,  //
        0, 1000, 1000, 0,    0,  //
        0, 1000, 7000, 7000, 0,  //
        0, 0,    0,    0,    0,  //
    };
    ASSERT_EQ(QX_SUCCESS, QXDepthImageFillEmptyRegion(image.data(), 5, 5));
    EXPECT_EQ(image, expected);
}

TEST(MappingFill, ImagesWithoutInteriorBecomeEmpty) {
    // With a side of one or two pixels every pixel lies on the border, so nothing can be filled
    // and everything is emptied.
    const struct { int32_t width, height; } sizes[] = {{1, 1}, {2, 2}, {2, 5}, {5, 2}, {1, 7}, {7, 1}};
    // Stands right behind the image and differs from both the fill 1000 and the result 0, so a
    // write past the end is noticed.
    constexpr uint16_t kPastImage = 4242;
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        const size_t n = static_cast<size_t>(s.width) * s.height;
        std::vector<uint16_t> image(n, 1000);
        image.push_back(kPastImage);
        ASSERT_EQ(QX_SUCCESS, QXDepthImageFillEmptyRegion(image.data(), s.width, s.height));
        EXPECT_EQ(std::vector<uint16_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n)),
                  std::vector<uint16_t>(n, 0));
        EXPECT_EQ(image.back(), kPastImage);
    }
    // No pixels at all: nothing is touched.
    std::vector<uint16_t> untouched(4, 1000);
    EXPECT_EQ(QX_SUCCESS, QXDepthImageFillEmptyRegion(untouched.data(), 0, 2));
    // The product of -2 and -2 is 4, exactly the length of the vector, so an implementation that
    // looked only at the pixel count would empty it.
    EXPECT_EQ(QX_SUCCESS, QXDepthImageFillEmptyRegion(untouched.data(), -2, -2));
    EXPECT_EQ(untouched, std::vector<uint16_t>(4, 1000));
}

// ---- inverse and transform ----------------------------------------------------------

QX_CAMERA_EXTRINSIC product(const QX_CAMERA_EXTRINSIC& a, const QX_CAMERA_EXTRINSIC& b) {
    // Returns a times b, both stored row by row. The sums run in double, so the error measured by
    // expectIdentity comes mostly from the inverse and hardly from this check.
    QX_CAMERA_EXTRINSIC p{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += static_cast<double>(a.data[i * 4 + k]) * b.data[k * 4 + j];
            p.data[i * 4 + j] = static_cast<float>(s);
        }
    }
    return p;
}

void expectIdentity(const QX_CAMERA_EXTRINSIC& m, float tolerance) {
    const QX_CAMERA_EXTRINSIC id = identity();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.data[i], id.data[i], tolerance) << "element " << i;
}

TEST(MappingExtrinsic, IdentityInvertsToItself) {
    const QX_CAMERA_EXTRINSIC id = identity();
    // Starts with values that differ from the identity, so the test cannot pass if nothing is
    // written.
    QX_CAMERA_EXTRINSIC out = matrix({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    ASSERT_EQ(QX_SUCCESS, QXInvertExtrinsic(&id, &out));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out.data[i], id.data[i]) << "element " << i;
}

// Singular matrices give QX_ERR_ERROR and leave the destination as it was.
TEST(MappingExtrinsic, SingularMatricesAreRefused) {
    // The second matrix has the upper rows of a plain translation and is singular only through its
    // last row, so a check of the 3 x 3 part alone would accept it. In the third, two rows cancel
    // each other.
    const struct {
        const char* name;
        QX_CAMERA_EXTRINSIC m;
    } cases[] = {
        {"all zero", matrix({})},
        {"zero last row", matrix({1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 0})},
        {"two equal rows", matrix({1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QX_CAMERA_EXTRINSIC before = matrix({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3});
        QX_CAMERA_EXTRINSIC out = before;
        EXPECT_EQ(QX_ERR_ERROR, QXInvertExtrinsic(&c.m, &out));
        EXPECT_EQ(0, std::memcmp(&out, &before, sizeof out)) << "the destination is untouched";
        // Source and destination are the same object here, so a failed inversion must leave its
        // own input intact: nothing may be stored before the matrix is known to be invertible.
        QX_CAMERA_EXTRINSIC self = c.m;
        EXPECT_EQ(QX_ERR_ERROR, QXInvertExtrinsic(&self, &self));
        EXPECT_EQ(0, std::memcmp(&self, &c.m, sizeof self));
    }
}

// Any invertible matrix, also one that is not a rigid transform: the inverse
// times the matrix is the identity from both sides; inverting in place gives
// the same bits.
TEST(MappingExtrinsic, InvertsGeneralMatricesAlsoInPlace) {
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    // The projective case has a last row other than 0 0 0 1, so transposing the rotation and
    // negating the translation would not invert it. In the last case elimination finds 0 in the
    // first diagonal place and has to exchange rows, although the matrix is invertible.
    const struct {
        const char* name;
        QX_CAMERA_EXTRINSIC m;
    } cases[] = {
        {"rotation and translation", matrix({c, -s, 0, 12, s, c, 0, -40, 0, 0, 1, 55.5f, 0, 0, 0, 1})},
        {"scale and shear", matrix({2, 0.5f, 0, 1, 0, 3, 0.25f, 2, 0.1f, 0, 0.5f, 3, 0, 0, 0, 1})},
        {"projective last row", matrix({1, 2, 0, 0, 0, 1, 3, 0, 4, 0, 1, 2, 0.5f, 0.25f, 0, 2})},
        {"first element zero", matrix({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QX_CAMERA_EXTRINSIC inv{};
        ASSERT_EQ(QX_SUCCESS, QXInvertExtrinsic(&k.m, &inv));
        expectIdentity(product(k.m, inv), 1e-5f);
        expectIdentity(product(inv, k.m), 1e-5f);

        // In place, every source element must have been read before the result overwrites it;
        // comparing bytes with the separate result shows whether that holds.
        QX_CAMERA_EXTRINSIC self = k.m;
        ASSERT_EQ(QX_SUCCESS, QXInvertExtrinsic(&self, &self));
        EXPECT_EQ(0, std::memcmp(&self, &inv, sizeof inv));
    }
}

struct TransformCase {
    const char* name;
    QX_CAMERA_EXTRINSIC m;
    QX_VECT_3F in;
    QX_VECT_3F expected;
};

TEST(MappingTransform, AppliesTheFirstThreeRows) {
    // Each coordinate is one row times (x, y, z, 1). Scale and shear on (1, 2, 3) gives 2 * 1 + 1
    // * 2 = 4, 3 * 2 = 6 and 0.5 * 3 + 1 = 2.5. The unused last row would give 5 + 12 + 21 + 8 =
    // 46, so a division by it would change the point.
    const TransformCase cases[] = {
        {"identity", identity(), {1, 2, 3}, {1, 2, 3}},
        {"translation", matrix({1, 0, 0, 10, 0, 1, 0, -20, 0, 0, 1, 30, 0, 0, 0, 1}), {1, 2, 3}, {11, -18, 33}},
        {"quarter turn about z", matrix({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), {1, 2, 3}, {-2, 1, 3}},
        {"scale and shear", matrix({2, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 1, 0, 0, 0, 1}), {1, 2, 3}, {4, 6, 2.5f}},
        {"last row unused", matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 8}), {1, 2, 3}, {1, 2, 3}},
        {"no depth stays no depth",
         matrix({1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         {kNaN, kNaN, kNaN},
         {kNaN, kNaN, kNaN}},
    };
    for (const TransformCase& c : cases) {
        SCOPED_TRACE(c.name);
        QX_VECT_3F out{-7, -7, -7};
        ASSERT_EQ(QX_SUCCESS, QXMapPoint3dToPoint3d(&c.m, &c.in, 1, &out));
        expectPointNear(out, c.expected, 1e-5f);
    }
}

// The viewer transforms its point arrays in place: every output point uses
// all three input coordinates of its own point, and the inverse, also
// computed in place, brings the points back.
TEST(MappingTransform, TransformAndInverseInPlace) {
    // Each output coordinate depends on all three inputs. If x were stored before y and z are
    // computed, they would be built from the new x and differ from the points in apart.
    QX_CAMERA_EXTRINSIC m = matrix({0.8f, -0.6f, 0.1f, 12, 0.6f, 0.8f, -0.2f, -40, 0.3f, 0.1f, 1.5f, 55, 0, 0, 0, 1});
    const std::vector<QX_VECT_3F> original = {{1, 2, 3}, {-100, 250, 1000}, {kNaN, kNaN, kNaN}, {0.5f, -0.5f, 4}};
    std::vector<QX_VECT_3F> apart(original.size());
    ASSERT_EQ(QX_SUCCESS, QXMapPoint3dToPoint3d(&m, original.data(), 4, apart.data()));

    std::vector<QX_VECT_3F> points = original;
    ASSERT_EQ(QX_SUCCESS, QXMapPoint3dToPoint3d(&m, points.data(), 4, points.data()));
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        // With tolerance 0 the in-place result must equal the separate one; the NaN point goes
        // through the NaN check instead.
        expectPointNear(points[i], apart[i], 0.0f);
    }

    // From here on m holds the inverse, so the next call undoes the first transform. Inverting
    // after both forward transforms is essential to the order of this test.
    ASSERT_EQ(QX_SUCCESS, QXInvertExtrinsic(&m, &m));
    ASSERT_EQ(QX_SUCCESS, QXMapPoint3dToPoint3d(&m, points.data(), 4, points.data()));
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        expectPointNear(points[i], original[i], 1e-3f);
    }
}

// ---- arguments ----------------------------------------------------------------------

struct CallCase {
    const char* name;
    // The lambdas capture the test's locals by reference, so they must be called before that test
    // returns.
    std::function<QX_STATUS()> call;
};

TEST(MappingArguments, NullPointersAreRefused) {
    const QX_CAMERA_CALIB_INFO calib = calibration();
    const QX_CAMERA_EXTRINSIC m = identity();
    // Equal to m from the start, so the memcmp after the loop shows that the refused inversion
    // with a null source stored nothing here.
    QX_CAMERA_EXTRINSIC out = identity();
    QX_DEPTH_PIXEL pixel{320, 240, 1000, 0};
    QX_VECT_3F point{0, 0, 1000};
    uint16_t depth[9] = {};
    // Each case has one null pointer that matters while the other arguments are usable. The "no
    // points" cases go further: a count of 0 excuses neither a null matrix nor a null image that
    // still has 3 x 3 pixels.
    const CallCase cases[] = {
        {"invert: source", [&] { return QXInvertExtrinsic(nullptr, &out); }},
        {"invert: destination", [&] { return QXInvertExtrinsic(&m, nullptr); }},
        {"depth to point: calibration", [&] { return QXMapDepthToPoint3d(nullptr, 3, 3, &pixel, 1, &point, 1); }},
        {"depth to point: pixels", [&] { return QXMapDepthToPoint3d(&calib, 3, 3, nullptr, 1, &point, 1); }},
        {"depth to point: points", [&] { return QXMapDepthToPoint3d(&calib, 3, 3, &pixel, 1, nullptr, 1); }},
        {"point to depth: calibration", [&] { return QXMapPoint3dToDepth(nullptr, &point, 1, 3, 3, &pixel, 1); }},
        {"point to depth: points", [&] { return QXMapPoint3dToDepth(&calib, nullptr, 1, 3, 3, &pixel, 1); }},
        {"point to depth: pixels", [&] { return QXMapPoint3dToDepth(&calib, &point, 1, 3, 3, nullptr, 1); }},
        {"depth image: calibration", [&] { return QXMapDepthImageToPoint3d(nullptr, 1, 1, depth, &point, 1); }},
        {"depth image: image", [&] { return QXMapDepthImageToPoint3d(&calib, 1, 1, nullptr, &point, 1); }},
        {"depth image: points", [&] { return QXMapDepthImageToPoint3d(&calib, 1, 1, depth, nullptr, 1); }},
        {"to depth image: calibration", [&] { return QXMapPoint3dToDepthImage(nullptr, &point, 1, 3, 3, depth, 1); }},
        {"to depth image: points", [&] { return QXMapPoint3dToDepthImage(&calib, nullptr, 1, 3, 3, depth, 1); }},
        {"to depth image: image", [&] { return QXMapPoint3dToDepthImage(&calib, &point, 1, 3, 3, nullptr, 1); }},
        {"to depth image: image, no points",
         [&] { return QXMapPoint3dToDepthImage(&calib, nullptr, 0, 3, 3, nullptr, 1); }},
        {"fill: image", [&] { return QXDepthImageFillEmptyRegion(nullptr, 3, 3); }},
        {"transform: matrix", [&] { return QXMapPoint3dToPoint3d(nullptr, &point, 1, &point); }},
        {"transform: matrix, no points", [&] { return QXMapPoint3dToPoint3d(nullptr, nullptr, 0, nullptr); }},
        {"transform: input", [&] { return QXMapPoint3dToPoint3d(&m, nullptr, 1, &point); }},
        {"transform: output", [&] { return QXMapPoint3dToPoint3d(&m, &point, 1, nullptr); }},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QX_ERR_NULL_POINTER, c.call());
    }
    EXPECT_EQ(0, std::memcmp(&out, &m, sizeof m)) << "nothing written";
    EXPECT_EQ(point.z, 1000);
}

// An array may be null when it holds no element; a calibration or matrix
// never.
TEST(MappingArguments, EmptyArraysMayBeNull) {
    const QX_CAMERA_CALIB_INFO calib = calibration();
    const QX_CAMERA_EXTRINSIC m = identity();
    // Sizes and counts of zero or below both mean no elements. The -4 x -4 image checks the sides
    // themselves, since their product would be 16 pixels and the null arrays would then be needed.
    const CallCase cases[] = {
        {"depth to point", [&] { return QXMapDepthToPoint3d(&calib, 3, 3, nullptr, 0, nullptr, 1); }},
        {"point to depth", [&] { return QXMapPoint3dToDepth(&calib, nullptr, 0, 3, 3, nullptr, 1); }},
        {"depth image without rows", [&] { return QXMapDepthImageToPoint3d(&calib, 640, 0, nullptr, nullptr, 1); }},
        {"depth image of negative size", [&] { return QXMapDepthImageToPoint3d(&calib, -4, -4, nullptr, nullptr, 1); }},
        {"to depth image without pixels",
         [&] { return QXMapPoint3dToDepthImage(&calib, nullptr, 0, 0, 480, nullptr, 1); }},
        {"fill without pixels", [&] { return QXDepthImageFillEmptyRegion(nullptr, 0, 0); }},
        {"transform of no points", [&] { return QXMapPoint3dToPoint3d(&m, nullptr, 0, nullptr); }},
        {"transform of a negative count", [&] { return QXMapPoint3dToPoint3d(&m, nullptr, -3, nullptr); }},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QX_SUCCESS, c.call());
    }
    // A non-positive count transforms nothing.
    QX_VECT_3F p{1, 2, 3};
    // Moves x by 10 and leaves y and z alone, so checking x is enough: a point transformed even
    // once would have x 11 instead of 1.
    const QX_CAMERA_EXTRINSIC shift = matrix({1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(QX_SUCCESS, QXMapPoint3dToPoint3d(&shift, &p, 0, &p));
    EXPECT_EQ(QX_SUCCESS, QXMapPoint3dToPoint3d(&shift, &p, -1, &p));
    EXPECT_EQ(p.x, 1);
}

}  // namespace

// The pointer over a stream tile without a window: the pixel under the
// cursor (zoomed or not, the right and bottom edges outside), the depth a
// cache gives for a pixel, the region drag a tile's sub-device keeps, and
// the points and plane fit of a region over a tilted plane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ImgProc.h"
#include "depth_grid.h"
#include "roi_drag.h"
#include "stream_model.h"
#include "subdevice_model.h"

namespace {

using orvantis::float2;
using orvantis::pixel_pos;
using orvantis::rect;
using orvantis::roi_step;

// ---- pixel under the cursor ---------------------------------------------------

constexpr rect kImage{100, 50, 320, 240};  // a 640 x 480 image at half size
// With the whole image shown, one screen unit covers two pixels: a cursor at x = 260 is (260 -
// 100) / 320 = 0.5 across the tile, which is pixel column 0.5 x 640 = 320.
constexpr float2 kImageSize{640, 480};

// One cursor position and the pixel it must give; an empty `pixel` means the cursor counts as
// outside the tile. GoogleTest finds the friend PrintTo by argument-dependent lookup and prints
// the case name in failure messages instead of the raw bytes.
struct PixelCase {
    const char* name;
    float2 cursor;
    rect zoom;
    std::optional<pixel_pos> pixel;
    friend void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }
};

class PixelUnderCursor : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelUnderCursor, MapsTheCursorThroughTheZoomToAnImagePixel) {
    const PixelCase& c = GetParam();
    // Both sides are optionals, so an expected nullopt matches only an empty result and never
    // pixel (0, 0), which is a valid answer for the top left corner.
    EXPECT_EQ(orvantis::pixel_under_cursor(kImage, c.cursor, c.zoom, kImageSize), c.pixel);
}

constexpr rect kWhole{0, 0, 1, 1};
// A zoom is an origin and a size in fractions of the image. The cursor's fraction of the tile is
// scaled by the size and added to the origin: the tile centre gives 0.5 + 0.5 x 0.5 = 0.75, so
// pixel (480, 360).
constexpr rect kLowerRightQuarter{0.5f, 0.5f, 0.5f, 0.5f};

// The left and top edges belong to the tile, the right (100 + 320 = 420) and bottom (50 + 240 =
// 290) do not. Just inside, 419.9 gives 319.9 / 320 x 640 = 639.8, which is cut down to 639 and
// not rounded up to 640, a column the image does not have.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelUnderCursor,
    testing::Values(PixelCase{"TopLeftCorner", {100, 50}, kWhole, pixel_pos{0, 0}},
                    PixelCase{"HalfWayAcross", {260, 50}, kWhole, pixel_pos{320, 0}},
                    PixelCase{"LastPixelBeforeTheEdges", {419.9f, 289.9f}, kWhole, pixel_pos{639, 479}},
                    PixelCase{"RightEdgeIsOutside", {420, 100}, kWhole, std::nullopt},
                    PixelCase{"BottomEdgeIsOutside", {200, 290}, kWhole, std::nullopt},
                    PixelCase{"LeftOfTheImage", {99.5f, 100}, kWhole, std::nullopt},
                    PixelCase{"AboveTheImage", {200, 49.5f}, kWhole, std::nullopt},
                    PixelCase{"ZoomedTopLeft", {100, 50}, kLowerRightQuarter, pixel_pos{320, 240}},
                    PixelCase{"ZoomedCentre", {260, 170}, kLowerRightQuarter, pixel_pos{480, 360}},
                    PixelCase{"ZoomedNearTheEnd", {419, 289}, kLowerRightQuarter, pixel_pos{639, 479}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

// ---- depth of a pixel ------------------------------------------------------------

struct DepthCase {
    const char* name;
    int x, y;
    // Zero stands for "no depth" as well as for a pixel outside the grid, so the caller cannot
    // tell the two apart.
    float expected;
    friend void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }
};

class GetDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(GetDepth, GivesTheZOfThePointOrZero) {
    // 4 x 3 points on the tilted plane; (1, 1) has no depth; the array ends
    // one point short of the grid, so (3, 2) has none either.
    QX_IMAGE_CACHE cache = footertest::tilted_plane(4, 3);
    // The NaN has to come back as 0: a NaN passed through would fail the comparison below, as NaN
    // equals nothing.
    footertest::set_z(cache, 1, 1, std::numeric_limits<float>::quiet_NaN());
    // `points` is sized in bytes, so this drops exactly one point. Of the 12 points 11 remain; (3,
    // 2) has index 2 x 4 + 3 = 11 and falls off the end, while (2, 2) at index 10 is the last one
    // left.
    cache.points.resize(cache.points.size() - sizeof(QX_VECT_3F));
    const DepthCase& c = GetParam();
    EXPECT_EQ(orvantis::get_depth(cache, c.x, c.y), c.expected);
}

// Column 4 of row 0 is the telling case: its index 0 x 4 + 4 = 4 lies inside the array and belongs
// to (0, 1), so a check of the index alone would return another pixel's depth. Column and row must
// each be checked against the grid.
INSTANTIATE_TEST_SUITE_P(Cases, GetDepth,
                         testing::Values(DepthCase{"Centre", 2, 1, footertest::plane_point(4, 3, 2, 1).z},
                                         DepthCase{"FirstPoint", 0, 0, footertest::plane_point(4, 3, 0, 0).z},
                                         DepthCase{"LastPointInTheArray", 2, 2, footertest::plane_point(4, 3, 2, 2).z},
                                         DepthCase{"NanIsZero", 1, 1, 0}, DepthCase{"BeyondTheShortArray", 3, 2, 0},
                                         DepthCase{"ColumnPastTheWidth", 4, 0, 0}, DepthCase{"NegativeRow", 0, -1, 0},
                                         DepthCase{"RowPastTheHeight", 0, 3, 0}),
                         [](const testing::TestParamInfo<DepthCase>& info) { return info.param.name; });

// The size claims a 4 x 3 grid and (1, 1) lies within it, so the answer has to come from the
// length of the point array and not from the width and height.
TEST(GetDepthOfACacheWithoutPoints, IsZero) {
    QX_IMAGE_CACHE cache;
    cache.width = 4;
    cache.height = 3;
    EXPECT_EQ(orvantis::get_depth(cache, 1, 1), 0);
}

// ---- region drag ---------------------------------------------------------------

// A depth sub-device without a device and the drag corners of one tile.
class RegionDrag : public ::testing::Test {
protected:
    // Must stay declared before `sub`: members are initialised in declaration order, and the
    // initialiser of `sub` uses this string.
    std::string error;
    orvantis::subdevice_model sub{nullptr, orvantis::subdevice_model::kDepthType, error};
    orvantis::roi_drag drag;

    // Plays one UI frame. The state of the drag lives in `sub` and `drag` between calls, so the
    // steps of a test build on each other and their order matters.
    roi_step step(float2 cursor, bool down) { return orvantis::step_roi_drag(sub, drag, kImage, cursor, down); }
    // Reads the region back into a fresh vector, so corners from an earlier call cannot linger in
    // the result; it is empty when there is no region.
    std::vector<float2> corners() const {
        std::vector<float2> out;
        sub.get_roi_info(out);
        return out;
    }
    // A screen point given in the image's normalised units.
    static float2 at(float nx, float ny) { return {kImage.x + nx * kImage.w, kImage.y + ny * kImage.h}; }
};

// The tolerance absorbs the rounding when a corner goes from image fractions to screen units and
// back. For values such as 50 or 200 it is finer than the spacing of floats, so there the match is
// in effect exact.
MATCHER_P2(IsCorner, x, y, "") { return std::fabs(arg.x - x) < 1e-6f && std::fabs(arg.y - y) < 1e-6f; }

TEST_F(RegionDrag, PressDragAndReleaseInsideLeaveAFinishedRegion) {
    EXPECT_EQ(step(at(0.25f, 0.25f), false), roi_step::none) << "hovering draws nothing";
    EXPECT_EQ(step(at(0.25f, 0.25f), true), roi_step::started);
    EXPECT_TRUE(sub.get_roi_draw_flag());
    EXPECT_TRUE(corners().empty()) << "one corner makes no region yet";

    EXPECT_EQ(step(at(0.5f, 0.75f), true), roi_step::dragged);
    EXPECT_THAT(corners(), testing::ElementsAre(IsCorner(0.25f, 0.25f), IsCorner(0.5f, 0.75f)));
    // The type reads 0 while the button is down and turns to 1 on release; the overlay cases
    // further down use the same two values.
    EXPECT_EQ(sub.get_roi_fraw_type(), 0);

    EXPECT_EQ(step(at(0.75f, 0.5f), true), roi_step::dragged) << "the far corner follows the cursor";
    EXPECT_EQ(step(at(0.75f, 0.5f), false), roi_step::released);
    EXPECT_FALSE(sub.get_roi_draw_flag());
    EXPECT_EQ(sub.get_roi_fraw_type(), 1);
    // The second drag step replaced the far corner (0.5, 0.75) instead of adding a third one, and
    // the release left it where the last drag step had put it.
    EXPECT_THAT(corners(), testing::ElementsAre(IsCorner(0.25f, 0.25f), IsCorner(0.75f, 0.5f)));

    // A finished region stays while the cursor moves, inside or out.
    EXPECT_EQ(step(at(0.1f, 0.1f), false), roi_step::none);
    // This cursor is outside the tile, yet nothing is cancelled, because leaving the tile ends a
    // region only while a drag is under way.
    EXPECT_EQ(step({0, 0}, false), roi_step::none);
    EXPECT_EQ(corners().size(), 2u);
}

TEST_F(RegionDrag, LeavingTheTileDuringADragCancelsTheRegion) {
    step(at(0.25f, 0.25f), true);
    step(at(0.5f, 0.5f), true);
    // Makes sure there is a region to cancel; without it the emptiness check below would pass even
    // if cancelling did nothing.
    ASSERT_EQ(corners().size(), 2u);
    // The right edge itself is outside.
    EXPECT_EQ(step({kImage.x + kImage.w, kImage.y + 10}, true), roi_step::cancelled);
    EXPECT_FALSE(sub.get_roi_draw_flag());
    EXPECT_TRUE(corners().empty());
    EXPECT_EQ(step(at(0.5f, 0.5f), false), roi_step::none) << "coming back with the button up starts nothing";
}

TEST_F(RegionDrag, AButtonHeldStillLeavesNoRegionAndAClickKeepsThePreviousOne) {
    step(at(0.25f, 0.25f), true);
    step(at(0.75f, 0.75f), true);
    step(at(0.75f, 0.75f), false);
    ASSERT_EQ(corners().size(), 2u);

    // Pressed and released on the next frame: no corner was dragged.
    EXPECT_EQ(step(at(0.5f, 0.5f), true), roi_step::started);
    // The press alone does not touch the stored corners. They are replaced at the first drag step,
    // which this click never reaches, so the earlier region survives.
    EXPECT_EQ(step(at(0.5f, 0.5f), false), roi_step::released);
    EXPECT_THAT(corners(), testing::ElementsAre(IsCorner(0.25f, 0.25f), IsCorner(0.75f, 0.75f)));

    // Held still over two frames: both corners at one place, no region.
    step(at(0.5f, 0.5f), true);
    // The second frame with the button down counts as a drag step even though the cursor has not
    // moved, so it overwrites the previous region with one of no size, which is then reported as
    // no corners.
    step(at(0.5f, 0.5f), true);
    step(at(0.5f, 0.5f), false);
    EXPECT_TRUE(corners().empty());
}

struct SmallCase {
    const char* name;
    // Fractions of the rectangle, in the order they were dragged; the first corner need not be the
    // upper left one.
    std::vector<float2> corners;
    bool warned;
    friend void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }
};

class RegionTooSmall : public ::testing::TestWithParam<SmallCase> {};

TEST_P(RegionTooSmall, WarnsAtNineScreenUnitsOrLessInEitherDirection) {
    // 512 x 256 screen units: a unit is 1/512 across and 1/256 down, both
    // exact in float.
    constexpr rect r{0, 0, 512, 256};
    EXPECT_EQ(orvantis::roi_too_small(r, GetParam().corners), GetParam().warned);
}

// Nine units in one direction are enough to warn, however large the other is: "NineWide" is 9
// across but 0.5 x 256 = 128 down. The leftward drag has a signed width of -10, which would pass
// for small unless the absolute value is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionTooSmall,
    testing::Values(SmallCase{"NineWide", {{0.25f, 0.25f}, {0.25f + 9 / 512.0f, 0.75f}}, true},
                    SmallCase{"NineHigh", {{0.25f, 0.25f}, {0.75f, 0.25f + 9 / 256.0f}}, true},
                    SmallCase{"TenWideAndHigh", {{0.25f, 0.25f}, {0.25f + 10 / 512.0f, 0.25f + 10 / 256.0f}}, false},
                    SmallCase{"TenWideDraggedLeftwards", {{0.25f + 10 / 512.0f, 0.5f}, {0.25f, 0.25f}}, false},
                    SmallCase{"NoRegion", {}, false}),
    [](const testing::TestParamInfo<SmallCase>& info) { return info.param.name; });

struct OverlayCase {
    const char* name;
    int type;
    // Corners in screen units, not fractions, as the limits for drawing are distances on the
    // screen.
    std::vector<float2> offsets;
    bool drawn;
    friend void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.name; }
};

class RegionOverlay : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(RegionOverlay, IsDrawnForARegionWorthSeeing) {
    EXPECT_EQ(orvantis::roi_overlay_shown(GetParam().type, GetParam().offsets), GetParam().drawn);
}

// A finished region needs enough extent in both directions: 30 x 0.5 is not drawn, 1 x 1 is.
// During a drag one direction is enough and the limit is far lower, so a line of 0 x 0.01 shows
// while a movement of 0.0005 does not.
INSTANTIATE_TEST_SUITE_P(Cases, RegionOverlay,
                         testing::Values(OverlayCase{"FinishedOneUnitSquare", 1, {{10, 10}, {11, 11}}, true},
                                         OverlayCase{"FinishedTooFlat", 1, {{10, 10}, {40, 10.5f}}, false},
                                         OverlayCase{"DraggingALine", 0, {{10, 10}, {10, 10.01f}}, true},
                                         OverlayCase{"DraggingStill", 0, {{10, 10}, {10.0005f, 10}}, false},
                                         OverlayCase{"NoCorners", 1, {}, false}),
                         [](const testing::TestParamInfo<OverlayCase>& info) { return info.param.name; });

TEST(RegionScreenOffsets, ScaleTheCornersToTheRectangle) {
    // The offsets are relative to the rectangle's own corner: its position (7, 9) is not added.
    // The first corner gives 0.25 x 200 = 50 and 0.5 x 100 = 50.
    const auto offsets = orvantis::roi_screen_offsets({7, 9, 200, 100}, {{0.25f, 0.5f}, {1, 0}});
    EXPECT_THAT(offsets, testing::ElementsAre(IsCorner(50, 50), IsCorner(200, 0)));
}

// ---- region points and the plane fit ------------------------------------------------

TEST(RegionPoints, ATiltedPlaneGivesItsMeanItsDistanceAndNoPlanarity) {
    constexpr int kW = 64, kH = 48;
    QX_IMAGE_CACHE cache = footertest::tilted_plane(kW, kH);
    // Columns 16 to 39 and rows 12 to 35 (trunc of 64 x 0.25 ... 64 x
    // 0.625, 48 x 0.25 ... 48 x 0.75); one point without depth in it.
    footertest::set_z(cache, 20, 20, std::numeric_limits<float>::quiet_NaN());
    // The corners run from upper right to lower left, so the code has to sort each axis before it
    // walks the grid.
    const std::vector<float2> corners{{0.625f, 0.25f}, {0.25f, 0.75f}};

    const auto points = orvantis::roi_points_of(cache, corners);
    ASSERT_TRUE(points.has_value());
    // The end column 40 and end row 36 are excluded, which leaves 24 x 24 = 576 points, less the
    // one whose depth is NaN.
    ASSERT_EQ(points->size(), 24u * 24u - 1u);
    // The first and last points pin down the range and the order: the walk starts at the region's
    // upper left pixel and ends at its lower right one.
    const QX_VECT_3F first = points->front();
    const QX_VECT_3F last = points->back();
    EXPECT_EQ(first.x, footertest::plane_point(kW, kH, 16, 12).x);
    EXPECT_EQ(first.y, footertest::plane_point(kW, kH, 16, 12).y);
    EXPECT_EQ(last.x, footertest::plane_point(kW, kH, 39, 35).x);
    EXPECT_EQ(last.y, footertest::plane_point(kW, kH, 39, 35).y);

    double expected_mean = 0;
    for (int row = 12; row < 36; ++row) {
        for (int column = 16; column < 40; ++column) {
            // Skips the same point that lost its depth above; the sum then covers exactly the
            // points returned, and their number is the right divisor.
            if (row != 20 || column != 20) expected_mean += footertest::plane_point(kW, kH, column, row).z;
        }
    }
    expected_mean /= static_cast<double>(points->size());

    // `points` is const, so the fit is given a copy it can modify.
    std::vector<QX_VECT_3F> fit = *points;
    float mean = 0, plane = 0, planarity = 0;
    ASSERT_TRUE(orvantis::pointcloud_plane_test(fit, mean, plane, planarity));
    EXPECT_NEAR(mean, expected_mean, 1e-2);
    // Distance of z = b + sx x + sy y from the origin: b / |(-sx, -sy, 1)|.
    const double distance = footertest::kBase / std::sqrt(1.0 + footertest::kSlopeX * footertest::kSlopeX +
                                                          footertest::kSlopeY * footertest::kSlopeY);
    // The normal of a plane may point either way, which flips the sign of the distance, so the
    // magnitude is compared.
    EXPECT_NEAR(std::fabs(plane), distance, 1e-2);
    // All the points lie on one plane, so nothing is left over beyond rounding.
    EXPECT_NEAR(planarity, 0, 1e-2);
}

TEST(RegionPoints, AreNoneWithoutTwoCornersOrAWholeGrid) {
    QX_IMAGE_CACHE cache = footertest::tilted_plane(8, 6);
    const std::vector<float2> corners{{0, 0}, {1, 1}};
    ASSERT_TRUE(orvantis::roi_points_of(cache, corners).has_value());
    // A corner at 1 maps to the excluded end, column 8 and row 6, so the last column and row are
    // still taken: 8 x 6 = 48.
    EXPECT_EQ(orvantis::roi_points_of(cache, corners)->size(), 48u) << "the corners (0, 0) and (1, 1) take all";
    EXPECT_FALSE(orvantis::roi_points_of(cache, {{0, 0}}).has_value());

    // One byte is missing, not a whole point, and that already rules out every region. This is
    // stricter than get_depth, which still answers for the pixels a short array does hold.
    cache.points.resize(cache.points.size() - 1);
    EXPECT_FALSE(orvantis::roi_points_of(cache, corners).has_value()) << "a short point array is not read";
    EXPECT_FALSE(orvantis::roi_points_of(QX_IMAGE_CACHE{}, corners).has_value());
}

}  // namespace

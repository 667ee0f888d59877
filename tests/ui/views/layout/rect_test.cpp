// The rectangle operations of the view code: fitting an aspect ratio,
// mapping a normalised rectangle, keeping a rectangle inside another.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "rect.h"
#include "rect_expect.h"

namespace {

using orvantis::float2;
using orvantis::rect;

// Runs tables of named cases through adjust_ratio, unnormalize and enclose_in, each called on the
// case's self rectangle. Results are compared side by side with a small float tolerance, and the
// case name is traced so a failure points to its row. The tables cover ordinary geometry as well
// as zero, negative, NaN and infinite sides.
struct FitCase {
    const char* name;
    rect self;
    float2 size;
    rect expected;
};

// For VGA in the 500 x 568 cell the width limits: the height is 500 * 480 / 640 = 375, leaving 193
// spare, and 32 + 96.5 = 128.5 floors to 128. In the 1000 x 268 cell the height limits, and half
// of the spare width floors to x = 321.
TEST(RectAdjustRatio, FitsTheLargestCentredRectangleWithAFlooredPosition) {
    const std::vector<FitCase> cases = {
        {"wide into square", {0, 0, 100, 100}, {200, 100}, {0, 25, 100, 50}},
        {"tall into square", {0, 0, 100, 100}, {100, 200}, {25, 0, 50, 100}},
        {"same ratio keeps the rectangle", {10, 20, 100, 100}, {1, 1}, {10, 20, 100, 100}},
        // 0.7 + 0.5 * floor(3) = 2.2 floors to 2; the size is not rounded.
        {"position floored", {0.7f, 0, 103, 100}, {1, 1}, {2, 0, 100, 100}},
        {"VGA into a tall cell", {0, 32, 500, 568}, {640, 480}, {0, 128, 500, 375}},
        {"VGA into a wide cell", {0, 32, 1000, 268}, {640, 480}, {321, 32, 268.0f * 640 / 480, 268}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A width such as 268 * 640 / 480 has no exact float value, hence the tolerant comparison.
        vxtest::expectRectEq(c.self.adjust_ratio(c.size), c.expected);
    }
}

// Either the size or the cell itself can be the bad side. The centre is still start plus half the
// side, so a cell at y 0 with height -20 expects y = -10.
TEST(RectAdjustRatio, ASideThatIsNotPositiveGivesAnEmptyFiniteRectangleAtTheCentre) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<FitCase> cases = {
        {"no frame yet", {0, 0, 100, 50}, {0, 0}, {50, 25, 0, 0}},
        {"height 0", {0, 0, 100, 50}, {640, 0}, {50, 25, 0, 0}},
        {"width 0", {0, 0, 100, 50}, {0, 480}, {50, 25, 0, 0}},
        {"negative width", {0, 0, 100, 50}, {-640, 480}, {50, 25, 0, 0}},
        {"negative height", {10, 10, 100, 50}, {640, -480}, {60, 35, 0, 0}},
        {"NaN size", {0, 0, 100, 50}, {nan, 480}, {50, 25, 0, 0}},
        {"infinite size", {0, 0, 100, 50}, {inf, 480}, {50, 25, 0, 0}},
        {"cell without height", {10, 10, 100, 0}, {640, 480}, {60, 10, 0, 0}},
        {"cell shorter than nothing", {0, 0, 100, -20}, {640, 480}, {50, -10, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rect fitted = c.self.adjust_ratio(c.size);
        EXPECT_TRUE(vxtest::isFinite(fitted)) << ::testing::PrintToString(fitted);
        vxtest::expectRectEq(fitted, c.expected);
        // The same input gives a rectangle that compares equal: a layout
        // built from it settles.
        EXPECT_EQ(fitted, c.self.adjust_ratio(c.size));
    }
}

// Shared by the next two tests: into is the rectangle mapped onto in the first and the container
// in the second.
struct MapCase {
    const char* name;
    rect self;
    rect into;
    rect expected;
};

// In the "part" row x is 100 + 0.25 * 400 = 200 and y is 200 + 0.5 * 800 = 600. With a zero width
// the x offset vanishes as well, leaving x at 100, while the vertical values are unaffected.
TEST(RectUnnormalize, MapsIntoTheRectangleAndAZeroSideCollapsesToItsStart) {
    const std::vector<MapCase> cases = {
        {"whole", {0, 0, 1, 1}, {100, 200, 400, 800}, {100, 200, 400, 800}},
        {"part", {0.25f, 0.5f, 0.5f, 0.25f}, {100, 200, 400, 800}, {200, 600, 200, 200}},
        {"w 0", {0.25f, 0.5f, 0.5f, 0.25f}, {100, 200, 0, 800}, {100, 600, 0, 200}},
        {"h 0", {0.25f, 0.5f, 0.5f, 0.25f}, {100, 200, 400, 0}, {200, 200, 200, 0}},
        {"both 0", {0.25f, 0.5f, 0.5f, 0.25f}, {100, 200, 0, 0}, {100, 200, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::expectRectEq(c.self.unnormalize(c.into), c.expected);
    }
}

// The container spans x 100 to 300 and y 100 to 200. A 50 x 50 rectangle at (280, 170) would end
// at (330, 220), so it moves back to (250, 150). An equal size still fits, but one unit more on
// either side returns the whole container.
TEST(RectEncloseIn, MovesInsideKeepingTheSizeOrGivesTheContainer) {
    const rect c{100, 100, 200, 100};
    const std::vector<MapCase> cases = {
        {"inside stays", {150, 120, 50, 50}, c, {150, 120, 50, 50}},
        {"left and top pushed in", {80, 90, 50, 50}, c, {100, 100, 50, 50}},
        {"right and bottom pushed in", {280, 170, 50, 50}, c, {250, 150, 50, 50}},
        {"same size moved onto it", {0, 0, 200, 100}, c, {100, 100, 200, 100}},
        {"wider gives the container", {150, 120, 201, 10}, c, c},
        {"taller gives the container", {150, 120, 10, 101}, c, c},
        {"w 0 keeps its place", {150, 120, 0, 50}, c, {150, 120, 0, 50}},
        {"w 0 past the right edge", {350, 120, 0, 50}, c, {300, 120, 0, 50}},
    };
    // This c is the case and hides the container c above, which the table has already copied into
    // its rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::expectRectEq(c.self.enclose_in(c.into), c.expected);
    }
}

}  // namespace

// Zooming and panning a tile: the wheel zooms in on the cursor and out about
// the view's centre, a drag pans at 1.1 times the mouse, and the visible
// part never leaves the image.
#include <gtest/gtest.h>

#include <vector>

#include "rect_expect.h"
#include "tile_zoom.h"

namespace {

using orvantis::float2;
using orvantis::get_normalized_zoom;
using orvantis::rect;

// A 4:3 image drawn at (100, 100), 400 x 300 screen units.
const rect kImage{100, 100, 400, 300};
const rect kWhole{0, 0, 1, 1};

TEST(TileZoom, TheWheelPicksTheFactor) {
    struct Case {
        int wheel;
        float factor;
    };
    for (const auto& c : std::vector<Case>{{1, 0.9f}, {3, 0.9f}, {-1, 1.1f}, {-2, 1.1f}, {0, 1}}) {
        SCOPED_TRACE(c.wheel);
        EXPECT_FLOAT_EQ(orvantis::wheel_zoom_factor(c.wheel), c.factor);
    }
}

struct ZoomCase {
    const char* name;
    rect zoom;
    float2 cursor;
    float factor;
    rect expected;
};

TEST(TileZoom, WheelStepsZoomInOnTheCursorAndOutAboutTheCentre) {
    const std::vector<ZoomCase> cases = {
        // 90 % of 400 x 300 centred on the cursor.
        {"in at the centre", kWhole, {300, 250}, 0.9f, {0.05f, 0.05f, 0.9f, 0.9f}},
        // Centred on the cursor where it can be: kept inside the view.
        {"in at the top-left corner", kWhole, {101, 101}, 0.9f, {0, 0, 0.9f, 0.9f}},
        {"in at the bottom-right corner", kWhole, {499, 399}, 0.9f, {0.1f, 0.1f, 0.9f, 0.9f}},
        // 110 % about the centre of the visible part.
        {"out", {0.05f, 0.05f, 0.9f, 0.9f}, {150, 150}, 1.1f, {0.005f, 0.005f, 0.99f, 0.99f}},
        // Past the whole image: the whole image again.
        {"out snaps back", {0.005f, 0.005f, 0.99f, 0.99f}, {300, 250}, 1.1f, kWhole},
        {"out of the whole image", kWhole, {300, 250}, 1.1f, kWhole},
        // A 40 x 30 view: the longer side stays at 40.
        {"in at the floor", {0.25f, 0.25f, 0.1f, 0.1f}, {220, 190}, 0.9f, {0.25f, 0.25f, 0.1f, 0.1f}},
        {"factor 1", {0.25f, 0.25f, 0.5f, 0.5f}, {300, 250}, 1, {0.25f, 0.25f, 0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::expectRectEq(get_normalized_zoom(c.zoom, kImage, c.cursor, c.cursor, false, c.factor), c.expected);
    }
}

TEST(TileZoom, ZoomingInStopsWhenTheLongerSideReaches40Units) {
    rect zoom = kWhole;
    for (int step = 0; step < 60; ++step) {
        zoom = get_normalized_zoom(zoom, kImage, {300, 250}, {300, 250}, false, 0.9f);
    }
    const rect visible = zoom.unnormalize(kImage);
    EXPECT_NEAR(visible.w, 40, 0.01f);
    EXPECT_NEAR(visible.h, 30, 0.01f);
}

TEST(TileZoom, ADragPansAtTheSpeedOfTheMouseTimes1Point1AndStopsAtTheEdges) {
    const rect half{0.25f, 0.25f, 0.5f, 0.5f};  // (200, 175, 200, 150) on screen
    struct DragCase {
        const char* name;
        rect zoom;
        float2 anchor;
        float2 cursor;
        rect expected;
    };
    const std::vector<DragCase> cases = {
        // The mouse moves 10 left: the view moves 11 right.
        {"left", half, {310, 250}, {300, 250}, {111.0f / 400, 0.25f, 0.5f, 0.5f}},
        {"up and right", half, {300, 250}, {310, 240}, {89.0f / 400, 86.0f / 300, 0.5f, 0.5f}},
        {"far left stops at the right edge", half, {490, 250}, {300, 250}, {0.5f, 0.25f, 0.5f, 0.5f}},
        {"far down-right stops at the top-left", half, {110, 110}, {400, 300}, {0, 0, 0.5f, 0.5f}},
        {"no move", half, {300, 250}, {300, 250}, half},
        {"an unzoomed image stays whole", kWhole, {310, 260}, {300, 250}, kWhole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The held button wins over the wheel's factor.
        vxtest::expectRectEq(get_normalized_zoom(c.zoom, kImage, c.cursor, c.anchor, true, 0.9f), c.expected);
    }
}

TEST(TileZoom, TheCursorOutsideTheImageChangesNothing) {
    const rect half{0.25f, 0.25f, 0.5f, 0.5f};
    // The left and top edges belong to the image, the right and bottom not.
    EXPECT_NE(get_normalized_zoom(half, kImage, {100, 100}, {100, 100}, false, 0.9f), half);
    for (const float2 cursor : {float2{500, 250}, float2{300, 400}, float2{99, 250}, float2{300, 99}}) {
        SCOPED_TRACE(::testing::Message() << cursor.x << ", " << cursor.y);
        EXPECT_EQ(get_normalized_zoom(half, kImage, cursor, cursor, false, 0.9f), half);
        EXPECT_EQ(get_normalized_zoom(half, kImage, cursor, {0, 0}, true, 1), half);
    }
    // An image without area holds no cursor: no division by its zero side.
    const rect flat{100, 100, 400, 0};
    EXPECT_EQ(get_normalized_zoom(half, flat, {300, 100}, {300, 100}, false, 0.9f), half);
}

}  // namespace

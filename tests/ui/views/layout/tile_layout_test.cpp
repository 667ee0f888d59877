// The tile layout: the arrangement that covers the most area wins, tiles
// fill the columns top to bottom, and a change is animated on the stepped
// clock.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "SteppedUiClock.h"
#include "rect_expect.h"
#include "tile_layout.h"

namespace {

using namespace std::chrono_literals;
using orvantis::choose_layout;
using orvantis::evaluate_layout;
using orvantis::generate_layout;
using orvantis::kTileHeaderHeight;
using orvantis::layout_animation;
using orvantis::layout_map;
using orvantis::layout_purpose;
using orvantis::layout_tile;
using orvantis::rect;

constexpr orvantis::float2 kVga{640, 480};

TEST(TileLayout, TwoColumnsBeatOneForTwoVgaTilesIn1000By600) {
    const rect viewport{0, 0, 1000, 600};
    const std::vector<layout_tile> tiles = {{0, kVga}, {1, kVga}};

    const layout_map one = generate_layout(viewport, kTileHeaderHeight, 1, tiles);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_NEAR(one.at(0).w, 357.33f, 0.01f);
    EXPECT_FLOAT_EQ(one.at(0).h, 268);
    EXPECT_NEAR(evaluate_layout(one), 191531, 1);

    const layout_map two = generate_layout(viewport, kTileHeaderHeight, 2, tiles);
    EXPECT_FLOAT_EQ(evaluate_layout(two), 375000);

    const layout_map best = choose_layout(viewport, tiles, layout_purpose::streams_2d);
    EXPECT_EQ(best, two);
    vxtest::expectRectEq(best.at(0), {0, 128, 500, 375});
    vxtest::expectRectEq(best.at(1), {500, 128, 500, 375});
}

TEST(TileLayout, TilesFillColumnMajorInTheOrderGivenBelowTheirHeaders) {
    // Slots in the order the view model hands them over, not slot order.
    const rect viewport{10, 20, 1000, 600};
    const std::vector<layout_tile> tiles = {{2, kVga}, {0, kVga}, {3, kVga}};

    const layout_map two = generate_layout(viewport, kTileHeaderHeight, 2, tiles);
    // Cells of 500 x 300, 268 high below the header: a 357.33 x 268 image
    // centred in each. The first column holds two tiles, the second one.
    ASSERT_EQ(two.size(), 3u);
    vxtest::expectRectEq(two.at(2), {81, 52, 268.0f * 640 / 480, 268});
    vxtest::expectRectEq(two.at(0), {81, 352, 268.0f * 640 / 480, 268});
    vxtest::expectRectEq(two.at(3), {581, 52, 268.0f * 640 / 480, 268});
}

TEST(TileLayout, NothingToArrangeGivesAnEmptyLayout) {
    const rect viewport{0, 0, 1000, 600};
    EXPECT_TRUE(generate_layout(viewport, kTileHeaderHeight, 0, {{0, kVga}}).empty());
    EXPECT_TRUE(choose_layout(viewport, {}, layout_purpose::streams_2d).empty());
    EXPECT_TRUE(choose_layout(viewport, {}, layout_purpose::registration).empty());
}

TEST(TileLayout, ATieKeepsFewerColumns) {
    // Two square tiles in 400 x 464: one column gives 200 x 200 cells below
    // the headers, two columns cells 200 wide; both cover 80,000.
    const rect viewport{0, 0, 400, 464};
    const std::vector<layout_tile> tiles = {{0, {1, 1}}, {1, {1, 1}}};
    const layout_map one = generate_layout(viewport, kTileHeaderHeight, 1, tiles);
    const layout_map two = generate_layout(viewport, kTileHeaderHeight, 2, tiles);
    ASSERT_EQ(evaluate_layout(one), evaluate_layout(two));
    ASSERT_NE(one, two);

    EXPECT_EQ(choose_layout(viewport, tiles, layout_purpose::streams_2d), one);
    vxtest::expectRectEq(one.at(0), {100, 32, 200, 200});
    vxtest::expectRectEq(one.at(1), {100, 264, 200, 200});
}

TEST(TileLayout, TheRegistrationViewTriesAtMostTwoColumns) {
    // A wide, low stream area where three columns cover the most.
    const rect viewport{0, 0, 3000, 400};
    const std::vector<layout_tile> tiles = {{0, kVga}, {1, kVga}, {2, kVga}};
    const layout_map two = generate_layout(viewport, kTileHeaderHeight, 2, tiles);
    const layout_map three = generate_layout(viewport, kTileHeaderHeight, 3, tiles);
    ASSERT_GT(evaluate_layout(three), evaluate_layout(two));

    EXPECT_EQ(choose_layout(viewport, tiles, layout_purpose::streams_2d), three);
    EXPECT_EQ(choose_layout(viewport, tiles, layout_purpose::registration), two);
}

TEST(TileLayout, ATileWithoutAFrameGetsAnEmptyRectangleAtItsCellCentre) {
    const rect viewport{0, 0, 1000, 600};
    const std::vector<layout_tile> tiles = {{0, kVga}, {1, {0, 0}}, {2, {640, 0}}};
    const layout_map best = choose_layout(viewport, tiles, layout_purpose::streams_2d);
    ASSERT_EQ(best.size(), 3u);
    for (const auto& [slot, r] : best) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(vxtest::isFinite(r)) << ::testing::PrintToString(r);
    }
    // Two columns of 500 x 300 cells: slot 1 below slot 0, slot 2 at the
    // top of the second column.
    vxtest::expectRectEq(best.at(1), {250, 332 + 268.0f / 2, 0, 0});
    vxtest::expectRectEq(best.at(2), {750, 32 + 268.0f / 2, 0, 0});
}

// The layout animation on the stepped clock.
class TileLayoutAnimation : public ::testing::Test {
protected:
    layout_map step(const layout_map& target) { return get_interpolated_layout(state, target, clock.now()); }

    vxtest::SteppedUiClock clock;
    layout_animation state;
};

TEST_F(TileLayoutAnimation, ANewTileGrowsFromItsCentreEasingInAndOut) {
    clock.advance(5000ms);
    const layout_map target = {{0, {100, 200, 400, 300}}};
    struct Case {
        std::chrono::milliseconds at;
        float s;  // share of the way from the centre point to the target
    };
    // Smoothstep (3 - 2t) t^2 of t = whole milliseconds / 100.
    const std::vector<Case> cases = {{0ms, 0},     {25ms, 0.15625f}, {50ms, 0.5f},
                                     {75ms, 0.84375f}, {100ms, 1},       {250ms, 1}};
    const rect centre{300, 350, 0, 0};
    const auto start = clock.ms();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.count());
        clock.advance(std::chrono::milliseconds(start + c.at.count() - clock.ms()));
        const layout_map drawn = step(target);
        ASSERT_EQ(drawn.size(), 1u);
        const rect& to = target.at(0);
        vxtest::expectRectEq(drawn.at(0), {c.s * to.x + (1 - c.s) * centre.x, c.s * to.y + (1 - c.s) * centre.y,
                                           c.s * to.w, c.s * to.h});
    }
    EXPECT_EQ(step(target), target);
}

TEST_F(TileLayoutAnimation, PartialMillisecondsDoNotCount) {
    const layout_map target = {{0, {0, 0, 100, 100}}};
    step(target);
    clock.advance(99ms);
    const auto now = clock.now() + std::chrono::microseconds(999);
    const layout_map drawn = get_interpolated_layout(state, target, now);
    EXPECT_LT(drawn.at(0).w, 100);
    EXPECT_EQ(get_interpolated_layout(state, target, clock.now() + 1ms), target);
}

TEST_F(TileLayoutAnimation, AMoveRunsFromTheOldPlaceAndARemovedTileVanishesAtOnce) {
    const layout_map before = {{0, {0, 0, 100, 100}}, {1, {100, 0, 100, 100}}};
    step(before);
    clock.advance(100ms);
    ASSERT_EQ(step(before), before);

    const layout_map after = {{0, {50, 40, 200, 150}}};
    clock.advance(1000ms);
    layout_map drawn = step(after);
    ASSERT_EQ(drawn.size(), 1u);
    vxtest::expectRectEq(drawn.at(0), before.at(0));
    clock.advance(50ms);
    vxtest::expectRectEq(step(after).at(0), {25, 20, 150, 125});
    clock.advance(50ms);
    EXPECT_EQ(step(after), after);
}

TEST_F(TileLayoutAnimation, AChangeDuringATransitionRestartsFromThePreviousTarget) {
    const layout_map a = {{0, {0, 0, 100, 100}}};
    const layout_map b = {{0, {200, 0, 100, 100}}};
    const layout_map c = {{0, {400, 0, 100, 100}}};
    step(a);
    clock.advance(100ms);
    step(a);
    step(b);
    clock.advance(50ms);
    vxtest::expectRectEq(step(b).at(0), {100, 0, 100, 100});

    // Halfway to b the target moves on: the new transition starts at b,
    // not where the tile was drawn.
    vxtest::expectRectEq(step(c).at(0), b.at(0));
    clock.advance(50ms);
    vxtest::expectRectEq(step(c).at(0), {300, 0, 100, 100});
}

TEST_F(TileLayoutAnimation, ALayoutWithATileWithoutAFrameSettles) {
    // Recomputed every frame, as the view model does; an unchanged layout
    // must compare equal so the transition runs out.
    const rect viewport{0, 0, 1000, 600};
    const std::vector<layout_tile> tiles = {{0, kVga}, {1, {0, 0}}, {3, {640, 0}}};
    for (int frame = 0; frame < 8; ++frame) {
        step(choose_layout(viewport, tiles, layout_purpose::streams_2d));
        clock.advance(20ms);
    }
    const layout_map target = choose_layout(viewport, tiles, layout_purpose::streams_2d);
    ASSERT_EQ(target.size(), tiles.size());
    EXPECT_EQ(step(target), target);
}

}  // namespace

// The pure rules of the viewer's Dear ImGui additions: stepped slider
// snapping, the range slider's choice of handle and the UI-scale geometry.
#include "imgui_binding.h"
#include "imgui_ext.h"

#include <gtest/gtest.h>

namespace {

using orvantis::gui::pick_range_handle;
using orvantis::gui::range_handle;

// Steps count from v_min and not from zero: with minimum 1 and step 4 the stops are 1, 5, 9 and
// 13, so 10 gives 9, where counting from zero would give 8. From -10 with step 5, the value -3
// lies 7 above the minimum, one whole step fits, and the result is -5.
TEST(ImguiSteppedSlider, SnapsTheTruncatedValueDownToAStepCountedFromTheMinimum) {
    struct Case {
        float value;
        int v_min, v_step;
        int expected;
    };
    const Case cases[] = {
        {10.0f, 1, 4, 9},    // 10 is 9 above the minimum: one past the step 8
        {10.0f, 1, 1, 10},   // steps below 2 only truncate
        {10.0f, 1, 0, 10},   //
        {10.7f, 0, 1, 10},   // truncated, not rounded
        {13.0f, 1, 4, 13},   // on a step
        {-3.0f, -10, 5, -5}, // steps from a negative minimum
        {1.0f, 1, 4, 1},     // the minimum itself
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orvantis::gui::snap_to_step(c.value, c.v_min, c.v_step), c.expected)
            << "value " << c.value << " v_min " << c.v_min << " step " << c.v_step;
    }
}

TEST(ImguiRangeSlider, TheNearerHandleTakesTheValueAndATieMovesTheHighOne) {
    struct Case {
        float v_low, v_high, value;
        range_handle expected;
    };
    // At 30 the low handle is 10 away and the high one 50, so low is picked; 50 is 30 from both
    // and goes to high. Once the handles coincide, a value on either side of them picks high, and
    // only their exact shared value picks none.
    const Case cases[] = {
        {20, 80, 30, range_handle::low},   {20, 80, 70, range_handle::high}, {20, 80, 50, range_handle::high},
        {20, 80, 0, range_handle::low},    {20, 80, 100, range_handle::high}, {20, 80, 20, range_handle::low},
        {40, 40, 40, range_handle::none},  {40, 40, 39, range_handle::high}, {40, 40, 41, range_handle::high},
        {-5, 5, 0, range_handle::high},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pick_range_handle(c.v_low, c.v_high, c.value), c.expected)
            << "low " << c.v_low << " high " << c.v_high << " value " << c.value;
    }
}

TEST(ImguiBindingScale, DisplaySizeIsTheWindowOverTheScaleAndTheFramebufferScaleFollows) {
    struct Case {
        int w, h, fb_w, fb_h;
        float scale;
        float display_w, display_h, fb_x, fb_y;
    };
    // The framebuffer scale is taken from the display size after truncation, so that the two
    // multiply back to the real framebuffer: 1001 over 2 becomes 500, and 1001 / 500 = 2.002
    // restores 1001. A 1x1 window at scale 2 truncates to 0, and its scale must then be 0 instead
    // of a division by zero.
    const Case cases[] = {
        {2000, 1200, 2000, 1200, 2.0f, 1000, 600, 2, 2},
        {1920, 1080, 1920, 1080, 1.0f, 1920, 1080, 1, 1},
        {1001, 601, 1001, 601, 2.0f, 500, 300, 1001.0f / 500, 601.0f / 300},  // truncated
        {800, 600, 1600, 1200, 0.0f, 800, 600, 2, 2},                          // no scale: window size
        {800, 0, 800, 0, 1.0f, 800, 0, 1, 0},                                  // an empty axis has scale 0
        {1, 1, 1, 1, 2.0f, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto g = orvantis::gui::scale_geometry(c.w, c.h, c.fb_w, c.fb_h, c.scale);
        EXPECT_FLOAT_EQ(g.display_w, c.display_w) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_FLOAT_EQ(g.display_h, c.display_h) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_FLOAT_EQ(g.fb_scale_x, c.fb_x) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_FLOAT_EQ(g.fb_scale_y, c.fb_y) << c.w << "x" << c.h << " at " << c.scale;
    }
}

TEST(ImguiGlyphRanges, SimplifiedCommonIsTheFullSetsBaseThenOneRangePerCommonIdeograph) {
    const ImWchar* full = orvantis::gui::glyph_ranges_chinese_full();
    const ImWchar* common = orvantis::gui::glyph_ranges_chinese_simplified_common();
    constexpr int kBaseEntries = 10;  // five ranges before the ideographs
    for (int i = 0; i < kBaseEntries; ++i) EXPECT_EQ(common[i], full[i]) << i;
    int ideographs = 0;
    // Starting at 0 lets the first ideograph pass the ascending check below.
    ImWchar previous = 0;
    // The table holds pairs of first and last character and ends at a zero first entry, hence the
    // stride of two. Each pair must name a single character, and the strict ascent rules out
    // duplicates, so the final count is one of distinct ideographs.
    for (const ImWchar* p = common + kBaseEntries; p[0]; p += 2, ++ideographs) {
        ASSERT_EQ(p[0], p[1]) << "entry " << ideographs;
        ASSERT_GT(p[0], previous) << "entry " << ideographs;
        // Entries 10 and 11 of the full table are its sixth pair, whose bounds every common
        // ideograph must stay within.
        ASSERT_GE(p[0], full[kBaseEntries]);
        ASSERT_LE(p[0], full[kBaseEntries + 1]);
        previous = p[0];
    }
    EXPECT_EQ(ideographs, 2500);
}

}  // namespace

// The measurement footers of a stream tile in a window: the lines the depth
// and colour pixel footers show (read back from the windows' glyphs), where their windows sit, the region a drag leaves
// on a depth tile with its three measurement lines, the small-region warning, and the auto-exposure region a drag
// leaves on a colour tile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ColorAecRegion.h"
#include "EmulatedOrvantisDevice.h"
#include "GlWindowFixture.h"
#include "ImGuiWindowText.h"
#include "QXApiAdapter.h"
#include "ScreenUnits.h"
#include "depth_grid.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "qx_model_dlg.h"
#include "stream_model.h"
#include "subdevice_model.h"
#include "types.h"
#include "viewer_model.h"

namespace {

using orvantis::float2;
using orvantis::rect;
using orvantis::subdevice_model;

// A 64 x 48 image shown five times enlarged.
constexpr int kImageW = 64, kImageH = 48;
constexpr rect kTile{100, 100, 320, 240};
constexpr float kScale = 5;

std::string fixed2(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// The screen point at the middle of image pixel (column, row) without zoom.
float2 over_pixel(int column, int row) { return {kTile.x + (column + 0.5f) * kScale, kTile.y + (row + 0.5f) * kScale}; }
// The screen point at normalised (nx, ny) of the tile.
float2 at(float nx, float ny) { return {kTile.x + nx * kTile.w, kTile.y + ny * kTile.h}; }

// Positions and sizes compared as pairs of numbers.
using XY = std::pair<float, float>;
XY xy(ImVec2 v) { return {v.x, v.y}; }
XY xy(float2 v) { return {v.x, v.y}; }

ImGuiWindow* footer(const std::string& word) {
    ImGuiWindow* w = ImGui::FindWindowByName(("Footer for stream of " + word).c_str());
    return w != nullptr && w->Active ? w : nullptr;
}

// A tile of the given stream type linked to a sub-device without a device,
// in a window whose frames clear, draw the footer (its GL marks and its
// ImGui windows) and keep the text the footer wrote.
class FooterWindow : public vxtest::GlWindowFixture {
protected:
    orvantis::viewer_model viewer;
    orvantis::stream_model tile;
    std::string error;
    std::shared_ptr<subdevice_model> sub;
    orvantis::mouse_info mouse;
    // What the last frame's footer windows wrote, one line each.
    std::string text;
    static constexpr const char* kWords[] = {"Depth Center", "Depth Pixel",    "Color Pixel",
                                             "Mean value",   "Plane distance", "Planarity"};

    void link(int stream_type) {
        sub = std::make_shared<subdevice_model>(nullptr, stream_type, error);
        tile.dev = sub;
        tile.size = {kImageW, kImageH};
    }

    void TearDown() override {
        model_dlg.shown = false;
        GlWindowFixture::TearDown();
    }

    // One frame with the pointer at `cursor`, the button down or up in both
    // the view's mouse state and ImGui's: clears, sets a projection of
    // screen units as the views draw in, runs `draw` (the footer's GL marks
    // land at once, its windows with the ImGui pass) and keeps the text it
    // wrote.
    void paint(float2 cursor, bool down, const std::function<void()>& draw) {
        mouse.cursor = cursor;
        mouse.mouse_down = down;
        if (rendered) glfwSwapBuffers(window());
        glfwPollEvents();
        ImGui_ImplOpenGL2_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(cursor.x, cursor.y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();

        vxtest::clearToScreenUnits(window(), kWidth, kHeight);

        draw();

        ImGui::Render();
        text.clear();
        for (const char* word : kWords) {
            const std::string line = vxtest::windowText((std::string("Footer for stream of ") + word).c_str());
            if (!line.empty()) text += line + "\n";
        }
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        rendered = true;
    }
    bool rendered = false;

    // Drags from `from` to `to` over two frames and releases at `to`.
    void drag(float2 from, float2 to, const std::function<void()>& draw) {
        paint(from, true, draw);
        paint(to, true, draw);
        paint(to, false, draw);
    }

    std::vector<float2> corners() const {
        std::vector<float2> out;
        sub->get_roi_info(out);
        return out;
    }
};

// ---- depth under the cursor ----------------------------------------------------

struct DepthPixelCase {
    const char* name;
    float2 cursor;
    bool nan_at_pixel;
    int cache_width;  // the cache's grid; the tile shows kImageW x kImageH
    std::optional<std::string> pixel_line;
    std::optional<std::string> centre_line;
    friend void PrintTo(const DepthPixelCase& c, std::ostream* os) { *os << c.name; }
};

class DepthPixelFooter : public FooterWindow, public ::testing::WithParamInterface<DepthPixelCase> {};

// The tilted plane at pixel (10, 20): 1000 + 0.1 x (-44) + 0.2 x (-8).
const std::string kCentreLine = "Depth of center : 1000.00   mm";

TEST_P(DepthPixelFooter, ShowsTheDepthUnderTheCursorAndAtTheCentre) {
    const DepthPixelCase& c = GetParam();
    link(subdevice_model::kDepthType);
    QX_IMAGE_CACHE depth = footertest::tilted_plane(c.cache_width, kImageH);
    if (c.nan_at_pixel) footertest::set_z(depth, 10, 20, std::numeric_limits<float>::quiet_NaN());
    auto draw = [&] { tile.show_depth_stream_footer_by_pixel(&viewer, nullptr, kTile, mouse, depth); };
    paint(c.cursor, false, draw);

    ImGuiWindow* centre = footer("Depth Center");
    ImGuiWindow* pixel = footer("Depth Pixel");
    if (!c.pixel_line) {
        EXPECT_EQ(centre, nullptr);
        EXPECT_EQ(pixel, nullptr);
        EXPECT_EQ(text, "");
        return;
    }
    ASSERT_NE(centre, nullptr);
    ASSERT_NE(pixel, nullptr);
    EXPECT_THAT(text, testing::HasSubstr(*c.centre_line));
    EXPECT_THAT(text, testing::HasSubstr(*c.pixel_line));
    // Both lines are as wide as the longer one: 8 units a byte, less 10.
    // (Their height of 20 is raised to the style's smallest window.)
    const float width = 8.0f * static_cast<float>(std::max(c.centre_line->size(), c.pixel_line->size())) - 10;
    EXPECT_EQ(xy(centre->Pos), XY(kTile.x, kTile.y + kTile.h - 65));
    EXPECT_EQ(xy(pixel->Pos), XY(kTile.x, kTile.y + kTile.h - 35));
    EXPECT_EQ(centre->Size.x, width);
    EXPECT_EQ(pixel->Size.x, width);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DepthPixelFooter,
    testing::Values(
        DepthPixelCase{"OnThePlane", over_pixel(10, 20), false, kImageW, "Depth of (10, 20 ) : 994.00   mm",
                       kCentreLine},
        DepthPixelCase{"NanShowsZero", over_pixel(10, 20), true, kImageW, "Depth of (10, 20 ) : 0.00   mm",
                       kCentreLine},
        DepthPixelCase{"RightEdgeIsOutside", {kTile.x + kTile.w, 200}, false, kImageW, std::nullopt, std::nullopt},
        DepthPixelCase{"BottomEdgeIsOutside", {200, kTile.y + kTile.h}, false, kImageW, std::nullopt, std::nullopt},
        DepthPixelCase{"CacheOfAnotherSize", over_pixel(10, 20), false, kImageW / 2, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<DepthPixelCase>& info) { return info.param.name; });

TEST_F(FooterWindow, DepthFooterShowsZeroBeforeTheFirstFrameAndKeepsItsValuesWhenFramesStop) {
    link(subdevice_model::kDepthType);
    QX_IMAGE_CACHE depth;  // no frame yet
    auto draw = [&] { tile.show_depth_stream_footer_by_pixel(&viewer, nullptr, kTile, mouse, depth); };
    paint(over_pixel(10, 20), false, draw);
    EXPECT_THAT(text, testing::HasSubstr("Depth of center : 0.00   mm"));
    EXPECT_THAT(text, testing::HasSubstr("Depth of (10, 20 ) : 0.00   mm"));

    depth = footertest::tilted_plane(kImageW, kImageH);
    paint(over_pixel(10, 20), false, draw);
    EXPECT_THAT(text, testing::HasSubstr("Depth of (10, 20 ) : 994.00   mm"));

    // The cache empties: the last values stay, at whatever pixel.
    depth.size = 0;
    depth.points.clear();
    paint(over_pixel(40, 30), false, draw);
    EXPECT_THAT(text, testing::HasSubstr(kCentreLine));
    EXPECT_THAT(text, testing::HasSubstr("Depth of (40, 30 ) : 994.00   mm"));

    // A modal dialog takes the pointer: no footer.
    model_dlg.shown = true;
    paint(over_pixel(10, 20), false, draw);
    EXPECT_EQ(footer("Depth Pixel"), nullptr);
}

// ---- colour under the cursor --------------------------------------------------------

// A 64 x 48 RGB cache whose pixel (column, row) holds column, row, 7.
QX_IMAGE_CACHE colour_cache(int width, int height) {
    QX_IMAGE_CACHE cache;
    cache.width = width;
    cache.height = height;
    cache.pixelFormat = 0x30000000;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            cache.data.insert(cache.data.end(), {static_cast<uint8_t>(column), static_cast<uint8_t>(row), 7});
        }
    }
    cache.size = static_cast<int32_t>(cache.data.size());
    return cache;
}

struct ColourPixelCase {
    const char* name;
    float2 cursor;
    rect zoom;
    int cache_width;
    size_t bytes_cut;  // bytes taken off the end of the image array
    std::optional<std::string> line;
    friend void PrintTo(const ColourPixelCase& c, std::ostream* os) { *os << c.name; }
};

class ColourPixelFooter : public FooterWindow, public ::testing::WithParamInterface<ColourPixelCase> {};

TEST_P(ColourPixelFooter, ShowsTheBytesUnderTheCursor) {
    const ColourPixelCase& c = GetParam();
    link(subdevice_model::kColorType);
    tile.normalized_zoom = c.zoom;
    QX_IMAGE_CACHE colour = colour_cache(c.cache_width, kImageH);
    colour.data.resize(colour.data.size() - c.bytes_cut);
    auto draw = [&] { tile.show_color_stream_footer_by_pixel(&viewer, nullptr, kTile, mouse, colour); };
    paint(c.cursor, false, draw);

    ImGuiWindow* w = footer("Color Pixel");
    if (!c.line) {
        EXPECT_EQ(w, nullptr);
        return;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_THAT(text, testing::HasSubstr(*c.line));
    EXPECT_EQ(xy(w->Pos), XY(kTile.x, kTile.y + kTile.h - 35));
    EXPECT_EQ(w->Size.x, 8.0f * static_cast<float>(c.line->size()) - 10);
}

constexpr rect kWhole{0, 0, 1, 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourPixelFooter,
    testing::Values(ColourPixelCase{"Pixel", over_pixel(10, 20), kWhole, kImageW, 0, "Color of (10, 20 ) : 10  20  7"},
                    ColourPixelCase{"LastPixel", over_pixel(63, 47), kWhole, kImageW, 0,
                                    "Color of (63, 47 ) : 63  47  7"},
                    ColourPixelCase{"ZoomedIntoTheLowerRightQuarter",
                                    {kTile.x, kTile.y},
                                    {0.5f, 0.5f, 0.5f, 0.5f},
                                    kImageW,
                                    0,
                                    "Color of (32, 24 ) : 32  24  7"},
                    ColourPixelCase{"CacheOfAnotherSize", over_pixel(10, 20), kWhole, kImageW * 2, 0, std::nullopt},
                    ColourPixelCase{"ArrayShorterThanTheFrame", over_pixel(63, 47), kWhole, kImageW, 1, std::nullopt}),
    [](const testing::TestParamInfo<ColourPixelCase>& info) { return info.param.name; });

// ---- region on a depth tile -----------------------------------------------------------

class DepthRegion : public FooterWindow {
protected:
    QX_IMAGE_CACHE depth = footertest::tilted_plane(kImageW, kImageH);
    std::function<void()> draw = [this] {
        tile.show_depth_stream_footer_by_roi(&viewer, nullptr, kTile, mouse, depth);
    };
    void SetUp() override {
        FooterWindow::SetUp();
        link(subdevice_model::kDepthType);
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }
};

TEST_F(DepthRegion, ADraggedRegionShowsItsMeanPlaneDistanceAndPlanarityOnEveryFrame) {
    // Columns 16 to 39, rows 12 to 35 of the tilted plane.
    drag(at(0.625f, 0.25f), at(0.25f, 0.75f), draw);
    ASSERT_EQ(corners().size(), 2u);
    EXPECT_EQ(sub->get_roi_fraw_type(), 1);
    EXPECT_TRUE(log().empty()) << "a large region gets no warning";

    double mean = 0;
    for (int row = 12; row < 36; ++row)
        for (int column = 16; column < 40; ++column) mean += footertest::plane_point(kImageW, kImageH, column, row).z;
    mean /= 24.0 * 24.0;
    const double distance = footertest::kBase / std::sqrt(1.0 + footertest::kSlopeX * footertest::kSlopeX +
                                                          footertest::kSlopeY * footertest::kSlopeY);
    const std::string c = "(0.25 0.25 0.62 0.75): ";
    const std::vector<std::string> lines = {"Mean distance of ROI " + c + fixed2(mean) + "   mm",
                                            "Fit plane distance of ROI " + c + fixed2(distance) + "   mm",
                                            "Planarity of ROI" + c + "0.00"};

    // Shown wherever the cursor is, also with a modal dialog open.
    model_dlg.shown = true;
    paint({5, 5}, false, draw);
    for (const std::string& line : lines) EXPECT_THAT(text, testing::HasSubstr(line));
    const float width = 8.0f * static_cast<float>(lines[1].size()) - 10;
    const std::vector<std::pair<const char*, float>> windows = {
        {"Mean value", 95}, {"Plane distance", 65}, {"Planarity", 35}};
    for (const auto& [word, offset] : windows) {
        ImGuiWindow* w = footer(word);
        ASSERT_NE(w, nullptr) << word;
        EXPECT_EQ(xy(w->Pos), XY(kTile.x, kTile.y + kTile.h - offset)) << word;
        EXPECT_EQ(w->Size.x, width) << word;
    }

    // The finished region is drawn in green over the tile.
    const vxtest::Rgba inside = pixel(static_cast<int>(at(0.4f, 0.5f).x), static_cast<int>(at(0.4f, 0.5f).y));
    const vxtest::Rgba outside = pixel(static_cast<int>(at(0.1f, 0.5f).x), static_cast<int>(at(0.1f, 0.5f).y));
    EXPECT_GT(inside[1], 100);
    EXPECT_LT(inside[0], 50);
    EXPECT_EQ(outside[1], 0) << "outside the region only its border lines run";
    screenshot("footer_depth_region");
}

TEST_F(DepthRegion, AnyCacheThatIsNotTheTilesWholeGridShowsNoMeasurement) {
    drag(at(0.25f, 0.25f), at(0.75f, 0.75f), draw);
    ASSERT_EQ(corners().size(), 2u);
    depth = footertest::tilted_plane(kImageW / 2, kImageH / 2);
    paint({5, 5}, false, draw);
    EXPECT_EQ(footer("Mean value"), nullptr) << "a cache of another size";
    depth = footertest::tilted_plane(kImageW, kImageH);
    depth.points.resize(depth.points.size() / 2);
    paint({5, 5}, false, draw);
    EXPECT_EQ(footer("Mean value"), nullptr) << "a point array shorter than the grid";
    EXPECT_EQ(corners().size(), 2u) << "the region itself stays";
}

TEST_F(DepthRegion, ARegionNineUnitsAcrossWarnsOnReleaseAndOneOfTenDoesNot) {
    const std::string warning =
        "WARNING:a smaller rectangular box size(w/h) may result in larger fitting plane "
        "errors!\n";
    // 10 screen units across and down, then 9 across.
    drag({150, 150}, {160, 160}, draw);
    EXPECT_TRUE(log().empty());
    drag({150, 150}, {159, 200}, draw);
    EXPECT_THAT(log(), testing::ElementsAre(warning));
    EXPECT_EQ(corners().size(), 2u) << "the small region stays";
}

TEST_F(DepthRegion, LeavingTheTileMidDragCancelsTheRegion) {
    paint(at(0.25f, 0.25f), true, draw);
    paint(at(0.5f, 0.5f), true, draw);
    EXPECT_EQ(corners().size(), 2u);
    EXPECT_TRUE(tile.mouse_dragging);
    EXPECT_EQ(xy(tile.drag_anchor), xy(at(0.25f, 0.25f))) << "the press's place";
    paint({kTile.x - 1, 200}, true, draw);
    EXPECT_TRUE(corners().empty());
    EXPECT_FALSE(sub->get_roi_draw_flag());
    EXPECT_EQ(footer("Mean value"), nullptr);
}

// ---- auto-exposure region on a colour tile ----------------------------------------------

TEST_F(FooterWindow, AColourTileDragLeavesTheAutoExposureRegionInTheSubDevice) {
    link(subdevice_model::kColorType);
    QX_IMAGE_CACHE colour = colour_cache(kImageW, kImageH);
    auto draw = [&] { tile.show_color_stream_footer_by_ae_roi(&viewer, nullptr, kTile, mouse, colour); };
    drag(at(0.75f, 0.5f), at(0.25f, 0.25f), draw);
    const std::vector<float2> got = corners();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(xy(got[0]), XY(0.75f, 0.5f));
    EXPECT_EQ(xy(got[1]), XY(0.25f, 0.25f));
    EXPECT_EQ(sub->get_roi_fraw_type(), 1);
    EXPECT_FALSE(sub->get_roi_draw_flag());
    EXPECT_EQ(footer("Mean value"), nullptr) << "the colour region shows no text";
    EXPECT_EQ(text, "");
}

// The colour tile of an emulated camera (inside the private network
// namespace) that takes auto-exposure regions.
class AutoExposureRegion : public FooterWindow {
protected:
    void SetUp() override {
        FooterWindow::SetUp();
        std::string why;
        ASSERT_TRUE(rig.start({"--serial", "OD1-FOOT-1"}, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
        device->dump_all_features();
        sub = std::make_shared<subdevice_model>(device.get(), subdevice_model::kColorType, error);
        tile.dev = sub;
        vxtest::switchColorAecRegionOn(*device);
        ASSERT_TRUE(sub->support_aec_roi_show());
    }
    void TearDown() override {
        tile.dev.reset();
        sub.reset();
        device.reset();
        FooterWindow::TearDown();
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        return viewer.notifications.log_lines;
    }

    vxtest::EmulatedOrvantisDevice rig;
    std::unique_ptr<OrvantisDevice> device;
    QX_IMAGE_CACHE unused;
    std::function<void()> draw = [this] {
        tile.show_color_stream_footer_by_ae_roi(&viewer, nullptr, kTile, mouse, unused);
    };
};

TEST_F(AutoExposureRegion, ADragSendsTheRegionInPixelsOfTheLastFrameAndLogsIt) {
    sub->last_resolution = 640 << 12 | 480;
    drag(at(0.75f, 0.5f), at(0.25f, 0.25f), draw);

    EXPECT_THAT(log(), testing::ElementsAre("aec roi select : 160, 120, 320, 120\n"));
    const QX_AEC_ROI_PARAM held = vxtest::heldColorAecRegion(*device);
    EXPECT_EQ(held.x, 160u);
    EXPECT_EQ(held.y, 120u);
    EXPECT_EQ(held.w, 320u);
    EXPECT_EQ(held.h, 120u);
    EXPECT_EQ(corners().size(), 2u) << "a region the camera took stays";
    EXPECT_EQ(sub->get_roi_fraw_type(), 1);
    screenshot("footer_aec_region");
}

TEST_F(AutoExposureRegion, ARegionTheSubDeviceCannotSendIsClearedAndNotLogged) {
    // No frame yet: the region has no size in pixels.
    drag(at(0.75f, 0.5f), at(0.25f, 0.25f), draw);
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(corners().empty());
    EXPECT_FALSE(sub->get_roi_draw_flag());
}

}  // namespace

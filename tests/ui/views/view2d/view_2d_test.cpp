// The 2D view in the main window: which tiles the layout takes and how they
// grow in on the view model's clock, tiles drawn into their own rectangles,
// the wheel zoom with its preview, the drag that pans a zoomed tile, and the
// hint drawn while devices are open but nothing streams.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ViewFixture.h"

namespace {

using orvantis::rect;
using orvantis::subdevice_model;
using vxtest::near;
using vxtest::Rgb;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kYellow{255, 255, 0};

constexpr int kFrameWidth = 64;
constexpr int kFrameHeight = 48;

std::set<int> slots(const orvantis::layout_map& layout) {
    std::set<int> out;
    for (const auto& [slot, r] : layout) out.insert(slot);
    return out;
}

bool inside(const rect& r, orvantis::float2 p) {
    return r.x <= p.x && p.x < r.x + r.w && r.y <= p.y && p.y < r.y + r.h;
}

class View2d : public vxtest::ViewFixture {};

// ---- layout ----------------------------------------------------------------

// How a tile is set up for one case.
struct TileSetup {
    int slot;
    int type;
    bool linked;        // has a sub-device
    bool streaming;     // the sub-device streams
    bool reset;         // hidden until its next frame
    bool sized = true;  // a frame has given it its size
};

struct CandidateCase {
    const char* name;
    std::vector<TileSetup> tiles;
    std::set<int> shown_2d;
    std::set<int> shown_registration;
};

TEST_F(View2d, LayoutTakesLinkedStreamingTilesNotResetAndRegistrationOnlyDepthAndColour) {
    constexpr int D = subdevice_model::kDepthType, C = subdevice_model::kColorType;
    constexpr int L = subdevice_model::kIrLeftType, R = subdevice_model::kIrRightType;
    const std::vector<CandidateCase> cases{
        {"all four",
         {{0, D, true, true, false}, {1, C, true, true, false}, {2, L, true, true, false}, {3, R, true, true, false}},
         {0, 1, 2, 3},
         {0, 1}},
        {"infrared only", {{2, L, true, true, false}, {3, R, true, true, false}}, {2, 3}, {}},
        {"colour stopped", {{0, D, true, true, false}, {1, C, true, false, false}}, {0}, {0}},
        {"colour reset", {{0, D, true, true, false}, {1, C, true, true, true}}, {0}, {0}},
        {"depth tile without sub-device", {{0, D, false, false, false}, {1, C, true, true, false}}, {1}, {1}},
        {"nothing", {}, {}, {}},
        // A tile without a frame has no size to lay out yet.
        {"depth before its first frame", {{0, D, true, true, false, false}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viewer = std::make_unique<orvantis::viewer_model>(layoutClock);
        for (const TileSetup& t : c.tiles) {
            if (!t.linked) {
                viewer->orvantis_image_streams[t.slot];
                continue;
            }
            orvantis::stream_model& tile = streamingTile(t.slot, t.type);
            if (t.sized) tile.orvantis_update_stream_size(vxtest::solidFrame(kFrameWidth, kFrameHeight, kRed));
            tile.dev->streaming = t.streaming;
            if (t.reset) tile.stream_reset();
        }
        EXPECT_EQ(slots(viewer->calc_layout(viewport())), c.shown_2d);
        EXPECT_EQ(slots(viewer->calc_layout_for_register(viewport())), c.shown_registration);
    }
}

TEST_F(View2d, ANewTileGrowsOutOfItsCentreOnTheViewModelsClock) {
    show(streamingTile(0, subdevice_model::kDepthType), vxtest::solidFrame(kFrameWidth, kFrameHeight, kRed));
    const rect start = viewer->calc_layout(viewport()).at(0);
    const rect target = viewer->layout_state.layout.at(0);
    ASSERT_GT(target.w, 0);
    EXPECT_EQ(start, (rect{target.x + target.w / 2, target.y + target.h / 2, 0, 0}));

    layoutClock.advance(std::chrono::milliseconds(50));
    const rect half = viewer->calc_layout(viewport()).at(0);
    EXPECT_FLOAT_EQ(half.w, target.w / 2) << "smoothstep is one half half-way";

    layoutClock.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(viewer->calc_layout(viewport()).at(0), target);
}

// ---- drawing ---------------------------------------------------------------

TEST_F(View2d, TwoStreamsDrawInTheirOwnRectanglesAndNowhereElse) {
    show(streamingTile(0, subdevice_model::kDepthType), vxtest::solidFrame(kFrameWidth, kFrameHeight, kRed));
    show(streamingTile(1, subdevice_model::kColorType), vxtest::solidFrame(kFrameWidth, kFrameHeight, kGreen));
    // Neither of these takes a place: one stopped, one reset.
    orvantis::stream_model& stopped = streamingTile(2, subdevice_model::kIrLeftType);
    show(stopped, vxtest::solidFrame(kFrameWidth, kFrameHeight, kBlue));
    stopped.dev->streaming = false;
    orvantis::stream_model& reset = streamingTile(3, subdevice_model::kIrRightType);
    show(reset, vxtest::solidFrame(kFrameWidth, kFrameHeight, kYellow));
    reset.stream_reset();

    settle([&] { draw2d(); });
    screenshot("views2d-two-streams");

    ASSERT_EQ(slots(viewer->layout_state.layout), (std::set<int>{0, 1}));
    const rect depth_rect = imageRect(0);
    const rect color_rect = imageRect(1);
    const rect area = viewport();
    EXPECT_TRUE(near(pixel(centre(depth_rect)), kRed));
    EXPECT_TRUE(near(pixel(centre(color_rect)), kGreen));
    // The corners of each image, just inside.
    for (const auto& [r, want] : {std::pair{depth_rect, kRed}, std::pair{color_rect, kGreen}}) {
        EXPECT_TRUE(near(pixel(r.x + 1, r.y + 1), want));
        EXPECT_TRUE(near(pixel(r.x + r.w - 2, r.y + r.h - 2), want));
    }
    // Beside each image (left and right of it, inside the stream area and
    // outside both images): the cleared background.
    for (const rect& r : {depth_rect, color_rect}) {
        for (const orvantis::float2 p :
             {orvantis::float2{r.x - 8, r.y + r.h / 2}, orvantis::float2{r.x + r.w + 8, r.y + r.h / 2}}) {
            if (!inside(area, p) || inside(depth_rect, p) || inside(color_rect, p)) continue;
            EXPECT_TRUE(near(pixel(p), kBlack)) << "at " << p.x << ", " << p.y;
        }
    }
    EXPECT_GE(depth_rect.x, area.x);
    EXPECT_LE(color_rect.y + color_rect.h, area.y + area.h);
}

// ---- zoom ------------------------------------------------------------------

class View2dZoom : public View2d {
protected:
    void SetUp() override {
        View2d::SetUp();
        if (HasFatalFailure()) return;
        tile = &streamingTile(0, subdevice_model::kDepthType);
        show(*tile, vxtest::quadrantFrame(kFrameWidth, kFrameHeight, kRed, kGreen, kBlue, kYellow));
        settle([&] { draw2d(); });
        image = imageRect(0);
    }

    rect zoom() const { return tile->dev->normalized_zoom; }

    orvantis::stream_model* tile = nullptr;
    rect image;
};

// Within `units` screen units of an image rectangle `image` (the zoom box's
// position is floored to whole units).
void expectRectNear(const rect& got, const rect& want, const rect& image, float units) {
    EXPECT_NEAR(got.x, want.x, units / image.w);
    EXPECT_NEAR(got.y, want.y, units / image.h);
    EXPECT_NEAR(got.w, want.w, units / image.w);
    EXPECT_NEAR(got.h, want.h, units / image.h);
}

TEST_F(View2dZoom, AWheelStepZoomsOnTheCursorAndThePreviewShowsTheWholeImageBottomRight) {
    // Where the preview box will be: the image's bottom right (yellow).
    const orvantis::float2 preview_spot = at(image, 0.9f, 0.85f);
    EXPECT_TRUE(near(pixel(preview_spot), kYellow));
    EXPECT_FALSE(tile->texture->preview_shown);

    mouse.cursor = centre(image);
    mouse.mouse_wheel = 1;
    draw2d();
    screenshot("views2d-zoom");
    expectRectNear(zoom(), rect{0.05f, 0.05f, 0.9f, 0.9f}, image, 1);
    EXPECT_EQ(tile->normalized_zoom, zoom()) << "the tile draws its sub-device's zoom";

    ASSERT_TRUE(tile->texture->preview_shown);
    const rect box = tile->texture->preview_rect;
    EXPECT_GT(box.x, image.x + image.w / 2);
    EXPECT_GT(box.y, image.y + image.h / 2);
    EXPECT_LE(box.x + box.w, image.x + image.w);
    EXPECT_LE(box.y + box.h, image.y + image.h);
    // The preview's top-left quarter shows the image's top-left quadrant.
    EXPECT_TRUE(near(pixel(at(box, 0.25f, 0.25f)), kRed));
    EXPECT_TRUE(near(pixel(at(box, 0.75f, 0.75f)), kYellow));

    // Two steps back out pass the whole image, which ends the preview.
    mouse.mouse_wheel = -1;
    draw2d();
    mouse.mouse_wheel = -1;
    draw2d();
    EXPECT_EQ(zoom(), (rect{0, 0, 1, 1}));
    EXPECT_FALSE(tile->texture->preview_shown);
    EXPECT_TRUE(near(pixel(preview_spot), kYellow));
}

struct StillCase {
    const char* name;
    bool cursor_inside;
    bool dialog_shown;
};

TEST_F(View2dZoom, TheWheelLeavesTheZoomAloneOutsideTheImageAndWhileADialogIsShown) {
    const std::vector<StillCase> cases{
        {"cursor left of the image", false, false},
        {"modal dialog shown", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mouse.cursor = c.cursor_inside ? centre(image) : orvantis::float2{image.x - 1, image.y + image.h / 2};
        model_dlg.shown = c.dialog_shown;
        mouse.mouse_wheel = 1;
        draw2d();
        model_dlg.shown = false;
        EXPECT_EQ(zoom(), (rect{0, 0, 1, 1}));
        EXPECT_TRUE(near(pixel(at(image, 0.25f, 0.25f)), kRed)) << "the tile still draws";
    }
}

TEST_F(View2dZoom, ALeftDragPansAZoomedImageOnePointOneTimesTheMouse) {
    mouse.cursor = centre(image);
    mouse.mouse_wheel = 1;
    draw2d();
    mouse.mouse_wheel = 1;
    draw2d();
    const rect zoomed = zoom();

    // The press only anchors the drag.
    left_down = true;
    draw2d();
    expectRectNear(zoom(), zoomed, image, 0.01f);

    mouse.cursor.x += 10;
    draw2d();
    expectRectNear(zoom(), rect{zoomed.x - 11 / image.w, zoomed.y, zoomed.w, zoomed.h}, image, 0.01f);

    // Released, a move changes nothing.
    left_down = false;
    draw2d();
    mouse.cursor.x += 10;
    draw2d();
    expectRectNear(zoom(), rect{zoomed.x - 11 / image.w, zoomed.y, zoomed.w, zoomed.h}, image, 0.01f);
}

// ---- no-stream hint --------------------------------------------------------

struct HintCase {
    const char* name;
    std::size_t devices;
    bool streaming;
    bool hint;
};

TEST_F(View2d, TheHintShowsOverTheStreamAreaWhileDevicesAreOpenAndNothingStreams) {
    orvantis::stream_model& tile = streamingTile(0, subdevice_model::kDepthType);
    show(tile, vxtest::solidFrame(kFrameWidth, kFrameHeight, kRed));
    const std::vector<HintCase> cases{
        {"no device", 0, false, false},
        {"device open, nothing streams", 1, false, true},
        {"device open, a stream runs", 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tile.dev->streaming = c.streaming;
        draw2d(c.devices);
        ImGuiWindow* hint = ImGui::FindWindowByName("nostreaming_popup");
        const bool drawn = hint != nullptr && hint->LastFrameActive == ImGui::GetFrameCount();
        EXPECT_EQ(drawn, c.hint);
        if (!drawn || !c.hint) continue;
        screenshot("views2d-no-stream");
        // Centred on the stream area above the event log.
        const rect area = viewport();
        const float y1 = static_cast<float>(window->height - kLogHeight);
        EXPECT_NEAR(hint->Pos.x, 0.5f * (area.x + static_cast<float>(window->width)) - 150, 1);
        EXPECT_NEAR(hint->Pos.y, 0.5f * (area.y + y1) - 20, 1);
    }
}

}  // namespace

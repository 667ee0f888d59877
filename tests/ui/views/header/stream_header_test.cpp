// The stream tiles' header bars under Xvfb: the label's parts and when each
// is left out, the bar's place above the image rectangle, the snapshot
// button through the save dialog (a stand-in zenity answers), and the tile
// frame's outline.
#include <gtest/gtest.h>

#include <QXApi.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeZenity.h"
#include "GlWindowFixture.h"
#include "ImageFrame.h"
#include "ScreenUnits.h"
#include "TempDir.h"
#include "stream_header_text.h"
#include "stream_model.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::rect;
using orvantis::stream_model;
using orvantis::subdevice_model;
using orvantis::viewer_model;

constexpr int packed_size(int width, int height) { return width << 12 | height; }

TEST(StreamHeaderLabel, EachPartShowsOnlyAboveItsThreshold) {
    const struct {
        int type, packed;
        float fps;
        int latency;
        const char* label;
    } cases[] = {
        {2, packed_size(640, 480), 30.0f, 12, "Depth | 640x480 | fps: 30.00 | Latency: 12 ms"},
        {3, 0, 0.01f, 0, "Color"},
        {4, 0, 0.011f, 0, "Left IR | fps: 0.01"},
        {5, packed_size(1280, 800), -1.0f, 5, "Right IR | 1280x800 | Latency: 5 ms"},
        {3, packed_size(4095, 1), 29.996f, -3, "Color | 4095x1 | fps: 30.00"},
        {0, packed_size(640, 480), 0, 0, "Unkown | 640x480"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvantis::stream_header_label(c.type, c.packed, c.fps, c.latency), c.label);
    }
}

TEST(StreamHeaderLabel, RegistrationTilesNameTheirMapping) {
    EXPECT_EQ(orvantis::registration_header_label(2), "Depth Map To Color stream");
    EXPECT_EQ(orvantis::registration_header_label(3), "Color Map To Depth stream");
    EXPECT_EQ(orvantis::registration_header_label(4), "Unkown stream");
}

// A colour tile with a 4 x 2 RGB frame, its header drawn over an image
// rectangle in the window.
class StreamHeader : public vxtest::GlWindowFixture {
protected:
    static constexpr rect kImage{100, 100, 400, 300};
    static constexpr float kBarHeight = 32;

    void SetUp() override {
        GlWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        sub = std::make_shared<subdevice_model>(nullptr, subdevice_model::kColorType, error);
        sub->streaming = true;
        tile.begin_stream(sub);
    }
    void TearDown() override {
        tile.texture.reset();  // its GL texture goes while the context lives
        GlWindowFixture::TearDown();
    }

    void upload() { tile.orvantis_upload_frame(frame); }

    void frame_count(int n) {
        frames(n, [&] { tile.show_stream_header(nullptr, kImage, viewer); });
    }
    // Presses and releases the snapshot button at the bar's right end.
    void click_snapshot() {
        input.mouse = ImVec2(kImage.x + kImage.w - 12, kImage.y - kBarHeight / 2);
        frame_count(2);
        input.left = true;
        frame_count(1);
        input.left = false;
        frame_count(1);
    }

    std::vector<std::string> toasts() {
        std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
        std::vector<std::string> out;
        for (const auto& t : viewer.notifications.toasts) out.push_back(t.text);
        return out;
    }

    QX_IMAGE_CACHE frame =
        vxtest::imageFrame(QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, 4, 2, std::vector<uint8_t>(4 * 2 * 3, 200));
    viewer_model viewer;
    stream_model tile;
    std::shared_ptr<subdevice_model> sub;
    std::string error;
};

TEST_F(StreamHeader, TheBarSpansTheImageWidthAboveIt) {
    upload();
    sub->last_resolution = packed_size(640, 480);
    frame_count(2);
    ImGuiWindow* bar = ImGui::FindWindowByName("Stream of 3");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->Pos.x, kImage.x);
    EXPECT_EQ(bar->Pos.y, kImage.y - kBarHeight);
    EXPECT_EQ(bar->Size.x, kImage.w);
    EXPECT_EQ(bar->Size.y, kBarHeight);
    screenshot("stream_header_color");

    frames(2, [&] { tile.show_registration_stream_header(nullptr, kImage, viewer); });
    bar = ImGui::FindWindowByName("Stream of 3");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->Pos.y, kImage.y - kBarHeight);
    EXPECT_EQ(bar->Size.x, kImage.w);
    screenshot("stream_header_registration");
}

// The button asks for a prefix and snapshots the tile's last frame; no frame
// or a cancelled dialog writes nothing.
TEST_F(StreamHeader, TheSnapshotButtonSavesTheLastFrameUnderTheChosenPrefix) {
    const struct {
        const char* name;
        bool has_frame;
        int dialog_status;
        bool dialog_runs, saved;
    } cases[] = {
        {"chosen", true, 0, true, true},
        {"cancelled", true, 1, true, false},
        {"no frame yet", false, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir("stream-header");
        const std::string prefix = dir.file("shot");
        vxtest::FakeZenity zenity;
        zenity.answer(c.dialog_status, c.dialog_status == 0 ? prefix : "");
        tile.begin_stream(sub);
        if (c.has_frame) upload();
        const size_t toasts_before = toasts().size();

        click_snapshot();

        EXPECT_EQ(zenity.ran(), c.dialog_runs);
        if (c.dialog_runs) {
            const std::vector<std::string> args = zenity.argv();
            EXPECT_NE(std::find(args.begin(), args.end(), "--save"), args.end());
            EXPECT_NE(std::find(args.begin(), args.end(), "--title=Save File"), args.end());
            for (const std::string& a : args) {
                EXPECT_NE(a.rfind("--filename", 0), 0u) << "no default name: " << a;
                EXPECT_NE(a.rfind("--file-filter", 0), 0u) << "a description without a pattern: " << a;
            }
        }
        EXPECT_EQ(std::filesystem::exists(prefix + "_color.png"), c.saved);
        const auto posted = toasts();
        if (c.saved) {
            ASSERT_EQ(posted.size(), toasts_before + 1);
            EXPECT_EQ(posted.back(), "PNG snapshot was saved to " + prefix + "_color.png\n");
        } else {
            EXPECT_EQ(posted.size(), toasts_before);
        }
    }
}

// The frame is a one-unit line round the rectangle in the current colour;
// inside and outside stay as they were.
TEST_F(StreamHeader, TheTileFrameOutlinesItsRectangle) {
    vxtest::clearToScreenUnits(window(), kWidth, kHeight);
    glColor3f(1, 0, 0);
    // Half-unit corners put the lines on pixel centres.
    orvantis::draw_rect(rect{10.5f, 20.5f, 100, 50}, 1);
    glFinish();
    screenshot("tile_frame");

    const struct {
        int x, y;
        bool lit;
    } probes[] = {
        {10, 40, true},  {110, 40, true}, {60, 20, true},   {60, 70, true},
        {60, 45, false}, {5, 40, false},  {115, 40, false}, {60, 75, false},
    };
    for (const auto& p : probes) {
        const vxtest::Rgba px = pixel(p.x, p.y);
        EXPECT_EQ(px[0] > 200, p.lit) << p.x << ", " << p.y;
        EXPECT_LT(px[1], 50) << p.x << ", " << p.y;
    }
}

}  // namespace

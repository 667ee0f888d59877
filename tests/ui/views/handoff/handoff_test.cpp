// The view model's frame hand-off in the real main window: which view queues
// each view mode takes and which frame record receives them, which texture
// the view is handed, the point cloud kept for the 3D view, the tiles a view
// change hides, and the pause key with the record-file players it reaches.
#include <gtest/gtest.h>
#include <imgui.h>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ImageFrame.h"
#include "MainWindowPastSplash.h"
#include "StartedSdk.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "ViewerLogLines.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace {

using orvantis::subdevice_model;
using orvantis::texture_buffer;
using orvantis::viewer_model;

constexpr int32_t kDepth = static_cast<int32_t>(QX_COMPONENT_DEPTH);
constexpr int32_t kColor = static_cast<int32_t>(QX_COMPONENT_COLOR);
constexpr int32_t kIrLeft = static_cast<int32_t>(QX_COMPONENT_LEFT_IR);
constexpr int32_t kIrRight = static_cast<int32_t>(QX_COMPONENT_RIGHT_IR);
constexpr int32_t kMono = QX_PIXEL_FORMAT_MONO;
constexpr int32_t kMono16 = QX_PIXEL_FORMAT_MONO16;
constexpr int32_t kRgb = QX_PIXEL_FORMAT_RGB;

enum Mode { k2d = 0, kRegistration = 1, k3d = 2, kColor3d = 3 };

// The queues handle_ready_frames may take from.
enum Source { kIrLeftQ, kIrRightQ, kColorQ, kDepthQ, kColor3dQ, kSources };

// A MONO frame whose width tells the sources apart; depth-like frames carry
// one point per pixel, z = the given value.
QX_IMAGE_CACHE monoFrame(int32_t component, int width, int height = 1, float z = 0) {
    QX_IMAGE_CACHE f = vxtest::imageFrame(component, kMono, width, height,
                                          std::vector<uint8_t>(static_cast<size_t>(width * height), 0x80));
    std::vector<QX_VECT_3F> points(static_cast<size_t>(width * height), QX_VECT_3F{1, 2, z});
    f.points.resize(points.size() * sizeof(QX_VECT_3F));
    if (!points.empty()) std::memcpy(f.points.data(), points.data(), f.points.size());
    return f;
}

class Handoff : public ::testing::Test {
protected:
    void SetUp() override {
        window = vxtest::openMainWindowPastSplash(clock, "vx-handoff-home");
        ASSERT_NE(window, nullptr);
        viewer = std::make_unique<viewer_model>(clock);
        viewer_model::data_cache.reset();
    }

    void TearDown() override {
        // Tiles hold GL textures: they go while the context exists.
        subs.clear();
        viewer.reset();
        devices.clear();
        window.reset();
    }

    Queue<QX_IMAGE_CACHE>& queue(Source s) {
        auto& h = viewer->handoff;
        Queue<QX_IMAGE_CACHE>* queues[kSources] = {&h.ir_left_queue, &h.ir_right_queue, &h.color_queue, &h.depth_queue,
                                                   &h.color3d_queue};
        return *queues[s];
    }

    // One UI frame of the viewer: the frame boundary, then the hand-off and
    // the viewport. `space` presses the Space key for this frame only.
    void frame(bool space = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[GLFW_KEY_SPACE] = space;
        ASSERT_TRUE(static_cast<bool>(*window));
        const orvantis::rect viewport{viewer->panel_width, viewer->panel_y + viewer->top_bar_y,
                                      window->width - viewer->panel_width,
                                      window->height - viewer->panel_y - viewer->top_bar_y};
        viewer->handle_ready_frames(viewport, *window, 0, error, left_ir, right_ir, depth, color);
        io.KeysDown[GLFW_KEY_SPACE] = false;
    }

    // Mode `mode` with the start-up frame behind it (in 2D the first frame
    // empties every queue).
    void settle(Mode mode) {
        viewer->view_mode = mode;
        frame();
    }

    // A shown tile of `type` whose sub-device streams, over a record-file
    // device (a missing file: the device opens, nothing plays).
    OrvantisDevice& showStream(int type) {
        devices.push_back(std::make_unique<OrvantisDevice>(dir.file("missing.bag")));
        std::string text;
        auto sub = std::make_shared<subdevice_model>(devices.back().get(), type, text);
        sub->streaming = true;
        subs.push_back(sub);
        viewer->orvantis_begin_stream(sub);
        return *devices.back();
    }

    std::shared_ptr<texture_buffer> tileTexture(int slot) {
        auto it = viewer->orvantis_image_streams.find(slot);
        return it == viewer->orvantis_image_streams.end() ? nullptr : it->second.texture;
    }

    static const QX_IMAGE_CACHE& record(int k) { return viewer_model::data_cache.records[k]; }

    vxtest::SteppedUiClock clock;
    vxtest::StartedSdk sdk;  // before the devices
    vxtest::TempDir dir{"vx-handoff"};
    std::unique_ptr<orvantis::ux_window> window;
    std::vector<std::unique_ptr<OrvantisDevice>> devices;
    std::unique_ptr<viewer_model> viewer;
    std::vector<std::shared_ptr<subdevice_model>> subs;
    std::string error;
    QX_IMAGE_CACHE left_ir, right_ir, depth, color;
};

// ---- which queues each mode takes ------------------------------------------

struct ModeCase {
    const char* name;
    Mode mode;
    bool taken[kSources];    // ir left, ir right, colour, depth, Color 3D
    int depth_record_width;  // what record 3 holds afterwards (0: nothing)
};

// Every source gets a frame of its own width; the depth and Color 3D frames
// both go to record 3 and are told apart by width.
constexpr int kWidths[kSources] = {2, 3, 4, 5, 6};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeTakes : public Handoff, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTakes, OneFrameFromEachShownQueueIntoItsRecordAndTheCallersCache) {
    const ModeCase& c = GetParam();
    settle(c.mode);
    const int32_t components[kSources] = {kIrLeft, kIrRight, kColor, kDepth, kDepth};
    for (int s = 0; s < kSources; ++s) {
        // Two frames each: one UI frame takes at most one.
        queue(Source(s)).push(monoFrame(components[s], kWidths[s], 1, 100));
        queue(Source(s)).push(monoFrame(components[s], kWidths[s], 1, 100));
    }

    frame();

    for (int s = 0; s < kSources; ++s) EXPECT_EQ(queue(Source(s)).length(), c.taken[s] ? 1 : 2) << "source " << s;
    const int record_of[] = {viewer_model::kIrLeftRecord, viewer_model::kIrRightRecord, viewer_model::kColorRecord};
    QX_IMAGE_CACHE* caches[] = {&left_ir, &right_ir, &color};
    for (int s = kIrLeftQ; s <= kColorQ; ++s) {
        EXPECT_EQ(record(record_of[s]).width, c.taken[s] ? kWidths[s] : 0) << "source " << s;
        EXPECT_EQ(caches[s]->width, c.taken[s] ? kWidths[s] : 0) << "source " << s;
    }
    EXPECT_EQ(record(viewer_model::kDepthRecord).width, c.depth_record_width);
    EXPECT_EQ(depth.width, c.depth_record_width);
    // The 2D view draws no points: it leaves them alone.
    EXPECT_EQ(viewer->point3d.size(), c.mode == k2d ? 0u : static_cast<size_t>(c.depth_record_width));
    if (c.depth_record_width != 0) {
        EXPECT_EQ(viewer->last_texture, tileTexture(viewer_model::kDepthSlot)) << "the view gets the depth texture";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTakes,
    ::testing::Values(ModeCase{"TwoD", k2d, {true, true, true, true, false}, kWidths[kDepthQ]},
                      ModeCase{"Registration", kRegistration, {false, false, false, false, false}, 0},
                      ModeCase{"ThreeD", k3d, {false, false, true, true, false}, kWidths[kDepthQ]},
                      ModeCase{"Color3D", kColor3d, {false, false, true, false, true}, kWidths[kColor3dQ]}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return i.param.name; });

TEST_F(Handoff, RegistrationModeLogsItsLineAndEveryFrameLogsItsEnd) {
    vxtest::ViewerLogLines log;
    settle(k2d);
    log.clear();
    frame();
    EXPECT_EQ(log.count("viewer_model::handle_ready_frames end"), 1);
    EXPECT_EQ(log.count("is registration view"), 0);
    viewer->view_mode = kRegistration;
    frame();
    EXPECT_EQ(log.count("viewer_model::handle_ready_frames end"), 2);
    EXPECT_EQ(log.count("is registration view"), 1);
}

TEST_F(Handoff, PausedTakesNothingYetThe3dViewStillGetsNoColourTexture) {
    settle(k3d);
    queue(kColorQ).push(monoFrame(kColor, 4));
    frame();
    ASSERT_EQ(viewer->last_texture, nullptr);
    viewer->last_texture = tileTexture(viewer_model::kColorSlot);
    viewer->paused = true;
    queue(kColorQ).push(monoFrame(kColor, 4));
    queue(kDepthQ).push(monoFrame(kDepth, 5));

    frame();

    EXPECT_EQ(queue(kColorQ).length(), 1);
    EXPECT_EQ(queue(kDepthQ).length(), 1);
    EXPECT_EQ(viewer->last_texture, nullptr);
}

// ---- the texture handed to the view -----------------------------------------

struct TextureCase {
    const char* name;
    Mode mode;
    Source source;
    int32_t component;
    int width;
    int expected_slot;     // the tile whose texture the view gets; -1: none
    bool depth_cache_set;  // the caller's depth cache and the points take the frame
};

void PrintTo(const TextureCase& c, std::ostream* os) { *os << c.name; }

class LastTexture : public Handoff, public ::testing::WithParamInterface<TextureCase> {};

TEST_P(LastTexture, IsTheLastUploadedTileTextureOrNone) {
    const TextureCase& c = GetParam();
    settle(c.mode);
    // Whatever the view was given before.
    viewer->last_texture = std::make_shared<texture_buffer>();
    viewer->point3d.assign(3, QX_VECT_3F{7, 7, 7});
    queue(c.source).push(monoFrame(c.component, c.width, 1, 100));

    frame();

    if (c.expected_slot < 0) {
        EXPECT_EQ(viewer->last_texture, nullptr);
    } else {
        ASSERT_NE(tileTexture(c.expected_slot), nullptr);
        EXPECT_EQ(viewer->last_texture, tileTexture(c.expected_slot));
    }
    EXPECT_EQ(depth.componentID, c.depth_cache_set ? c.component : 0);
    const bool points_taken = c.depth_cache_set && c.mode != k2d;
    EXPECT_EQ(viewer->point3d.size(), points_taken ? static_cast<size_t>(c.width) : 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LastTexture,
    ::testing::Values(TextureCase{"ColourIn2d", k2d, kColorQ, kColor, 4, viewer_model::kColorSlot, false},
                      TextureCase{"DepthIn2d", k2d, kDepthQ, kDepth, 4, viewer_model::kDepthSlot, true},
                      TextureCase{"ColourWithoutDepthIn3d", k3d, kColorQ, kColor, 4, -1, false},
                      TextureCase{"ColourWithoutPointsInColor3d", kColor3d, kColorQ, kColor, 4, -1, false},
                      TextureCase{"Color3dFrame", kColor3d, kColor3dQ, kDepth, 4, viewer_model::kDepthSlot, true},
                      TextureCase{"Color3dFrameOfWidth0", kColor3d, kColor3dQ, kDepth, 0, -1, false},
                      TextureCase{"UnknownComponent", k2d, kColorQ, static_cast<int32_t>(QX_COMPONENT_AUX), 4, -1,
                                  false}),
    [](const ::testing::TestParamInfo<TextureCase>& i) { return i.param.name; });

TEST_F(Handoff, AColor3dFrameOfWidth0IsUploadedButOtherwiseDropped) {
    settle(kColor3d);
    queue(kColor3dQ).push(monoFrame(kDepth, 0));
    frame();
    ASSERT_NE(tileTexture(viewer_model::kDepthSlot), nullptr) << "the upload made the tile";
    EXPECT_EQ(viewer->orvantis_image_streams.at(viewer_model::kDepthSlot).stream_size().x, 0.0f);
    EXPECT_EQ(viewer->last_texture, nullptr);
}

TEST_F(Handoff, AFrameOfAnUnknownComponentMakesNoTile) {
    settle(k2d);
    QX_IMAGE_CACHE frame = monoFrame(static_cast<int32_t>(QX_COMPONENT_AUX), 4);
    EXPECT_EQ(viewer->orvantis_viewer_upload_frame(frame), nullptr);
    EXPECT_TRUE(viewer->orvantis_image_streams.empty());
}

// ---- each component reaches its own tile ------------------------------------

struct Texel {
    int32_t component;
    int32_t format;
    std::vector<uint8_t> bytes;  // a 1 x 1 frame
    int slot;
    uint8_t rgb[3];  // what the tile's texture reads back
};

// Level 0 of the texture as RGB bytes.
std::vector<uint8_t> readTexture(unsigned id, int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width * height * 3));
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return rgb;
}

TEST_F(Handoff, EachComponentsFrameLandsInItsOwnTilesTexture) {
    const std::vector<Texel> cases = {
        {kIrLeft, kMono, {0x40}, viewer_model::kIrLeftSlot, {0x40, 0x40, 0x40}},
        {kIrRight, kMono, {0xC0}, viewer_model::kIrRightSlot, {0xC0, 0xC0, 0xC0}},
        // MONO16 little-endian 0xFFFF: white.
        {kDepth, kMono16, {0xFF, 0xFF}, viewer_model::kDepthSlot, {0xFF, 0xFF, 0xFF}},
        {kColor, kRgb, {0x10, 0x20, 0x30}, viewer_model::kColorSlot, {0x10, 0x20, 0x30}},
    };
    settle(k2d);
    const Source source_of[] = {kIrLeftQ, kIrRightQ, kDepthQ, kColorQ};
    for (size_t i = 0; i < cases.size(); ++i)
        queue(source_of[i]).push(vxtest::imageFrame(cases[i].component, cases[i].format, 1, 1, cases[i].bytes));

    frame();

    for (const Texel& c : cases) {
        const auto texture = tileTexture(c.slot);
        ASSERT_NE(texture, nullptr) << "slot " << c.slot;
        EXPECT_EQ(readTexture(texture->texture_id, 1, 1), std::vector<uint8_t>(c.rgb, c.rgb + 3)) << "slot " << c.slot;
        EXPECT_EQ(texture->get_last_frame().componentID, c.component) << "slot " << c.slot;
    }
}

// ---- the point cloud --------------------------------------------------------

TEST_F(Handoff, PointsFollowEachFrameSizeAndAShortPointArrayKeepsThePreviousOnes) {
    settle(k3d);
    queue(kDepthQ).push(monoFrame(kDepth, 2, 2, 500));
    frame();
    ASSERT_EQ(viewer->point3d.size(), 4u);
    EXPECT_EQ(viewer->point3d[3].z, 500.0f);

    // 3 x 2 pixels with only five points: the four previous points stay,
    // the new ones are zero.
    QX_IMAGE_CACHE short_frame = monoFrame(kDepth, 3, 2, 900);
    short_frame.points.resize(5 * sizeof(QX_VECT_3F));
    queue(kDepthQ).push(short_frame);
    frame();
    ASSERT_EQ(viewer->point3d.size(), 6u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(viewer->point3d[i].z, 500.0f) << i;
    for (int i = 4; i < 6; ++i) EXPECT_EQ(viewer->point3d[i].z, 0.0f) << i;
    EXPECT_EQ(depth.width, 3) << "the frame itself is still shown";

    // A smaller frame with all its points replaces them.
    queue(kDepthQ).push(monoFrame(kDepth, 1, 1, 250));
    frame();
    ASSERT_EQ(viewer->point3d.size(), 1u);
    EXPECT_EQ(viewer->point3d[0].z, 250.0f);
}

// ---- a view change ----------------------------------------------------------

TEST_F(Handoff, AfterAViewChangeThe2dViewHidesEveryTileUntilItsNextFrame) {
    showStream(subdevice_model::kColorType);
    settle(k2d);
    queue(kColorQ).push(monoFrame(kColor, 4));
    frame();
    auto& tile = viewer->orvantis_image_streams.at(viewer_model::kColorSlot);
    ASSERT_TRUE(tile.is_stream_visible());

    // The top bar's mode change back into 2D.
    viewer->view_changed = true;
    queue(kColorQ).push(monoFrame(kColor, 4));
    queue(kColorQ).push(monoFrame(kColor, 4));
    frame();  // draws nothing, marks the first 2D frame
    EXPECT_FALSE(viewer->view_changed);
    EXPECT_TRUE(tile.is_stream_visible()) << "this frame's upload showed it";
    frame();  // the first 2D frame: queues and records emptied, tiles hidden
    EXPECT_FALSE(tile.is_stream_visible());
    EXPECT_EQ(queue(kColorQ).length(), 0);
    EXPECT_EQ(record(viewer_model::kColorRecord).width, 0);
    EXPECT_FALSE(viewer->view_changed);

    frame();
    EXPECT_FALSE(tile.is_stream_visible()) << "no frame came";
    queue(kColorQ).push(monoFrame(kColor, 4));
    frame();
    EXPECT_TRUE(tile.is_stream_visible());
}

TEST_F(Handoff, AViewChangeInto3dEmptiesThePoints) {
    settle(k3d);
    queue(kDepthQ).push(monoFrame(kDepth, 2, 2, 500));
    frame();
    ASSERT_EQ(viewer->point3d.size(), 4u);
    viewer->view_changed = true;
    frame();
    EXPECT_TRUE(viewer->point3d.empty());
    EXPECT_FALSE(viewer->view_changed);
}

// ---- the pause key ----------------------------------------------------------

TEST_F(Handoff, SpaceTogglesThePauseAndTheShownDevicesPlayback) {
    OrvantisDevice& device = showStream(subdevice_model::kDepthType);
    settle(k2d);

    frame(true);
    EXPECT_TRUE(viewer->paused);
    EXPECT_EQ(device.get_playback_status(), RecFileWrapper::kStatusPaused);
    EXPECT_TRUE(device.rec_file_wrapper.paused);
    frame();
    EXPECT_TRUE(viewer->paused) << "only a press toggles";

    // Paused while a recording runs: Space still resumes.
    device.recording = true;
    frame(true);
    EXPECT_FALSE(viewer->paused);
    EXPECT_EQ(device.get_playback_status(), RecFileWrapper::kStatusPlaying);
    EXPECT_FALSE(device.rec_file_wrapper.paused);
}

TEST_F(Handoff, SpaceWhileAShownStreamsDeviceRecordsOnlyLogsTheRefusal) {
    OrvantisDevice& device = showStream(subdevice_model::kColorType);
    device.recording = true;
    settle(k2d);
    ASSERT_TRUE(viewer->is_device_recording());

    frame(true);

    EXPECT_FALSE(viewer->paused);
    EXPECT_EQ(device.get_playback_status(), RecFileWrapper::kStatusNeverSet);
    std::lock_guard<std::mutex> lock(viewer->notifications.mutex);
    ASSERT_FALSE(viewer->notifications.log_lines.empty());
    EXPECT_EQ(viewer->notifications.log_lines.back(), "Unable to pause data stream during recording\n");
}

TEST_F(Handoff, OnlyAStreamingTilesDeviceCountsAsRecording) {
    OrvantisDevice& device = showStream(subdevice_model::kDepthType);
    EXPECT_FALSE(viewer->is_device_recording());
    device.recording = true;
    EXPECT_TRUE(viewer->is_device_recording());
    subs.back()->streaming = false;
    EXPECT_FALSE(viewer->is_device_recording());
}

// ---- tiles by stream type ---------------------------------------------------

TEST_F(Handoff, BeginStreamLinksTheTileOfEachStreamTypeAndIgnoresTheOthers) {
    const struct {
        int type;
        int slot;  // -1: no tile
    } cases[] = {
        {subdevice_model::kDeviceType, -1},
        {subdevice_model::kLightSourceType, -1},
        {subdevice_model::kDepthType, viewer_model::kDepthSlot},
        {subdevice_model::kColorType, viewer_model::kColorSlot},
        {subdevice_model::kIrLeftType, viewer_model::kIrLeftSlot},
        {subdevice_model::kIrRightType, viewer_model::kIrRightSlot},
    };
    std::string text;
    size_t tiles = 0;
    for (const auto& c : cases) {
        auto sub = std::make_shared<subdevice_model>(nullptr, c.type, text);
        viewer->orvantis_begin_stream(sub);
        if (c.slot < 0) {
            EXPECT_EQ(viewer->orvantis_image_streams.size(), tiles) << "type " << c.type;
            continue;
        }
        ++tiles;
        ASSERT_EQ(viewer->orvantis_image_streams.count(c.slot), 1u) << "type " << c.type;
        EXPECT_EQ(viewer->orvantis_image_streams.at(c.slot).dev, sub) << "type " << c.type;
    }
    viewer->orvantis_begin_stream(nullptr);
    EXPECT_EQ(viewer->orvantis_image_streams.size(), tiles);
}

}  // namespace

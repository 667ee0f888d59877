// The registration view in the main window: nothing shown until each of
// the four registration queues holds a frame, then the two blends in their
// tiles at the sizes of their images; a mismatched pair keeps its tile's
// previous image; the tiles zoom with their streams' zoom.
#include <gtest/gtest.h>

#include <string>

#include "ViewFixture.h"

namespace {

using orvantis::rect;
using orvantis::subdevice_model;
using vxtest::near;
using vxtest::Rgb;
using vxtest::solidFrame;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
// Red over blue at 0.7 / 0.3 and at 0.3 / 0.7, truncated.
constexpr Rgb kMostlyRed{178, 0, 76};
constexpr Rgb kMostlyBlue{76, 0, 178};

// The registration stage's images at colour resolution (queues 0 and 1)
// and at depth resolution (queues 2 and 3).
constexpr int kColorWidth = 16, kColorHeight = 12;
constexpr int kDepthWidth = 8, kDepthHeight = 4;

class RegistrationView2d : public vxtest::ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        if (HasFatalFailure()) return;
        depth_tile = &streamingTile(orvantis::viewer_model::kDepthSlot, subdevice_model::kDepthType);
        color_tile = &streamingTile(orvantis::viewer_model::kColorSlot, subdevice_model::kColorType);
    }

    void push(int queue, QX_IMAGE_CACHE frame) { viewer->handoff.registration_queues[queue].push(frame); }
    int length(int queue) { return static_cast<int>(viewer->handoff.registration_queues[queue].length()); }

    // Depth image `d` and colour image `c` for both pairs.
    void pushSet(Rgb d, Rgb c) {
        push(0, solidFrame(kColorWidth, kColorHeight, d));
        push(1, solidFrame(kColorWidth, kColorHeight, c));
        push(2, solidFrame(kDepthWidth, kDepthHeight, d));
        push(3, solidFrame(kDepthWidth, kDepthHeight, c));
    }

    orvantis::stream_model* depth_tile = nullptr;
    orvantis::stream_model* color_tile = nullptr;
};

TEST_F(RegistrationView2d, NothingIsShownUntilAllFourQueuesHoldAFrameThenBothBlendsAtTheirSizes) {
    push(0, solidFrame(kColorWidth, kColorHeight, kRed));
    push(1, solidFrame(kColorWidth, kColorHeight, kBlue));
    push(2, solidFrame(kDepthWidth, kDepthHeight, kRed));
    settle([&] { drawRegistration(); });
    EXPECT_TRUE(viewer->layout_state.layout.empty());
    EXPECT_TRUE(near(pixel(centre(viewport())), kBlack));
    for (int q = 0; q < 3; ++q) EXPECT_EQ(length(q), 1) << "queue " << q << " waits for the fourth";

    push(3, solidFrame(kDepthWidth, kDepthHeight, kBlue));
    settle([&] { drawRegistration(); });
    screenshot("views2d-registration");
    for (int q = 0; q < 4; ++q) EXPECT_EQ(length(q), 0);

    // The depth tile shows depth in the colour camera's view.
    EXPECT_EQ(depth_tile->stream_size().x, kColorWidth);
    EXPECT_EQ(depth_tile->stream_size().y, kColorHeight);
    EXPECT_EQ(color_tile->stream_size().x, kDepthWidth);
    EXPECT_EQ(color_tile->stream_size().y, kDepthHeight);
    ASSERT_EQ(viewer->layout_state.layout.size(), 2u);
    EXPECT_TRUE(near(pixel(centre(imageRect(0))), kMostlyRed));
    EXPECT_TRUE(near(pixel(centre(imageRect(1))), kMostlyBlue));
}

TEST_F(RegistrationView2d, AMismatchedPairKeepsItsTilesImageWhileTheOtherTileMovesOn) {
    pushSet(kRed, kBlue);
    settle([&] { drawRegistration(); });

    // The colour image of the first pair comes at another size.
    push(0, solidFrame(kColorWidth, kColorHeight, kGreen));
    push(1, solidFrame(kColorWidth / 2, kColorHeight, kGreen));
    push(2, solidFrame(kDepthWidth, kDepthHeight, kGreen));
    push(3, solidFrame(kDepthWidth, kDepthHeight, kGreen));
    settle([&] { drawRegistration(); });
    screenshot("views2d-registration-mismatch");
    for (int q = 0; q < 4; ++q) EXPECT_EQ(length(q), 0) << "all four taken anyway";

    EXPECT_TRUE(near(pixel(centre(imageRect(0))), kMostlyRed)) << "previous blend kept";
    EXPECT_TRUE(near(pixel(centre(imageRect(1))), kGreen));
}

TEST_F(RegistrationView2d, TheTilesShowAndMoveTheirStreamsZoom) {
    pushSet(kRed, kBlue);
    settle([&] { drawRegistration(); });

    // A zoom set in another view carries over.
    const rect kept{0.25f, 0.25f, 0.5f, 0.5f};
    depth_tile->dev->normalized_zoom = kept;
    drawRegistration();
    EXPECT_EQ(depth_tile->normalized_zoom, kept);
    EXPECT_TRUE(depth_tile->texture->preview_shown);

    // A wheel step over the colour tile zooms that stream only.
    mouse.cursor = centre(imageRect(1));
    mouse.mouse_wheel = 1;
    drawRegistration();
    EXPECT_FLOAT_EQ(color_tile->dev->normalized_zoom.w, 0.9f);
    EXPECT_EQ(color_tile->normalized_zoom, color_tile->dev->normalized_zoom);
    EXPECT_EQ(depth_tile->dev->normalized_zoom, kept);
}

}  // namespace

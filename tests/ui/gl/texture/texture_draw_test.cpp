// Drawing a tile texture in screen units: the image lands in its rectangle
// (zoomed part, opacity), the zoom preview sits at the tile's bottom right,
// region marks and axes in their colours. Probes inside and outside.
#include "TextureFixture.h"
#include "texture_buffer.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using orvantis::float2;
using orvantis::rect;
using orvantis::texture_buffer;
using vxtest::Rgba;

class TextureDraw : public vxtest::TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        // A fatal failure in the base SetUp() returns only from that function, so without this
        // check the upload below would run on a window that was not set up.
        if (HasFatalFailure()) return;
        // A 2 x 2 picture, rows top first: red, green / blue, white.
        quadrants = makeFrame(QX_PIXEL_FORMAT_RGB, 2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
        picture.orvantis_upload(quadrants);
    }

    // Declared before the texture that links to it: members are destroyed in reverse order, so the
    // frame outlives the texture.
    QX_IMAGE_CACHE quadrants;
    texture_buffer picture;
};

using Rgb = std::array<int, 3>;
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
// The clear colour as bytes: 0.2 x 255 = 51, 0.4 x 255 = 102 and 0.6 x 255 = 153. No channel is 0
// or 255, so bare background differs from every picture colour.
constexpr Rgb kClear{51, 102, 153};  // 0.2, 0.4, 0.6
const ImVec4 kClearColour(0.2f, 0.4f, 0.6f, 1.0f);
constexpr int kTolerance = 2;

// Compares red, green and blue and ignores alpha. The cast to int keeps the difference signed
// before abs().
void expectNear(const Rgba& got, const Rgb& want, const std::string& where) {
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(static_cast<int>(got[c]) - want[c]), kTolerance)
            << where << " channel " << c << ": " << int(got[c]) << " want " << want[c];
}

// Source-over blending on the clear colour, rounded to the nearest integer. Red at 0.5 gives 153,
// 51, 77: for blue, 0.5 x 0 + 0.5 x 153 + 0.5 = 77. At alpha 1 the image colour comes back
// unchanged.
Rgb mix(const Rgb& image, float alpha) {
    Rgb out{};
    for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(alpha * image[c] + (1 - alpha) * kClear[c] + 0.5f);
    return out;
}

TEST_F(TextureDraw, ShowPutsTheZoomedPartIntoTheRectangleAtItsOpacityAndLeavesTheRestAlone) {
    // The rectangle spans x 100 to 300 and y 150 to 250, so each quadrant is 100 x 50 and the
    // centres lie at x 150 and 250, y 175 and 225.
    const rect r{100, 150, 200, 100};
    // Quadrant centres of r: top left, top right, bottom left, bottom right.
    const std::array<std::array<int, 2>, 4> inside = {{{150, 175}, {250, 175}, {150, 225}, {250, 225}}};
    // One probe 5 units beyond each edge: left, right, above and below.
    const std::array<std::array<int, 2>, 4> outside = {{{95, 175}, {305, 175}, {150, 145}, {250, 255}}};
    const struct {
        const char* name;
        float alpha;
        // The visible part as fractions of the image: x, y, width, height. {0, 0, 0.5, 1}
        // stretches the left column over the whole rectangle, so both upper probes see red and
        // both lower ones blue.
        rect zoom;
        std::array<Rgb, 4> image;  // at the four inside probes
    } cases[] = {
        {"texture-show-whole", 1.0f, {0, 0, 1, 1}, {kRed, kGreen, kBlue, kWhite}},
        {"texture-show-half-opacity", 0.5f, {0, 0, 1, 1}, {kRed, kGreen, kBlue, kWhite}},
        {"texture-show-bottom-right-zoomed", 1.0f, {0.5f, 0.5f, 0.5f, 0.5f}, {kWhite, kWhite, kWhite, kWhite}},
        {"texture-show-left-half", 1.0f, {0, 0, 0.5f, 1}, {kRed, kRed, kBlue, kBlue}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        render([&] { picture.show(r, c.alpha, c.zoom); }, kClearColour);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (std::size_t i = 0; i < inside.size(); ++i)
            expectNear(pixel(inside[i][0], inside[i][1]), mix(c.image[i], c.alpha), "inside " + std::to_string(i));
        for (std::size_t i = 0; i < outside.size(); ++i)
            expectNear(pixel(outside[i][0], outside[i][1]), kClear, "outside " + std::to_string(i));
        // show() must leave blending and texturing off, or whatever is drawn next would inherit
        // them.
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        screenshot(c.name);
    }
}

TEST_F(TextureDraw, ThePreviewShowsTheWholeImageAtTheTileBottomRightOnlyWhileZoomed) {
    const rect tile{100, 100, 400, 300};
    // The 141-unit square fitted to 4 : 3 is 141 x 105.75; the tile less its
    // margins ends at x 490 and y 373.
    const rect expected{349, 267.25f, 141, 105.75f};

    render([&] { picture.show_preview(tile, rect{0.25f, 0.25f, 0.5f, 0.5f}); }, kClearColour);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_TRUE(picture.preview_shown);
    EXPECT_FLOAT_EQ(picture.preview_rect.x, expected.x);
    EXPECT_FLOAT_EQ(picture.preview_rect.y, expected.y);
    EXPECT_FLOAT_EQ(picture.preview_rect.w, expected.w);
    EXPECT_FLOAT_EQ(picture.preview_rect.h, expected.h);
    // The whole picture in the box, away from the outline of the visible
    // part, which runs from (384.25, 293.69) over 70.5 x 52.88.
    expectNear(pixel(360, 275), kRed, "box top left");
    expectNear(pixel(480, 275), kGreen, "box top right");
    expectNear(pixel(360, 365), kBlue, "box bottom left");
    expectNear(pixel(480, 365), kWhite, "box bottom right");
    // This point lies in the red quadrant of the box, which reaches to x 419.5 and y 320.125, so
    // white here can only come from the left edge of the outline.
    expectNear(pixel(384, 300), kWhite, "outline of the visible part");
    expectNear(pixel(200, 200), kClear, "rest of the tile");
    screenshot("texture-preview-zoomed");

    // The call before left preview_shown true, so a full view has to set it back to false and not
    // merely skip the drawing.
    render([&] { picture.show_preview(tile, rect{0, 0, 1, 1}); }, kClearColour);
    EXPECT_FALSE(picture.preview_shown);
    expectNear(pixel(360, 275), kClear, "no preview without zoom");

    // Without height the tile has no room for a preview and no usable width-to-height ratio. The
    // call must draw nothing and raise no GL error.
    render([&] { picture.show_preview(rect{100, 100, 400, 0}, rect{0.25f, 0.25f, 0.5f, 0.5f}); }, kClearColour);
    EXPECT_FALSE(picture.preview_shown) << "a tile without height";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureDraw, RegionMarksCrossAtEachPointAndFillBetweenTheFirstTwoInTheirTypeColour) {
    const rect r{100, 100, 400, 300};
    // Half-unit offsets put every line on a pixel's centre.
    const float2 a{50.5f, 40.5f}, b{200.5f, 140.5f};
    const struct {
        const char* name;
        int type;
        std::vector<float2> points;
        Rgb colour;
        bool filled;
    } cases[] = {
        {"one point, type 0", 0, {a}, kRed, false},
        {"two points, type 0", 0, {a, b}, kRed, true},
        {"two points, type 1", 1, {a, b}, kGreen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        render([&] { texture_buffer::draw_roi(r, c.points, c.type, 1.0f); }, kClearColour);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // x 450 is past b at 300.5 but inside the rectangle, which ends at 500, so the mark must
        // run on to the rectangle's edge and not stop at the region.
        expectNear(pixel(450, 140), c.colour, "horizontal line through a, right of the region");
        expectNear(pixel(150, 350), c.colour, "vertical line through a, below the region");
        // Inside the box spanned by a and b and off all their lines, so colour here comes from the
        // fill alone. With one point there is nothing to span and the background stays.
        expectNear(pixel(220, 190), c.filled ? c.colour : kClear, "between a and b");
        expectNear(pixel(450, 350), kClear, "off every line");
        expectNear(pixel(50, 140), kClear, "left of the rectangle");
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
    }
}

TEST_F(TextureDraw, AxesRunFromTheOriginInTheirColoursWithArrowheadsBeyondTheirLength) {
    render(
        [&] {
            // The half unit centres the axes on pixel column 400 and row 300, so the one-pixel
            // lines do not fall between two pixels. render() loads an identity matrix before each
            // draw, so the shift does not carry over.
            glTranslatef(400.5f, 300.5f, 0);
            texture_buffer::draw_axes(100, 1);
        },
        kClearColour);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expectNear(pixel(450, 300), kRed, "x line");
    // The x line ends at 500.5, so column 503 can only be the arrowhead; probing one row below the
    // axis also shows that the head is wider than the line.
    expectNear(pixel(503, 301), kRed, "x arrowhead");
    // Positive y runs down because render() puts 0 at the top of its projection.
    expectNear(pixel(400, 350), kGreen, "y line (downwards on screen)");
    expectNear(pixel(401, 403), kGreen, "y arrowhead");
    expectNear(pixel(515, 300), kClear, "past the x tip");
    expectNear(pixel(450, 320), kClear, "off the axes");
}

}  // namespace

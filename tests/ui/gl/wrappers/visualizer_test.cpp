// The splash path as the window draws it: a texture over the whole viewport
// through the splash shader, blended by an opacity, and the GL state it
// leaves behind; the window's texture holder.
#include "GlWrapperFixture.h"
#include "splash_screen_shader.h"
#include "texture_buffer.h"
#include "visualizer_2d.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using orvantis::splash_screen_shader;
using orvantis::texture_buffer;
using orvantis::visualizer_2d;
namespace gl = orvantis::gl;
using vxtest::Rgba;

using GlVisualizer = vxtest::GlWrapperFixture;

// A 2 x 2 picture, rows top first: red, green / blue, white.
const std::array<Rgba, 4> kQuadrants = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}};
constexpr int kTolerance = 2;

void expectNear(const Rgba& got, const std::array<float, 3>& want, const char* where) {
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(static_cast<int>(got[c]) - static_cast<int>(want[c] + 0.5f)), kTolerance)
            << where << " channel " << c << ": " << int(got[c]) << " want " << want[c];
}

// The splash shader at power 0 adds no rays: it draws the texture as it is.
void setPower(splash_screen_shader& s, float power) {
    s.begin();
    s.set_power(power);
    s.set_ray_center({0.5f, 0.5f});
    s.end();
}

TEST_F(GlVisualizer, ATextureCoversTheViewportRowZeroOnTopAndBlendsWithTheBackgroundByItsOpacity) {
    texture_buffer picture;
    picture.upload_rgba(2, 2, kQuadrants[0].data());
    auto splash = std::make_shared<splash_screen_shader>();
    visualizer_2d visualizer(splash);
    setPower(*splash, 0.0f);

    const std::array<float, 3> clear = {51, 102, 153};  // 0.2, 0.4, 0.6
    const struct {
        float opacity;
        const char* screenshot;
    } cases[] = {{1.0f, "gl-texture-opacity-1"}, {0.5f, "gl-texture-opacity-0.5"}};
    // Quadrant centres: top left, top right, bottom left, bottom right.
    const std::array<std::array<int, 2>, 4> probes = {{{kWidth / 4, kHeight / 4},
                                                       {3 * kWidth / 4, kHeight / 4},
                                                       {kWidth / 4, 3 * kHeight / 4},
                                                       {3 * kWidth / 4, 3 * kHeight / 4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        render([&] { visualizer.draw_texture(picture.get_gl_handle(), c.opacity); },
               ImVec4(clear[0] / 255, clear[1] / 255, clear[2] / 255, 1));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (std::size_t q = 0; q < probes.size(); ++q) {
            std::array<float, 3> want{};
            for (int ch = 0; ch < 3; ++ch) want[ch] = c.opacity * kQuadrants[q][ch] + (1 - c.opacity) * clear[ch];
            expectNear(pixel(probes[q][0], probes[q][1]), want, std::to_string(q).c_str());
        }
        screenshot(c.screenshot);
    }
}

TEST_F(GlVisualizer, DrawingLeavesBlendingOffNoProgramCurrentAndNoTextureOrArrayBound) {
    texture_buffer picture;
    picture.upload_rgba(2, 2, kQuadrants[0].data());
    auto splash = std::make_shared<splash_screen_shader>();
    splash_screen_shader other;
    visualizer_2d visualizer(splash);
    render([&] {
        glEnable(GL_BLEND);
        other.begin();
        glBindTexture(GL_TEXTURE_2D, picture.get_gl_handle());
        visualizer.draw_texture(picture.get_gl_handle(), 0.7f);
    });
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlVisualizer, TheSplashRaysCarryABrightCentreOutwardsTintedBlueAtMidAnimationPower) {
    // 16 x 16 black with a white 4 x 4 centre.
    constexpr int kSide = 16;
    std::vector<uint8_t> logo(kSide * kSide * 4, 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &logo[(y * kSide + x) * 4];
            const bool centre = x >= 6 && x < 10 && y >= 6 && y < 10;
            p[0] = p[1] = p[2] = centre ? 255 : 0;
            p[3] = 255;
        }
    texture_buffer picture;
    picture.upload_rgba(kSide, kSide, logo.data());
    auto splash = std::make_shared<splash_screen_shader>();
    visualizer_2d visualizer(splash);
    // Outside the white square (it ends at 0.625 of the width), on a ray
    // from the centre through it.
    const int x = kWidth * 7 / 10;
    const int y = kHeight / 2;

    setPower(*splash, 0.0f);
    render([&] { visualizer.draw_texture(picture.get_gl_handle(), 1.0f); });
    const Rgba dark = pixel(x, y);
    EXPECT_EQ(pixel(kWidth / 2, kHeight / 2)[0], 255);
    EXPECT_EQ(dark[0] + dark[1] + dark[2], 0);

    // The power the window's splash reaches halfway through its animation.
    setPower(*splash, 0.96f);
    render([&] { visualizer.draw_texture(picture.get_gl_handle(), 1.0f); });
    const Rgba lit = pixel(x, y);
    EXPECT_GT(lit[2], 0);
    EXPECT_LT(lit[0], lit[1]);
    EXPECT_LT(lit[1], lit[2]);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    screenshot("gl-splash-power-0.96");
}

TEST_F(GlVisualizer, TheWindowsTextureHasNoNameUntilAnUploadAndGivesItBack) {
    GLuint name = 0;
    {
        texture_buffer t;
        EXPECT_EQ(t.get_gl_handle(), 0u);
        const uint8_t rgba[4] = {1, 2, 3, 4};
        t.upload_rgba(1, 1, rgba);
        name = t.get_gl_handle();
        EXPECT_NE(name, 0u);
        EXPECT_TRUE(glIsTexture(name));
    }
    EXPECT_FALSE(glIsTexture(name));
}

}  // namespace

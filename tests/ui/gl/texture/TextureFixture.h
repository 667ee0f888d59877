// The texture tests' window: the GUI test window, a pass that draws in
// screen units (origin top left, y downwards, as the views draw), reading a
// texture's level 0 back, and frames built from a few bytes.
#pragma once

#include "GlWindowFixture.h"
#include "ImageFrame.h"
#include "QXImageCache.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vxtest {

class TextureFixture : public GlWindowFixture {
protected:
    // Depth range of the screen-unit projection: the axes drawn at screen
    // size reach this far along z, and stay unclipped.
    static constexpr double kDepth = 1000;

    // Clears to `clear`, sets an orthographic projection of the window's
    // screen units, runs `draw` and waits for the GPU; pixel() and
    // screenshot() then read the result.
    void render(const std::function<void()>& draw, const ImVec4& clear = ImVec4(0, 0, 0, 1)) {
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window(), &fbw, &fbh);
        glViewport(0, 0, fbw, fbh);
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, kHeight, 0, -kDepth, kDepth);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        draw();
        glFinish();
    }

    struct Level {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgb;  // rows tightly packed, row 0 first
    };
    // Level 0 of texture `id`: its size and its texels as RGB bytes.
    static Level readTexture(unsigned id) {
        Level level;
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level.width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level.height);
        level.rgb.resize(static_cast<std::size_t>(level.width) * level.height * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!level.rgb.empty()) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, level.rgb.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return level;
    }

    static QX_IMAGE_CACHE makeFrame(int32_t format, int width, int height, std::vector<uint8_t> bytes) {
        return imageFrame(0, format, width, height, std::move(bytes));
    }
};

}  // namespace vxtest

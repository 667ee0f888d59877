// Draws a texture over the whole viewport, blended by an opacity.
#pragma once

#include <memory>

#include "texture_2d_shader.h"
#include "texture_visualizer.h"

namespace orvantis {

class visualizer_2d {
public:
    // Position (0, 0), scale (1, 1), the unit quad.
    explicit visualizer_2d(std::shared_ptr<texture_2d_shader> shader);

    // Blends `texture` over the viewport (source alpha, one minus source
    // alpha) at `opacity`; leaves blending disabled and no program current.
    void draw_texture(unsigned texture, float opacity = 1.0f);

private:
    texture_visualizer _visualizer;
    std::shared_ptr<texture_2d_shader> _shader;
};

}  // namespace orvantis

/*
 * Draws a texture through a shared shader and a unit-quad visualizer, with blending enabled just
 * around that one draw.
 */
#include "visualizer_2d.h"

#include "gl_api.h"

namespace orvantis {

visualizer_2d::visualizer_2d(std::shared_ptr<texture_2d_shader> shader)
    : _visualizer({0, 0}, {1, 1}, vao::create(texture_visualizer::create_mesh())), _shader(std::move(shader)) {}

void visualizer_2d::draw_texture(unsigned texture, float opacity) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    _shader->begin();
    _shader->set_opacity(opacity);
    // These repeat the constructor's values, so each draw starts from the full placement.
    _visualizer.set_position({0, 0});
    _visualizer.set_scale({1, 1});
    _visualizer.draw(*_shader, texture);
    _shader->end();
    glDisable(GL_BLEND);
}

}  // namespace orvantis

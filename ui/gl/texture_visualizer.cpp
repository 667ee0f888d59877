/*
 * Supplies a quad mesh and draws it with a given shader and texture, setting the placement
 * uniforms anew on each draw.
 */
#include "texture_visualizer.h"

#include "gl_api.h"

namespace orvantis {

obj_mesh texture_visualizer::create_mesh() {
    obj_mesh mesh;
    mesh.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    // v runs against y: the corners at y = -1 take v = 1.
    mesh.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    mesh.indices = {{0, 1, 2}, {2, 3, 0}};
    return mesh;
}

void texture_visualizer::draw(texture_2d_shader& shader, unsigned texture) {
    shader.begin();
    // Needs begin() first, since uniforms go to the current program.
    shader.set_position_and_scale(_position, _scale);
    gl::fn().ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    _mesh->draw();
    glBindTexture(GL_TEXTURE_2D, 0);
    shader.end();
}

}  // namespace orvantis

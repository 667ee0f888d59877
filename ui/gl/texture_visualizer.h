// Draws a texture on a quad mesh through a textured-quad shader, placed by a
// position and a scale in normalised device coordinates.
#pragma once

#include <memory>

#include "texture_2d_shader.h"
#include "types.h"
#include "vao.h"

namespace orvantis {

class texture_visualizer {
public:
    texture_visualizer(float2 position, float2 scale, std::shared_ptr<vao> mesh)
        : _position(position), _scale(scale), _mesh(std::move(mesh)) {}

    // The unit quad (-1..1 in x and y) with its texture coordinates, image
    // row 0 at the top.
    static obj_mesh create_mesh();

    // Draws `texture` from unit 0 with `shader`; leaves no program current
    // and no texture bound.
    void draw(texture_2d_shader& shader, unsigned texture);

    void set_position(const float2& position) { _position = position; }
    void set_scale(const float2& scale) { _scale = scale; }
    float2 get_position() const { return _position; }
    float2 get_scale() const { return _scale; }

private:
    float2 _position;
    float2 _scale;
    std::shared_ptr<vao> _mesh;
};

}  // namespace orvantis

// The textured-quad shader: a program whose vertex stage places a unit quad
// by "elementPosition" and "elementScale" and hands the texture coordinates
// on; the fragment stage (a subclass's) samples unit 0 with "opacity".
#pragma once

#include <memory>

#include "shader_program.h"
#include "types.h"

namespace orvantis {

// Attribute locations the vertex stage is linked with.
constexpr int texture_2d_attribute_position = 0;
constexpr int texture_2d_attribute_texture_coords = 1;

// The vertex stage of the textured-quad shaders (GLSL 1.10).
extern const char texture_2d_vertex_source[];

class texture_2d_shader {
public:
    void begin();
    void end();
    // Set on the current program: call between begin() and end().
    void set_opacity(float opacity);
    void set_position_and_scale(const float2& position, const float2& scale);

    shader_program& program() { return *_shader; }

protected:
    // Creates the (empty) program; a subclass compiles, attaches and links
    // its stages, then calls init().
    texture_2d_shader();
    // Looks up the uniforms and sets the sampler to unit 0, opacity to 1.
    void init();

    std::unique_ptr<shader_program> _shader;

private:
    int _position_location = -1;
    int _scale_location = -1;
    int _opacity_location = -1;
    int _texture_location = -1;
};

}  // namespace orvantis

/*
 * Holds the program and the uniforms common to the textured-quad shaders. The constructor only
 * creates an empty program; a subclass links it and then calls init(), which stores the locations
 * the setters use later.
 */
#include "texture_2d_shader.h"

#include "gl_api.h"

namespace orvantis {

// Scale is applied before the offset: scale 0.5 with position 0.5 moves an x range of -1..1 to
// 0..1.
const char texture_2d_vertex_source[] =
    "#version 110\nattribute vec3 position;\nattribute vec2 textureCoords;\nvarying vec2 textCoords;\nuniform vec2 "
    "elementPosition;\nuniform vec2 elementScale;\nvoid main(void)\n{\n    gl_Position = vec4(position * "
    "vec3(elementScale, 1.0) + vec3(elementPosition, 0.0), 1.0);\n    textCoords = textureCoords;\n}";

namespace {
constexpr int kTextureUnit = 0;
constexpr float kFullOpacity = 1.0f;
}  // namespace

texture_2d_shader::texture_2d_shader() : _shader(std::make_unique<shader_program>()) {}

void texture_2d_shader::init() {
    _position_location = _shader->get_uniform_location("elementPosition");
    _scale_location = _shader->get_uniform_location("elementScale");
    _opacity_location = _shader->get_uniform_location("opacity");
    _texture_location = _shader->get_uniform_location("textureSampler");
    // glUniform calls write to the current program, so it is made current for the defaults. The
    // values stay with the program after end().
    _shader->begin();
    gl::fn().Uniform1i(_texture_location, kTextureUnit);
    gl::fn().Uniform1f(_opacity_location, kFullOpacity);
    _shader->end();
}

void texture_2d_shader::begin() { _shader->begin(); }

void texture_2d_shader::end() { _shader->end(); }

void texture_2d_shader::set_opacity(float opacity) { gl::fn().Uniform1f(_opacity_location, opacity); }

void texture_2d_shader::set_position_and_scale(const float2& position, const float2& scale) {
    gl::fn().Uniform2f(_position_location, position.x, position.y);
    gl::fn().Uniform2f(_scale_location, scale.x, scale.y);
}

}  // namespace orvantis

/*
 * Builds the splash program from the shared vertex stage and its own fragment stage, then lets the
 * base class look up the common uniforms before adding its two. The setters write to whichever
 * program is current.
 */
#include "splash_screen_shader.h"

#include "gl_api.h"

namespace orvantis {

// The loop takes 120 samples from the pixel towards rayOrigin, covering 99% of the way. Sample i
// is weighted 0.4 * power^(i+1), so power 0.5 gives 0.2, then 0.1, and each is tinted before being
// added. The sum is clamped, and opacity replaces the alpha.
const char splash_screen_fragment_source[] =
    "#version 110\nvarying vec2 textCoords;\nuniform sampler2D textureSampler;\nuniform float opacity;\nuniform vec2 "
    "rayOrigin;\nuniform float power;\nvoid main(void) {\n    vec4 FragColor = texture2D(textureSampler, "
    "textCoords);\n        int samples = 120;\n        vec2 delta = vec2(textCoords - rayOrigin);\n        delta *= "
    "1.0 /  float(samples) * 0.99;        vec2 coord = textCoords;\n        float illuminationDecay = power;\n        "
    "for(int i=0; i < samples ; i++)\n        {\n           coord -= delta;\n           vec4 texel = "
    "texture2D(textureSampler, coord);\n           texel *= illuminationDecay * 0.4;\n           texel.x *= 80.0 / "
    "255.0;\n           texel.y *= 99.0 / 255.0;\n           texel.z *= 115.0 / 255.0;\n           FragColor += "
    "texel;\n           illuminationDecay *= power;\n        }\n        FragColor = clamp(FragColor, 0.0, 1.0);\n    "
    "gl_FragColor = vec4(FragColor.xyz, opacity);\n}";

// The inner scope ends the two shader objects once link() has detached them; the linked program no
// longer needs them.
splash_screen_shader::splash_screen_shader() {
    {
        shader vertex(texture_2d_vertex_source, shader_type_vertex);
        shader fragment(splash_screen_fragment_source, shader_type_fragment);
        _shader->attach(vertex);
        _shader->attach(fragment);
        _shader->bind_attribute(texture_2d_attribute_position, "position");
        _shader->bind_attribute(texture_2d_attribute_texture_coords, "textureCoords");
        _shader->link();
    }
    // Uniform locations exist only after a successful link.
    init();
    _ray_origin_location = _shader->get_uniform_location("rayOrigin");
    _power_location = _shader->get_uniform_location("power");
}

void splash_screen_shader::set_power(float power) { gl::fn().Uniform1f(_power_location, power); }

void splash_screen_shader::set_ray_center(const float2& center) {
    gl::fn().Uniform2f(_ray_origin_location, center.x, center.y);
}

}  // namespace orvantis

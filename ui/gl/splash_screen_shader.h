// The splash screen's shader: the textured quad with light rays scattered
// from "rayOrigin", their strength decaying by "power" per step.
#pragma once

#include "texture_2d_shader.h"
#include "types.h"

namespace orvantis {

// The splash fragment stage (GLSL 1.10).
extern const char splash_screen_fragment_source[];

class splash_screen_shader : public texture_2d_shader {
public:
    // Compiles and links the program; a failure throws std::runtime_error.
    splash_screen_shader();

    // Set on the current program: call between begin() and end().
    void set_power(float power);
    void set_ray_center(const float2& center);

private:
    int _ray_origin_location = -1;
    int _power_location = -1;
};

}  // namespace orvantis

// One compiled GLSL shader stage.
#pragma once

#include <string>

namespace orvantis {

enum shader_type : int {
    shader_type_vertex = 0,
    shader_type_fragment = 1,
};

class shader {
public:
    // Compiles `source`; a failed compile throws std::runtime_error with the
    // info log (also written to stderr), or "shader compile failed" when
    // the driver gives no log. A type outside the enum throws
    // "Unknown shader type!".
    shader(const std::string& source, shader_type type);
    ~shader();
    shader(const shader&) = delete;
    shader& operator=(const shader&) = delete;

    unsigned get_id() const { return _id; }

private:
    unsigned _id = 0;
};

}  // namespace orvantis

// A GLSL program: shaders attached for the next link, then linked,
// validated and made current between begin() and end().
#pragma once

#include <cstddef>
#include <vector>

#include "shader.h"

namespace orvantis {

class shader_program {
public:
    shader_program();
    // Makes no program current and deletes the program.
    ~shader_program();
    shader_program(const shader_program&) = delete;
    shader_program& operator=(const shader_program&) = delete;

    // Adds `s` (not owned) to the shaders the next link() attaches.
    void attach(const shader& s);
    // Attaches the pending shaders, links and validates, then detaches them
    // and empties the list. A failed link or validate throws
    // std::runtime_error with the info log (also written to stderr), or
    // "shader link failed" / "shader validate failed" without a log.
    void link();

    void begin() const;
    void end() const;

    // Uniform location by name (-1 when the program has none).
    int get_uniform_location(const char* name) const;
    void bind_attribute(int location, const char* name);

    unsigned get_id() const { return _id; }
    std::size_t pending() const { return _shaders.size(); }

private:
    void check(unsigned what, const char* empty_log_text);
    void detach_pending();

    std::vector<const shader*> _shaders;
    unsigned _id = 0;
};

}  // namespace orvantis

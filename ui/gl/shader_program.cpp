/*
 * Gathers pointers to compiled shaders and turns them into a linked program. Both the link and the
 * validation result pass through check(), which reports a failure, and on either outcome the
 * shaders end up detached and the list empty. Attribute locations have to be bound before link(),
 * and uniform locations can be asked for only after it.
 */
#include "shader_program.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "gl_api.h"

namespace orvantis {
namespace {

constexpr const char kLinkFailed[] = "shader link failed";
constexpr const char kValidateFailed[] = "shader validate failed";

}  // namespace

shader_program::shader_program() { _id = gl::fn().CreateProgram(); }

shader_program::~shader_program() {
    gl::fn().UseProgram(0);
    gl::fn().DeleteProgram(_id);
}

// Keeps only the address, so the shader must stay alive until link() returns or throws.
void shader_program::attach(const shader& s) { _shaders.push_back(&s); }

void shader_program::detach_pending() {
    for (const shader* s : _shaders) gl::fn().DetachShader(_id, s->get_id());
}

// `what` selects the status to test, so linking and validation share one failure path. The program
// name survives the throw and is left to the destructor.
void shader_program::check(unsigned what, const char* empty_log_text) {
    const gl::api& g = gl::fn();
    GLint status = GL_FALSE;
    GLint log_length = 0;
    g.GetProgramiv(_id, what, &status);
    g.GetProgramiv(_id, GL_INFO_LOG_LENGTH, &log_length);
    if (status == GL_TRUE) return;

    std::string log;
    if (log_length > 0) {
        std::vector<GLchar> buffer(static_cast<std::size_t>(log_length) + 1, '\0');
        GLsizei written = 0;
        g.GetProgramInfoLog(_id, log_length, &written, buffer.data());
        log.assign(buffer.data(), static_cast<std::size_t>(written > 0 ? written : 0));
    }
    if (log.empty()) log = empty_log_text;
    std::cerr << log << std::endl;
    // Detaching walks the list, so it has to come before the clear.
    detach_pending();
    _shaders.clear();
    throw std::runtime_error(log);
}

void shader_program::link() {
    const gl::api& g = gl::fn();
    for (const shader* s : _shaders) g.AttachShader(_id, s->get_id());
    g.LinkProgram(_id);
    check(GL_LINK_STATUS, kLinkFailed);
    // Validation judges the program against the GL state current at this moment, not only its
    // source.
    g.ValidateProgram(_id);
    check(GL_VALIDATE_STATUS, kValidateFailed);
    detach_pending();
    _shaders.clear();
}

void shader_program::begin() const { gl::fn().UseProgram(_id); }

void shader_program::end() const { gl::fn().UseProgram(0); }

int shader_program::get_uniform_location(const char* name) const { return gl::fn().GetUniformLocation(_id, name); }

void shader_program::bind_attribute(int location, const char* name) {
    gl::fn().BindAttribLocation(_id, static_cast<GLuint>(location), name);
}

}  // namespace orvantis

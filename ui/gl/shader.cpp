/*
 * Compiles GLSL text into a shader object within the constructor, reading back the compile status
 * and, on failure, the info log. Calls go through the table from gl::fn(), so it must be loaded
 * and a GL context must be current. After a successful construction the object owns the name until
 * its destructor deletes it.
 */
#include "shader.h"

#include <iostream>
#include <stdexcept>
#include <vector>

#include "gl_api.h"

namespace orvantis {
namespace {

constexpr const char kCompileFailed[] = "shader compile failed";

GLenum gl_stage(shader_type type) {
    switch (type) {
    case shader_type_vertex:
        return GL_VERTEX_SHADER;
    case shader_type_fragment:
        return GL_FRAGMENT_SHADER;
    }
    throw std::runtime_error("Unknown shader type!");
}

}  // namespace

shader::shader(const std::string& source, shader_type type) {
    const gl::api& g = gl::fn();
    _id = g.CreateShader(gl_stage(type));
    const GLchar* text = source.c_str();
    const auto length = static_cast<GLint>(source.size());
    g.ShaderSource(_id, 1, &text, &length);
    g.CompileShader(_id);

    // Both start at failure values, so a query that writes nothing counts as a failed compile.
    GLint status = GL_FALSE;
    GLint log_length = 0;
    g.GetShaderiv(_id, GL_COMPILE_STATUS, &status);
    g.GetShaderiv(_id, GL_INFO_LOG_LENGTH, &log_length);
    if (status == GL_TRUE) return;

    std::string log;
    if (log_length > 0) {
        std::vector<GLchar> buffer(static_cast<std::size_t>(log_length) + 1, '\0');
        GLsizei written = 0;
        g.GetShaderInfoLog(_id, log_length, &written, buffer.data());
        log.assign(buffer.data(), static_cast<std::size_t>(written > 0 ? written : 0));
    }
    if (log.empty()) log = kCompileFailed;
    std::cerr << log << std::endl;
    // A destructor does not run when its constructor throws, so the name is deleted here.
    g.DeleteShader(_id);
    _id = 0;
    throw std::runtime_error(log);
}

shader::~shader() {
    if (_id) gl::fn().DeleteShader(_id);
}

}  // namespace orvantis

// The GL entry-point table, filled from the current context through GLFW.
#include "gl/gl_api.h"

#include <GLFW/glfw3.h>

#include "common/liborvantis.h"

namespace orvantis::gl {
namespace {

api g_api;
bool g_log_misses = false;

constexpr int kVertexArrayCoreMajor = 3;

template <class Fn>
void load(Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(glfwGetProcAddress(name));
    if (!slot && g_log_misses) LOG_WARNING("OpenGL entry point " << name << " failed to load");
}

}  // namespace

const api& fn() { return g_api; }

api replace_entry_points(const api& table) {
    api previous = g_api;
    g_api = table;
    return previous;
}

vertex_array_source choose_vertex_arrays(int major_version, bool has_arb, bool has_apple) {
    if (major_version >= kVertexArrayCoreMajor || has_arb) return vertex_array_source::core;
    if (has_apple) return vertex_array_source::apple;
    return vertex_array_source::none;
}

bool load_entry_points() {
    api t;
    load(t.GenBuffers, "glGenBuffers");
    load(t.DeleteBuffers, "glDeleteBuffers");
    load(t.BindBuffer, "glBindBuffer");
    load(t.BufferData, "glBufferData");
    load(t.EnableVertexAttribArray, "glEnableVertexAttribArray");
    load(t.DisableVertexAttribArray, "glDisableVertexAttribArray");
    load(t.VertexAttribPointer, "glVertexAttribPointer");
    load(t.CreateShader, "glCreateShader");
    load(t.DeleteShader, "glDeleteShader");
    load(t.ShaderSource, "glShaderSource");
    load(t.CompileShader, "glCompileShader");
    load(t.GetShaderiv, "glGetShaderiv");
    load(t.GetShaderInfoLog, "glGetShaderInfoLog");
    load(t.CreateProgram, "glCreateProgram");
    load(t.DeleteProgram, "glDeleteProgram");
    load(t.AttachShader, "glAttachShader");
    load(t.DetachShader, "glDetachShader");
    load(t.LinkProgram, "glLinkProgram");
    load(t.ValidateProgram, "glValidateProgram");
    load(t.GetProgramiv, "glGetProgramiv");
    load(t.GetProgramInfoLog, "glGetProgramInfoLog");
    load(t.UseProgram, "glUseProgram");
    load(t.BindAttribLocation, "glBindAttribLocation");
    load(t.GetUniformLocation, "glGetUniformLocation");
    load(t.Uniform1i, "glUniform1i");
    load(t.Uniform1f, "glUniform1f");
    load(t.Uniform2f, "glUniform2f");
    load(t.ActiveTexture, "glActiveTexture");

    GLFWwindow* context = glfwGetCurrentContext();
    const int major = context ? glfwGetWindowAttrib(context, GLFW_CONTEXT_VERSION_MAJOR) : 0;
    const bool arb = context && glfwExtensionSupported("GL_ARB_vertex_array_object");
    const bool apple = context && glfwExtensionSupported("GL_APPLE_vertex_array_object");
    const vertex_array_source source = choose_vertex_arrays(major, arb, apple);
    if (source == vertex_array_source::core) {
        load(t.GenVertexArrays, "glGenVertexArrays");
        load(t.DeleteVertexArrays, "glDeleteVertexArrays");
        load(t.BindVertexArray, "glBindVertexArray");
        load(t.IsVertexArray, "glIsVertexArray");
    } else if (source == vertex_array_source::apple) {
        load(t.GenVertexArrays, "glGenVertexArraysAPPLE");
        load(t.DeleteVertexArrays, "glDeleteVertexArraysAPPLE");
        load(t.BindVertexArray, "glBindVertexArrayAPPLE");
        load(t.IsVertexArray, "glIsVertexArrayAPPLE");
    }
    g_api = t;
    return source != vertex_array_source::none;
}

void opengl_log_enable(bool on) { g_log_misses = on; }

}  // namespace orvantis::gl

// The GL entry-point table, filled from the current context through GLFW.
#include "gl_api.h"

#include <GLFW/glfw3.h>

#include "liborvantis.h"

namespace orvantis::gl {
namespace {

// The one table behind fn(). It is replaced as a whole, by load_entry_points() or
// replace_entry_points(), and no lock guards it.
api g_api;
// Consulted only while names are being looked up, so it must be switched on before
// load_entry_points() to have an effect.
bool g_log_misses = false;

constexpr int kVertexArrayCoreMajor = 3;

proc_address glfw_lookup(const char* name) { return glfwGetProcAddress(name); }

// Fn is deduced from the slot, so the pointer is cast to exactly the slot's type. A name that is
// not found leaves a null slot and does not stop the loading.
template <class Fn>
void load(proc_lookup lookup, Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(lookup(name));
    if (!slot && g_log_misses) LOG_WARNING("OpenGL entry point " << name << " failed to load");
}

}  // namespace

// Refers to the live table, so a reference kept by a caller shows the new pointers after a reload
// or replacement.
const api& fn() { return g_api; }

// Returns the old table so that a caller can put it back later with a second call.
api replace_entry_points(const api& table) {
    api previous = g_api;
    g_api = table;
    return previous;
}

// The ARB extension uses the same unsuffixed names as OpenGL 3, so it counts as core. Version 2
// with only the Apple extension gives apple, version 2 with neither gives none, and version 3
// gives core whatever the extensions.
vertex_array_source choose_vertex_arrays(int major_version, bool has_arb, bool has_apple) {
    if (major_version >= kVertexArrayCoreMajor || has_arb) return vertex_array_source::core;
    if (has_apple) return vertex_array_source::apple;
    return vertex_array_source::none;
}

bool load_entry_points() { return load_entry_points(glfw_lookup); }

bool load_entry_points(proc_lookup lookup) {
    api t;
    load(lookup, t.GenBuffers, "glGenBuffers");
    load(lookup, t.DeleteBuffers, "glDeleteBuffers");
    load(lookup, t.BindBuffer, "glBindBuffer");
    load(lookup, t.BufferData, "glBufferData");
    load(lookup, t.EnableVertexAttribArray, "glEnableVertexAttribArray");
    load(lookup, t.DisableVertexAttribArray, "glDisableVertexAttribArray");
    load(lookup, t.VertexAttribPointer, "glVertexAttribPointer");
    load(lookup, t.CreateShader, "glCreateShader");
    load(lookup, t.DeleteShader, "glDeleteShader");
    load(lookup, t.ShaderSource, "glShaderSource");
    load(lookup, t.CompileShader, "glCompileShader");
    load(lookup, t.GetShaderiv, "glGetShaderiv");
    load(lookup, t.GetShaderInfoLog, "glGetShaderInfoLog");
    load(lookup, t.CreateProgram, "glCreateProgram");
    load(lookup, t.DeleteProgram, "glDeleteProgram");
    load(lookup, t.AttachShader, "glAttachShader");
    load(lookup, t.DetachShader, "glDetachShader");
    load(lookup, t.LinkProgram, "glLinkProgram");
    load(lookup, t.ValidateProgram, "glValidateProgram");
    load(lookup, t.GetProgramiv, "glGetProgramiv");
    load(lookup, t.GetProgramInfoLog, "glGetProgramInfoLog");
    load(lookup, t.UseProgram, "glUseProgram");
    load(lookup, t.BindAttribLocation, "glBindAttribLocation");
    load(lookup, t.GetUniformLocation, "glGetUniformLocation");
    load(lookup, t.Uniform1i, "glUniform1i");
    load(lookup, t.Uniform1f, "glUniform1f");
    load(lookup, t.Uniform2f, "glUniform2f");
    load(lookup, t.ActiveTexture, "glActiveTexture");

    // The version and extensions come from GLFW's current context even when another lookup is
    // passed in. Without a context, major is 0 and both flags are false, so no source is chosen
    // and GLFW is not asked about extensions.
    GLFWwindow* context = glfwGetCurrentContext();
    const int major = context ? glfwGetWindowAttrib(context, GLFW_CONTEXT_VERSION_MAJOR) : 0;
    const bool arb = context && glfwExtensionSupported("GL_ARB_vertex_array_object");
    const bool apple = context && glfwExtensionSupported("GL_APPLE_vertex_array_object");
    const vertex_array_source source = choose_vertex_arrays(major, arb, apple);
    if (source == vertex_array_source::core) {
        load(lookup, t.GenVertexArrays, "glGenVertexArrays");
        load(lookup, t.DeleteVertexArrays, "glDeleteVertexArrays");
        load(lookup, t.BindVertexArray, "glBindVertexArray");
        load(lookup, t.IsVertexArray, "glIsVertexArray");
    } else if (source == vertex_array_source::apple) {
        // The suffixed functions go into the same slots, so callers need not know which source was
        // chosen.
        load(lookup, t.GenVertexArrays, "glGenVertexArraysAPPLE");
        load(lookup, t.DeleteVertexArrays, "glDeleteVertexArraysAPPLE");
        load(lookup, t.BindVertexArray, "glBindVertexArrayAPPLE");
        load(lookup, t.IsVertexArray, "glIsVertexArrayAPPLE");
    }
    // Published only after all lookups are done, and also when the result is false.
    g_api = t;
    // Tells only whether a vertex array source was chosen; single slots may still be null when
    // this is true.
    return source != vertex_array_source::none;
}

void opengl_log_enable(bool on) { g_log_misses = on; }

}  // namespace orvantis::gl

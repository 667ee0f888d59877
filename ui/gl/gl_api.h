// The GL 2.0+ entry points the wrappers use, loaded through GLFW from the
// current context into one table. GL 1.1 calls come straight from libGL.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

namespace orvantis::gl {

struct api {
    PFNGLGENBUFFERSPROC GenBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
    PFNGLBINDBUFFERPROC BindBuffer = nullptr;
    PFNGLBUFFERDATAPROC BufferData = nullptr;
    PFNGLGENVERTEXARRAYSPROC GenVertexArrays = nullptr;
    PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays = nullptr;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
    PFNGLISVERTEXARRAYPROC IsVertexArray = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray = nullptr;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC DisableVertexAttribArray = nullptr;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer = nullptr;
    PFNGLCREATESHADERPROC CreateShader = nullptr;
    PFNGLDELETESHADERPROC DeleteShader = nullptr;
    PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
    PFNGLCOMPILESHADERPROC CompileShader = nullptr;
    PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
    PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
    PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
    PFNGLATTACHSHADERPROC AttachShader = nullptr;
    PFNGLDETACHSHADERPROC DetachShader = nullptr;
    PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
    PFNGLVALIDATEPROGRAMPROC ValidateProgram = nullptr;
    PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
    PFNGLUSEPROGRAMPROC UseProgram = nullptr;
    PFNGLBINDATTRIBLOCATIONPROC BindAttribLocation = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC Uniform1i = nullptr;
    PFNGLUNIFORM1FPROC Uniform1f = nullptr;
    PFNGLUNIFORM2FPROC Uniform2f = nullptr;
    PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
};

// The loaded table (all null before load_entry_points).
const api& fn();
// Loads every entry point from the current context (glfwGetProcAddress).
// The vertex-array calls fall back to APPLE_vertex_array_object. Returns
// false when the context has neither GL 3.0 nor ARB_vertex_array_object nor
// the APPLE extension.
bool load_entry_points();
// The same with another lookup in place of glfwGetProcAddress (tests hand in
// one that misses some names); the GL version and extensions still come
// from the current context.
using proc_address = void (*)();
using proc_lookup = proc_address (*)(const char* name);
bool load_entry_points(proc_lookup lookup);
// Whether a missing entry point is logged ("-opengl").
void opengl_log_enable(bool on);

// Where the vertex-array calls come from: the standard names (GL 3.0 or
// ARB_vertex_array_object), the APPLE extension's, or nowhere.
enum class vertex_array_source { core, apple, none };
vertex_array_source choose_vertex_arrays(int major_version, bool has_arb, bool has_apple);

// Puts `table` in place of the loaded one and returns the one it replaced.
// Tests wrap single entry points with it and put the original back.
api replace_entry_points(const api& table);

}  // namespace orvantis::gl

// Shaders and programs on the real driver: the viewer's GLSL texts build,
// every failed compile, link or validate throws with its log (or a fixed
// text when the driver gives none) and leaves no GL object behind.
#include "shader.h"
#include "GlWrapperFixture.h"
#include "shader_program.h"
#include "splash_screen_shader.h"
#include "vbo.h"

#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orvantis::shader;
using orvantis::shader_program;
using orvantis::shader_type;
using orvantis::splash_screen_shader;
namespace gl = orvantis::gl;
using ::testing::HasSubstr;

using GlShaders = vxtest::GlWrapperFixture;

TEST_F(GlShaders, TheSplashProgramBuildsFromItsTextsWithEveryInputAndUniformAndNoShaderLeftAttached) {
    splash_screen_shader splash;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const unsigned program = splash.program().get_id();
    ASSERT_NE(program, 0u);
    // Both start at values the checks reject, so a query that writes nothing fails the test
    // instead of passing by luck.
    GLint linked = GL_FALSE, attached = -1;
    gl::fn().GetProgramiv(program, GL_LINK_STATUS, &linked);
    gl::fn().GetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(splash.program().pending(), 0u);
    // The locations have to match the attribute indices the meshes use, where array 0 carries the
    // positions and array 1 the uvs.
    EXPECT_EQ(GetAttribLocation(program, "position"), 0);
    EXPECT_EQ(GetAttribLocation(program, "textureCoords"), 1);
    // GL answers -1 for a uniform the linked program does not use, so each of these names must be
    // both declared and active in the shaders.
    for (const char* name : {"elementPosition", "elementScale", "opacity", "textureSampler", "rayOrigin", "power"})
        EXPECT_NE(splash.program().get_uniform_location(name), -1) << name;
    // Building leaves no program current.
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
}

// Entry-point wrappers: they record what was created and, for one status
// query, answer "failed" with an empty log.
gl::api g_real;
// Names the status query to be faked. At 0 nothing is faked and the queries reach the driver, so
// it is set for each case and put back to 0 at the end.
GLenum g_fail_status = 0;
std::vector<GLuint> g_shaders;
std::vector<GLuint> g_programs;

GLuint APIENTRY recordCreateShader(GLenum type) {
    const GLuint id = g_real.CreateShader(type);
    g_shaders.push_back(id);
    return id;
}
GLuint APIENTRY recordCreateProgram() {
    const GLuint id = g_real.CreateProgram();
    g_programs.push_back(id);
    return id;
}
// With GL_LINK_STATUS set, compile status queries still get the driver's answer, the link query
// gets GL_FALSE, and log lengths read as 0. The build then goes wrong at the link step with no
// text to report.
void silentFailure(GLenum pname, GLint* out, const std::function<void()>& real) {
    if (pname == g_fail_status)
        *out = GL_FALSE;
    else if (g_fail_status != 0 && pname == GL_INFO_LOG_LENGTH)
        *out = 0;
    else
        real();
}
// The id plays no part in the choice, so a faked compile failure already hits the first shader
// whose status is asked.
void APIENTRY failingGetShaderiv(GLuint id, GLenum pname, GLint* out) {
    silentFailure(pname, out, [&] { g_real.GetShaderiv(id, pname, out); });
}
void APIENTRY failingGetProgramiv(GLuint id, GLenum pname, GLint* out) {
    silentFailure(pname, out, [&] { g_real.GetProgramiv(id, pname, out); });
}

// Well-formed GLSL apart from one undeclared name. The compiler's log is expected to quote that
// name, which is what the row looks for.
const char kBrokenFragment[] = "#version 110\nvoid main(void) { gl_FragColor = undeclared_tint; }\n";
// Compiles, since a shader without main is legal on its own, and fails only when the program is
// linked.
const char kFragmentWithoutMain[] = "#version 110\nvoid helper(void) { gl_FragColor = vec4(1.0); }\n";

struct FailureCase {
    const char* name;
    const char* fragment;
    GLenum silent_status;  // 0: the driver's own failure and log
    const char* expected;
    // True compares the whole message, which suits the fixed texts. Driver logs differ in wording
    // between vendors, so their rows only look for a substring.
    bool exact;
};

// Each row runs the same build under the wrapped table, keeps the exception's text, and then asks
// the driver about the names the wrappers recorded.
TEST_F(GlShaders, AFailedBuildThrowsItsLogOrAFixedTextAndLeavesNoShaderOrProgram) {
    const FailureCase cases[] = {
        {"compile error", kBrokenFragment, 0, "undeclared_tint", false},
        {"link error", kFragmentWithoutMain, 0, "main", false},
        {"compile failed without a log", orvantis::splash_screen_fragment_source, GL_COMPILE_STATUS,
         "shader compile failed", true},
        {"link failed without a log", orvantis::splash_screen_fragment_source, GL_LINK_STATUS, "shader link failed",
         true},
        {"validate failed without a log", orvantis::splash_screen_fragment_source, GL_VALIDATE_STATUS,
         "shader validate failed", true},
    };
    g_real = gl::fn();
    gl::api wrapped = g_real;
    wrapped.CreateShader = recordCreateShader;
    wrapped.CreateProgram = recordCreateProgram;
    wrapped.GetShaderiv = failingGetShaderiv;
    wrapped.GetProgramiv = failingGetProgramiv;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_shaders.clear();
        g_programs.clear();
        g_fail_status = c.silent_status;
        // A build that succeeds leaves this text in place, so the comparison below fails with a
        // readable message.
        std::string message = "(nothing thrown)";
        {
            vxtest::EntryPointSwap swap(wrapped);
            try {
                // The program is declared first and so destroyed last. GL keeps a deleted shader
                // alive while it is attached, so a shader may vanish only once it is detached or
                // its program is gone. Unwinding has finished all of this before the catch body
                // runs.
                shader_program program;
                shader vertex(orvantis::texture_2d_vertex_source, orvantis::shader_type_vertex);
                shader fragment(c.fragment, orvantis::shader_type_fragment);
                program.attach(vertex);
                program.attach(fragment);
                program.link();
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        }
        if (c.exact)
            EXPECT_EQ(message, c.expected);
        else
            EXPECT_THAT(message, HasSubstr(c.expected));
        ASSERT_EQ(g_programs.size(), 1u);
        EXPECT_FALSE(IsProgram(g_programs[0]));
        // Without this check an empty list would let the loop below pass without looking at a
        // single shader.
        EXPECT_FALSE(g_shaders.empty());
        for (GLuint id : g_shaders) EXPECT_FALSE(IsShader(id)) << "shader " << id;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    g_fail_status = 0;
}

// The value 2 is cast into each enum to get a type that the wrappers do not know. The error check
// at the end shows that the rejected value caused no GL error on the way.
TEST_F(GlShaders, TypesOutsideTheirEnumsThrowTheirTexts) {
    const struct {
        const char* expected;
        std::function<void()> action;
    } cases[] = {
        {"Unknown shader type!", [] { shader s("#version 110\nvoid main(void) {}\n", static_cast<shader_type>(2)); }},
        {"Not supported VBO type!",
         [] {
             orvantis::vbo b(static_cast<orvantis::vbo_type>(2));
             const float xyz[3] = {0, 0, 0};
             b.upload(0, xyz, 3, 1, false);
         }},
    };
    for (const auto& c : cases) {
        try {
            c.action();
            // Records the failure without leaving the loop, so the remaining case still runs.
            ADD_FAILURE() << "nothing thrown, expected " << c.expected;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

// The GL wrapper tests' window: the GUI test window with the wrappers' entry
// points loaded, a few extra GL 2.0 queries, a plain render pass, and a
// guard that puts a test's wrapped entry-point table back.
#pragma once

#include "GlWindowFixture.h"
#include "gl_api.h"

#include <GL/glext.h>

#include <cstring>
#include <functional>

namespace vxtest {

// Installs a changed entry-point table for one scope.
class EntryPointSwap {
public:
    explicit EntryPointSwap(const orvantis::gl::api& table) : m_saved(orvantis::gl::replace_entry_points(table)) {}
    ~EntryPointSwap() { orvantis::gl::replace_entry_points(m_saved); }
    EntryPointSwap(const EntryPointSwap&) = delete;
    EntryPointSwap& operator=(const EntryPointSwap&) = delete;

private:
    orvantis::gl::api m_saved;
};

class GlWrapperFixture : public GlWindowFixture {
protected:
    void SetUp() override {
        GlWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(orvantis::gl::load_entry_points());
        IsBuffer = load<PFNGLISBUFFERPROC>("glIsBuffer");
        IsShader = load<PFNGLISSHADERPROC>("glIsShader");
        IsProgram = load<PFNGLISPROGRAMPROC>("glIsProgram");
        GetBufferParameteriv = load<PFNGLGETBUFFERPARAMETERIVPROC>("glGetBufferParameteriv");
        GetVertexAttribiv = load<PFNGLGETVERTEXATTRIBIVPROC>("glGetVertexAttribiv");
        GetAttribLocation = load<PFNGLGETATTRIBLOCATIONPROC>("glGetAttribLocation");
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Clears the framebuffer to `clear`, runs `draw` and waits for the GPU;
    // pixel() and screenshot() then read the result.
    void render(const std::function<void()>& draw, const ImVec4& clear = ImVec4(0, 0, 0, 1)) {
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window(), &fbw, &fbh);
        glViewport(0, 0, fbw, fbh);
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glClear(GL_COLOR_BUFFER_BIT);
        draw();
        glFinish();
    }

    static GLint integer(GLenum what) {
        GLint v = 0;
        glGetIntegerv(what, &v);
        return v;
    }

    PFNGLISBUFFERPROC IsBuffer = nullptr;
    PFNGLISSHADERPROC IsShader = nullptr;
    PFNGLISPROGRAMPROC IsProgram = nullptr;
    PFNGLGETBUFFERPARAMETERIVPROC GetBufferParameteriv = nullptr;
    PFNGLGETVERTEXATTRIBIVPROC GetVertexAttribiv = nullptr;
    PFNGLGETATTRIBLOCATIONPROC GetAttribLocation = nullptr;

private:
    template <class Fn>
    static Fn load(const char* name) {
        return reinterpret_cast<Fn>(glfwGetProcAddress(name));
    }
};

}  // namespace vxtest

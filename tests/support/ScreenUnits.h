// A cleared framebuffer set up as the views draw: the whole framebuffer,
// black, in an orthographic projection of `width` x `height` screen units
// with the origin at the top left and y growing downwards. Header-only; for
// GUI test programs.
#pragma once

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GL/gl.h>
#include <GLFW/glfw3.h>

namespace vxtest {

inline void clearToScreenUnits(GLFWwindow* window, double width, double height) {
    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(window, &fbw, &fbh);
    glViewport(0, 0, fbw, fbh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

}  // namespace vxtest

/*
 * Owns one GL buffer object from construction to destruction and fills it with vertex floats or
 * triangle indices, binding it to the target that its type selects; every step but size
 * bookkeeping goes through the GL function table.
 */
#include "vbo.h"

#include <stdexcept>

#include "gl_api.h"

namespace orvantis {

vbo::vbo(vbo_type type) : _type(type) { gl::fn().GenBuffers(1, &_id); }

vbo::~vbo() {
    if (_id) gl::fn().DeleteBuffers(1, &_id);
}

unsigned vbo::target() const {
    switch (_type) {
    case vbo_type_vertex:
        return GL_ARRAY_BUFFER;
    case vbo_type_index:
        return GL_ELEMENT_ARRAY_BUFFER;
    }
    throw std::runtime_error("Not supported VBO type!");
}

void vbo::bind() { gl::fn().BindBuffer(target(), _id); }

void vbo::unbind() { gl::fn().BindBuffer(target(), 0); }

void vbo::upload(int attribute, const float* data, int size, int count, bool dynamic) {
    bind();
    const auto bytes = static_cast<GLsizeiptr>(sizeof(float)) * size * count;
    gl::fn().BufferData(target(), bytes, data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    // Stride 0 means tightly packed values, and the null pointer is an offset into the buffer
    // bound above, so bind() has to come first.
    gl::fn().VertexAttribPointer(static_cast<GLuint>(attribute), size, GL_FLOAT, GL_FALSE, 0, nullptr);
    _size = count;
    unbind();
}

void vbo::upload(const int3* indices, int count) {
    bind();
    const auto bytes = static_cast<GLsizeiptr>(sizeof(int3)) * count;
    gl::fn().BufferData(target(), bytes, indices, GL_STATIC_DRAW);
    _size = count;
}

}  // namespace orvantis

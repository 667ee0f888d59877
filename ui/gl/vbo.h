// One GL buffer object holding vertex attributes or triangle indices.
#pragma once

#include "types.h"

namespace orvantis {

enum vbo_type : int {
    vbo_type_vertex = 0,  // GL_ARRAY_BUFFER
    vbo_type_index = 1,   // GL_ELEMENT_ARRAY_BUFFER
};

class vbo {
public:
    explicit vbo(vbo_type type = vbo_type_vertex);
    ~vbo();
    vbo(const vbo&) = delete;
    vbo& operator=(const vbo&) = delete;

    // Fills the buffer with `count` vertices of `size` floats each and points
    // vertex attribute `attribute` at it; the target is unbound afterwards.
    void upload(int attribute, const float* data, int size, int count, bool dynamic);
    // Fills the buffer with `count` triangles and leaves it bound, so that a
    // vertex array being built keeps it.
    void upload(const int3* indices, int count);

    void bind();
    void unbind();

    unsigned get_gl_handle() const { return _id; }
    // Element count of the last upload: vertices, or triangles for indices.
    int size() const { return _size; }
    vbo_type type() const { return _type; }

private:
    unsigned target() const;

    unsigned _id = 0;
    int _size = 0;
    vbo_type _type;
};

}  // namespace orvantis

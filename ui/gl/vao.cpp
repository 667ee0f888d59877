/*
 * Packs a mesh into one vertex array object with an index buffer and up to four attribute buffers,
 * then draws it as indexed triangles. create() turns empty mesh arrays into null pointers, the
 * constructor skips null optional arrays, and draw() enables an optional attribute only when its
 * buffer has a non-zero size.
 */
#include "vao.h"

#include "gl_api.h"

namespace orvantis {
namespace {

constexpr int kFloatsPerFloat3 = 3;
constexpr int kFloatsPerFloat2 = 2;
constexpr int kIndicesPerTriangle = 3;

// An empty vector's data() need not be null, yet null is what marks an absent array for the
// constructor.
template <class T>
const T* data_or_null(const std::vector<T>& v) {
    return v.empty() ? nullptr : v.data();
}

}  // namespace

vao::vao(const float3* positions, const float2* uvs, const float3* normals, const float3* tangents, int vertex_count,
         const int3* indices, int index_count)
    : _vertex_count(vertex_count) {
    // The buffers are members: when a step below throws, their destructors
    // delete the names generated so far.
    gl::fn().GenVertexArrays(1, &_id);
    try {
        // Bound before the uploads because the element buffer binding and attribute pointers are
        // recorded in the current vertex array.
        gl::fn().BindVertexArray(_id);
        _indexes.upload(indices, index_count);
        // The cast reads the array as consecutive floats, so float3 must be three floats without
        // padding.
        _vertexes.upload(vao_attribute_position, reinterpret_cast<const float*>(positions), kFloatsPerFloat3,
                         vertex_count, true);
        if (normals)
            _normals.upload(vao_attribute_normal, reinterpret_cast<const float*>(normals), kFloatsPerFloat3,
                            vertex_count, false);
        if (tangents)
            _tangents.upload(vao_attribute_tangent, reinterpret_cast<const float*>(tangents), kFloatsPerFloat3,
                             vertex_count, false);
        if (uvs)
            _uvs.upload(vao_attribute_uv, reinterpret_cast<const float*>(uvs), kFloatsPerFloat2, vertex_count, false);
        gl::fn().BindVertexArray(0);
    } catch (...) {
        // The destructor will not run after this throw, so the vertex array is unbound and deleted
        // here.
        gl::fn().BindVertexArray(0);
        gl::fn().DeleteVertexArrays(1, &_id);
        throw;
    }
}

vao::~vao() {
    if (_id) gl::fn().DeleteVertexArrays(1, &_id);
}

// The vertex count comes from the positions alone, so any other non-empty attribute array must
// have at least as many entries.
std::unique_ptr<vao> vao::create(const obj_mesh& mesh) {
    return std::make_unique<vao>(data_or_null(mesh.positions), data_or_null(mesh.uvs), data_or_null(mesh.normals),
                                 data_or_null(mesh.tangents), static_cast<int>(mesh.positions.size()),
                                 data_or_null(mesh.indices), static_cast<int>(mesh.indices.size()));
}

void vao::draw() {
    const gl::api& g = gl::fn();
    const bool uvs = _uvs.size() != 0;
    const bool normals = _normals.size() != 0;
    const bool tangents = _tangents.size() != 0;
    g.BindVertexArray(_id);
    g.EnableVertexAttribArray(vao_attribute_position);
    if (uvs) g.EnableVertexAttribArray(vao_attribute_uv);
    if (normals) g.EnableVertexAttribArray(vao_attribute_normal);
    if (tangents) g.EnableVertexAttribArray(vao_attribute_tangent);
    // The index buffer's size is counted in triangles: a quad of 2 triangles draws 6 indices. The
    // null pointer is offset 0 into the element buffer held by the vertex array.
    glDrawElements(GL_TRIANGLES, _indexes.size() * kIndicesPerTriangle, GL_UNSIGNED_INT, nullptr);
    g.DisableVertexAttribArray(vao_attribute_position);
    if (uvs) g.DisableVertexAttribArray(vao_attribute_uv);
    if (normals) g.DisableVertexAttribArray(vao_attribute_normal);
    if (tangents) g.DisableVertexAttribArray(vao_attribute_tangent);
    g.BindVertexArray(0);
}

}  // namespace orvantis

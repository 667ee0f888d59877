// A GL vertex array built from a mesh record: positions, normals, uvs and
// tangents in their own buffers at fixed attribute slots, plus triangles.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "types.h"
#include "vbo.h"

namespace orvantis {

// Attribute slots of the mesh arrays (the shaders bind their inputs to them).
constexpr int vao_attribute_position = 0;
constexpr int vao_attribute_uv = 1;
constexpr int vao_attribute_normal = 2;
constexpr int vao_attribute_tangent = 3;

// A mesh record; an empty array means the mesh has none.
struct obj_mesh {
    std::string name;
    std::vector<int3> indices;
    std::vector<float3> positions;
    std::vector<float3> normals;
    std::vector<float2> uvs;
    std::vector<float3> tangents;
};

class vao {
public:
    // Absent arrays are null; their buffers are named but stay empty.
    vao(const float3* positions, const float2* uvs, const float3* normals, const float3* tangents, int vertex_count,
        const int3* indices, int index_count);
    ~vao();
    vao(const vao&) = delete;
    vao& operator=(const vao&) = delete;

    static std::unique_ptr<vao> create(const obj_mesh& mesh);

    // Draws the indexed triangles with the attributes the mesh has.
    void draw();

    unsigned get_gl_handle() const { return _id; }
    int vertex_count() const { return _vertex_count; }

private:
    unsigned _id = 0;
    int _vertex_count = 0;
    // Generated in this order; destroyed after the vertex array.
    vbo _vertexes{vbo_type_vertex};
    vbo _normals{vbo_type_vertex};
    vbo _indexes{vbo_type_index};
    vbo _uvs{vbo_type_vertex};
    vbo _tangents{vbo_type_vertex};
};

}  // namespace orvantis

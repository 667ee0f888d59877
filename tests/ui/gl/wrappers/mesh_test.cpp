// Buffers and vertex arrays: what an upload leaves in GL, which attribute
// arrays a draw switches on, and that a vertex array gives its names back.
#include "GlWrapperFixture.h"
#include "vao.h"
#include "vbo.h"

#include <gmock/gmock.h>

#include <set>
#include <vector>

namespace {

using orvantis::float2;
using orvantis::float3;
using orvantis::obj_mesh;
using orvantis::vao;
using orvantis::vbo;
namespace gl = orvantis::gl;
using ::testing::ElementsAreArray;

using GlMesh = vxtest::GlWrapperFixture;

// GL state is read back through the fixture's own queries rather than from the wrapper, so the
// test sees what the driver really holds after an upload.
TEST_F(GlMesh, AVertexUploadPointsItsAttributeAtTheBufferWithItsUsageAndUnbindsTheTarget) {
    const struct {
        bool dynamic;
        GLint usage;
    } cases[] = {{false, GL_STATIC_DRAW}, {true, GL_DYNAMIC_DRAW}};
    const float data[] = {0, 1, 2, 3, 4, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dynamic ? "dynamic" : "static");
        vbo buffer(orvantis::vbo_type_vertex);
        // Attribute 2 gets three vertices of two floats each, which uses the six values of data.
        // The size query below therefore answers 2, and the buffer holds 6 * 4 = 24 bytes.
        buffer.upload(2, data, 2, 3, c.dynamic);
        EXPECT_EQ(buffer.size(), 3);
        EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), 0);
        GLint bound = 0, size = 0, type = 0;
        // An attribute remembers the buffer that was bound when its pointer was set. That is why
        // the name can still be read here although the target itself is back at 0.
        GetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
        GetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        GetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        EXPECT_EQ(static_cast<unsigned>(bound), buffer.get_gl_handle());
        EXPECT_EQ(size, 2);
        EXPECT_EQ(type, GL_FLOAT);
        // Usage and byte size can only be asked of the buffer bound to the target, so it is bound
        // again, after the check that the upload left the target empty.
        buffer.bind();
        GLint usage = 0, bytes = 0;
        GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
        GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        buffer.unbind();
        EXPECT_EQ(usage, c.usage);
        EXPECT_EQ(bytes, static_cast<GLint>(sizeof(data)));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Records the attribute arrays a draw switches on and off.
gl::api g_real;
// The entry points are plain function pointers and cannot carry state, so the recorders write to
// globals. Each test clears the lists it reads before it records.
std::vector<GLuint> g_enabled;
std::vector<GLuint> g_disabled;
std::vector<GLuint> g_buffers;
std::vector<GLuint> g_arrays;

// Recorders note the index and pass the call on, so the draw still works and its pixels and GL
// errors stay real.
void APIENTRY recordEnable(GLuint index) {
    g_enabled.push_back(index);
    g_real.EnableVertexAttribArray(index);
}
void APIENTRY recordDisable(GLuint index) {
    g_disabled.push_back(index);
    g_real.DisableVertexAttribArray(index);
}
// The ids are copied after the real call because only then has the driver written them. They are
// appended in creation order, which the index buffer check relies on.
void APIENTRY recordGenBuffers(GLsizei n, GLuint* ids) {
    g_real.GenBuffers(n, ids);
    g_buffers.insert(g_buffers.end(), ids, ids + n);
}
void APIENTRY recordGenVertexArrays(GLsizei n, GLuint* ids) {
    g_real.GenVertexArrays(n, ids);
    g_arrays.insert(g_arrays.end(), ids, ids + n);
}

// Builds one triangle with three vertices. Each optional array is either left empty or given one
// entry per vertex, so its length matches the positions.
obj_mesh triangle(bool uvs, bool normals, bool tangents) {
    obj_mesh m;
    m.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    m.indices = {{0, 1, 2}};
    if (uvs) m.uvs = {{0, 0}, {1, 0}, {0.5f, 1}};
    if (normals) m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    if (tangents) m.tangents = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    return m;
}

// The numbers in each row are attribute indices: 0 positions, 1 uvs, 2 normals, 3 tangents. They
// are listed in ascending order because the comparison below is ordered.
TEST_F(GlMesh, ADrawSwitchesOnPositionsAndOnlyTheArraysTheMeshHasThenOffAgain) {
    const struct {
        const char* name;
        obj_mesh mesh;
        std::vector<GLuint> arrays;
    } cases[] = {
        {"positions only", triangle(false, false, false), {0}},
        {"uvs", triangle(true, false, false), {0, 1}},
        {"normals", triangle(false, true, false), {0, 2}},
        {"everything", triangle(true, true, true), {0, 1, 2, 3}},
    };
    g_real = gl::fn();
    gl::api wrapped = g_real;
    wrapped.EnableVertexAttribArray = recordEnable;
    wrapped.DisableVertexAttribArray = recordDisable;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = vao::create(c.mesh);
        EXPECT_EQ(mesh->vertex_count(), 3);
        g_enabled.clear();
        g_disabled.clear();
        {
            // The recorders are in place for the draw alone. Calls made while the mesh is created
            // or destroyed go straight to the driver and do not reach the lists.
            vxtest::EntryPointSwap swap(wrapped);
            render([&] { mesh->draw(); });
        }
        // The set sorts the indices, so the order of the calls does not matter. It also hides
        // repeats, which the size check on the next line catches: enabling array 0 twice would
        // give 2 instead of 1.
        EXPECT_THAT(std::set<GLuint>(g_enabled.begin(), g_enabled.end()), ElementsAreArray(c.arrays));
        EXPECT_EQ(g_enabled.size(), c.arrays.size());
        EXPECT_THAT(std::set<GLuint>(g_disabled.begin(), g_disabled.end()), ElementsAreArray(c.arrays));
        EXPECT_EQ(g_disabled.size(), c.arrays.size());
        EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Five buffers are expected although this mesh has no normals or tangents: a name is taken for
// each possible array, filled or not.
TEST_F(GlMesh, AVertexArrayHoldsItsIndicesAndGivesBackItsArrayAndFiveBuffers) {
    g_real = gl::fn();
    gl::api wrapped = g_real;
    wrapped.GenBuffers = recordGenBuffers;
    wrapped.GenVertexArrays = recordGenVertexArrays;
    g_buffers.clear();
    g_arrays.clear();
    vxtest::EntryPointSwap swap(wrapped);
    {
        auto mesh = vao::create(triangle(true, false, false));
        ASSERT_EQ(g_arrays.size(), 1u);
        EXPECT_EQ(g_arrays[0], mesh->get_gl_handle());
        // The triangles stay with the vertex array: positions, normals,
        // indices, uvs, tangents were named in that order.
        ASSERT_EQ(g_buffers.size(), 5u);
        // The index buffer binding is part of the vertex array's state, so binding the array
        // brings it back. It is the third name generated, hence element 2.
        gl::fn().BindVertexArray(mesh->get_gl_handle());
        EXPECT_EQ(static_cast<GLuint>(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING)), g_buffers[2]);
        gl::fn().BindVertexArray(0);
    }
    // The mesh was destroyed at the brace above, while its names live on in the lists. GL must no
    // longer know any of them.
    EXPECT_FALSE(gl::fn().IsVertexArray(g_arrays[0]));
    for (GLuint id : g_buffers) EXPECT_FALSE(IsBuffer(id)) << "buffer " << id;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

// What a Mesh3D hands the GPU: buffer contents, the vertex array's layout and the draw.
#include "GLTest.h"
#include "ScratchDir.h"
#include <zf_engine/Mesh3D.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using zf_engine::Mesh3D;

namespace {

using Mesh3DGLTest = GLTest;

// Reads the buffer bound to target, so the caller must bind it first. The size has to match count
// exactly, not just cover it.
template <typename T>
std::vector<T> readBuffer(GLenum target, std::size_t count)
{
    // Starts at -1 so that a failed query cannot pass for an empty buffer when count is 0.
    GLint size = -1;
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, static_cast<GLint>(count * sizeof(T)));
    std::vector<T> data(count);
    glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(count * sizeof(T)), data.data());
    return data;
}

// Binds the buffer behind an attribute of the bound vertex array after checking its format.
void bindAttributeBuffer(GLuint location, GLint components)
{
    // normalized and stride start at values the checks reject, so a query that writes nothing
    // cannot pass. The expected stride of 0 means tightly packed.
    GLint enabled = 0, size = 0, type = 0, normalized = 1, stride = -1, buffer = 0;
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_EQ(enabled, GL_TRUE) << "attribute " << location;
    EXPECT_EQ(size, components) << "attribute " << location;
    EXPECT_EQ(type, GL_FLOAT) << "attribute " << location;
    EXPECT_EQ(normalized, GL_FALSE) << "attribute " << location;
    EXPECT_EQ(stride, 0) << "attribute " << location;
    EXPECT_NE(buffer, 0) << "attribute " << location;
    // The vertex array records a buffer for each attribute but not the GL_ARRAY_BUFFER binding, so
    // the buffer has to be bound here before readBuffer can reach it.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
}

TEST_F(Mesh3DGLTest, BuffersHoldTheBuiltArrays)
{
    // Four positions, the fourth unused; position 1 takes normal 1, then normal 2 from the second face.
    ScratchDir scratch;
    const std::string path = scratch.write("mesh-buffers.obj",
                                       "v -1 -1 0\nv 1 -1 0.5\nv -1 1 -0.5\nv 9 9 9\n"
                                       "vt 0.25 0.75\nvt 1 0\nvn 1 0 0\nvn 0 1 0\n"
                                       "f 1/1/1 2/1/1 3/1/1\nf 3/2/1 2/2/1 1/2/2\n");
    const Mesh3D mesh(path.c_str());
    // Stops the test here, since without a vertex array every query below would be meaningless.
    ASSERT_NE(mesh.getVAO(), 0u);
    glBindVertexArray(mesh.getVAO());

    bindAttributeBuffer(0, 3);
    EXPECT_EQ(readBuffer<float>(GL_ARRAY_BUFFER, 12),
              (std::vector<float>{-1, -1, 0, 1, -1, 0.5f, -1, 1, -0.5f, 9, 9, 9}));
    bindAttributeBuffer(1, 3);
    EXPECT_EQ(readBuffer<float>(GL_ARRAY_BUFFER, 12), (std::vector<float>{0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}));
    bindAttributeBuffer(2, 2);
    // The second face gives all three positions texture coordinate 2, so 0.25 0.75 from the first
    // face is gone. The unused fourth position keeps a zero pair.
    EXPECT_EQ(readBuffer<float>(GL_ARRAY_BUFFER, 8), (std::vector<float>{1, 0, 1, 0, 1, 0, 0, 0}));

    GLint elements = 0;
    // The index buffer binding belongs to the vertex array, so binding the array alone must bring
    // it back; an indexed draw depends on that.
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    EXPECT_NE(elements, 0) << "the index buffer is not part of the vertex array";
    EXPECT_EQ(readBuffer<std::uint32_t>(GL_ELEMENT_ARRAY_BUFFER, 6), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0}));
    glBindVertexArray(0);
}

// Draws a mesh with a plain program and checks both the number of triangles and the pixels. The
// base set-up runs first and the base tear-down last, so the program and the query exist only
// between them.
class Mesh3DDrawGLTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // Positions go straight to clip space, so coordinates of -1 to 1 in a mesh file span the
        // window. The normal becomes the colour, and texCoord.x is added to green, so a stray
        // texture coordinate would tint the triangle.
        program = buildProgram("#version 410 core\n"
                               "layout(location = 0) in vec3 position;\n"
                               "layout(location = 1) in vec3 normal;\n"
                               "layout(location = 2) in vec2 texCoord;\n"
                               "out vec3 colour;\n"
                               "void main() { colour = normal + vec3(0.0, texCoord.x, 0.0);\n"
                               "  gl_Position = vec4(position, 1.0); }\n",
                               "#version 410 core\n"
                               "in vec3 colour;\n"
                               "out vec4 fragColour;\n"
                               "void main() { fragColour = vec4(colour, 1.0); }\n");
        glGenQueries(1, &query);
    }
    void TearDown() override
    {
        glDeleteQueries(1, &query);
        // A program still in use is only marked for deletion, so it is released first.
        glUseProgram(0);
        glDeleteProgram(program);
        GLTest::TearDown();
    }
    GLuint drawAndCountTriangles(Mesh3D& mesh)
    {
        glUseProgram(program);
        // This query counts primitives before clipping, so triangles outside the window count too.
        // Fetching GL_QUERY_RESULT waits until the GPU has the number.
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        mesh.draw();
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint triangles = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &triangles);
        return triangles;
    }
    // The window has no alpha channel, so only colour is compared.
    static std::vector<std::uint8_t> rgbAt(int x, int y)
    {
        std::vector<std::uint8_t> pixel = readPixels(x, y, 1, 1);
        // Keeps the first three bytes of the pixel and drops the rest.
        pixel.resize(3);
        return pixel;
    }
    GLuint program = 0;
    GLuint query = 0;
};

TEST_F(Mesh3DDrawGLTest, DrawsOneTrianglePerFace)
{
    // The lower-left half of the window in red; the quad's fourth corner is dropped.
    ScratchDir scratch;
    const std::string path = scratch.write("mesh-draw.obj", "v -1 -1 0\nv 1 -1 0\nv -1 1 0\nv 1 1 0\nvn 1 0 0\n"
                                                        "f 1//1 2//1 3//1 4//1\n");
    Mesh3D mesh(path.c_str());
    EXPECT_EQ(drawAndCountTriangles(mesh), 1u);
    GLint bound = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    // draw() leaves its vertex array bound, which is why the test unbinds it at the end.
    EXPECT_EQ(static_cast<GLuint>(bound), mesh.getVAO());
    EXPECT_EQ(rgbAt(100, 100), (std::vector<std::uint8_t>{255, 0, 0}));
    // This point lies near the dropped fourth corner and would be red if the quad were split into
    // two triangles.
    EXPECT_EQ(rgbAt(windowWidth - 100, windowHeight - 100), (std::vector<std::uint8_t>{0, 0, 0}));
    glBindVertexArray(0);
}

TEST_F(Mesh3DDrawGLTest, MissingFileDrawsNothing)
{
    // A file that cannot be opened still yields a vertex array and an empty index buffer, so
    // draw() can be called without a special case.
    Mesh3D mesh("tests/fixtures/no-such-mesh.obj");
    EXPECT_NE(mesh.getVAO(), 0u);
    EXPECT_EQ(mesh.getIndexCount(), 0);
    EXPECT_EQ(drawAndCountTriangles(mesh), 0u);
    glBindVertexArray(mesh.getVAO());
    GLint elements = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    // Has to stop the test on failure, because readBuffer needs a bound buffer to query.
    ASSERT_NE(elements, 0);
    // The vector is empty whatever the buffer holds; the real check is the size of 0 inside
    // readBuffer.
    EXPECT_TRUE(readBuffer<std::uint32_t>(GL_ELEMENT_ARRAY_BUFFER, 0).empty());
    glBindVertexArray(0);
    EXPECT_EQ(rgbAt(windowWidth / 2, windowHeight / 2), (std::vector<std::uint8_t>{0, 0, 0}));
}

} // namespace

// The colour a full-screen triangle drawn by a test's program leaves in the lower-left pixel, for the
// tests of programs that are built, rebuilt and adopted. The program's vertex shader reads a vec2
// position from attribute 0.
#pragma once

#include <zf_engine/ShaderProgram.h>

#include <GL/glew.h>

#include <vector>

inline std::vector<unsigned char> drawnPixel(zf_engine::ShaderProgram& program)
{
    static const float triangle[] = {-1, -1, 3, -1, -1, 3};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, 4, 4);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program.use();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<unsigned char> pixel(4);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glUseProgram(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    return pixel;
}

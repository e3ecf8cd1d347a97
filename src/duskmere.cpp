#include "duskmere.h"

#include <GL/glew.h>

MyDemo::MyDemo(int width, int height) : Demo(width, height)
{
    glClearColor(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    // Vertex shaders set the size of the points they emit.
    glEnable(GL_PROGRAM_POINT_SIZE);
}

void MyDemo::init()
{
}

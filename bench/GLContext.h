// A hidden OpenGL 4.1 core context for benchmarks of code that draws or uploads.
#pragma once

#include <GL/glew.h>

#include <cstdio>
#include <string>

#include <zf_engine/GLWindow.h>

// Makes a hidden window's context current on the calling thread and keeps it to the end of the
// process; false, with a line on standard error, when SDL or the driver refuses.
inline bool makeHiddenGLContext(int width = 64, int height = 64)
{
    std::string error;
    if (!zf_engine::GLWindow::initHiddenVideo(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    auto* window = new zf_engine::GLWindow("bench", width, height, zf_engine::GLWindow::HIDDEN);
    if (!window->isOpen()) {
        std::fprintf(stderr, "%s\n", window->getError().c_str());
        return false;
    }
    return true;
}
